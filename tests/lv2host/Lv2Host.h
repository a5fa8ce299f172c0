#pragma once

// A small LV2 host: it finds TANU.lv2 through lilv as hosts do, instantiates the plug-in with the
// features a test chooses, connects its ports to buffers of its own, runs it, saves and restores its
// state through lilv, and opens its window through the module's lv2ui_descriptor. It links no X
// library and none of the framework: the window's parent is an X window ID the test made, and the
// host talks to TANU only through the LV2 interfaces.

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tanu::lv2host
{
// The ports, as TANU.ttl describes them to hosts.
inline constexpr uint32_t numPorts = 9;
inline constexpr uint32_t firstGainPort = 4; // one per band, in dB
inline constexpr uint32_t enabledPort = 8;
inline constexpr int numBands = 4;

// The bundle the build produced, or the one the environment's TANU_LV2_BUNDLE names.
std::string builtBundlePath();

//==============================================================================
// URIs and their URIDs, as a host maps them for its plug-ins and their windows (from any thread).
class UridMap
{
public:
    UridMap();

    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID urid);

    LV2_URID_Map mapData;
    LV2_URID_Unmap unmapData;

private:
    std::mutex lock;
    std::vector<std::unique_ptr<std::string>> uris;
};

//==============================================================================
// The lilv world with the bundle loaded, TANU found in it, and its window's description.
class World
{
public:
    explicit World (const std::string& bundlePath = builtBundlePath());
    ~World() { free(); }

    World (const World&) = delete;
    World& operator= (const World&) = delete;

    // lilv_world_free: what a host does when it quits (a careless one before freeing its instances).
    void free();

    bool isLoaded() const noexcept { return plugin != nullptr; }
    const std::string& getError() const noexcept { return error; }

    LilvWorld* get() const noexcept { return world; }
    const LilvPlugin* getPlugin() const noexcept { return plugin; }
    const std::string& getBundlePath() const noexcept { return bundlePath; }
    const std::string& getBinaryPath() const noexcept { return binaryPath; }
    const std::string& getUiUri() const noexcept { return uiUri; }
    const std::string& getUiBinaryPath() const noexcept { return uiBinaryPath; }
    const std::string& getUiBundlePath() const noexcept { return uiBundlePath; }

    UridMap urids;

private:
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    std::string bundlePath, binaryPath, uiUri, uiBinaryPath, uiBundlePath, error;
};

//==============================================================================
// What the host gives the plug-in when it instantiates it.
struct PluginFeatures
{
    bool map = true;     // urid:map (and unmap)
    bool options = true; // options with buf-size's minimum and maximum block lengths, and boundedBlockLength
    int maxBlockLength = 512;
};

// One instance, its ports connected to the host's buffers: two audio inputs (filled with noise) and
// outputs of up to maxFrames, and the control values, set to the ports' defaults.
class Instance
{
public:
    static constexpr uint32_t maxFrames = 8192;

    Instance (World& world, double sampleRate = 48000.0, PluginFeatures features = {});
    ~Instance();

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool isValid() const noexcept { return instance != nullptr; }

    void activate();
    void deactivate();
    // Runs one block of `frames` (at most maxFrames) from the input buffers to the outputs.
    void run (uint32_t frames);

    float& control (uint32_t port) { return controls[port]; }
    float& gain (int band) { return controls[firstGainPort + static_cast<uint32_t> (band)]; }

    // The host's state of the instance, as lilv writes it to a session (Turtle, with the ports'
    // values and the plug-in's own properties), and the same given back; empty / false on failure.
    std::string save();
    bool restore (const std::string& saved);

    // The plug-in's handle, for the window's instance-access feature.
    LV2_Handle getHandle() const noexcept;
    const LV2_Descriptor* getDescriptor() const noexcept;

    // Forgets the instance without calling cleanup, as a host that crashes out of its session.
    void abandon() noexcept { instance = nullptr; }
    // Calls cleanup (lilv_instance_free) at once, without deactivating an active instance first.
    void freeWithoutDeactivating();

    std::array<std::vector<float>, 2> inputs, outputs;

private:
    World& world;
    LilvInstance* instance = nullptr;
    bool active = false;
    std::array<float, numPorts> controls {};
    std::array<int32_t, 2> blockLengths {};
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature, unmapFeature, optionsFeature, boundedFeature;
    std::vector<const LV2_Feature*> features;
};

//==============================================================================
// What the host gives the window when it instantiates it.
struct UiFeatures
{
    bool instanceAccess = true;
    bool parent = true;
    bool idleInterface = true;
    bool resize = true;
    bool touch = true;
    bool options = true; // with ui:scaleFactor
    float scaleFactor = 1.0f;
};

// The plug-in's window, made through the module's lv2ui_descriptor inside the host's X window
// `parent`. The host keeps what the window tells it: the port values it writes, its gestures (touch)
// and the size it asks for (resize).
class Ui
{
public:
    Ui (World& world, Instance& instance, uintptr_t parent, UiFeatures features = {});
    ~Ui() { close(); }

    // cleanup, and the module's handle closed; what the window told the host is kept.
    void close();

    Ui (const Ui&) = delete;
    Ui& operator= (const Ui&) = delete;

    bool isOpen() const noexcept { return handle != nullptr; }
    // The window's X window ID, as instantiate handed it back.
    uintptr_t getWidget() const noexcept { return reinterpret_cast<uintptr_t> (widget); }

    // One turn of the host's idle callback; its result (nonzero: the window closed itself).
    int idle();
    // Tells the window of a control port's new value, as a host does after it changed the port.
    void portEvent (uint32_t port, float value);

    struct Write
    {
        uint32_t port;
        float value;
    };

    struct Touch
    {
        uint32_t port;
        bool grabbed;
    };

    std::vector<Write> writes;
    std::vector<Touch> touches;

    // The last value the window wrote to each port it wrote.
    std::map<uint32_t, float> lastWrittenValues() const
    {
        std::map<uint32_t, float> last;

        for (const auto& w : writes)
            last[w.port] = w.value;

        return last;
    }
    int requestedWidth = 0, requestedHeight = 0, resizeRequests = 0;

private:
    void* module = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    const LV2UI_Idle_Interface* idleInterface = nullptr;
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget widget = nullptr;

    LV2UI_Resize resize {};
    LV2UI_Touch touch {};
    float scale = 1.0f;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureData;
    std::vector<const LV2_Feature*> features;
};
} // namespace tanu::lv2host
