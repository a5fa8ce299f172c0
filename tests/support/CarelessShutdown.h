#pragma once

// How a careless host lets go of the plug-in: which of the shutdown calls it makes, in which order,
// and in which order it then drops its references. The careless host test (CarelessHostTests.cpp)
// draws endings at random, the unload-sequence fuzzer (CallSequenceFuzzer.cpp) reads them from its
// input; both let go through letGo below.
//
// The numbers of the calls and of the references are part of the fuzzer's input encoding, which
// the committed corpus and fuzz/make-call-sequence-seeds.py spell out: never renumber them.

#include "Vst3Host.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Sanitizers.h"

#if TANU_ASAN
 #include <sanitizer/lsan_interface.h>
#endif

namespace tanu::host::careless
{
// The shutdown calls, in the order the VST3 workflow makes them; bit n of Ending::calls is call n.
enum class Call {
    removeView,          // IPlugView::removed(), if the view is attached
    stopProcessing,      // setProcessing (false)
    deactivate,          // setActive (false)
    disconnect,          // the two connection points disconnected, if they are connected
    terminateController, // the component handler taken back, then the controller's terminate()
    terminateComponent,  // the component's terminate()
};

inline constexpr size_t numCalls = 6;

// The references the host holds.
enum class Reference {
    view,
    processor,
    controller,
    component,
};

inline constexpr size_t numReferences = 4;

struct Ending
{
    // Bit n set: Call n is made.
    unsigned calls = 0;
    std::array<Call, numCalls> callOrder { Call::removeView, Call::stopProcessing, Call::deactivate,
                                           Call::disconnect, Call::terminateController, Call::terminateComponent };
    std::array<Reference, numReferences> releaseOrder { Reference::view, Reference::processor,
                                                        Reference::controller, Reference::component };

    static constexpr unsigned everyCall = (1u << numCalls) - 1;

    static constexpr unsigned bit (Call call) { return 1u << static_cast<unsigned> (call); }
    bool makes (Call call) const { return (calls & bit (call)) != 0; }
    bool makesEveryCall() const { return (calls & everyCall) == everyCall; }

    std::string describe() const
    {
        static const char* const callNames[] { "removed()", "setProcessing(false)", "setActive(false)",
                                               "disconnect", "terminate(controller)", "terminate(component)" };
        static const char* const referenceNames[] { "view", "processor", "controller", "component" };

        std::string text = "shutdown:";

        for (auto call : callOrder)
            if (makes (call))
                text += std::string (" ") + callNames[static_cast<size_t> (call)];

        text += "; released in order";

        for (auto which : releaseOrder)
            text += std::string (" ") + referenceNames[static_cast<size_t> (which)];

        return text;
    }
};

// An ending in a fuzzer's input: a byte of calls (bit n for Call n), numCalls - 1 bytes that shuffle
// their order and numReferences - 1 that shuffle the release order.
inline constexpr size_t encodedSize = 1 + (numCalls - 1) + (numReferences - 1);

// Fisher-Yates with the input's bytes, so that an input means the same to every compiler.
template <typename Item, size_t n, typename NextByte>
void shuffle (std::array<Item, n>& items, NextByte& next)
{
    for (size_t i = n - 1; i > 0; --i)
        std::swap (items[i], items[static_cast<size_t> (next()) % (i + 1)]);
}

// Reads an ending, next() giving the input's bytes one after another.
template <typename NextByte>
Ending decode (NextByte&& next)
{
    Ending ending;
    ending.calls = static_cast<uint8_t> (next());
    shuffle (ending.callOrder, next);
    shuffle (ending.releaseOrder, next);
    return ending;
}

// What the host holds as it lets go, and the state of the view and the connection.
struct Held
{
    IPtr<Vst::IComponent>& component;
    IPtr<Vst::IAudioProcessor>& processor;
    IPtr<Vst::IEditController>& controller;
    IPtr<IPlugView>& view;
    bool& viewAttached;
    bool& connected;
};

// Makes the ending's calls in its order, whatever state the instance is in, then drops the
// references in its order.
inline void letGo (const Ending& ending, Held held)
{
    for (auto call : ending.callOrder)
    {
        if (! ending.makes (call))
            continue;

        switch (call)
        {
            case Call::removeView:
                if (held.view != nullptr && held.viewAttached)
                    held.view->removed();

                held.viewAttached = false;
                break;

            case Call::stopProcessing:
                held.processor->setProcessing (false);
                break;

            case Call::deactivate:
                held.component->setActive (false);
                break;

            case Call::disconnect:
            {
                auto a = U::cast<Vst::IConnectionPoint> (held.component);
                auto b = U::cast<Vst::IConnectionPoint> (held.controller);

                if (held.connected && a != nullptr && b != nullptr)
                {
                    a->disconnect (b);
                    b->disconnect (a);
                    held.connected = false;
                }

                break;
            }

            case Call::terminateController:
                held.controller->setComponentHandler (nullptr);
                held.controller->terminate();
                break;

            case Call::terminateComponent:
                held.component->terminate();
                break;
        }
    }

#if TANU_ASAN
    // A component and a controller that a careless host left holding each other are the host's
    // leak, not the plug-in's.
    if (! ending.makesEveryCall())
        for (FUnknown* object : { static_cast<FUnknown*> (held.component.get()), static_cast<FUnknown*> (held.controller.get()),
                                  static_cast<FUnknown*> (held.view.get()) })
            if (object != nullptr)
                __lsan_ignore_object (object);
#endif

    for (auto which : ending.releaseOrder)
    {
        switch (which)
        {
            case Reference::view: held.view = nullptr; break;
            case Reference::processor: held.processor = nullptr; break;
            case Reference::controller: held.controller = nullptr; break;
            case Reference::component: held.component = nullptr; break;
        }
    }
}
} // namespace tanu::host::careless
