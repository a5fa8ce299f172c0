#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>

namespace tanu::program
{
// What runs on the JACK process thread: one call per period with the ports' buffers. It must not
// allocate, lock or wait.
struct AudioCallback
{
    virtual ~AudioCallback() = default;

    // Two inputs and two outputs of numSamples each; inputs and outputs never share a buffer.
    virtual void processAudio (const float* const* inputs, float* const* outputs, int numSamples) noexcept = 0;
};

// A JACK client with two input and two output ports, the JACK library opened when the program
// starts (so the program runs where JACK is not installed; PipeWire's pw-jack puts its own library
// first on the path). The client never starts a server and makes no connection unless asked.
class JackClient
{
public:
    static constexpr int numChannels = 2;

    // The ports as a patchbay shows them after the client's name.
    static constexpr std::array<const char*, numChannels> inputPortNames { "in_1", "in_2" };
    static constexpr std::array<const char*, numChannels> outputPortNames { "out_1", "out_2" };

    // The longest client name JACK takes, in bytes.
    static constexpr int maxClientNameBytes = 63;

    // Opens the client and registers its ports, or returns nullptr with why in whyNot (one line).
    static std::unique_ptr<JackClient> open (const juce::String& clientName, juce::String& whyNot);

    ~JackClient();

    // The name JACK gave the client (a taken name gets a suffix).
    juce::String getClientName() const;
    juce::String getPortName (bool input, int channel) const;
    double getSampleRate() const noexcept;
    int getBufferSize() const noexcept;

    // Starts calling the callback from JACK's process thread; returns an error line, or nothing.
    juce::String activate (AudioCallback& callback);

    // Connects the inputs to the system's capture ports and the outputs to its playback ports;
    // returns an error line, or nothing.
    juce::String connectToSystemPorts();

    // Connects two ports by their full names; returns an error line, or nothing.
    juce::String connect (const juce::String& source, const juce::String& destination);

    // The ports connected to any client's port, as "client:port" names, or nothing when there is
    // no such port.
    std::optional<juce::StringArray> getConnectionsOf (const juce::String& portName) const;

    // A descriptor to write a byte into when the server goes away or changes its sample rate, so the
    // message thread need not poll for either.
    void setWakeUpDescriptor (int fd) noexcept { wakeUpFd = fd; }

    // Set from JACK's threads, read on the message thread.
    bool serverHasGone() const noexcept { return serverGone.load(); }
    juce::String getShutdownReason() const;
    double getNotifiedSampleRate() const noexcept { return notifiedSampleRate.load(); }

private:
    struct Library;
    JackClient (const Library&, void* client);

    static int processCallback (uint32_t numFrames, void* self) noexcept;
    static int sampleRateCallback (uint32_t rate, void* self) noexcept;
    static void shutdownCallback (int status, const char* reason, void* self) noexcept;

    const Library& jack;
    void* client = nullptr;
    std::array<void*, numChannels> inputPorts {}, outputPorts {};
    std::atomic<AudioCallback*> callback { nullptr };
    std::atomic<bool> serverGone { false };
    std::atomic<double> notifiedSampleRate { 0.0 };
    char shutdownReason[256] {};
    std::atomic<int> wakeUpFd { -1 };

    void wakeUp() const noexcept;
};
} // namespace tanu::program
