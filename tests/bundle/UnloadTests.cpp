// The module's whole life in a host's process, repeated: dlopen, ModuleEntry, instances (with and
// without their editor open), release, ModuleExit, dlclose. A host that unloads plug-ins it no longer
// uses does exactly this, and a module that leaves one of its threads running when it is unmapped
// crashes the host at the thread's next instruction. After every cycle the module must be gone from
// the process's mappings, no thread it started may be left, and the next load must work.
//
// This program owns its process: it opens and closes its own module object, never the shared one
// that the other host tests keep open for their whole run.

#include "ProcessInspection.h"
#include "Vst3Host.h"

#include <pluginterfaces/gui/iplugview.h>

#include <gtest/gtest.h>

// After the other headers: Xlib defines macros (None, Bool, Status) that clash with their names.
#include <X11/Xlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

using namespace tanu::host;

namespace
{
constexpr int numCycles = 20;

std::string describe (const std::set<std::string>& extra)
{
    std::string text;

    for (const auto& t : extra)
        text += " " + t;

    return text;
}

// A GUI host has its own X error handler, as every toolkit installs one. Xvfb runs without a window
// manager, so atoms the framework asks for only if they exist come back as None and the requests
// that use them fail; the framework ignores such errors while it runs, but one that arrives as it
// closes its display would reach Xlib's default handler, which ends the process.
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

// A parent window for the editor, on the display the test runs with.
class ParentWindow
{
public:
    ParentWindow()
    {
        XSetErrorHandler (ignoreXError);
        display = XOpenDisplay (nullptr);

        if (display != nullptr)
        {
            window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 800, 400, 0, 0, 0);
            XMapWindow (display, window);
            XSync (display, False);
        }
    }

    ~ParentWindow()
    {
        if (display != nullptr)
        {
            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }
    }

    bool isOpen() const noexcept { return display != nullptr; }
    void* handle() const noexcept { return reinterpret_cast<void*> (window); }

private:
    Display* display = nullptr;
    Window window = 0;
};

// One cycle of the module's life after load(): an instance as a host holds it (component, processor
// and controller, connected), set up for processing and activated, its editor opened in the parent
// window if there is one, then everything released and the module unloaded.
// Returns the threads the process had while the instance was alive.
std::set<std::string> useAndUnload (Vst3Module& module, ParentWindow* parent)
{
    std::set<std::string> whileOpen;

    EXPECT_TRUE (module.isLoaded()) << module.getError();

    {
        auto instance = module.createInstance();

        if (instance == nullptr)
        {
            ADD_FAILURE() << "no instance";
            module.unload();
            return whileOpen;
        }

        {
            Processing processing (*instance, 48000.0, 256, 2);
            EXPECT_TRUE (processing.isRunning());
            EXPECT_FALSE (processing.run (makeNoiseSignal (2, 512), 256, nullptr).empty());
        }

        if (parent != nullptr)
        {
            auto view = owned (instance->controller->createView (Vst::ViewType::kEditor));

            if (view == nullptr)
            {
                ADD_FAILURE() << "the controller made no editor view";
            }
            else
            {
                EXPECT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);
                EXPECT_EQ (view->attached (parent->handle(), kPlatformTypeX11EmbedWindowID), kResultOk);
                whileOpen = threads();
                EXPECT_EQ (view->removed(), kResultOk);
            }
        }
        else
        {
            whileOpen = threads();
        }
    }

    module.unload();
    return whileOpen;
}

class ModuleLifetime : public ::testing::TestWithParam<bool>
{
};

TEST_P (ModuleLifetime, UnmapsAndLeavesNoThreadAfterEveryCycleAndLoadsAgain)
{
    const auto withEditor = GetParam();
    const auto bundle = Vst3Module::builtBundlePath();
    std::unique_ptr<ParentWindow> parent;

    if (withEditor)
    {
        parent = std::make_unique<ParentWindow>();
        ASSERT_TRUE (parent->isOpen()) << "the editor cycles need an X display (run them under xvfb-run)";
    }

    const auto before = threads();
    Vst3Module module (bundle);
    const auto binary = std::filesystem::canonical (module.getBinaryPath()).string();

    for (int cycle = 1; cycle <= numCycles; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));

        if (cycle > 1)
        {
            ASSERT_TRUE (module.load()) << module.getError();
        }

        ASSERT_TRUE (isMapped (binary)) << binary << " is not mapped while loaded";
        const auto whileOpen = useAndUnload (module, parent.get());

        if (HasFailure())
            return;

        // With its editor open the framework runs a message thread of its own (this host gives it no
        // run loop): the check below would see one left behind.
        if (withEditor)
        {
            ASSERT_GT (whileOpen.size(), before.size()) << "no thread of the module's while its editor was open";
        }

        ASSERT_FALSE (isMapped (binary)) << "the module is still mapped after ModuleExit and dlclose";

        std::set<std::string> left;
        for (const auto& t : threads())
            if (before.count (t) == 0)
                left.insert (t);

        ASSERT_TRUE (left.empty()) << "threads left behind:" << describe (left);
    }
}

INSTANTIATE_TEST_SUITE_P (Cycles, ModuleLifetime, ::testing::Values (false, true),
                          [] (const auto& p)
                          { return p.param ? "WithEditor" : "WithoutEditor"; });
} // namespace
