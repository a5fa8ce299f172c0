// tanu, the program, on real JACK servers: each test starts its own jackd with the dummy driver under
// a name of its own (so it never meets another server on the machine), runs the built program
// against it and measures what comes out of its ports with a JACK client of its own.

#include "AudioEngine.h"
#include "HeapHook.h"
#include "JackClient.h"
#include "ProcessorFixtures.h"
#include "Settings.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

using namespace tanu::program;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int period = 512;
constexpr double toneHz = 1000.0;
// A sine whose peak is -18 dBFS.
const float toneAmplitude = juce::Decibels::decibelsToGain (-18.0f);
// The measured stretch: half a second to settle, then one second (a whole number of cycles).
constexpr int settleFrames = 24000;
constexpr int measuredFrames = 48000;

const char* const highMid = "bell3500Gain";

std::string readText (const juce::File& f)
{
    return f.loadFileAsString().toStdString();
}

int countLines (const std::string& text)
{
    return static_cast<int> (std::count (text.begin(), text.end(), '\n'));
}

// A program run in the background, its output in files of the test's directory.
class Child
{
public:
    using Environment = std::map<std::string, std::optional<std::string>>; // nullopt: unset

    Child (const std::vector<std::string>& arguments, const Environment& changes, const juce::File& directory,
           const juce::String& name)
        : outFile (directory.getChildFile (name + ".out")), errFile (directory.getChildFile (name + ".err"))
    {
        std::vector<std::string> args (arguments);
        std::vector<char*> argv;

        for (auto& a : args)
            argv.push_back (a.data());

        argv.push_back (nullptr);

        std::vector<std::string> env;

        for (auto** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);

            if (changes.count (entry.substr (0, entry.find ('='))) == 0)
                env.push_back (entry);
        }

        for (const auto& [key, value] : changes)
            if (value)
                env.push_back (key + "=" + *value);

        std::vector<char*> envp;

        for (auto& e : env)
            envp.push_back (e.data());

        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = 0;

        posix_spawn_file_actions_destroy (&actions);
    }

    ~Child()
    {
        if (pid != 0 && ! exitCode)
        {
            ::kill (pid, SIGKILL);
            wait (10.0);
        }
    }

    bool started() const { return pid != 0; }
    pid_t processId() const { return pid; }

    // Waits for the process to end; its exit status, or nothing if it is still running.
    std::optional<int> wait (double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);

        while (! exitCode)
        {
            int status = 0;

            if (::waitpid (pid, &status, WNOHANG) == pid)
                exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            else if (std::chrono::steady_clock::now() > end)
                break;
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        return exitCode;
    }

    std::optional<int> stop (int signal = SIGTERM)
    {
        if (! exitCode)
            ::kill (pid, signal);

        return wait (10.0);
    }

    // Waits until the standard output holds the text; false if the process ended or time ran out.
    bool waitForOutput (const std::string& text, double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);

        while (out().find (text) == std::string::npos)
        {
            if (wait (0.0) || std::chrono::steady_clock::now() > end)
                return out().find (text) != std::string::npos;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        return true;
    }

    std::string out() const { return readText (outFile); }
    std::string err() const { return readText (errFile); }

private:
    juce::File outFile, errFile;
    pid_t pid = 0;
    std::optional<int> exitCode;
};

// Plays the tone from its outputs and records its inputs, on JACK's process thread.
class Meter final : public AudioCallback
{
public:
    Meter() : recorded (2, settleFrames + measuredFrames) {}

    void processAudio (const float* const* inputs, float* const* outputs, int numSamples) noexcept override
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto value = tone (position + i);
            outputs[0][i] = value;
            outputs[1][i] = value;
        }

        position += numSamples;

        if (! recording)
            return;

        const auto room = std::min (numSamples, recorded.getNumSamples() - recordedFrames);

        for (int c = 0; c < 2; ++c)
            recorded.copyFrom (c, recordedFrames, inputs[c], room);

        recordedFrames += room;
    }

    static float tone (int64_t n)
    {
        return toneAmplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * toneHz * static_cast<double> (n) / sampleRate));
    }

    std::atomic<bool> recording { false };
    std::atomic<int> recordedFrames { 0 };
    juce::AudioBuffer<float> recorded;

