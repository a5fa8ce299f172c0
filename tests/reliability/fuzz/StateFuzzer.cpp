// libFuzzer target: any bytes as a saved state for the processor, followed by a save and a block of
// audio. Whatever the bytes, nothing may crash, every gain must stay finite and inside -9 ... +9 dB,
// the audio must stay finite and bounded, and what was saved must load back to the same gains.

#include "FuzzTarget.h"
#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
std::array<float, TANUAudioProcessor::numBands> gainsOf (TANUAudioProcessor& processor)
{
    std::array<float, TANUAudioProcessor::numBands> gains {};

    for (size_t i = 0; i < gains.size(); ++i)
        gains[i] = processor.parameterState.getRawParameterValue (TANUAudioProcessor::bands[i].parameterID)->load();

    return gains;
}

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "state fuzzer: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The parameter-state object starts a timer, which needs the framework's message machinery for
    // as long as the fuzzer runs. It is never shut down: the fuzzer may end the process from any
    // point, and a shutdown among the other static destructors would run in no defined order.
    static const auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return -1;

    TANUAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, 48000.0, 64);
    processor.prepareToPlay (48000.0, 64);

    processor.setStateInformation (data, static_cast<int> (size));

    const auto gains = gainsOf (processor);

    for (const auto gain : gains)
        if (! (std::isfinite (gain) && gain >= TANUAudioProcessor::minGainDb && gain <= TANUAudioProcessor::maxGainDb))
            fail ("a gain left the range");

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    TANUAudioProcessor reloaded;
    reloaded.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    if (gainsOf (reloaded) != gains)
        fail ("the saved state does not load back to the same gains");

    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    block.setSample (0, 0, 1.0f);
    block.setSample (1, 0, -1.0f);
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < block.getNumSamples(); ++i)
            if (const auto x = block.getSample (channel, i); ! std::isfinite (x) || std::abs (x) > 10.0f)
                fail ("the audio is not finite and bounded");

    return 0;
}
