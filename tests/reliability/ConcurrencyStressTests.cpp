#include "EditorWindow.h"
#include "ProcessorFixtures.h"
#include "StressSeconds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace tanu::test;

namespace
{
// Moves every gain the way a host's automation lanes do: one normalised value after another,
// each written through the parameter with the host's change gesture around it.
void automate (TANUAudioProcessor& processor, const std::atomic<bool>& running, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> normalised (0.0f, 1.0f);
    const auto& parameters = processor.getParameters();

    while (running.load())
    {
        for (auto* parameter : parameters)
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (normalised (generator));
            parameter->endChangeGesture();
        }

        std::this_thread::yield();
    }
}
} // namespace

// The host's threads all at once: an audio thread processing 64-sample blocks, two automation
// threads moving all four gains, a thread saving and restoring state, and the message thread opening
// and closing the editor. Under ThreadSanitizer this shows any data race between them; in every
// build it checks that the audio stays finite and bounded and every gain stays in range.
TEST (Concurrency, ProcessingAutomationStateAndEditorRunTogether)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 64;

    TANUAudioProcessor processor;
    prepare (processor, sampleRate, blockSize, 2);

    std::atomic<bool> running { true };
    std::atomic<bool> audioWentWrong { false };
    std::atomic<long> blocksProcessed { 0 };
    std::atomic<long> statesLoaded { 0 };

    std::thread audio ([&]
                       {
        auto noise = makeNoise (2, blockSize * 16);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        for (int n = 0; running.load(); ++n)
        {
            for (int channel = 0; channel < 2; ++channel)
                block.copyFrom (channel, 0, noise, channel, (n % 16) * blockSize, blockSize);

            {
                // The plug-in client holds the callback lock for every processing call.
                const juce::ScopedLock lock (processor.getCallbackLock());
                processor.processBlock (block, midi);
            }

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    if (const auto x = block.getSample (channel, i); ! std::isfinite (x) || std::abs (x) > 10.0f)
                        audioWentWrong = true;

            ++blocksProcessed;
        } });

    std::thread automationA ([&]
                             { automate (processor, running, 1); });
    std::thread automationB ([&]
                             { automate (processor, running, 2); });

    std::thread state ([&]
                       {
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);

        while (running.load())
        {
            juce::MemoryBlock current;
            processor.getStateInformation (current);
            processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
            saved = current;
            ++statesLoaded;
        } });

    // This thread is the message thread: its message loop runs for the test's duration, and a timer
    // on it opens and closes the editor, when there is one, while timers and attachments do their work.
    struct EditorToggler final : public juce::Timer
    {
        explicit EditorToggler (TANUAudioProcessor& p, double seconds)
            : processor (p), end (juce::Time::getMillisecondCounterHiRes() + 1000.0 * seconds)
        {
            startTimer (20);
        }

        ~EditorToggler() override { stopTimer(); }

        void timerCallback() override
        {
            if (editor != nullptr)
            {
                editor.reset();
            }
            else if (juce::Time::getMillisecondCounterHiRes() >= end)
            {
                stopTimer();
                juce::MessageManager::getInstance()->stopDispatchLoop();
            }
            else if (processor.hasEditor())
            {
                editor = openEditor (processor);
                editorsOpened += editor != nullptr ? 1 : 0;
            }
        }

        TANUAudioProcessor& processor;
        const double end;
        EditorWindow editor;
        long editorsOpened = 0;
    };

    EditorToggler toggler (processor, tanu::support::stressSeconds());
    juce::MessageManager::getInstance()->runDispatchLoop();
    const auto editorsOpened = toggler.editorsOpened;

    running = false;

    for (auto* thread : { &audio, &automationA, &automationB, &state })
        thread->join();

    std::cout << blocksProcessed.load() << " blocks processed, " << statesLoaded.load() << " states loaded, "
              << editorsOpened << " editors opened\n";

    EXPECT_FALSE (audioWentWrong.load());
    EXPECT_GT (blocksProcessed.load(), 0);
    EXPECT_GT (statesLoaded.load(), 0);

    for (const auto& band : TANUAudioProcessor::bands)
    {
        const auto gain = getGain (processor, band.parameterID);
        EXPECT_TRUE (gain >= TANUAudioProcessor::minGainDb && gain <= TANUAudioProcessor::maxGainDb) << band.parameterID;
    }
}
