/*
 * Reaches a JACK server through function pointers looked up at run time, so a machine without the
 * library gets an error text instead of a program that cannot start. open() loads the library,
 * opens the client, registers its ports and hooks up the callbacks; activate() then starts the
 * audio, and connections come after that. processCallback runs on JACK's process thread and hands
 * the port buffers to the AudioCallback. The other two callbacks leave their news in members and
 * write a byte to the wake-up descriptor, after which the message thread reads it through the
 * getters.
 */
#include "JackClient.h"

#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace tanu::program
{
namespace
{
// The JACK API as its library exports it; jack/jack.h is not needed to build the program. These
// values have been the same in every JACK since 0.100 and in PipeWire's library.
constexpr int jackNoStartServer = 0x01;
// Bits of the status that clientOpen fills in; several can be set at once.
constexpr int jackFailure = 0x01, jackInvalidOption = 0x02, jackServerFailed = 0x10, jackServerError = 0x20,
              jackInitFailure = 0x100, jackShmFailure = 0x200, jackVersionError = 0x400;
constexpr unsigned long jackPortIsInput = 0x1, jackPortIsOutput = 0x2, jackPortIsPhysical = 0x4;
constexpr const char* jackAudioType = "32 bit float mono audio";

using ProcessFn = int (*) (uint32_t, void*);
using InfoShutdownFn = void (*) (int, const char*, void*);
using MessageFn = void (*) (const char*);

void ignoreMessage (const char*) {}

// The order of the tests decides the text when several bits are set. jackFailure accompanies more
// specific bits, so it counts as a missing server only when it stands alone: 0x01 and 0x11 both
// give "no JACK server is running", while 0x401 passes the first test and is reported as a version
// mismatch.
juce::String describeStatus (int status)
{
    if ((status & (jackServerFailed | jackServerError)) != 0 || status == jackFailure)
        return "no JACK server is running";

    if ((status & jackVersionError) != 0)
        return "the JACK server speaks another protocol version than its library";

    if ((status & jackShmFailure) != 0)
        return "cannot reach the JACK server's shared memory";

    if ((status & jackInitFailure) != 0)
        return "the JACK server could not set up the client";

    if ((status & jackInvalidOption) != 0)
        return "the JACK server refused the client's options";

    return "the JACK server refused the client (status 0x" + juce::String::toHexString (status) + ")";
}
} // namespace

struct JackClient::Library
{
    void* handle = nullptr;
    // Doubles as the mark of a usable library: load() sets it back to null when any lookup failed.
    void* (*clientOpen) (const char*, int, int*, ...) = nullptr;
    int (*clientClose) (void*) = nullptr;
    char* (*getClientName) (void*) = nullptr;
    void* (*portRegister) (void*, const char*, const char*, unsigned long, unsigned long) = nullptr;
    void* (*portGetBuffer) (void*, uint32_t) = nullptr;
    const char* (*portName) (const void*) = nullptr;
    void* (*portByName) (void*, const char*) = nullptr;
    // This and getPorts return a null-terminated array that the caller must release with
    // freeMemory, or null when there is nothing to list.
    const char** (*portGetAllConnections) (const void*, const void*) = nullptr;
    const char** (*getPorts) (void*, const char*, const char*, unsigned long) = nullptr;
    int (*connect) (void*, const char*, const char*) = nullptr;
    void (*freeMemory) (void*) = nullptr;
    int (*setProcessCallback) (void*, ProcessFn, void*) = nullptr;
    int (*setSampleRateCallback) (void*, ProcessFn, void*) = nullptr;
    void (*onInfoShutdown) (void*, InfoShutdownFn, void*) = nullptr;
    int (*activate) (void*) = nullptr;
    int (*deactivate) (void*) = nullptr;
    uint32_t (*getSampleRate) (void*) = nullptr;
    uint32_t (*getBufferSize) (void*) = nullptr;
    void (*setErrorFunction) (MessageFn) = nullptr;
    void (*setInfoFunction) (MessageFn) = nullptr;

    // Opened once for the process and never closed: JACK's library keeps threads of its own.
    static const Library* get (juce::String& whyNot)
    {
        // load() runs on the first call only, so a failure is remembered too: installing the
        // library takes effect at the next start of the program.
        static const Library library = load();

        if (library.handle == nullptr)
            whyNot = "the JACK library (libjack.so.0) is not installed";
        else if (library.clientOpen == nullptr)
            whyNot = "the JACK library lacks functions the program needs";
        else
            return &library;

        return nullptr;
    }

private:
    static Library load()
    {
        Library l;
        // RTLD_NOW resolves the functions the library itself needs here, so a broken installation
        // fails at this line and not later in the middle of a call.
        l.handle = ::dlopen ("libjack.so.0", RTLD_NOW | RTLD_LOCAL);

        if (l.handle == nullptr)
            return l;

        auto ok = true;
        // Takes the pointer type from the member it fills, so the declarations above must match
        // the library's real signatures: the cast hides any difference. One failed lookup leaves
        // ok false for good.
        const auto find = [&] (auto& function, const char* name)
        {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (::dlsym (l.handle, name));
            ok = ok && function != nullptr;
        };

        find (l.clientOpen, "jack_client_open");
        find (l.clientClose, "jack_client_close");
        find (l.getClientName, "jack_get_client_name");
        find (l.portRegister, "jack_port_register");
        find (l.portGetBuffer, "jack_port_get_buffer");
        find (l.portName, "jack_port_name");
        find (l.portByName, "jack_port_by_name");
        find (l.portGetAllConnections, "jack_port_get_all_connections");
        find (l.getPorts, "jack_get_ports");
        find (l.connect, "jack_connect");
        find (l.freeMemory, "jack_free");
        find (l.setProcessCallback, "jack_set_process_callback");
        find (l.setSampleRateCallback, "jack_set_sample_rate_callback");
        find (l.onInfoShutdown, "jack_on_info_shutdown");
        find (l.activate, "jack_activate");
        find (l.deactivate, "jack_deactivate");
        find (l.getSampleRate, "jack_get_sample_rate");
        find (l.getBufferSize, "jack_get_buffer_size");
        find (l.setErrorFunction, "jack_set_error_function");
        find (l.setInfoFunction, "jack_set_info_function");

        // handle stays set, which lets get() tell an incomplete library from one that is not
        // installed.
        if (! ok)
            l.clientOpen = nullptr;

        return l;
    }
};

std::unique_ptr<JackClient> JackClient::open (const juce::String& clientName, juce::String& whyNot)
{
    const auto* library = Library::get (whyNot);

    if (library == nullptr)
        return nullptr;

    // The library's own messages ("Cannot connect to server socket ...") would otherwise reach the
    // terminal beside the program's one line.
    library->setErrorFunction (ignoreMessage);
    library->setInfoFunction (ignoreMessage);

    int status = 0;
    // With jackNoStartServer the call fails when no server runs, where JACK might otherwise launch
    // one.
    auto* client = library->clientOpen (clientName.toRawUTF8(), jackNoStartServer, &status);

    if (client == nullptr)
    {
        whyNot = describeStatus (status);
        return nullptr;
    }

    // From here the result owns the client, so the early return below closes it through the
    // destructor. The constructor is private, which rules out std::make_unique.
    std::unique_ptr<JackClient> result (new JackClient (*library, client));

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto c = static_cast<size_t> (channel);
        result->inputPorts[c] = library->portRegister (client, inputPortNames[c], jackAudioType, jackPortIsInput, 0);
        result->outputPorts[c] = library->portRegister (client, outputPortNames[c], jackAudioType, jackPortIsOutput, 0);

        if (result->inputPorts[c] == nullptr || result->outputPorts[c] == nullptr)
        {
            whyNot = "the JACK server refused to register the client's ports";
            return nullptr;
        }
    }

    // Gives the message thread a real rate to compare before any notification has come; with the
    // initial 0.0, a wake-up for another reason would look like a change to 0 Hz.
    result->notifiedSampleRate = result->getSampleRate();
    // The callbacks must be in place before activate(). They keep the object's raw address, which
    // stays valid when the unique_ptr is moved, because the object itself does not move.
    library->setProcessCallback (client, processCallback, result.get());
    library->setSampleRateCallback (client, sampleRateCallback, result.get());
    library->onInfoShutdown (client, shutdownCallback, result.get());
    return result;
}

