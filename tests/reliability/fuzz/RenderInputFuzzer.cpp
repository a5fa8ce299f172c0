// libFuzzer target: any bytes as the input file of tanu-host render, through the same opening,
// checking and block reading that render does. Either the input is refused with a one-line error,
// or every sample render would hand the plug-in is read, and all of them are finite. Nothing may
// crash, hang or touch memory it does not own.

#include "AudioInput.h"
#include "FuzzTarget.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return -1;

    using namespace tanu::host;

    try
    {
        auto reader = openAudioStream (std::make_unique<juce::MemoryInputStream> (data, size, false), "input");

        // The largest block render takes, so that a whole input is read in few calls.
        constexpr int blockSize = 1 << 16;
        const auto numChannels = static_cast<int> (reader->numChannels);
        juce::AudioBuffer<float> block (numChannels, blockSize);

        for (juce::int64 position = 0; position < reader->lengthInSamples; position += blockSize)
        {
            const auto length = static_cast<int> (std::min<juce::int64> (blockSize, reader->lengthInSamples - position));
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels, 0, length);
            readInputBlock (*reader, view, position, "input");

            for (int channel = 0; channel < numChannels; ++channel)
                for (int i = 0; i < length; ++i)
                    if (! std::isfinite (view.getSample (channel, i)))
                    {
                        std::fprintf (stderr, "a sample that is not finite was passed on\n");
                        std::abort();
                    }
        }
    }
    catch (const CommandError& error)
    {
        const std::string message = error.what();

        if (message.empty() || message.find ('\n') != std::string::npos)
        {
            std::fprintf (stderr, "the error is not one line: '%s'\n", message.c_str());
            std::abort();
        }
    }

    return 0;
}
