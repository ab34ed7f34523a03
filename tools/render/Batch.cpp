// Rendering: one IN to one OUT with its report, state and plot; a folder of them in
// parallel, each file on its own; and the demo.
#include "Parts.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

namespace tamsel::render
{

namespace
{
/** One IN rendered to one OUT, measured as it was read and as it was written. */
struct Outcome
{
    // in and out are known before the render starts and survive a failure, so a failed batch entry
    // can still be named in the summary.
    juce::File in, out;
    Measurement mIn, mOut;
    std::optional<Targeted> target;   // the search's result, the audio moved out
    juce::MemoryBlock state;          // the state used
    juce::String error;               // a failure's message (batches go on)
};

// Reads IN, renders it, writes OUT and reads OUT back to measure it. Failures leave as exceptions,
// so a caller gets a complete Outcome or none; error is not set here. With a target, the search
// does the rendering and progress is not handed to it.
Outcome renderOne (const juce::File& inFile, const juce::File& outFile, const Options& o, const Settings& settings,
                   const std::function<void (double)>& progress)
{
    Outcome r { inFile, outFile, {}, {}, {}, {}, {} };
    const auto input = readFile (inFile);
    writableFormat (outFile, (int) input.sampleRate);   // before the work, not after it
    Audio output;
    if (o.targetLufs.has_value())
    {
        auto found = renderToTarget (input, settings, *o.targetLufs);
        // The audio and the state are moved out before found itself moves into r.target; after
        // that move they could no longer be taken from found.
        output = std::move (found.output);
        r.state = std::move (found.state);
        r.target = std::move (found);
    }
    else
        output = process (input, settings, &r.state, progress);
    writeFile (outFile, output, input.format, o.quality);
    r.mIn = measure (input);
    r.mOut = measure (readFile (outFile));   // what was written: 24-bit, or a lossy OUT as it was coded
    if (r.target.has_value())
    {
        // The search measured its renders before they were written; the report
        // gives what the file holds.
        r.target->lufs = r.mOut.integratedLufs;
        // The comparison uses the loudness of the written file. For a target of -14, a file at
        // -14.06 is 0.06 off and counts as reached, while one at -13.85 is 0.15 off and does not.
        // A loudness that is not finite counts as not reached.
        r.target->reached = std::isfinite (r.target->lufs) && std::abs (r.target->lufs - *o.targetLufs) <= 0.1;
    }
    return r;
}

// One decimal with an explicit sign: 2.5 gives "+2.5 dB" and 0 gives "+0.0 dB". A negative value
// brings its own minus.
juce::String signedDb (double v) { return (v >= 0.0 ? "+" : "") + juce::String (v, 1) + " dB"; }

juce::String targetLine (const Targeted& t, double target)
{
    return "target " + juce::String (target, 1) + " LUFS: INPUT " + signedDb (t.inputDb) + " gives " + number (t.lufs, 2)
         + " LUFS (" + juce::String (t.renders) + (t.renders == 1 ? " render)" : " renders)");
}

/** Where the target was out of reach: the closest render was written; say so. */
void warnUnreached (const Outcome& r, double target)
{
    // target is empty when no search was asked for, and also for a batch entry that failed, so
    // neither gets a warning.
    if (r.target.has_value() && ! r.target->reached)
        std::fprintf (stderr, "tamsel-render: %s: target %.1f LUFS is out of reach; the closest, INPUT %s, gives %s LUFS, written\n",
                      r.in.getFileName().toRawUTF8(), target, signedDb (r.target->inputDb).toRawUTF8(),
                      number (r.target->lufs, 2).toRawUTF8());
}

juce::var targetJson (const Targeted& t, double target)
{
    // DynamicObject is reference counted; the var returned below takes hold of it, so there is no
    // delete.
    auto* o = new juce::DynamicObject();
    o->setProperty ("lufs", jsonNumber (target));
    o->setProperty ("inputDb", jsonNumber (t.inputDb));
    o->setProperty ("reachedLufs", jsonNumber (t.lufs));
    o->setProperty ("reached", t.reached);
    o->setProperty ("renders", t.renders);
    return juce::var (o);
}

} // namespace

// Expects one IN in o.inputs and a resolved o.out, as parse leaves them. OUT is written first,
// then the state, the plot and the report, so a failure in a later step leaves OUT in place. A
// missed target only warns; the result is still 0.
int renderFiles (const Options& o)
{
    const auto settings = settingsOf (o);
    const auto& in = o.inputs[0];
    // The bar redraws itself with carriage returns, which would clutter a log, so it is shown only
    // when stderr is a terminal.
    const bool showProgress = isatty (STDERR_FILENO) != 0;
    const auto r = renderOne (in, o.out, o, settings, progressBar (showProgress));

    if (o.saveStateFile.has_value())
    {
        // The state goes to a temporary sibling first. If that write fails, the throw comes before
        // commit and the file at the chosen path has not been touched from here.
        const auto temp = temporarySibling (*o.saveStateFile);
        if (! temp.replaceWithData (r.state.getData(), r.state.getSize()))
            throw Failure { 1, "cannot write " + o.saveStateFile->getFullPathName() };
        commit (temp, *o.saveStateFile);
    }
    if (o.plotFile.has_value())
        plot (*o.plotFile, r.mIn, r.mOut, "Tamsel   IN " + in.getFileName() + "   OUT " + o.out.getFileName());

    auto text = report (in.getFileName(), r.mIn, o.out.getFileName(), r.mOut, o.json);
    if (r.target.has_value())
    {
        if (o.json)
        {
            // The report is already finished JSON text, so it is parsed, given the extra property
            // and printed again. This relies on report returning a JSON object at the top level.
            auto json = juce::JSON::parse (text);
            json.getDynamicObject()->setProperty ("target", targetJson (*r.target, *o.targetLufs));
            text = juce::JSON::toString (json, false) + "\n";
        }
        else
            text << targetLine (*r.target, *o.targetLufs) << "\n";
    }
    std::fputs (text.toRawUTF8(), stdout);
    if (o.targetLufs.has_value())
        warnUnreached (r, *o.targetLufs);
    return 0;
}

/** -o DIR IN...: every IN rendered into DIR, several at once, each on its own; one
    summary of all, a failed file named with its error (the others go on). */
int renderBatch (const Options& o)
{
    // Resolved once and then only read by the workers. An unreadable state file therefore ends the
    // whole batch before anything is rendered.
    const auto settings = settingsOf (o);
    const auto& dir = *o.outDir;
    std::vector<Outcome> outcomes;
    for (const auto& in : o.inputs)
    {
        // With --ext flac, "kick.wav" becomes "kick.flac"; without it the name stays "kick.wav".
        const auto name = o.ext.has_value() ? in.getFileNameWithoutExtension() + "." + *o.ext : in.getFileName();
        const auto out = dir.getChildFile (name);
        // Names can collide when INs come from different folders, or when --ext maps "kick.wav"
        // and "kick.aif" to one name. Two workers would then write the same file, so the batch
        // stops here, before the folder is made.
        for (const auto& earlier : outcomes)
            if (earlier.out == out)
                throw Failure { 2, earlier.in.getFileName() + " and " + in.getFileName() + " would both be written to " + out.getFullPathName() };
        outcomes.push_back ({ in, out, {}, {}, {}, {}, {} });
    }
    if (! dir.isDirectory() && ! dir.createDirectory())
        throw Failure { 1, "cannot make the folder " + dir.getFullPathName() };

    const int files = (int) outcomes.size();
    // o.jobs is 0 when --jobs was not given. hardware_concurrency may return 0, hence the floor of
    // 1. Three files with --jobs 8 give 3 jobs, so no thread starts without a file to take.
    const int jobs = std::min (files, o.jobs > 0 ? o.jobs : (int) std::max (1u, std::thread::hardware_concurrency()));
    const bool terminal = isatty (STDERR_FILENO) != 0;
    std::atomic<int> next { 0 };
    std::mutex lock;
    int finished = 0;
    const auto work = [&]
    {
        // next++ hands each index to one worker, so a worker uses its outcomes entry without the
        // lock. The vector must not grow while workers run, since r refers into it.
        for (int i = next++; i < files; i = next++)
        {
            auto& r = outcomes[(size_t) i];
            // An exception that escapes a std::thread ends the process, so failures are turned
            // into text inside the worker.
            try
            {
                if (r.in == r.out)
                    throw Failure { 1, "OUT would be IN itself" };
                // If renderOne throws, the assignment does not happen and r keeps the in and out
                // it was given.
                r = renderOne (r.in, r.out, o, settings, {});
            }
            catch (const Failure& f)
            {
                r.error = f.message;
            }
            catch (const std::exception& e)   // out of memory, say: that file fails, the others go on
            {
                r.error = e.what();
            }
            // Guards finished and keeps the count and its printed line in step. Failed files count
            // too, so the last line reads, say, [5/5].
            const std::lock_guard<std::mutex> guard (lock);
            ++finished;
            if (terminal)
                std::fprintf (stderr, "[%d/%d] %s: %s\n", finished, files, r.in.getFileName().toRawUTF8(),
                              r.error.isEmpty() ? "done" : ("failed: " + r.error).toRawUTF8());
        }
    };
    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread is a worker as well; with one job no thread is
    // created.
    for (int j = 1; j < jobs; ++j)
        workers.emplace_back (work);
    work();
    // After the joins the outcomes can be read without the lock. The threads also use this
    // function's locals by reference, so they must end before it returns.
    for (auto& w : workers)
        w.join();

    int failed = 0;
    for (const auto& r : outcomes)
        failed += r.error.isNotEmpty() ? 1 : 0;

    if (o.json)
    {
        juce::Array<juce::var> list;
        // Entries follow the order of the INs, not the order in which they finished. A failed one
        // holds just in and error, as it has no measurements.
        for (const auto& r : outcomes)
        {
            if (r.error.isNotEmpty())
            {
                auto* e = new juce::DynamicObject();
                e->setProperty ("in", r.in.getFileName());
                e->setProperty ("error", r.error);
                list.add (juce::var (e));
                continue;
            }
            auto entry = juce::JSON::parse (report (r.in.getFileName(), r.mIn, r.out.getFileName(), r.mOut, true));
            if (r.target.has_value())
                entry.getDynamicObject()->setProperty ("target", targetJson (*r.target, *o.targetLufs));
            list.add (entry);
        }
        auto* root = new juce::DynamicObject();
        root->setProperty ("files", list);
        root->setProperty ("rendered", files - failed);
        root->setProperty ("failed", failed);
        std::fputs ((juce::JSON::toString (juce::var (root), false) + "\n").toRawUTF8(), stdout);
    }
    else
    {
        // Padding sets a minimum width and cuts nothing off: a name longer than 24 characters
        // pushes the rest of its row to the right.
        const auto row = [] (const juce::String& a, const juce::String& b, const juce::String& c, const juce::String& d,
                             const juce::String& e, const juce::String& f)
        {
            return a.paddedRight (' ', 24) + b.paddedRight (' ', 24) + c.paddedLeft (' ', 12) + d.paddedLeft (' ', 12)
                 + e.paddedLeft (' ', 14) + f.paddedLeft (' ', 10) + "\n";
        };
        juce::String s = row ("IN", "OUT", "IN LUFS", "OUT LUFS", "OUT true peak", o.targetLufs.has_value() ? "INPUT" : "");
        for (const auto& r : outcomes)
        {
            if (r.error.isNotEmpty())
                s << r.in.getFileName().paddedRight (' ', 24) << "failed: " << r.error << "\n";
            else
                s << row (r.in.getFileName(), r.out.getFileName(), number (r.mIn.integratedLufs, 1), number (r.mOut.integratedLufs, 1),
                          number (r.mOut.truePeakDb, 2) + " dB", r.target.has_value() ? signedDb (r.target->inputDb) : juce::String());
        }
        s << juce::String (files - failed) << " rendered into " << dir.getFullPathName() << ", " << juce::String (failed) << " failed\n";
        std::fputs (s.toRawUTF8(), stdout);
    }
    if (o.targetLufs.has_value())
        for (const auto& r : outcomes)
            warnUnreached (r, *o.targetLufs);
    // Only failed files change the exit code; a target out of reach does not.
    return failed > 0 ? 1 : 0;
}

// Fills in Options by hand instead of going through parse, so the IDs and values below get none of
// its checks. A Failure from renderFiles passes through to run, and the closing list of files is
// then not printed.
int renderDemo()
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    Options o;
    o.inputs.add (here.getChildFile ("demo-in.wav"));
    o.out = here.getChildFile ("demo-out.wav");
    o.plotFile = here.getChildFile ("demo.png");
    o.settings.values = { { "heat", 60.0f }, { "glue", 50.0f }, { "puff", 40.0f }, { "multiband", 1.0f } };

    const auto mix = demoMix();
    // The mix is written to disk first because renderFiles reads its IN from a file like any
    // other.
    writeFile (o.inputs[0], mix, mix.format);
    std::printf ("Tamsel demo: 20 s of drums, bass and chords through HEAT 60, GLUE 50, PUFF 40, MULTIBAND on\n\n");
    const int result = renderFiles (o);
    std::printf ("\nwrote %s\n      %s\n      %s\n", o.inputs[0].getFullPathName().toRawUTF8(), o.out.getFullPathName().toRawUTF8(),
                 o.plotFile->getFullPathName().toRawUTF8());
    return result;
}

} // namespace tamsel::render
