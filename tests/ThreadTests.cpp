// The host's threads as plug-in hosts use them: audio on one thread while others
// open and close the editor, save and restore state and automate parameters.
// This binary also runs under ThreadSanitizer and AddressSanitizer.
#include "TestHelpers.h"

#include "EditorProbe.h"

#include <atomic>
#include <thread>

using namespace tamsel::test;


namespace
{
const char* const allIds[] = { "heat", "glue", "puff", "input", "multiband", "advanced", "threshold",
                                "ratio", "attack", "release", "output", "bypass", "match" };

/** Processes blocks on its own thread until destroyed. */
class AudioThread
{
public:
    explicit AudioThread (TamselProcessor& p) : processor (p), thread ([this] { run(); }) {}
    ~AudioThread()
    {
        running = false;
        thread.join();
    }
    int blocks() const { return done.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (5);
        while (running)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, random.nextFloat() - 0.5f);
            if (done % 17 == 3)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
            ++done;
        }
    }

    TamselProcessor& processor;
    std::atomic<bool> running { true };
    std::atomic<int> done { 0 };
    std::thread thread;
};
} // namespace

TEST (Threads, EditorOpensAndClosesWhileAudioRuns)
{
    auto processor = std::make_unique<TamselProcessor>();
    processor->prepareToPlay (48000.0, 256);
    {
        AudioThread audio (*processor);
        for (int i = 0; i < 100; ++i)
        {
            std::unique_ptr<TamselEditor> editor (dynamic_cast<TamselEditor*> (processor->createEditor()));
            editor->setSize (480 + 8 * i, 315 + 5 * i);
            processor->apvts.getParameter ("advanced")->setValueNotifyingHost (i % 2 == 0 ? 1.0f : 0.0f);
            EditorProbe::tick (*editor);
            processor->apvts.getParameter ("match")->setValueNotifyingHost (i % 3 == 0 ? 1.0f : 0.0f);
            EditorProbe::tick (*editor);
        }
        while (audio.blocks() < 50)
            std::this_thread::yield();
    }
    // The last editor goes before its processor, as a host does it.
    std::unique_ptr<juce::AudioProcessorEditor> last (processor->createEditor());
    last.reset();
    processor.reset();
    SUCCEED();
}

TEST (Threads, StateAndAutomationWhileAudioRuns)
{
    TamselProcessor p;
    p.prepareToPlay (48000.0, 256);
    {
        AudioThread audio (p);

        // Automation on one thread, state traffic on another, the editor on this one.
        std::atomic<bool> stop { false };
        std::thread automation ([&] {
            juce::Random random (11);
            while (! stop)
                for (const char* id : allIds)
                    p.apvts.getParameter (id)->setValueNotifyingHost (random.nextFloat());
        });
        std::thread state ([&] {
            for (int i = 0; i < 200; ++i)
            {
                juce::MemoryBlock chunk;
                p.getStateInformation (chunk);
                p.setStateInformation (chunk.getData(), (int) chunk.getSize());
            }
        });
        for (int i = 0; i < 20; ++i)
        {
            std::unique_ptr<TamselEditor> editor (dynamic_cast<TamselEditor*> (p.createEditor()));
            editor->setSize (500 + 20 * i, 400);
            EditorProbe::tick (*editor);
        }
        state.join();
        stop = true;
        automation.join();
    }

    // Quiet again: what is saved now restores to the same values.
    juce::MemoryBlock chunk;
    p.getStateInformation (chunk);
    TamselProcessor q;
    q.setStateInformation (chunk.getData(), (int) chunk.getSize());
    for (const char* id : allIds)
        EXPECT_EQ (getParam (q, id), getParam (p, id)) << id;
    EXPECT_EQ (q.apvts.state.getProperty ("uiWidth"), p.apvts.state.getProperty ("uiWidth"));
}
