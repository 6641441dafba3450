#include "../update/InstallTestSupport.h"

#include "base/TextEncoding.h"
#include "launch/GameProcess.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Zelto {
namespace {

using namespace TestSupport;

// A copy of a small test program runs under a game executable's name from one installation
// folder; nothing runs from the other. Names are unique to this test process, so that other
// tests running at the same time cannot be mistaken for it.
class GameProcessTest : public ::testing::Test {
protected:
    DriveScratchFolder scratch{L"C:"};
    fs::path installation = scratch.path() / L"Install Folder";
    fs::path elsewhere = scratch.path() / L"Elsewhere";
    std::wstring gameName = L"ZeltoGame" + std::to_wstring(GetCurrentProcessId()) + L".exe";
};

TEST_F(GameProcessTest, ANameOnlyScanCountsTheGameRunningFromAnyFolder)
{
    EXPECT_FALSE(findGameProcess(installation / gameName, false));
    {
        const RunningCopy game(installation / gameName);
        EXPECT_TRUE(findGameProcess(installation / gameName, false));
        EXPECT_TRUE(findGameProcess(elsewhere / gameName, false));
        EXPECT_FALSE(findGameProcess(installation / (L"Other" + gameName), false));
    }
    EXPECT_FALSE(findGameProcess(installation / gameName, false)) << "an ended process is gone";
}

TEST_F(GameProcessTest, AFullPathScanCountsOnlyTheGameRunningFromThatFile)
{
    const RunningCopy game(installation / gameName);
    EXPECT_TRUE(findGameProcess(installation / gameName, true));
    EXPECT_FALSE(findGameProcess(elsewhere / gameName, true));

    const std::wstring folder = installation.wstring();
    std::wstring slashed = folder;
    std::ranges::replace(slashed, L'\\', L'/');
    const std::wstring spellings[] = {
        folder + L"\\" + gameName,
        upperCaseInvariant(folder).value() + L"\\" + gameName,
        slashed + L"/" + gameName,
        folder + L"\\.\\sub\\..\\\\" + gameName,
    };
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(toUtf8(spelling));
        EXPECT_TRUE(findGameProcess(spelling, true));
    }
}

TEST_F(GameProcessTest, AnyGameClientRunningFollowsTheExecutableNames)
{
    const std::wstring oldName = L"ZeltoOld" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    UpdateSettings settings;
    settings.installationFolder = installation.wstring();
    settings.clientExecutable = toUtf8(gameName);
    EXPECT_FALSE(anyGameClientRunning(settings));
    {
        const RunningCopy game(elsewhere / gameName);
        EXPECT_TRUE(anyGameClientRunning(settings)) << "the game counts wherever it runs from";
    }

    // After a name change the old client executable counts only from this installation.
    settings.clientExecutable = toUtf8(oldName);
    settings.installedExecutable = toUtf8(gameName);
    {
        const RunningCopy old(elsewhere / oldName);
        EXPECT_FALSE(anyGameClientRunning(settings));
    }
    {
        const RunningCopy old(installation / oldName);
        EXPECT_TRUE(anyGameClientRunning(settings));
    }
}

} // namespace
} // namespace Zelto
