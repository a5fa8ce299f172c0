// A headless render server may have no X libraries at all. The batch commands must start and work
// there, and the one command that draws must say in one line what it lacks.

#include "HostRunner.h"

#include <gmock/gmock.h>

#include <cstdlib>

using namespace tanu::hosttest;
using ::testing::HasSubstr;

namespace
{
// An X11 client library that cannot be loaded stands first on the loader's path: the dynamic loader
// fails on it as it fails on a missing one, and so does dlopen.
class WithoutX11 : public HostTest
{
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        libraries = juce::File::createTempFile ("tanu-no-x11");
        ASSERT_TRUE (libraries.createDirectory());
        ASSERT_TRUE (libraries.getChildFile ("libX11.so.6").replaceWithText ({}));

        if (const auto* previous = std::getenv ("LD_LIBRARY_PATH"))
            previousPath = previous;

        setenv ("LD_LIBRARY_PATH", libraries.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        if (previousPath.has_value())
            setenv ("LD_LIBRARY_PATH", previousPath->c_str(), 1);
        else
            unsetenv ("LD_LIBRARY_PATH");

        libraries.deleteRecursively();
        HostTest::TearDown();
    }

    std::string bundle() const { return builtBundle().getFullPathName().toStdString(); }

    juce::File libraries;
    std::optional<std::string> previousPath;
};
} // namespace

TEST_F (WithoutX11, BatchCommandsRun)
{
    juce::AudioBuffer<float> noise (2, 4800);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, 0.25f * std::sin (0.05f * float (i + 7 * c)));

    writeAudio (file ("in.wav"), noise, 48000.0);

    const std::vector<std::vector<std::string>> commands {
        { "--version" },
        { "scan", "--plugin", bundle() },
        { "render", "in.wav", "out.wav", "--plugin", bundle(), "--set", "bell500Gain=3" },
        { "response", "--plugin", bundle(), "--points", "20", "--csv", "response.csv", "--png", "response.png" },
    };

    for (const auto& args : commands)
    {
        SCOPED_TRACE (args.front());
        const auto run = runHost (args, directory, { "DISPLAY" });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_THAT (run.err, ::testing::Not (HasSubstr ("libX11")));
    }

    EXPECT_TRUE (file ("out.wav").existsAsFile());
    EXPECT_TRUE (file ("response.csv").existsAsFile());
    EXPECT_TRUE (file ("response.png").existsAsFile());
}

TEST_F (WithoutX11, SnapshotNamesTheMissingLibraryInOneLineAndWritesNothing)
{
    expectRefusedCleanly (runHost ({ "snapshot", "editor.png", "--plugin", bundle() }, directory), {}, "libX11.so.6");
}
