#include "selfupdate/LauncherStartReport.h"

#include "base/UniqueHandle.h"
#include "update/UpdaterCache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace Zelto {
namespace {

namespace fs = std::filesystem;

// Launcher folders of their own per test: the event is named after the folder.
fs::path launcherFolder()
{
    return fs::path(L"C:\\zelto-start-report") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

UniqueHandle endedProcess()
{
    std::wstring commandLine = L"cmd.exe /c exit 0";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &started))
        return UniqueHandle();
    const UniqueHandle thread(started.hThread);
    UniqueHandle process(started.hProcess);
    WaitForSingleObject(process.get(), 30'000);
    return process;
}

TEST(LauncherStartReport, AReportEndsTheWaitAndClosesTheJournalAgain)
{
    const fs::path folder = launcherFolder();
    EXPECT_FALSE(launcherStartAwaited(folder)) << "nobody waits yet";
    {
        const LauncherStartWatch watch(folder);
        EXPECT_TRUE(launcherStartAwaited(folder));
        // Without a report the wait runs out; this process stands for a launcher still starting.
        EXPECT_FALSE(watch.reported(GetCurrentProcess(), 50));
        reportLauncherStarted(folder);
        EXPECT_FALSE(launcherStartAwaited(folder));
        EXPECT_TRUE(watch.reported(GetCurrentProcess(), 0));
    }
    EXPECT_FALSE(launcherStartAwaited(folder)) << "a helper that let go leaves nothing behind";
}

TEST(LauncherStartReport, ALauncherThatEndedWithoutReportingEndsTheWaitAtOnce)
{
    const fs::path folder = launcherFolder();
    const LauncherStartWatch watch(folder);
    const UniqueHandle ended = endedProcess();
    ASSERT_TRUE(ended);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(watch.reported(ended.get(), 60'000));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(launcherStartAwaited(folder));
}

TEST(LauncherStartReport, AReportBeforeTheLauncherEndedCounts)
{
    const fs::path folder = launcherFolder();
    const LauncherStartWatch watch(folder);
    reportLauncherStarted(folder);
    const UniqueHandle ended = endedProcess();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(watch.reported(ended.get(), 0));
}

TEST(LauncherStartReport, AnOldSignalDoesNotCountForANewWait)
{
    const fs::path folder = launcherFolder();
    const std::wstring name = L"Local\\QORZeltoLauncherStarted-" + updaterCacheFor(folder).filename().native();
    const UniqueHandle stale(CreateEventW(nullptr, TRUE, TRUE, name.c_str()));
    ASSERT_TRUE(stale);
    const LauncherStartWatch watch(folder);
    EXPECT_FALSE(watch.reported(GetCurrentProcess(), 0));
    EXPECT_TRUE(launcherStartAwaited(folder));
}

TEST(LauncherStartReport, OtherLauncherFoldersAreNotConcerned)
{
    const fs::path folder = launcherFolder();
    const LauncherStartWatch watch(folder);
    reportLauncherStarted(folder / L"other");
    EXPECT_FALSE(watch.reported(GetCurrentProcess(), 0));
    EXPECT_FALSE(launcherStartAwaited(folder / L"other"));
}

} // namespace
} // namespace Zelto