private:
    int64_t position = 0;
};

// The RMS level in dB of each channel over the measured stretch.
std::array<double, 2> levelsDb (const juce::AudioBuffer<float>& audio, int start)
{
    std::array<double, 2> result {};

    for (int c = 0; c < 2; ++c)
    {
        double sum = 0.0;

        for (int i = start; i < start + measuredFrames; ++i)
            sum += static_cast<double> (audio.getSample (c, i)) * audio.getSample (c, i);

        result[static_cast<size_t> (c)] = 10.0 * std::log10 (sum / measuredFrames);
    }

    return result;
}

// The same tone through tanu-host render with HighMid at +9 dB: the reference.
std::array<double, 2> renderedReferenceDb (const juce::File& directory)
{
    juce::AudioBuffer<float> tone (2, settleFrames + measuredFrames);

    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, Meter::tone (i)), tone.setSample (1, i, Meter::tone (i));

    const auto in = directory.getChildFile ("tone.wav");
    const auto out = directory.getChildFile ("tone-eq.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream (in.createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 32, {}, 0));
        EXPECT_NE (writer, nullptr);
        stream.release();
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }

    Child render ({ TANU_TEST_HOST_EXECUTABLE, "render", in.getFullPathName().toStdString(), out.getFullPathName().toStdString(),
                    "--set", std::string (highMid) + "=9", "--block", std::to_string (period) },
                  {}, directory, "render");
    EXPECT_EQ (render.wait (60.0), 0) << render.err();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (out.createInputStream().release(), true));
    EXPECT_NE (reader, nullptr);
    juce::AudioBuffer<float> rendered (2, static_cast<int> (reader->lengthInSamples));
    reader->read (&rendered, 0, rendered.getNumSamples(), 0, true, true);
    return levelsDb (rendered, settleFrames);
}

