#include "AutomatedRun.h"

#include <benchmark/benchmark.h>

#include <cstring>

using namespace tanu::bench;

namespace
{
// Seconds per sample of one channel, which Google Benchmark prints with an SI prefix (n for ns).
void reportPerSample (benchmark::State& state, int blockSize, int numChannels)
{
    state.counters["per_sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize * numChannels,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The floor only means something if it does the processor's arithmetic: both runs must give the
// same samples, bit for bit.
bool floorMatchesProcessor (int blockSize, int numChannels)
{
    ProcessorRun processor (blockSize, numChannels);
    FloorRun floor (blockSize, numChannels);

    for (int block = 0; block < 3 * automationPeriod; ++block)
    {
        processor.changeParameter();
        processor.process();
        floor.process();
    }

    for (int channel = 0; channel < numChannels; ++channel)
        if (std::memcmp (processor.getBuffer().getReadPointer (channel), floor.getBuffer().getReadPointer (channel),
                         sizeof (float) * (size_t) blockSize)
            != 0)
            return false;

    return true;
}

void ProcessBlock (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    const auto numChannels = static_cast<int> (state.range (1));
    ProcessorRun run (blockSize, numChannels);

    for (auto _ : state)
    {
        run.changeParameter();
        run.process();
        benchmark::ClobberMemory();
    }

    if (! run.isOutputSane())
        state.SkipWithError ("the output ran away");

    reportPerSample (state, blockSize, numChannels);
}

void Floor (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    const auto numChannels = static_cast<int> (state.range (1));

    if (! floorMatchesProcessor (blockSize, numChannels))
    {
        state.SkipWithError ("the plain cascade does not reproduce the processor's output");
        return;
    }

    FloorRun run (blockSize, numChannels);

    for (auto _ : state)
    {
        run.process();
        benchmark::ClobberMemory();
    }

    if (! run.isOutputSane())
        state.SkipWithError ("the output ran away");

    reportPerSample (state, blockSize, numChannels);
}

// What a parameter change costs on its own, in the same loop as above; it is inside the timing of
// ProcessBlock (a host sends automation on the audio thread too) but not inside the floor.
void ParameterChange (benchmark::State& state)
{
    ProcessorRun run (64, 2);

    for (auto _ : state)
    {
        run.changeParameter();
        benchmark::ClobberMemory();
    }
}

void blockSizesAndLayouts (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "block", "channels" });

    for (int channels : { 1, 2 })
        for (int blockSize : { 16, 64, 256, 1024, 4096 })
            b->Args ({ blockSize, channels });
}
} // namespace

BENCHMARK (ProcessBlock)->Apply (blockSizesAndLayouts);
BENCHMARK (Floor)->Apply (blockSizesAndLayouts);
BENCHMARK (ParameterChange);

