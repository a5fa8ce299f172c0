// Writes the saved states of tests/golden that are missing (scripts/make-golden.sh runs it): the
// processor's blob through the engine, and the whole component stream through the built bundle,
// with the gains and Bypass set as a host's automation sets them, through process(). A file that
// exists is never written again: those files are what an earlier version saved, and the golden tests
// only ever compare with them.

#include "GoldenStates.h"
#include "PluginProcessor.h"
#include "Vst3Host.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace
{
namespace golden = tanu::golden;
using namespace tanu::host;

bool hostFailed = false;

void reportHostFailure (const std::string& message)
{
    std::cerr << message << "\n";
    hostFailed = true;
}

bool write (const std::string& file, const std::vector<uint8_t>& bytes)
{
    std::ofstream out (file, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
    return out.good();
}

std::vector<uint8_t> processorBlob (const golden::Case& c)
{
    TANUAudioProcessor processor;

    for (const auto& g : golden::gainsOf (c))
    {
        auto* parameter = processor.parameterState.getParameter (g.parameterID);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (g.dB));
    }

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    return { bytes, bytes + block.getSize() };
}

std::vector<uint8_t> componentStream (const golden::Case& c)
{
    auto instance = createInstance();

    if (instance == nullptr)
        return {};

    // The normalised values the plug-in's own parameters give these gains.
    TANUAudioProcessor engine;
    ParameterChanges changes;

    for (const auto& g : golden::gainsOf (c))
        changes.set (g.vst3ID, engine.parameterState.getParameter (g.parameterID)->convertTo0to1 (g.dB));

    changes.set (golden::bypassID, c.bypass ? 1.0 : 0.0);

    {
        Processing processing (*instance, 48000.0, 256, 2);

        if (! processing.isRunning() || processing.run (Signal (2, std::vector<float> (256)), 256, &changes).empty())
            return {};
    }

    hostFailed = false;
    auto saved = getState (*instance->component);
    return hostFailed ? Bytes {} : saved;
}

// Writes one file unless it exists; false on failure.
bool writeIfMissing (const std::string& file, const golden::Case& c, std::vector<uint8_t> (*make) (const golden::Case&))
{
    if (std::filesystem::exists (file))
        return true;

    const auto bytes = make (c);

    if (bytes.empty() || ! write (file, bytes))
    {
        std::cerr << "cannot write " << file << "\n";
        return false;
    }

    std::cout << "wrote " << file << "\n";
    return true;
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI framework;
    setFailureHandler (reportHostFailure);
    bool ok = true;

    for (const auto& c : golden::cases)
    {
        if (c.hasProcessorBlob)
            ok = writeIfMissing (golden::path ("processor", c), c, processorBlob) && ok;

        ok = writeIfMissing (golden::path ("vst3", c), c, componentStream) && ok;
    }

    return ok ? 0 : 1;
}