// A state file as the program's "Save current state..." writes it: the processor's own bytes.
juce::MemoryBlock stateWithGain (const char* parameterID, float dB)
{
    TANUAudioProcessor processor;
    tanu::test::setGain (processor, parameterID, dB);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

// A JACK server of the test's own: jackd with the dummy driver at 48 kHz in 512-frame periods.
class ProgramOnJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::String (TANU_TEST_JACKD).isEmpty())
            GTEST_SKIP() << "jackd is not installed (Debian's jackd2)";

        directory = juce::File::createTempFile ("tanu-program");
        ASSERT_TRUE (directory.createDirectory());
        // JACK 2 reclaims a dead server's entry in its table of servers (eight in all, shared with
        // every server on the machine) only for a server of the same name: so every test's server
        // has the one name, and each is stopped cleanly (the tests run one at a time).
        serverName = "tanu-test";
        // Every JACK client of this process and of the programs it starts finds the test's server.
        ::setenv ("JACK_DEFAULT_SERVER", serverName.c_str(), 1);
        startServer ({ TANU_TEST_JACKD, "--no-realtime", "--name", serverName, "-d", "dummy", "-r", "48000", "-p",
                       std::to_string (period) },
                     { { "JACK_NO_AUDIO_RESERVATION", "1" } });
    }

    void TearDown() override
    {
        meter = nullptr;

        if (server != nullptr)
            server->stop();

        server = nullptr;
        directory.deleteRecursively();
    }

    void startServer (const std::vector<std::string>& command, const Child::Environment& environment)
    {
        server = std::make_unique<Child> (command, environment, directory, "server");
        ASSERT_TRUE (server->started());

        for (int attempt = 0; attempt < 100 && meter == nullptr; ++attempt)
        {
            juce::String whyNot;
            meter = JackClient::open ("meter", whyNot);

            if (meter == nullptr)
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }

        ASSERT_NE (meter, nullptr) << "the server did not start: " << server->err();
        ASSERT_TRUE (meter->activate (tone).isEmpty());
    }

    // The program with the test's own settings directory; no display unless the test gives one.
    std::unique_ptr<Child> startProgram (std::vector<std::string> arguments, const juce::File& config,
                                         Child::Environment environment = {})
    {
        arguments.insert (arguments.begin(), TANU_TEST_PROGRAM);
        environment.emplace ("XDG_CONFIG_HOME", config.getFullPathName().toStdString());
        environment.emplace ("DISPLAY", std::nullopt);
        return std::make_unique<Child> (arguments, environment, directory, "tanu-" + std::to_string (++runs));
    }

    // Plays the tone into the program's inputs and measures its outputs.
    std::array<double, 2> measure (const juce::String& client = "TANU")
    {
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ (meter->connect (meter->getPortName (false, c), client + ":" + JackClient::inputPortNames[(size_t) c]), "");
            EXPECT_EQ (meter->connect (client + ":" + JackClient::outputPortNames[(size_t) c], meter->getPortName (true, c)), "");
        }

        tone.recordedFrames = 0;
        tone.recording = true;

        for (int i = 0; i < 500 && tone.recordedFrames < tone.recorded.getNumSamples(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        tone.recording = false;
        EXPECT_EQ (tone.recordedFrames.load(), tone.recorded.getNumSamples());
        return levelsDb (tone.recorded, settleFrames);
    }

    static std::array<double, 2> reference()
    {
        static const auto levels = []
        {
            const auto dir = juce::File::createTempFile ("tanu-reference");
            dir.createDirectory();
            const auto result = renderedReferenceDb (dir);
            dir.deleteRecursively();
            return result;
        }();
        return levels;
    }

    juce::File directory;
    std::string serverName;
    std::unique_ptr<Child> server;
    Meter tone;
    std::unique_ptr<JackClient> meter;
    int runs = 0;
};

void expectSameLevels (const std::array<double, 2>& measured, const std::array<double, 2>& expected, const char* what)
{
    for (size_t c = 0; c < 2; ++c)
        EXPECT_NEAR (measured[c], expected[c], 0.1) << what << ", channel " << c + 1;
}

TEST_F (ProgramOnJack, ToneThroughTheConnectedProgramMatchesTanuHostRender)
{
    const auto plus9 = directory.getChildFile ("highmid-plus-9.state");
    ASSERT_TRUE (plus9.replaceWithData (stateWithGain (highMid, 9.0f).getData(), stateWithGain (highMid, 9.0f).getSize()));

    auto program = startProgram ({ "--no-gui", "--connect", "--state", plus9.getFullPathName().toStdString() }, directory.getChildFile ("config"));
    ASSERT_TRUE (program->waitForOutput ("tanu: JACK client 'TANU'", 10.0)) << program->err();

    // --connect: the system's capture ports into the inputs, the outputs to its playback ports.
    for (int c = 1; c <= 2; ++c)
    {
        const auto n = juce::String (c);
        EXPECT_EQ (meter->getConnectionsOf ("TANU:in_" + n).value_or (juce::StringArray()), juce::StringArray ("system:capture_" + n));
        EXPECT_EQ (meter->getConnectionsOf ("TANU:out_" + n).value_or (juce::StringArray()), juce::StringArray ("system:playback_" + n));
    }

    const auto measured = measure();
    const auto expected = reference();
    std::cout << std::fixed << std::setprecision (4) << "1 kHz at -18 dBFS peak, HighMid +9 dB: through tanu on JACK " << measured[0] << " / " << measured[1]
              << " dB RMS, through tanu-host render " << expected[0] << " / " << expected[1] << " dB RMS, tone in "
              << juce::Decibels::gainToDecibels (toneAmplitude / std::sqrt (2.0f)) << " dB RMS" << std::endl;
    expectSameLevels (measured, expected, "tanu --connect against tanu-host render");

    EXPECT_EQ (program->stop(), 0);
    EXPECT_EQ (program->err(), "");
}

