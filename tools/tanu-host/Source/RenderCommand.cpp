/*
 * Streams an audio file through the hosted plug-in block by block into a new file. Arguments,
 * output format and input file are checked first; then the plug-in is loaded, given its settings
 * and prepared with the input's channel count and sample rate. Each pass of the loop reads,
 * processes and writes one block in the same buffer. The result is committed only after the last
 * block, so errors and interrupts leave by exception with the writer uncommitted.
 */
#include "AudioFiles.h"
#include "Commands.h"
#include "HostedPlugin.h"

#include <unistd.h>

namespace tanu::host
{
namespace
{
// Shows "rendering  42 %" on a terminal, and nothing when stderr goes to a file or a pipe.
class Progress
{
public:
    Progress (juce::int64 numSamples, double sampleRate)
        : total (numSamples),
          // Short files finish before a percentage would be read.
          enabled (::isatty (STDERR_FILENO) != 0 && numSamples > static_cast<juce::int64> (10.0 * sampleRate))
    {
    }

    // Runs on the error path too, so a message printed by main() starts on a blank line instead of
    // behind a leftover percentage.
    ~Progress()
    {
        if (enabled && lastShown >= 0)
            std::fputs ("\r                    \r", stderr);
    }

    void update (juce::int64 done)
    {
        if (! enabled)
            return;

        // The product is taken in 64 bits before dividing: 425000 of 1000000 samples gives 42. The
        // lower bound of 1 avoids a division by zero.
        const auto percent = static_cast<int> (100 * done / std::max<juce::int64> (1, total));

        if (percent != lastShown)
        {
            std::fprintf (stderr, "\rrendering %3d %%", percent);
            std::fflush (stderr);
            lastShown = percent;
        }
    }

private:
    juce::int64 total;
    bool enabled;
    // No real percentage is -1, so the first update is printed even at 0, and the destructor can
    // tell whether there is anything to erase.
    int lastShown = -1;
};
} // namespace

int runRender (const juce::StringArray& tokens)
{
    const Arguments args (tokens, { { "plugin", true }, { "set", true }, { "block", true }, { "bypass", false }, { "format", true }, { "bits", true } });
    args.expectPositionals (2, 2, "input and output files (render IN OUT)");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto input = cwd.getChildFile (args.positionals()[0]);
    const auto output = cwd.getChildFile (args.positionals()[1]);
    const auto blockSize = args.integer ("block", 1, 1 << 16).value_or (512);
    checkOutputLocation (output);
    const auto format = chooseOutputFormat (output, args.value ("format"), args.integer ("bits", 1, 64));

    // Everything that can be checked is checked before the plug-in is loaded or a byte is written.
    auto reader = openAudioFile (input);

    if (isSameFile (input, output))
        throw CommandError ("the output " + output.getFullPathName() + " is the input file; choose another name");

    const auto numChannels = static_cast<int> (reader->numChannels);
    const auto sampleRate = reader->sampleRate;

    HostedPlugin plugin (HostedPlugin::resolveBundle (args.value ("plugin")));
    plugin.applySettings (args.values ("set"));

    if (args.has ("bypass"))
        plugin.setBypassed (true);

    plugin.prepare (numChannels, sampleRate, blockSize);

    AtomicAudioWriter writer (output, format, sampleRate, numChannels);
    Progress progress (reader->lengthInSamples, sampleRate);
    juce::AudioBuffer<float> block (numChannels, blockSize);

    // An input without samples skips the loop and goes straight to commit().
    for (juce::int64 position = 0; position < reader->lengthInSamples; position += blockSize)
    {
        if (interruptRequested())
            throw CommandError ("interrupted; " + output.getFullPathName() + " was not written");

        // The last block is cut to what remains: 1200 samples at a block size of 512 run as 512,
        // 512 and 176. The view refers to the memory of block, so nothing is allocated per pass.
        const auto length = static_cast<int> (std::min<juce::int64> (blockSize, reader->lengthInSamples - position));
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels, 0, length);

        readInputBlock (*reader, view, position, input.getFullPathName());

        plugin.processBlock (view);
        writer.write (view, length);
        progress.update (position + length);
    }

    writer.commit();
    return 0;
}
} // namespace tanu::host