namespace
{
//==============================================================================
// A loud burst, then a long silence while the filters ring down towards the smallest numbers a
// float can hold. Each iteration times the whole ring-down, block by block, and compares it with
// the same number of blocks of noise. Without flush-to-zero, recursive filters that reach subnormal
// numbers slow down many times over; the plain cascade without the guard shows whether this signal
// gets there at all.
constexpr int tailBlockSize = 256;
constexpr int tailSeconds = 4;
constexpr int tailBlocks = tailSeconds * static_cast<int> (sampleRate) / tailBlockSize;

enum class TailInput { silenceAfterBurst,
                       noise };

void loadInput (juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>& noise, TailInput input, int blockIndex)
{
    for (int channel = 0; channel < block.getNumChannels(); ++channel)
    {
        if (input == TailInput::noise)
            block.copyFrom (channel, 0, noise, channel, (blockIndex * tailBlockSize) % noise.getNumSamples(), tailBlockSize);
        else
            block.clear (channel, 0, tailBlockSize);
    }
}

int countSubnormals (const juce::AudioBuffer<float>& block)
{
    int count = 0;

    for (int channel = 0; channel < block.getNumChannels(); ++channel)
        for (int i = 0; i < block.getNumSamples(); ++i)
            count += std::fpclassify (block.getSample (channel, i)) == FP_SUBNORMAL ? 1 : 0;

    return count;
}

// Measures one ring-down as described above. `reset` clears the filters' state; `process` filters
// one block in place. Each iteration plays a burst (untimed), then times tailBlocks blocks of the
// chosen input; one more ring-down, untimed, counts the subnormal numbers that reach the output.
template <typename Reset, typename Process>
void measureRingDown (benchmark::State& state, Reset&& reset, Process&& process)
{
    const auto input = static_cast<TailInput> (state.range (0));
    juce::AudioBuffer<float> noise (2, 48000);
    fillWithNoise (noise);
    juce::AudioBuffer<float> block (2, tailBlockSize);

    auto burst = [&]
    {
        reset();

        for (int i = 0; i < 8; ++i)
        {
            loadInput (block, noise, TailInput::noise, i);
            block.applyGain (2.0f);
            process (block);
        }
    };

    auto ringDown = [&] (int* subnormals)
    {
        for (int i = 0; i < tailBlocks; ++i)
        {
            loadInput (block, noise, input, i);
            process (block);

            if (subnormals != nullptr)
                *subnormals += countSubnormals (block);
        }
    };

    for (auto _ : state)
    {
        state.PauseTiming();
        burst();
        state.ResumeTiming();

        ringDown (nullptr);
        benchmark::ClobberMemory();
    }

    int subnormals = 0;
    burst();
    ringDown (&subnormals);
    state.counters["subnormal_out"] = subnormals;

    reportPerSample (state, tailBlocks * tailBlockSize, 2);
}

void ProcessorRingDown (benchmark::State& state)
{
    juce::MidiBuffer midi;
    auto processor = std::make_unique<TANUAudioProcessor>();
    processor->setPlayConfigDetails (2, 2, sampleRate, tailBlockSize);

    for (int band = 0; band < 4; ++band)
        setGain (*processor, band, 9.0f);

    measureRingDown (
        state,
        [&]
        { processor->prepareToPlay (sampleRate, tailBlockSize); },
        [&] (juce::AudioBuffer<float>& block)
        { processor->processBlock (block, midi); });
}

void FloorRingDownWithoutGuard (benchmark::State& state)
{
    const auto coefficients = PlainCascade::normalise (TANUAudioProcessor::designCoefficients (sampleRate, { 9.0f, 9.0f, 9.0f, 9.0f }));
    std::array<PlainCascade, 2> cascades;

    measureRingDown (
        state,
        [&]
        { cascades = {}; },
        [&] (juce::AudioBuffer<float>& block)
        {
            for (int channel = 0; channel < 2; ++channel)
                cascades[(size_t) channel].process (coefficients, block.getWritePointer (channel), tailBlockSize);
        });
}

void tailInputs (benchmark::internal::Benchmark* b)
{
    b->ArgName ("silence0_noise1")->Arg ((int) TailInput::silenceAfterBurst)->Arg ((int) TailInput::noise);
    b->Unit (benchmark::kMillisecond);
}
} // namespace

BENCHMARK (ProcessorRingDown)->Apply (tailInputs);
BENCHMARK (FloorRingDownWithoutGuard)->Apply (tailInputs);

namespace
{
//==============================================================================
// Message-thread and control-thread work that a session with many instances repeats.
void SaveState (benchmark::State& state)
{
    TANUAudioProcessor processor;
    for (int band = 0; band < 4; ++band)
        setGain (processor, band, automationGainsDb[(size_t) band]);

    for (auto _ : state)
    {
        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        benchmark::DoNotOptimize (blob.getData());
    }
}

void LoadState (benchmark::State& state)
{
    juce::MemoryBlock blobs[2];

    for (int i = 0; i < 2; ++i)
    {
        TANUAudioProcessor source;
        for (int band = 0; band < 4; ++band)
            setGain (source, band, (i == 0 ? 1.0f : -1.0f) * automationGainsDb[(size_t) band]);
        source.getStateInformation (blobs[i]);
    }

    TANUAudioProcessor processor;
    int which = 0;

    // Alternating between two settings, so every load really changes the parameters.
    for (auto _ : state)
    {
        processor.setStateInformation (blobs[which].getData(), (int) blobs[which].getSize());
        which ^= 1;
    }
}

void CreateAndPrepare (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto processor = std::make_unique<TANUAudioProcessor>();
        processor->setPlayConfigDetails (2, 2, sampleRate, 512);
        processor->prepareToPlay (sampleRate, 512);
        benchmark::DoNotOptimize (processor.get());

        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
}
} // namespace

BENCHMARK (SaveState);
BENCHMARK (LoadState);
BENCHMARK (CreateAndPrepare)->Unit (benchmark::kMicrosecond);