// The same tone through PipeWire's JACK: a PipeWire server of the test's own (its dummy driver runs
// the graph), this process and the program both on pipewire-jack's library. ctest starts the test
// through pw-jack, which puts that library first on the path before anything is loaded.
class ProgramOnPipeWire : public ProgramOnJack
{
protected:
    void SetUp() override
    {
        if (juce::String (TANU_TEST_PIPEWIRE).isEmpty() || juce::String (TANU_TEST_PW_JACK).isEmpty())
            GTEST_SKIP() << "PipeWire's JACK is not installed (Debian's pipewire-bin and pipewire-jack)";

        if (! juce::SystemStats::getEnvironmentVariable ("LD_LIBRARY_PATH", {}).contains ("pipewire"))
            GTEST_SKIP() << "runs through pw-jack (as ctest starts it)";

        directory = juce::File::createTempFile ("tanu-pipewire");
        ASSERT_TRUE (directory.createDirectory());
        const auto runtime = directory.getChildFile ("runtime");
        ASSERT_TRUE (runtime.createDirectory() && runtime.setExecutePermission (true));
        ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
        // A runtime directory of its own: the server's socket, found by every client of the test.
        ::setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("JACK_DEFAULT_SERVER");
        startServer ({ TANU_TEST_PIPEWIRE }, { { "DBUS_SESSION_BUS_ADDRESS", "disabled:" } });
        ASSERT_TRUE (usesPipeWiresJack ("self")) << "this process opened another JACK library than PipeWire's";
    }

    // Whether the process has PipeWire's libjack mapped, not JACK 2's (which would reach whatever
    // JACK server runs on the machine).
    static bool usesPipeWiresJack (const juce::String& process)
    {
        return juce::File ("/proc/" + process + "/maps").loadFileAsString().contains ("pipewire-0.3/jack/libjack");
    }
};

TEST_F (ProgramOnPipeWire, ToneThroughTheProgramMatchesTanuHostRender)
{
    const auto plus9 = directory.getChildFile ("highmid-plus-9.state");
    ASSERT_TRUE (plus9.replaceWithData (stateWithGain (highMid, 9.0f).getData(), stateWithGain (highMid, 9.0f).getSize()));

    // PipeWire's JACK here has no system ports to --connect to: the test's client does the routing.
    auto program = startProgram ({ "--no-gui", "--state", plus9.getFullPathName().toStdString() }, directory.getChildFile ("config"));
    ASSERT_TRUE (program->waitForOutput ("tanu: JACK client 'TANU'", 10.0)) << program->err();
    EXPECT_TRUE (usesPipeWiresJack (juce::String (program->processId())));

    const auto measured = measure();
    const auto expected = reference();
    std::cout << std::fixed << std::setprecision (4) << "1 kHz at -18 dBFS peak, HighMid +9 dB: through tanu on PipeWire's JACK " << measured[0] << " / "
              << measured[1] << " dB RMS, through tanu-host render " << expected[0] << " / " << expected[1] << " dB RMS"
              << std::endl;
    expectSameLevels (measured, expected, "tanu on PipeWire's JACK against tanu-host render");

    EXPECT_EQ (program->stop(), 0);
    EXPECT_EQ (program->err(), "");
}

