// tanu: the TANU equaliser without a DAW. A JACK client (JACK 2, or PipeWire's JACK through
// pw-jack) with two inputs and two outputs, or an ALSA program where no JACK server runs; with the
// plug-in's window, or without one (--no-gui).

#include "AudioEngine.h"
#include "CommandLine.h"
#include "JackClient.h"
#include "ProgramOptions.h"
#include "ProgramWindow.h"
#include "Settings.h"

#include <juce_audio_plugin_client/detail/juce_CreatePluginFilter.h>

#include <alsa/asoundlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace tanu::program
{
namespace
{
std::atomic<bool> stopRequested { false };

// What the signal handler and JACK's threads write a byte into to wake the message thread, which
// otherwise sleeps: nothing polls for them.
int wakeUpPipe[2] { -1, -1 };

extern "C" void onStopSignal (int)
{
    stopRequested.store (true);
    [[maybe_unused]] const auto written = ::write (wakeUpPipe[1], "s", 1);
}

// The ALSA library prints what it could not open (the MIDI sequencer on a machine without sound
// hardware, say) on stderr; what matters reaches the user as the program's own line.
extern "C" void ignoreAlsaMessage (const char*, int, const char*, int, const char*, ...) {}

// An error that ends the program: one line on stderr and exit status 1.
struct ProgramError : std::runtime_error
{
    explicit ProgramError (const juce::String& message) : std::runtime_error (message.toStdString()) {}
};

void warn (const juce::String& line)
{
    std::cerr << "tanu: " << line << std::endl;
}

// Everything one run holds, made and torn down in order on the message thread.
class Program final : private juce::Timer
{
public:
    Program (const ProgramOptions& o, const juce::MemoryBlock& startState) : options (o)
    {
        if (auto warning = settings.load(); warning.isNotEmpty())
            warn (warning);

        processor = juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_Standalone);
        const auto& state = startState.isEmpty() ? settings.state : startState;

        if (! state.isEmpty())
            processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

        lastSavedState = currentState();
        engine = std::make_unique<AudioEngine> (*processor);
        startAudio();

        if (! options.noGui)
            openWindow();

        juce::LinuxEventLoop::registerFdCallback (wakeUpPipe[0], [this] (int fd)
                                                  {
            char bytes[64];

            while (::read (fd, bytes, sizeof (bytes)) > 0)
            {
            }

            handleWakeUp(); });

        // The gains are kept every few seconds as well as at the end, so a crash or a power cut
        // loses little.
        startTimer (5000);
    }

    ~Program() override
    {
        juce::LinuxEventLoop::unregisterFdCallback (wakeUpPipe[0]);
        stopTimer();
        window = nullptr;
        jack = nullptr;

        if (devices != nullptr)
        {
            devices->removeAudioCallback (engine.get());
            devices->closeAudioDevice();
        }
    }

    // Saves the settings; returns the exit status.
    int finish()
    {
        saveSettings();
        return exitStatus;
    }

private:
    void startAudio()
    {
        juce::String whyNoJack;
        jack = JackClient::open (options.clientName, whyNoJack);

        if (jack != nullptr)
        {
            jack->setWakeUpDescriptor (wakeUpPipe[1]);
            engine->prepare (jack->getSampleRate(), jack->getBufferSize());

            if (auto error = jack->activate (*engine); error.isNotEmpty())
                throw ProgramError (error);

            if (options.connect)
                if (auto error = jack->connectToSystemPorts(); error.isNotEmpty())
                    throw ProgramError (error);

            std::cout << "tanu: JACK client '" << jack->getClientName() << "' at " << jack->getSampleRate() << " Hz, ports "
                      << jack->getPortName (true, 0) << " " << jack->getPortName (true, 1) << " "
                      << jack->getPortName (false, 0) << " " << jack->getPortName (false, 1)
                      << (options.connect ? ", connected to the system's ports" : "") << std::endl;
            return;
        }

        // The JACK options mean nothing to an ALSA device: with them the user asked for JACK.
        if (options.connect || options.clientNameGiven)
            throw ProgramError ("cannot run as a JACK client: " + whyNoJack);

        snd_lib_error_set_handler (ignoreAlsaMessage);
        devices = std::make_unique<juce::AudioDeviceManager>();
        const auto error = devices->initialise (JackClient::numChannels, JackClient::numChannels, settings.audioSetup.get(), true);
        auto* device = devices->getCurrentAudioDevice();

        if (device == nullptr)
            throw ProgramError ("no audio server: " + whyNoJack + ", and ALSA "
                                + (error.isNotEmpty() ? "fails: " + error : juce::String ("has no device")));

        devices->addAudioCallback (engine.get());
        std::cout << "tanu: " << whyNoJack << "; playing on the ALSA device '" << device->getName() << "' at "
                  << device->getCurrentSampleRate() << " Hz" << std::endl;
    }

    void openWindow()
    {
        window = std::make_unique<ProgramWindow> (jack != nullptr ? jack->getClientName() : juce::String ("TANU"), *processor,
                                                  devices.get(), [this]
                                                  { stop (0); });

        if (settings.windowPosition)
            window->setTopLeftPosition (*settings.windowPosition);
        else
            window->centreWithSize (window->getWidth(), window->getHeight());

        window->setVisible (true);
    }

    juce::MemoryBlock currentState() const
    {
        juce::MemoryBlock data;
        processor->getStateInformation (data);
        return data;
    }

    void saveSettings()
    {
        settings.state = currentState();

        if (devices != nullptr)
            settings.audioSetup = devices->createStateXml();

        if (window != nullptr)
            settings.windowPosition = window->getPosition();

        if (auto error = settings.save(); error.isNotEmpty())
            warn ("the settings are not saved: " + error);
        else
            lastSavedState = settings.state;
    }

    void stop (int status)
    {
        exitStatus = status;
        stopTimer();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    void handleWakeUp()
    {
        if (stopRequested)
            return stop (0);

        if (jack != nullptr && jack->serverHasGone())
        {
            const auto reason = jack->getShutdownReason();
            warn ("the JACK server stopped" + (reason.isNotEmpty() ? " (" + reason + ")" : juce::String()));
            return stop (1);
        }

        if (jack != nullptr && ! juce::exactlyEqual (jack->getNotifiedSampleRate(), engine->getPreparedSampleRate()))
            engine->prepare (jack->getNotifiedSampleRate(), jack->getBufferSize());
    }

    void timerCallback() override
    {
        if (currentState() != lastSavedState)
            saveSettings();
    }

    ProgramOptions options;
    Settings settings { Settings::defaultFile() };
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<AudioEngine> engine;
    std::unique_ptr<JackClient> jack;
    std::unique_ptr<juce::AudioDeviceManager> devices;
    std::unique_ptr<ProgramWindow> window;
    juce::MemoryBlock lastSavedState;
    int exitStatus = 0;
};

juce::MemoryBlock readStateFile (const juce::File& file)
{
    const auto name = "the state file " + file.getFullPathName();

    if (! file.exists())
        throw ProgramError (name + " does not exist");

    if (file.isDirectory())
        throw ProgramError (name + " is a directory");

    juce::MemoryBlock data;

    if (! file.loadFileAsData (data) || (data.isEmpty() && ! file.hasReadAccess()))
        throw ProgramError ("cannot read " + name);

    if (auto problem = describeStateProblem (data); problem.isNotEmpty())
        throw ProgramError (name + " is damaged: " + problem);

    return data;
}

// The run is the framework's application: with one, the framework treats the process as a program
// of its own rather than a plug-in in a host's, sets Xlib up for threads and handles X errors
// instead of letting Xlib end the process.
ProgramOptions runOptions;
juce::MemoryBlock runStartState;

class Application final : public juce::JUCEApplicationBase
{
public:
    const juce::String getApplicationName() override { return "TANU"; }
    const juce::String getApplicationVersion() override { return TANU_VERSION; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override { quit(); }
    void suspended() override {}
    void resumed() override {}
    void unhandledException (const std::exception*, const juce::String&, int) override {}

    void initialise (const juce::String&) override
    {
        try
        {
            if (! runOptions.noGui && juce::Desktop::getInstance().getDisplays().displays.isEmpty())
                throw ProgramError ("cannot open the display '" + juce::SystemStats::getEnvironmentVariable ("DISPLAY", {})
                                    + "'; --no-gui runs without a window");

            program = std::make_unique<Program> (runOptions, runStartState);
        }
        catch (const std::exception& e)
        {
            program = nullptr;
            std::cerr << "tanu: " << e.what() << std::endl;
            setApplicationReturnValue (1);
            quit();
        }
    }

    void shutdown() override
    {
        if (program != nullptr)
            setApplicationReturnValue (program->finish());

        program = nullptr;
    }

private:
    std::unique_ptr<Program> program;
};

juce::JUCEApplicationBase* createApplication()
{
    return new Application();
}

int run (const ProgramOptions& options, int argc, char* argv[])
{
    runOptions = options;

    if (options.stateFile)
        runStartState = readStateFile (*options.stateFile);

    if (options.noGui)
    {
        // A display name without a colon does not parse: the framework then opens no X connection at
        // all, so the program neither needs a screen nor dies when one goes away.
        ::setenv ("DISPLAY", "no-screen", 1);
    }
    else if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        throw ProgramError ("no display to open the window on (DISPLAY is not set); --no-gui runs without one");
    }

    if (::pipe2 (wakeUpPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw ProgramError ("cannot make a pipe: " + juce::String (std::strerror (errno)));

    std::signal (SIGINT, onStopSignal);
    std::signal (SIGTERM, onStopSignal);
    std::signal (SIGHUP, onStopSignal);

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
} // namespace
} // namespace tanu::program

int main (int argc, char* argv[])
{
    using namespace tanu::program;

    juce::StringArray tokens;

    for (int i = 1; i < argc; ++i)
        tokens.add (juce::CharPointer_UTF8 (argv[i]));

    ProgramOptions options;

    try
    {
        options = parseProgramOptions (tokens);
    }
    catch (const tanu::host::UsageError& e)
    {
        std::cerr << "tanu: " << e.what() << " (see tanu --help)\n";
        return 2;
    }

    if (options.help)
    {
        std::cout << programUsage;
        return 0;
    }

    if (options.version)
    {
        std::cout << "tanu " << TANU_VERSION << "\n";
        return 0;
    }

    try
    {
        return run (options, argc, argv);
    }
    catch (const std::exception& e)
    {
        std::cerr << "tanu: " << e.what() << "\n";
        return 1;
    }
}
