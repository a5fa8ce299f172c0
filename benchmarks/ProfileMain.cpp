// Runs a fixed amount of work, so that callgrind's instruction counts and the heap figures repeat
// exactly from run to run:
//   TANUProfile process <block size> <channels> <blocks>   the processor, a parameter change per block
//   TANUProfile floor <block size> <channels> <blocks>     the plain cascade, same work
//   TANUProfile memory                                     heap held by an instance
// Under callgrind, collect only the part of interest, e.g.
//   --toggle-collect='TANUAudioProcessor::processBlock(*' or --toggle-collect='processFloorBlock*'.

#include "AutomatedRun.h"
#include "HeapHook.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace tanu::bench;

// Kept out of line so that callgrind can collect exactly one block of the floor per call.

__attribute__ ((noinline)) void processFloorBlock (FloorRun& run) { run.filter(); }

namespace
{
int runProcessor (int blockSize, int numChannels, int numBlocks)
{
    ProcessorRun run (blockSize, numChannels);

    for (int block = 0; block < numBlocks; ++block)
    {
        run.changeParameter();
        run.process();
    }

    std::printf ("processor: %d blocks of %d samples, %d channel(s)%s\n", numBlocks, blockSize, numChannels,
                 run.isOutputSane() ? "" : ", OUTPUT RAN AWAY");
    return run.isOutputSane() ? 0 : 1;
}

int runFloor (int blockSize, int numChannels, int numBlocks)
{
    FloorRun run (blockSize, numChannels);

    for (int block = 0; block < numBlocks; ++block)
    {
        run.fillInput();
        processFloorBlock (run);
    }

    std::printf ("floor: %d blocks of %d samples, %d channel(s)%s\n", numBlocks, blockSize, numChannels,
                 run.isOutputSane() ? "" : ", OUTPUT RAN AWAY");
    return run.isOutputSane() ? 0 : 1;
}

int reportMemory()
{
    bool processingTouchedTheHeap = false;

    // The first instance also pays for the framework's one-off allocations, so it is shown apart.
    for (const char* which : { "first instance", "second instance" })
    {
        const auto before = HeapMeter::read();
        auto processor = std::make_unique<TANUAudioProcessor>();
        const auto constructed = HeapMeter::read();

        processor->setPlayConfigDetails (2, 2, sampleRate, 512);
        processor->prepareToPlay (sampleRate, 512);
        const auto prepared = HeapMeter::read();

        juce::AudioBuffer<float> buffer (2, 512);
        fillWithNoise (buffer);
        juce::MidiBuffer midi;
        const auto beforeProcessing = HeapMeter::read();

        for (int block = 0; block < 1000; ++block)
        {
            setGain (*processor, block % 4, automatedGainDb (block % 4, block % automationPeriod));
            processor->processBlock (buffer, midi);
        }

        const auto processed = HeapMeter::read();

        std::printf ("%s: %lld bytes in %lld blocks after construction; %lld bytes in %lld blocks after a stereo "
                     "prepare; change over 1000 blocks of processing with automation: %lld bytes, %lld blocks\n",
                     which, constructed.bytes - before.bytes, constructed.blocks - before.blocks,
                     prepared.bytes - before.bytes, prepared.blocks - before.blocks,
                     processed.bytes - beforeProcessing.bytes, processed.blocks - beforeProcessing.blocks);

        processingTouchedTheHeap = processingTouchedTheHeap || processed.bytes != beforeProcessing.bytes
                                   || processed.blocks != beforeProcessing.blocks;
    }

    return processingTouchedTheHeap ? 1 : 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;

    if (argc == 2 && std::strcmp (argv[1], "memory") == 0)
        return reportMemory();

    if (argc == 5)
    {
        const auto blockSize = std::atoi (argv[2]);
        const auto numChannels = std::atoi (argv[3]);
        const auto numBlocks = std::atoi (argv[4]);

        if (blockSize > 0 && (numChannels == 1 || numChannels == 2) && numBlocks > 0)
        {
            if (std::strcmp (argv[1], "process") == 0)
                return runProcessor (blockSize, numChannels, numBlocks);

            if (std::strcmp (argv[1], "floor") == 0)
                return runFloor (blockSize, numChannels, numBlocks);
        }
    }

    std::fprintf (stderr, "usage: %s process|floor <block size> <channels 1|2> <blocks>\n       %s memory\n", argv[0], argv[0]);
    return 2;
}