TEST_F (ProgramOnJack, WithoutADisplayItRunsUnconnectedUntilStopped)
{
    // No DISPLAY at all (startProgram unsets it).
    auto program = startProgram ({ "--no-gui", "--client-name", "TANU two" }, directory.getChildFile ("config"));
    ASSERT_TRUE (program->waitForOutput ("tanu: JACK client 'TANU two'", 10.0)) << program->err();

    for (const auto* port : { "in_1", "in_2", "out_1", "out_2" })
        EXPECT_EQ (meter->getConnectionsOf (juce::String ("TANU two:") + port), juce::StringArray()) << port;

    // Its input is live: the flat equaliser passes the tone at its own level.
    const auto flat = juce::Decibels::gainToDecibels (toneAmplitude / std::sqrt (2.0));
    expectSameLevels (measure ("TANU two"), { flat, flat }, "flat, unconnected at start");

    EXPECT_EQ (program->stop (SIGINT), 0);
    EXPECT_EQ (program->err(), "");
}

TEST_F (ProgramOnJack, ItsSavedStateAndItsSettingsBringTheGainsBack)
{
    const auto plus9 = directory.getChildFile ("highmid-plus-9.state");
    ASSERT_TRUE (plus9.replaceWithData (stateWithGain (highMid, 9.0f).getData(), stateWithGain (highMid, 9.0f).getSize()));
    const auto config = directory.getChildFile ("config");

    {
        auto program = startProgram ({ "--no-gui", "--state", plus9.getFullPathName().toStdString() }, config);
        ASSERT_TRUE (program->waitForOutput ("tanu: JACK client", 10.0)) << program->err();
        EXPECT_EQ (program->stop(), 0);
    }

    // The settings the program kept, and the state in them as a file of its own.
    const auto settingsFile = config.getChildFile ("tanu/settings.xml");
    Settings kept (settingsFile);
    ASSERT_EQ (kept.load(), "");
    ASSERT_EQ (describeStateProblem (kept.state), "");
    const auto saved = directory.getChildFile ("saved-by-tanu.state");
    ASSERT_TRUE (saved.replaceWithData (kept.state.getData(), kept.state.getSize()));

    {
        SCOPED_TRACE ("restarted with the same settings");
        auto program = startProgram ({ "--no-gui" }, config);
        ASSERT_TRUE (program->waitForOutput ("tanu: JACK client", 10.0)) << program->err();
        expectSameLevels (measure(), reference(), "after a restart");
        EXPECT_EQ (program->stop(), 0);
    }

    {
        SCOPED_TRACE ("the program's saved state, with fresh settings");
        auto program = startProgram ({ "--no-gui", "--state", saved.getFullPathName().toStdString() }, directory.getChildFile ("fresh"));
        ASSERT_TRUE (program->waitForOutput ("tanu: JACK client", 10.0)) << program->err();
        expectSameLevels (measure(), reference(), "--state with the program's own state");
        EXPECT_EQ (program->stop(), 0);
    }
}

TEST_F (ProgramOnJack, DamagedSettingsAreSetAsideAndReplacedByTheDefaults)
{
    const auto config = directory.getChildFile ("config");
    const auto settingsFile = config.getChildFile ("tanu/settings.xml");
    ASSERT_TRUE (settingsFile.getParentDirectory().createDirectory());
    const juce::String damaged ("<TANU-SETTINGS><STATE>not a state</STA");
    ASSERT_TRUE (settingsFile.replaceWithText (damaged));

    auto program = startProgram ({ "--no-gui" }, config);
    ASSERT_TRUE (program->waitForOutput ("tanu: JACK client", 10.0)) << program->err();
    const auto flat = juce::Decibels::gainToDecibels (toneAmplitude / std::sqrt (2.0));
    expectSameLevels (measure(), { flat, flat }, "the defaults");
    EXPECT_EQ (program->stop(), 0);

    const auto err = program->err();
    EXPECT_EQ (countLines (err), 1) << err;
    EXPECT_NE (err.find ("damaged"), std::string::npos) << err;
    EXPECT_EQ (settingsFile.getSiblingFile ("settings.xml.damaged").loadFileAsString(), damaged);
    Settings replaced (settingsFile);
    EXPECT_EQ (replaced.load(), "");
    EXPECT_EQ (describeStateProblem (replaced.state), "");
}

