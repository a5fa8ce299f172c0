/*
 * Starts tanu-host as a real child process and collects its exit code and output, and gives the
 * tests a scratch directory and audio file helpers. runHost sends the child's two streams to
 * temporary files, waits for it to end, then reads and deletes them. HostTest makes its directory
 * in SetUp and removes it in TearDown; listing and expectRefusedCleanly inspect it in between.
 * writeAudio and readAudio go through JUCE's formats, so tests can compare files as buffers.
 */
#include "HostRunner.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tanu::hosttest
{
juce::File hostExecutable() { return juce::File (TANU_TEST_HOST_EXECUTABLE); }
juce::File builtBundle() { return juce::File (TANU_TEST_BUNDLE); }
juce::File sourceTree() { return juce::File (TANU_TEST_SOURCE_DIR); }

RunResult runHost (const std::vector<std::string>& arguments, const juce::File& workingDirectory,
                   const std::vector<std::string>& unset)
{
    // mkstemp, not the framework's temporary names: several test processes start in the same
    // instant under ctest -j, and their names must never meet.
    auto uniqueFile = []
    {
        // A writable array, because mkstemp puts the chosen name in place of the X's.
        char name[] = "/tmp/tanu-host-capture.XXXXXX";
        const auto fd = ::mkstemp (name);
        // EXPECT, since ASSERT returns void and this lambda returns a File. The empty file stays
        // on disk and keeps its name reserved until the child opens it.
        EXPECT_GE (fd, 0);
        ::close (fd);
        return juce::File (name);
    };

    const auto outFile = uniqueFile();
    const auto errFile = uniqueFile();

    std::vector<std::string> argvStrings { hostExecutable().getFullPathName().toStdString() };
    argvStrings.insert (argvStrings.end(), arguments.begin(), arguments.end());
    // These point into argvStrings, which must not change from here until the child is started.
    // The list has to end with a null pointer.
    std::vector<char*> argv;

    for (auto& s : argvStrings)
        argv.push_back (s.data());

    argv.push_back (nullptr);

    std::vector<std::string> envStrings;

    for (auto** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        // Comparing the whole name keeps similar ones apart: unsetting HOME drops "HOME=/root" but
        // leaves "HOMEPAGE=x".
        const auto name = entry.substr (0, entry.find ('='));

        if (std::find (unset.begin(), unset.end(), name) == unset.end())
            envStrings.push_back (entry);
    }

    std::vector<char*> envp;

    for (auto& s : envStrings)
        envp.push_back (s.data());

    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Only the child changes directory, so relative names such as in.wav resolve there while the
    // test process stays where it is.
    posix_spawn_file_actions_addchdir_np (&actions, workingDirectory.getFullPathName().toRawUTF8());
    // A child that reads stdin gets end of file at once instead of waiting for input.
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    RunResult result;
    pid_t pid = 0;

    // If the start fails, exitCode keeps its initial -1.
    if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0)
    {
        int status = 0;
        waitpid (pid, &status, 0);
        // Death by a signal is reported as a shell does it: signal 11 gives 139.
        result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    posix_spawn_file_actions_destroy (&actions);
    // Read only after waitpid, when the child has written all its output.
    result.out = outFile.loadFileAsString().toStdString();
    result.err = errFile.loadFileAsString().toStdString();
    outFile.deleteFile();
    errFile.deleteFile();
    return result;
}

void HostTest::SetUp()
{
    char name[] = "/tmp/tanu-host-test.XXXXXX";
    ASSERT_NE (::mkdtemp (name), nullptr);
    directory = juce::File (name);
}

void HostTest::TearDown()
{
    directory.deleteRecursively();
}

juce::StringArray HostTest::listing() const
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (directory, false, "*",
                                                            juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    // Directory order is not fixed, so the names are sorted, with case respected, to make listings
    // comparable.
    names.sort (false);
    return names;
}

void HostTest::expectRefusedCleanly (const RunResult& run, const juce::StringArray& expectedListing, const char* mentions) const
{
    EXPECT_NE (run.exitCode, 0);
    // Counts newlines, so a message without a closing newline fails as much as one of two lines.
    EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;

    if (mentions != nullptr)
    {
        EXPECT_THAT (run.err, ::testing::HasSubstr (mentions));
    }

    // The order matters: expectedListing must be sorted as listing() sorts.
    EXPECT_EQ (listing().joinIntoString (" "), expectedListing.joinIntoString (" "));
}

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample)
{
    std::unique_ptr<juce::AudioFormat> format;

    // Any other extension, or none, gives a WAV file.
    if (file.hasFileExtension ("aif;aiff"))
        format = std::make_unique<juce::AiffAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    // FileOutputStream would append to an existing file, so the old one goes first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());

    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate,
                                                                              static_cast<unsigned int> (audio.getNumChannels()),
                                                                              bitsPerSample, {}, 0));
    ASSERT_NE (writer, nullptr);
    // The writer owns the stream once it has been created. Releasing it before the null check
    // would leak it on failure; not releasing it would delete it twice.
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

std::optional<ReadAudio> readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file.createInputStream()));

    if (reader == nullptr)
        return std::nullopt;

    ReadAudio result;
    result.samples.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    // The reader delivers floats for integer files too, so files of different sample sizes compare
    // directly; the fields below keep what the file itself held.
    reader->read (&result.samples, 0, static_cast<int> (reader->lengthInSamples), 0, true, true);
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = static_cast<int> (reader->bitsPerSample);
    result.isFloatingPoint = reader->usesFloatingPointData;
    result.formatName = reader->getFormatName();
    return result;
}
} // namespace tanu::hosttest
