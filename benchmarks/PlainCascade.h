#pragma once

#include "PluginProcessor.h"

#include <array>
#include <cmath>

namespace tanu::bench
{
// The least work that four biquads in series can do: transposed direct form II in single precision,
// each stage making one pass over the block, no framework in between. This is the limit the real
// processor is measured against, so its arithmetic is kept the same, term by term.
class PlainCascade
{
public:
    struct Biquad
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };

    using Coefficients = std::array<Biquad, 4>;

    // Normalises designs given as b0, b1, b2, a0, a1, a2 the way the processor's stages do.
    static Coefficients normalise (const TANUAudioProcessor::BandCoefficients& designs) noexcept
    {
        Coefficients result;

        for (size_t i = 0; i < result.size(); ++i)
        {
            const auto& d = designs[i];
            const auto a0Inv = 1.0f / d[3];
            result[i] = { d[0] * a0Inv, d[1] * a0Inv, d[2] * a0Inv, d[4] * a0Inv, d[5] * a0Inv };
        }

        return result;
    }

    void process (const Coefficients& coefficients, float* samples, int numSamples) noexcept
    {
        for (size_t i = 0; i < states.size(); ++i)
            states[i].process (coefficients[i], samples, numSamples);
    }

private:
    struct State
    {
        float s1 = 0.0f, s2 = 0.0f;

        void process (const Biquad c, float* samples, int numSamples) noexcept
        {
            auto z1 = s1, z2 = s2;

            for (int i = 0; i < numSamples; ++i)
            {
                const auto x = samples[i];
                const auto y = x * c.b0 + z1;
                samples[i] = y;
                z1 = x * c.b1 - y * c.a1 + z2;
                z2 = x * c.b2 - y * c.a2;
            }

            s1 = z1;
            s2 = z2;
        }
    };

    std::array<State, 4> states;
};
} // namespace tanu::bench