TEST_F (ProgramOnJack, TheJackServerGoingAwayEndsTheProgramWithOneLine)
{
    auto program = startProgram ({ "--no-gui" }, directory.getChildFile ("config"));
    ASSERT_TRUE (program->waitForOutput ("tanu: JACK client", 10.0)) << program->err();
    meter = nullptr;
    server->stop();

    EXPECT_EQ (program->wait (10.0), 1);
    const auto err = program->err();
    EXPECT_EQ (countLines (err), 1) << err;
    EXPECT_NE (err.find ("the JACK server stopped"), std::string::npos) << err;
    EXPECT_TRUE (directory.getChildFile ("config/tanu/settings.xml").existsAsFile());
}

// On a screen (a private Xvfb: the test runs through scripts/lib/with-xvfb.sh) the window opens,
// the program keeps running with it, and where it was is kept with the settings.
using ProgramOnJackWithADisplay = ProgramOnJack;

TEST_F (ProgramOnJackWithADisplay, OpensItsWindowAndKeepsItsPlace)
{
    const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    ASSERT_TRUE (display.startsWithChar (':')) << "run through scripts/lib/with-xvfb.sh, not with DISPLAY=" << display;

    const auto config = directory.getChildFile ("config");
    auto program = startProgram ({}, config, { { "DISPLAY", display.toStdString() } });
    ASSERT_TRUE (program->waitForOutput ("tanu: JACK client 'TANU'", 10.0)) << program->err();
    const auto flat = juce::Decibels::gainToDecibels (toneAmplitude / std::sqrt (2.0));
    expectSameLevels (measure(), { flat, flat }, "with the window open");
    EXPECT_FALSE (program->wait (0.0)) << program->err();

    EXPECT_EQ (program->stop(), 0);
    EXPECT_EQ (program->err(), "");
    EXPECT_NE (config.getChildFile ("tanu/settings.xml").loadFileAsString().indexOf ("<WINDOW x="), -1);
}

// The program's audio path on JACK's own process thread, with the heap hook counting what it does.
TEST_F (ProgramOnJack, TheAudioThreadNeitherAllocatesNorLocks)
{
    struct Counting final : AudioCallback
    {
        explicit Counting (AudioEngine& e) : engine (e) {}

        void processAudio (const float* const* in, float* const* out, int n) noexcept override
        {
            ScopedAllocationCounter allocations;
            ScopedLockCounter locks;
            engine.processAudio (in, out, n);
            heap += static_cast<long> (allocations.getCount());
            lockCalls += static_cast<long> (locks.getCount());
            ++calls;
        }

        AudioEngine& engine;
        std::atomic<long> heap { 0 }, lockCalls { 0 }, calls { 0 };
    };

    ASSERT_TRUE (ScopedLockCounter::isAvailable());
    TANUAudioProcessor processor;
    AudioEngine engine (processor);
    Counting counting (engine);
    juce::String whyNot;
    auto client = JackClient::open ("TANU", whyNot);
    ASSERT_NE (client, nullptr) << whyNot;
    engine.prepare (client->getSampleRate(), client->getBufferSize());
    ASSERT_EQ (client->activate (counting), "");

    for (int c = 0; c < 2; ++c)
        ASSERT_EQ (meter->connect (meter->getPortName (false, c), client->getPortName (true, c)), "");

    // Gains moving on the message thread while JACK's thread processes, as a user turns a knob.
    for (int step = 0; step < 100 || counting.calls < 100; ++step)
    {
        tanu::test::setGain (processor, TANUAudioProcessor::bands[(size_t) step % 4].parameterID, step % 2 == 0 ? 9.0f : -9.0f);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        ASSERT_LT (step, 1000);
    }

    client = nullptr;
    EXPECT_GE (counting.calls.load(), 100);
    EXPECT_EQ (counting.heap.load(), 0);
    EXPECT_EQ (counting.lockCalls.load(), 0);
}

