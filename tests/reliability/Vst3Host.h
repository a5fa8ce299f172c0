#pragma once

// Just enough of a VST3 host to load the built bundle, create its audio component and hand it state
// streams, the way a host does when it opens a project. It links nothing of the framework: the
// plug-in brings its own copy inside the bundle.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tanu::vst3host
{
using Bytes = std::vector<uint8_t>;

// A host's in-memory state stream. With isSizeable the plug-in can ask for its size up front, as
// most hosts allow; without it the plug-in must read until the stream runs dry.
class MemoryStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    explicit MemoryStream (Bytes initialContents = {}, bool isSizeable = true);

    const Bytes& getData() const noexcept { return data; }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refCount; }
    Steinberg::uint32 PLUGIN_API release() override;

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override;
    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override;
    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override;
    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override;

    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override;
    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64 size) override;

private:
    Bytes data;
    size_t position = 0;
    bool sizeable;
    Steinberg::uint32 refCount = 1;
};

// The loaded module: dlopen, ModuleEntry and the factory; ModuleExit and dlclose on destruction.
class Module
{
public:
    explicit Module (const std::string& builtPath);
    ~Module();

    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;

    bool isLoaded() const noexcept { return factory != nullptr; }
    const std::string& getError() const noexcept { return error; }

    // Creates, and initialises with no host context, the factory's audio module class.
    Steinberg::IPtr<Steinberg::Vst::IComponent> createComponent();

private:
    void* handle = nullptr;
    Steinberg::IPtr<Steinberg::IPluginFactory> factory;
    std::string error;
};

// setState and getState through the component, as a host does it.
Steinberg::tresult setState (Steinberg::Vst::IComponent& component, const Bytes& stream, bool isSizeable = true);
Bytes getState (Steinberg::Vst::IComponent& component);
} // namespace tanu::vst3host