// Takes over the open client, which the destructor closes; the library is only referred to and
// lives as long as the process.
JackClient::JackClient (const Library& library, void* c) : jack (library), client (c) {}

JackClient::~JackClient()
{
    // Deactivating stops processCallback before the members it uses are destroyed. With the server
    // gone there is nobody left to ask, but the client handle still has to be closed.
    if (! serverGone)
        jack.deactivate (client);

    jack.clientClose (client);
}

juce::String JackClient::getClientName() const
{
    return juce::CharPointer_UTF8 (jack.getClientName (client));
}

// Returns the full name that connect() takes, such as "TANU:in_1" for input channel 0 of a client
// named TANU. The channel must be 0 or 1, as the arrays are indexed unchecked.
juce::String JackClient::getPortName (bool input, int channel) const
{
    const auto c = static_cast<size_t> (channel);
    return juce::CharPointer_UTF8 (jack.portName (input ? inputPorts[c] : outputPorts[c]));
}

double JackClient::getSampleRate() const noexcept { return static_cast<double> (jack.getSampleRate (client)); }
int JackClient::getBufferSize() const noexcept { return static_cast<int> (jack.getBufferSize (client)); }

juce::String JackClient::activate (AudioCallback& newCallback)
{
    // Stored before the client starts, since the process thread may call back before jack.activate
    // returns. Only the address is kept, so the callback must outlive this client and be ready to
    // process by now.
    callback = &newCallback;

    if (jack.activate (client) != 0)
        return "the JACK server refused to start the client";

    return {};
}

