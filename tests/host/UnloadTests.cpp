// The module's whole life in a host's process, repeated: dlopen, ModuleEntry, instances (with and
// without their editor open), release, ModuleExit, dlclose. A host that unloads plug-ins it no longer
// uses does exactly this, and a module that leaves one of its threads running when it is unmapped
// crashes the host at the thread's next instruction. After every cycle the module must be gone from
// the process's mappings, no thread it started may be left, and the next load must work.
//
// This program owns its process: it opens and closes the module itself, without the shared test
// host, which keeps the module open for the whole run.

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

using namespace Steinberg;

namespace
{
constexpr int numCycles = 20;

std::string moduleBinary()
{
    const auto* given = std::getenv ("TANU_VST3_BUNDLE");
    const std::filesystem::path bundle (given != nullptr && *given != 0 ? given : TANU_VST3_BUNDLE);
    return std::filesystem::weakly_canonical (bundle / "Contents/x86_64-linux/TANU.so").string();
}

// The process's threads, by ID, with their names for the failure message.
std::set<std::string> threads()
{
    std::set<std::string> result;

    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        std::ifstream comm (entry.path() / "comm");
        std::string name;
        std::getline (comm, name);
        result.insert (entry.path().filename().string() + " (" + name + ")");
    }

    return result;
}

std::string describe (const std::set<std::string>& extra)
{
    std::string text;

    for (const auto& t : extra)
        text += " " + t;

    return text;
}

bool isMapped (const std::string& binary)
{
    std::ifstream maps ("/proc/self/maps");

    for (std::string line; std::getline (maps, line);)
        if (line.size() >= binary.size() && line.compare (line.size() - binary.size(), binary.size(), binary) == 0)
            return true;

    return false;
}

template <typename Interface>
IPtr<Interface> queryFrom (FUnknown* object)
{
    Interface* result = nullptr;

    if (object == nullptr || object->queryInterface (Interface::iid, reinterpret_cast<void**> (&result)) != kResultOk)
        return {};

    return owned (result);
}

// A parent window for the editor, on the display the test runs with.
class ParentWindow
{
public:
    ParentWindow()
    {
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

// One cycle of the module's life. Every failure is reported with the cycle it happened in.
void loadUseAndUnload (const std::string& binary, ParentWindow* parent)
{
    auto* library = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror();

    const auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (library, "ModuleEntry"));
    const auto moduleExit = reinterpret_cast<bool (*)()> (dlsym (library, "ModuleExit"));
    const auto getFactory = reinterpret_cast<IPluginFactory* (PLUGIN_API*) ()> (dlsym (library, "GetPluginFactory"));
    ASSERT_TRUE (entry != nullptr && moduleExit != nullptr && getFactory != nullptr);
    ASSERT_TRUE (entry (library));

    {
        auto factory = owned (getFactory());
        ASSERT_NE (factory, nullptr);

        PClassInfo componentClass {};
        ASSERT_EQ (factory->getClassInfo (0, &componentClass), kResultOk);

        Vst::IComponent* rawComponent = nullptr;
        ASSERT_EQ (factory->createInstance (componentClass.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&rawComponent)), kResultOk);
        auto component = owned (rawComponent);
        ASSERT_EQ (component->initialize (nullptr), kResultOk);

        TUID controllerClass {};
        ASSERT_EQ (component->getControllerClassId (controllerClass), kResultOk);
        Vst::IEditController* rawController = nullptr;
        ASSERT_EQ (factory->createInstance (controllerClass, Vst::IEditController::iid, reinterpret_cast<void**> (&rawController)), kResultOk);
        auto controller = owned (rawController);
        ASSERT_EQ (controller->initialize (nullptr), kResultOk);

        auto componentPoint = queryFrom<Vst::IConnectionPoint> (component);
        auto controllerPoint = queryFrom<Vst::IConnectionPoint> (controller);
        ASSERT_TRUE (componentPoint != nullptr && controllerPoint != nullptr);
        ASSERT_EQ (componentPoint->connect (controllerPoint), kResultOk);
        ASSERT_EQ (controllerPoint->connect (componentPoint), kResultOk);

        // Play a little, so that the processing side is set up and torn down too.
        auto processor = queryFrom<Vst::IAudioProcessor> (component);
        ASSERT_NE (processor, nullptr);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 256, 48000.0 };
        ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
        ASSERT_EQ (component->setActive (true), kResultOk);
        processor->setProcessing (true);
        processor->setProcessing (false);
        ASSERT_EQ (component->setActive (false), kResultOk);

        if (parent != nullptr)
        {
            auto view = owned (controller->createView (Vst::ViewType::kEditor));
            ASSERT_NE (view, nullptr);
            ASSERT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);
            ASSERT_EQ (view->attached (parent->handle(), kPlatformTypeX11EmbedWindowID), kResultOk);
            EXPECT_EQ (view->removed(), kResultOk);
        }

        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
        EXPECT_EQ (controller->terminate(), kResultOk);
        EXPECT_EQ (component->terminate(), kResultOk);
    }

    EXPECT_TRUE (moduleExit());
    EXPECT_EQ (dlclose (library), 0) << dlerror();
}

class ModuleLifetime : public ::testing::TestWithParam<bool>
{
};

TEST_P (ModuleLifetime, UnmapsAndLeavesNoThreadAfterEveryCycleAndLoadsAgain)
{
    const auto withEditor = GetParam();
    const auto binary = moduleBinary();
    ASSERT_TRUE (std::filesystem::exists (binary)) << binary;

    std::unique_ptr<ParentWindow> parent;

    if (withEditor)
    {
        parent = std::make_unique<ParentWindow>();
        ASSERT_TRUE (parent->isOpen()) << "the editor cycles need an X display (run them under xvfb-run)";
    }

    ASSERT_FALSE (isMapped (binary)) << "the module was already loaded before the first cycle";
    const auto before = threads();

    for (int cycle = 1; cycle <= numCycles; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));
        loadUseAndUnload (binary, parent.get());

        if (HasFatalFailure())
            return;

        ASSERT_FALSE (isMapped (binary)) << "the module is still mapped after ModuleExit and dlclose";

        std::set<std::string> left;
        for (const auto& t : threads())
            if (before.count (t) == 0)
                left.insert (t);

        ASSERT_TRUE (left.empty()) << "threads left behind:" << describe (left);
    }
}

INSTANTIATE_TEST_SUITE_P (Cycles, ModuleLifetime, ::testing::Values (false, true),
                          [] (const auto& info) { return info.param ? "WithEditor" : "WithoutEditor"; });
} // namespace