// Each way the program refuses to run: one line naming what is wrong, a non-zero exit, and nothing
// of the user's lost (the settings left as they were, no file written).
struct Refusal
{
    const char* label;
    std::vector<std::string> args;
    Child::Environment environment;
    int exitCode;
    const char* mentions;
};

class ProgramRefuses : public ::testing::TestWithParam<Refusal>
{
};

TEST_P (ProgramRefuses, WithOneLineAndLosesNothing)
{
    const auto& refusal = GetParam();
    const auto directory = juce::File::createTempFile ("tanu-refusal");
    ASSERT_TRUE (directory.createDirectory());
    const auto settingsFile = directory.getChildFile ("config/tanu/settings.xml");
    Settings settings (settingsFile);
    settings.state = stateWithGain (highMid, 4.5f);
    ASSERT_EQ (settings.save(), "");
    const auto settingsBefore = settingsFile.loadFileAsString();

    directory.getChildFile ("damaged.state").replaceWithText ("VC2!\x10garbage");
    juce::MemoryBlock otherKind;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SOMETHING-ELSE"), otherKind);
    directory.getChildFile ("other.state").replaceWithData (otherKind.getData(), otherKind.getSize());
    directory.getChildFile ("empty.state").create();
    const auto listingBefore = directory.findChildFiles (juce::File::findFilesAndDirectories, true).size();

    std::vector<std::string> args { TANU_TEST_PROGRAM };
    for (const auto& a : refusal.args)
        args.push_back (a == "@" ? directory.getFullPathName().toStdString() : juce::String (a).replace ("@/", directory.getFullPathName() + "/").toStdString());

    auto environment = refusal.environment;
    environment.emplace ("XDG_CONFIG_HOME", directory.getChildFile ("config").getFullPathName().toStdString());
    // No JACK server under this name, and an ALSA without any configuration or device.
    environment.emplace ("JACK_DEFAULT_SERVER", "tanu-nowhere-" + std::to_string (::getpid()));
    directory.getChildFile ("no-alsa.conf").create();
    environment.emplace ("ALSA_CONFIG_PATH", directory.getChildFile ("no-alsa.conf").getFullPathName().toStdString());

    const auto outputDir = juce::File::createTempFile ("tanu-refusal-output");
    outputDir.createDirectory();
    Child program (args, environment, outputDir, "tanu");
    const auto exitCode = program.wait (30.0);
    const auto err = program.err();
    outputDir.deleteRecursively();

    EXPECT_EQ (exitCode, refusal.exitCode);
    EXPECT_EQ (countLines (err), 1) << err;
    EXPECT_EQ (err.rfind ("tanu: ", 0), 0u) << err;
    EXPECT_NE (err.find (refusal.mentions), std::string::npos) << err;
    EXPECT_EQ (settingsFile.loadFileAsString(), settingsBefore);
    EXPECT_EQ (directory.findChildFiles (juce::File::findFilesAndDirectories, true).size(), listingBefore + 1); // no-alsa.conf
    directory.deleteRecursively();
}

const bool hasSoundHardware = juce::File ("/dev/snd").isDirectory();

