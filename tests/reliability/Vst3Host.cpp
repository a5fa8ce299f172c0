/*
 * Loads a VST3 plug-in binary, runs its entry and exit functions, and creates its audio component,
 * so that tests can save and load state through streams held in memory. A module must outlive the
 * components made from it, since their code lives in the loaded binary. Both state helpers wrap
 * the bytes in a stream that lasts for a single call. Loading errors are kept as text and leave
 * the factory null, which makes later component creation return null.
 */
#include "Vst3Host.h"

#include <cstdlib>

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>

namespace tanu::vst3host
{
using namespace Steinberg;

MemoryStream::MemoryStream (Bytes initialContents, bool isSizeable)
    : data (std::move (initialContents)), sizeable (isSizeable)
{
}

tresult PLUGIN_API MemoryStream::queryInterface (const TUID iid, void** obj)
{
    // The stream inherits FUnknown through two interfaces, so a plain FUnknown request is always
    // answered with the IBStream side, giving one stable identity.
    if (FUnknownPrivate::iidEqual (iid, IBStream::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
    {
        addRef();
        *obj = static_cast<IBStream*> (this);
        return kResultOk;
    }

    // A stream built as not sizeable denies this interface, so a component can also be tried
    // against a host whose streams cannot tell their size.
    if (sizeable && FUnknownPrivate::iidEqual (iid, ISizeableStream::iid))
    {
        addRef();
        *obj = static_cast<ISizeableStream*> (this);
        return kResultOk;
    }

    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API MemoryStream::release()
{
    // Streams live on the host's stack; the count only has to stay balanced.
    return --refCount;
}

tresult PLUGIN_API MemoryStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
{
    if (numBytes < 0)
        return kInvalidArgument;

    // The position may lie past the end after a seek or a shrink; the min keeps the unsigned
    // subtraction from wrapping. With 10 bytes, position 8 and a request for 5, count is 2 and the
    // call still succeeds; from position 14 it is 0.
    const auto available = data.size() - std::min (position, data.size());
    const auto count = std::min (available, static_cast<size_t> (numBytes));

    if (count > 0)
        std::memcpy (buffer, data.data() + position, count);
    position += count;

    if (numBytesRead != nullptr)
        *numBytesRead = static_cast<int32> (count);

    return kResultTrue;
}

tresult PLUGIN_API MemoryStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytes < 0)
        return kInvalidArgument;

    const auto count = static_cast<size_t> (numBytes);

    // Writing past the end fills the gap with zeros: 4 bytes held, position 10 and 2 bytes written
    // give a size of 12.
    if (data.size() < position + count)
        data.resize (position + count);

    if (count > 0)
        std::memcpy (data.data() + position, buffer, count);
    position += count;

    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;

    return kResultTrue;
}

tresult PLUGIN_API MemoryStream::seek (int64 pos, int32 mode, int64* result)
{
    int64 base = 0;

    if (mode == kIBSeekCur)
        base = static_cast<int64> (position);
    else if (mode == kIBSeekEnd)
        base = static_cast<int64> (data.size());
    else if (mode != kIBSeekSet)
        return kInvalidArgument;

    // A target before the start is refused and the position stays as it was; one past the end is
    // accepted. With 10 bytes, -4 from the end gives 6.
    if (base + pos < 0)
        return kResultFalse;

    position = static_cast<size_t> (base + pos);

    if (result != nullptr)
        *result = static_cast<int64> (position);

    return kResultTrue;
}

tresult PLUGIN_API MemoryStream::tell (int64* pos)
{
    if (pos == nullptr)
        return kInvalidArgument;

    *pos = static_cast<int64> (position);
    return kResultTrue;
}

tresult PLUGIN_API MemoryStream::getStreamSize (int64& size)
{
    size = static_cast<int64> (data.size());
    return kResultTrue;
}

tresult PLUGIN_API MemoryStream::setStreamSize (int64 size)
{
    if (size < 0)
        return kInvalidArgument;

    // The position is not moved, so after a shrink it can lie past the end.
    data.resize (static_cast<size_t> (size));
    return kResultTrue;
}

//==============================================================================
Module::Module (const std::string& builtPath)
{
    // TANU_VST3_BUNDLE names another bundle to test (an installed one) instead of the built binary.
    const auto* bundle = std::getenv ("TANU_VST3_BUNDLE");
    const auto path = bundle != nullptr && *bundle != 0 ? std::string (bundle) + "/Contents/x86_64-linux/TANU.so" : builtPath;
    // RTLD_NOW makes an unresolved symbol fail here, with a message from dlerror, instead of at a
    // later call.
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        error = dlerror();
        return;
    }

    using EntryFunction = bool (*) (void*);
    using FactoryFunction = IPluginFactory* (PLUGIN_API*) ();

    auto* entry = reinterpret_cast<EntryFunction> (dlsym (handle, "ModuleEntry"));
    auto* getFactory = reinterpret_cast<FactoryFunction> (dlsym (handle, "GetPluginFactory"));

    if (entry == nullptr || getFactory == nullptr)
    {
        error = "the module does not export ModuleEntry and GetPluginFactory";
        return;
    }

    if (! entry (handle))
    {
        error = "ModuleEntry failed";
        return;
    }

    // Takes over the reference the call returns without adding another.
    factory = owned (getFactory());

    if (factory == nullptr)
        error = "GetPluginFactory returned nothing";
}

Module::~Module()
{
    if (handle == nullptr)
        return;

    // Noted before the factory is dropped, because releasing it runs the module's code and so must
    // come before ModuleExit and dlclose.
    const auto entered = factory != nullptr;
    factory = nullptr;

    if (entered)
        if (auto* exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
            exit();

    dlclose (handle);
}

IPtr<Vst::IComponent> Module::createComponent()
{
    if (factory == nullptr)
        return {};

    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info {};

        if (factory->getClassInfo (i, &info) != kResultOk || std::strcmp (info.category, kVstAudioEffectClass) != 0)
            continue;

        void* object = nullptr;

        // The first audio effect class decides: if it cannot be created or initialised, later
        // classes are not tried.
        if (factory->createInstance (info.cid, Vst::IComponent::iid, &object) != kResultOk || object == nullptr)
            return {};

        auto component = owned (static_cast<Vst::IComponent*> (object));

        if (component->initialize (nullptr) != kResultOk)
            return {};

        return component;
    }

    return {};
}

tresult setState (Vst::IComponent& component, const Bytes& stream, bool isSizeable)
{
    MemoryStream input (stream, isSizeable);
    return component.setState (&input);
}

Bytes getState (Vst::IComponent& component)
{
    MemoryStream output;
    component.getState (&output);
    return output.getData();
}
} // namespace tanu::vst3host
