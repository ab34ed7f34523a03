#pragma once

#include "Render.h"

class TamselProcessor;

/** What the renderer's parts share among themselves, beside Render.h: nothing here
    is for callers of the renderer. */
namespace tamsel::render
{

// Files (Files.cpp, Replace.cpp)

/** The extensions tamsel-render writes, ".wav .aif ...", for messages. */
juce::String writableExtensions();
/** The message for an OUT whose extension names no format written. */
juce::String unwritable (const juce::File& file);
/** OUT's format from its extension, if it can hold audio at this rate; a usage
    error (exit 2) that says why if not. */
OutFormat writableFormat (const juce::File& file, int rate);
/** A sibling of target that no one else uses, for writing before the rename. */
juce::File temporarySibling (const juce::File& target);
/** Renames temp over target; deletes temp and throws Failure if it cannot. */
void commit (const juce::File& temp, const juce::File& target);

// Processing (Process.cpp)

/** A saved state first, then the --set values in order; throws Failure (2) for an unknown ID. */
void applySettings (TamselProcessor& p, const Settings& settings);

// Report (Report.cpp)

/** v with that many decimals; "inf" or "-inf" where it is not finite. */
juce::String number (double v, int decimals);
/** v to three decimals for JSON; null where it is not finite. */
juce::var jsonNumber (double v);

// The command line (CommandLine.cpp) and what it runs (Batch.cpp)

/** The command line, parsed. */
struct Options
{
    juce::Array<juce::File> inputs;
    juce::File out;                      // one IN: its OUT
    std::optional<juce::File> outDir;    // -o: every OUT in here
    std::optional<juce::String> ext;     // --ext, without the point
    int jobs = 0;                        // 0: one per core
    std::optional<juce::File> plotFile, stateFile, saveStateFile;
    std::optional<double> targetLufs;
    double quality = defaultQuality;
    Settings settings;
    bool json = false;
};

/** Parses and checks the command line (not --help, --version or no arguments); throws Failure (2). */
Options parse (const juce::StringArray& args);
/** A progress bar on stderr, only for a terminal. */
std::function<void (double)> progressBar (bool show);
/** The settings with the saved state read in; throws Failure. */
Settings settingsOf (const Options& o);
/** One IN to one OUT, with the report, the saved state and the plot asked for; the exit code. */
int renderFiles (const Options& o);
/** Every IN into the output folder, in parallel, each file failing on its own; the exit code. */
int renderBatch (const Options& o);
/** The demo in the current folder; the exit code. */
int renderDemo();

} // namespace tamsel::render