std::vector<Refusal> refusals()
{
    std::vector<Refusal> r {
        { "UnknownOption", { "--bogus" }, {}, 2, "unknown option --bogus" },
        { "OptionWithoutItsValue", { "--no-gui", "--state" }, {}, 2, "--state needs a value" },
        { "StrayArgument", { "--no-gui", "input.wav" }, {}, 2, "unexpected argument 'input.wav'" },
        { "ClientNameWithAColon", { "--client-name", "a:b" }, {}, 2, "':'" },
        { "ClientNameTooLong", { "--client-name", std::string (64, 'x') }, {}, 2, "63 bytes" },
        { "MissingStateFile", { "--no-gui", "--state", "@/missing.state" }, {}, 1, "does not exist" },
        { "StateFileIsADirectory", { "--no-gui", "--state", "@" }, {}, 1, "is a directory" },
        { "DamagedStateFile", { "--no-gui", "--state", "@/damaged.state" }, {}, 1, "is damaged: it is not a saved TANU state" },
        { "EmptyStateFile", { "--no-gui", "--state", "@/empty.state" }, {}, 1, "is damaged: it is empty" },
        { "StateOfAnotherKind", { "--no-gui", "--state", "@/other.state" }, {}, 1, "not TANU's parameters" },
        { "ConnectWithoutAJackServer", { "--no-gui", "--connect" }, {}, 1, "cannot run as a JACK client: no JACK server is running" },
        { "ClientNameWithoutAJackServer", { "--no-gui", "--client-name", "X" }, {}, 1, "no JACK server is running" },
        { "WindowWithoutADisplay", {}, { { "DISPLAY", std::nullopt } }, 1, "DISPLAY is not set" },
        { "WindowOnADisplayThatCannotOpen", {}, { { "DISPLAY", "no-screen" } }, 1, "cannot open the display 'no-screen'" },
    };

    // Where there is sound hardware ALSA finds it whatever its configuration says.
    if (! hasSoundHardware)
        r.push_back ({ "NoAudioServerAtAll", { "--no-gui" }, {}, 1, "no audio server: no JACK server is running, and ALSA has no device" });

    return r;
}

INSTANTIATE_TEST_SUITE_P (Program, ProgramRefuses, ::testing::ValuesIn (refusals()),
                          [] (const ::testing::TestParamInfo<Refusal>& row)
                          { return std::string (row.param.label); });

// Where no JACK server runs the program plays on the default ALSA device: here ALSA's null device,
// named in the .asoundrc of a home of the test's own.
TEST (ProgramOnAlsa, PlaysOnTheDefaultAlsaDeviceWithoutAJackServer)
{
    const auto home = juce::File::createTempFile ("tanu-alsa");
    ASSERT_TRUE (home.createDirectory());
    ASSERT_TRUE (home.getChildFile (".asoundrc").replaceWithText ("pcm.!default { type null }\n"));

    Child program ({ TANU_TEST_PROGRAM, "--no-gui" },
                   { { "HOME", home.getFullPathName().toStdString() },
                     { "XDG_CONFIG_HOME", home.getChildFile ("config").getFullPathName().toStdString() },
                     { "JACK_DEFAULT_SERVER", "tanu-nowhere-" + std::to_string (::getpid()) },
                     { "DISPLAY", std::nullopt } },
                   home, "tanu");
    EXPECT_TRUE (program.waitForOutput ("tanu: no JACK server is running; playing on the ALSA device", 10.0)) << program.err();
    EXPECT_FALSE (program.wait (0.5)) << program.err();
    EXPECT_EQ (program.stop(), 0);
    EXPECT_EQ (program.err(), "");
    EXPECT_TRUE (home.getChildFile ("config/tanu/settings.xml").existsAsFile());
    home.deleteRecursively();
}

TEST (ProgramCommandLine, HelpAndVersion)
{
    const auto directory = juce::File::createTempFile ("tanu-help");
    directory.createDirectory();

    for (const auto* option : { "--help", "-h" })
    {
        Child help ({ TANU_TEST_PROGRAM, option }, { { "DISPLAY", std::nullopt } }, directory, "help");
        EXPECT_EQ (help.wait (10.0), 0);
        EXPECT_EQ (help.out().rfind ("usage: tanu [OPTIONS]", 0), 0u) << help.out();

        for (const auto* documented : { "--no-gui", "--client-name", "--connect", "--state", "--version" })
            EXPECT_NE (help.out().find (documented), std::string::npos) << documented;

        EXPECT_EQ (help.err(), "");
    }

    Child version ({ TANU_TEST_PROGRAM, "--version" }, {}, directory, "version");
    EXPECT_EQ (version.wait (10.0), 0);
    EXPECT_EQ (version.out(), "tanu " + juce::String (JucePlugin_VersionString).toStdString() + "\n");
    directory.deleteRecursively();
}
} // namespace
