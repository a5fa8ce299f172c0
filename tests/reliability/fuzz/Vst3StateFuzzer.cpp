// libFuzzer target: any bytes as a whole state stream that a host hands the built VST3 component,
// through the framework's wrapper (its private section included) down to the processor. Nothing may
// crash or touch memory it does not own, and the state saved afterwards must still be well formed.

#include "FuzzTarget.h"
#include "StateStreams.h"
#include "Vst3Host.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
std::unique_ptr<tanu::host::Vst3Module> module;
Steinberg::IPtr<Steinberg::Vst::IComponent> component;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The plug-in brings its own copy of the framework; creating the component starts its message
    // machinery, which stays up for the whole run.
    module = std::make_unique<tanu::host::Vst3Module> (tanu::host::Vst3Module::builtBundlePath());

    if (! module->isLoaded() || (component = module->createComponent()) == nullptr)
    {
        std::fprintf (stderr, "cannot load %s: %s\n", module->getBinaryPath().c_str(), module->getError().c_str());
        std::abort();
    }

    std::atexit ([]
                 {
        component->terminate();
        component = nullptr;
        module.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return -1;

    // Hosts differ in whether the plug-in may ask for the stream's size; the odd sizes take the
    // path that reads until the stream runs dry.
    tanu::host::setState (*component, { data, data + size }, size % 2 == 0);

    const auto saved = tanu::host::getState (*component);

    if (! tanu::streams::savedBypass (saved).has_value())
    {
        std::fprintf (stderr, "the saved state lost its private section\n");
        std::abort();
    }

    return 0;
}
