// Runs a fixed amount of work, so that callgrind's instruction counts and the heap figures repeat
// exactly from run to run:
//   TANUProfile process <block size> <channels> <blocks>   the processor, a parameter change per block
//   TANUProfile floor <block size> <channels> <blocks>     the plain cascade, same work
//   TANUProfile memory                                     heap held by an instance
//   TANUProfile editors <count>                            <count> editors open at once, each in a window
//                                                          of its own (needs an X display, e.g. Xvfb)
// Under callgrind, collect only the part of interest, e.g.
//   --toggle-collect='TANUAudioProcessor::processBlock(*' or --toggle-collect='processFloorBlock*'.

#include "AutomatedRun.h"
#include "BinaryData.h"
#include "EditorWindow.h"
#include "HeapHook.h"
#include "PluginEditor.h"
#include "ResidentMemory.h"

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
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

double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Opens `count` editors at once, each on the desktop in a window of its own and painted there once,
// and reports what one of them adds. Whether the pictures are shared shows in their reference counts:
// the framework's image cache hands every editor the same decoded picture, so each open editor adds one
// reference to it; an editor that decoded a picture of its own would add none.
int reportEditors (int count)
{
    // A bare virtual display has no window manager, and the framework's window set-up asks for
    // properties that only one provides; Xlib's default handler would end the process over that.
    XSetErrorHandler ([] (Display*, XErrorEvent*)
                      { return 0; });

    struct Window
    {
        std::unique_ptr<TANUAudioProcessor> processor;
        tanu::test::EditorWindow editor;
    };

    // Processors first, so the editors' figures hold the editors alone.
    std::vector<Window> windows ((size_t) count);

    for (auto& window : windows)
        window.processor = std::make_unique<TANUAudioProcessor>();

    const auto heapBefore = HeapMeter::read();
    const auto residentBefore = residentBytes();
    std::vector<double> openTimes, windowPaintTimes;

    for (auto& window : windows)
    {
        const auto openStart = std::chrono::steady_clock::now();
        window.editor = tanu::test::openEditor (*window.processor);
        window.editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window.editor->setVisible (true);
        openTimes.push_back (millisecondsSince (openStart));

        // The first paint of the window itself, through its peer, as the message loop would do it.
        const auto paintStart = std::chrono::steady_clock::now();

        if (auto* peer = window.editor->getPeer())
        {
            peer->repaint (window.editor->getLocalBounds());
            peer->performAnyPendingRepaintsNow();
        }

        windowPaintTimes.push_back (millisecondsSince (paintStart));
    }

    const auto heapAfter = HeapMeter::read();
    const auto residentAfter = residentBytes();

    // Painting the whole editor into an image of its size, repeated, for a steadier time than one paint.
    std::vector<double> paintTimes;
    juce::Image canvas (juce::Image::ARGB, windows.front().editor->getWidth(), windows.front().editor->getHeight(), true);

    for (int i = 0; i < 15; ++i)
    {
        const auto paintStart = std::chrono::steady_clock::now();
        juce::Graphics g (canvas);
        windows[(size_t) i % windows.size()].editor->paintEntireComponent (g, true);
        paintTimes.push_back (millisecondsSince (paintStart));
    }

    const auto background = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);
    const auto knob = juce::ImageCache::getFromMemory (BinaryData::knob1_png, BinaryData::knob1_pngSize);
    // Held by the cache and by this function besides the editors.
    const auto backgroundHolders = background.getReferenceCount() - 2;
    const auto knobHolders = knob.getReferenceCount() - 2;

    std::printf ("editors open at once: %d\n", count);
    std::printf ("heap added per open editor: %lld bytes in %lld blocks (message thread, window and first paint included)\n",
                 (heapAfter.bytes - heapBefore.bytes) / count, (heapAfter.blocks - heapBefore.blocks) / count);
    std::printf ("resident memory added per open editor: %lld bytes\n", (residentAfter - residentBefore) / count);
    std::printf ("the window's own pixels (800 x 400, 4 bytes each): %d bytes\n", 800 * 400 * 4);
    std::printf ("open (create, add to the desktop, show): median %.3f ms\n", median (openTimes));
    std::printf ("first paint of the window through its peer: median %.3f ms\n", median (windowPaintTimes));
    std::printf ("paint of the whole editor into an image: median %.3f ms\n", median (paintTimes));
    std::printf ("editors holding the background picture: %d; the knob picture: %d\n", backgroundHolders, knobHolders);

    const auto shared = backgroundHolders == count && knobHolders == count;
    std::printf ("pictures decoded %s\n", shared ? "once per process, shared by every editor" : "separately for each editor");

    for (auto& window : windows)
        window.editor.reset();

    return shared ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;

    if (argc == 2 && std::strcmp (argv[1], "memory") == 0)
        return reportMemory();

    if (argc == 3 && std::strcmp (argv[1], "editors") == 0 && std::atoi (argv[2]) > 0)
        return reportEditors (std::atoi (argv[2]));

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

    std::fprintf (stderr, "usage: %s process|floor <block size> <channels 1|2> <blocks>\n       %s memory\n       %s editors <count>\n",
                  argv[0], argv[0], argv[0]);
    return 2;
}