// The source must be an output port and the destination an input port, both as "client:port".
juce::String JackClient::connect (const juce::String& source, const juce::String& destination)
{
    if (jack.connect (client, source.toRawUTF8(), destination.toRawUTF8()) != 0)
        return "cannot connect " + source + " to " + destination;

    return {};
}

// Needs an active client, because JACK does not connect the ports of an inactive one. The first
// failure ends the work, and connections already made stay.
juce::String JackClient::connectToSystemPorts()
{
    const auto systemPorts = [this] (unsigned long direction)
    {
        juce::StringArray names;

        // A port must have both flags to be listed. The null patterns match every port name, and a
        // null result leaves the list empty.
        if (auto** ports = jack.getPorts (client, nullptr, jackAudioType, jackPortIsPhysical | direction))
        {
            for (auto** p = ports; *p != nullptr; ++p)
                names.add (juce::CharPointer_UTF8 (*p));

            jack.freeMemory (static_cast<void*> (ports));
        }

        return names;
    };

    // The capture ports are outputs of the system's client, and the playback ports its inputs.
    const auto capture = systemPorts (jackPortIsOutput);
    const auto playback = systemPorts (jackPortIsInput);

    // One side is enough: with playback ports alone, the inputs simply stay unconnected.
    if (capture.isEmpty() && playback.isEmpty())
        return "--connect: the JACK server has no capture or playback ports";

    // With one capture and one playback port, channel 0 connects capture[0] to in_1 and out_1 to
    // playback[0]; channel 1 uses capture[min (1, 0)], the same port, for in_2, and out_2 stays
    // unconnected because 1 < 1 is false.
    for (int channel = 0; channel < numChannels; ++channel)
    {
        // A mono capture port feeds both inputs; a single playback port takes the first output.
        if (! capture.isEmpty())
            if (auto error = connect (capture[std::min (channel, capture.size() - 1)], getPortName (true, channel)); error.isNotEmpty())
                return "--connect: " + error;

        if (channel < playback.size())
            if (auto error = connect (getPortName (false, channel), playback[channel]); error.isNotEmpty())
                return "--connect: " + error;
    }

    return {};
}

std::optional<juce::StringArray> JackClient::getConnectionsOf (const juce::String& portName) const
{
    auto* port = jack.portByName (client, portName.toRawUTF8());

    if (port == nullptr)
        return std::nullopt;

    juce::StringArray names;

    // Null here means that the port exists without connections, so the result is an empty list and
    // not nullopt.
    if (auto** ports = jack.portGetAllConnections (client, port))
    {
        for (auto** p = ports; *p != nullptr; ++p)
            names.add (juce::CharPointer_UTF8 (*p));

        jack.freeMemory (static_cast<void*> (ports));
    }

    return names;
}

juce::String JackClient::getShutdownReason() const
{
    // The flag is tested first because shutdownCallback sets it after writing the text; seeing it
    // true guarantees that the whole text is visible to this thread.
    return serverGone ? juce::String (juce::CharPointer_UTF8 (shutdownReason)) : juce::String();
}

int JackClient::processCallback (uint32_t numFrames, void* self) noexcept
{
    auto& me = *static_cast<JackClient*> (self);
    const float* inputs[numChannels];
    float* outputs[numChannels];

    for (size_t c = 0; c < numChannels; ++c)
    {
        // Fetched anew in each period, since JACK may hand out other buffers the next time.
        inputs[c] = static_cast<const float*> (me.jack.portGetBuffer (me.inputPorts[c], numFrames));
        outputs[c] = static_cast<float*> (me.jack.portGetBuffer (me.outputPorts[c], numFrames));
    }

    if (auto* cb = me.callback.load())
        cb->processAudio (inputs, outputs, static_cast<int> (numFrames));

    return 0;
}

// The byte carries no news itself; the reader looks at the members. The write's result can be
// ignored: when a non-blocking pipe is full, the bytes already in it will wake the reader. Until a
// descriptor is set, wakeUpFd is -1 and nothing is written.
void JackClient::wakeUp() const noexcept
{
    if (const auto fd = wakeUpFd.load(); fd >= 0)
        [[maybe_unused]]
        const auto written = ::write (fd, "j", 1);
}

int JackClient::sampleRateCallback (uint32_t rate, void* self) noexcept
{
    auto& me = *static_cast<JackClient*> (self);
    // Stored before the wake-up, so the message thread finds the new rate when it looks.
    me.notifiedSampleRate = static_cast<double> (rate);
    me.wakeUp();
    return 0;
}

// The order matters: text, then flag, then wake-up. The array starts zeroed and its last byte is
// never written, so a reason of 300 bytes is cut to 255 and still ends in a null.
void JackClient::shutdownCallback (int, const char* reason, void* self) noexcept
{
    auto& me = *static_cast<JackClient*> (self);

    // No allocation here: JACK may call this from its process thread.
    if (reason != nullptr)
        std::strncpy (me.shutdownReason, reason, sizeof (me.shutdownReason) - 1);

    me.serverGone = true;
    me.wakeUp();
}
} // namespace tanu::program
