// Linked into the test programs that use the VST3 host with GoogleTest: the host's failures become
// failures of the running test, and the built bundle is closed after the last test, the way a host
// unloads a module when it shuts down.

#include "Vst3Host.h"

#include <gtest/gtest.h>

namespace tanu::host
{
namespace
{
void failTheRunningTest (const std::string& message)
{
    ADD_FAILURE() << message;
}

class ModuleEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override { setFailureHandler (failTheRunningTest); }

    void TearDown() override
    {
        if (Vst3Module::wasOpened())
            Vst3Module::get().unload();
    }
};

[[maybe_unused]] ::testing::Environment* const moduleEnvironment =
    ::testing::AddGlobalTestEnvironment (new ModuleEnvironment);
} // namespace
} // namespace tanu::host
