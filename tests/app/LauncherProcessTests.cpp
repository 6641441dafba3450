// Runs the built ZeltoLauncher.exe as a player would, from its own copy in a scratch folder so
// that its launcher folder, updater cache and log are this test's alone.
#include "app/InstanceLockName.h"
#include "base/UniqueHandle.h"
#include "update/UpdaterCache.h"

#include "../support/HostPath.h"
#include "../support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

namespace Zelto {
namespace {

namespace fs = std::filesystem;
using TestSupport::ScratchFolder;

constexpr char missingConfiguration[] = "The explicitly selected launcher configuration does not exist.";
constexpr char folderInUse[] = "A launcher is already using this client folder.";

// A file that does not exist reads as empty text, so a missing log fails the comparison with its
// expected sentence.
std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every line of a log written in text mode ends with CR LF.
std::vector<std::string> logLines(const fs::path& file)
{
    const std::string text = readFile(file);
    std::vector<std::string> lines;
    // Stepping by 2 skips the CR LF, so "a\r\nb\r\n" gives "a" and "b". Text behind the last line
    // end is not returned; the check below reports it.
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_TRUE(text.empty() || text.ends_with("\r\n")) << text;
    return lines;
}

// Keeps a path with spaces together as one argument. Nothing is escaped, so the argument must not
// contain a quote or end with a backslash.
std::wstring quoted(const std::wstring& argument)
{
    return L"\"" + argument + L"\"";
}

class LauncherProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(launcherFolder());
        fs::copy_file(TestSupport::hostPath(ZELTO_LAUNCHER_EXE), launcherFolder() / L"ZeltoLauncher.exe");
    }

    // The cache lies under LocalAppData, outside the scratch folder, and would otherwise stay
    // behind after each run. The error code overload keeps a file that cannot be deleted from
    // throwing out of the teardown.
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(launcherCache(), ignored);
    }

    fs::path launcherFolder() const { return scratch_.path() / L"launcher"; }
    fs::path launcherCache() const { return updaterCacheFor(launcherFolder()); }
    const ScratchFolder& scratch() const { return scratch_; }

    UniqueHandle start(const std::vector<std::wstring>& arguments) const
    {
        // CreateProcessW gets no separate program name and takes it from the first quoted part of
        // this text. It may also modify the text, so the string must not be const.
        std::wstring commandLine = quoted((launcherFolder() / L"ZeltoLauncher.exe").wstring());
        for (const auto& argument : arguments)
            commandLine += L" " + quoted(argument);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        // The child starts in the scratch folder, so relative paths on its command line are
        // resolved there.
        const std::wstring workingFolder = scratch_.path().wstring();
        if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            workingFolder.c_str(), &startup, &process)) {
            ADD_FAILURE() << "CreateProcessW failed with " << GetLastError();
            return {};
        }
        // Both handles belong to the caller after a successful start. The thread's is not needed,
        // and the process handle passes to the returned owner.
        CloseHandle(process.hThread);
        return UniqueHandle(process.hProcess);
    }

    // Waits at most 60 seconds, then ends the process and records a failure, so a launcher that
    // hangs cannot block the whole test run.
    static DWORD exitCodeOf(const UniqueHandle& process)
    {
        if (WaitForSingleObject(process.get(), 60'000) != WAIT_OBJECT_0) {
            TerminateProcess(process.get(), 99);
            ADD_FAILURE() << "the launcher did not end";
        }
        DWORD code = 0;
        GetExitCodeProcess(process.get(), &code);
        return code;
    }

    DWORD run(const std::vector<std::wstring>& arguments) const { return exitCodeOf(start(arguments)); }

    // The folder's contents, so that a test can tell that a run wrote nothing.
    std::vector<fs::path> scratchContents() const
    {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::recursive_directory_iterator(scratch_.path()))
            entries.push_back(entry.path());
        // The iteration order is unspecified, so two listings can only be compared once sorted.
        // They hold paths alone: a changed file content would not show.
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    // Plays the other launcher by creating the mutex under the name a real one would use. The
    // folder counts as taken only while the returned handle is kept.
    static UniqueHandle holdLock(const fs::path& installationFolder)
    {
        UniqueHandle lock(CreateMutexW(nullptr, TRUE, instanceLockName(installationFolder.wstring()).c_str()));
        EXPECT_TRUE(lock);
        // CreateMutexW also returns a handle when the mutex already exists, and only the last
        // error tells the two apart.
        EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        return lock;
    }

private:
    ScratchFolder scratch_;
};

TEST_F(LauncherProcess, UnrecognisedArgumentsExitWithTwoAndWriteNothing)
{
    // Exit code 2 stands for a command line that was not understood; a recognised one whose run
    // fails ends with 1, as the tests below expect.
    const std::vector<std::wstring> cases[] = {
        {L"--config"},
        {L"--apply-launcher-update", L"5", L"--update"},
        {L"--update", L"--screenshot"},
        {L"--update", L"--verbose"},
        {L"--Update"},
    };
    // Taken after SetUp, so it already contains the launcher's copy, and any difference comes from
    // the runs.
    const auto before = scratchContents();
    for (const auto& arguments : cases) {
        SCOPED_TRACE(fs::path(arguments.front()).string() + ", " + std::to_string(arguments.size()) + " arguments");
        EXPECT_EQ(run(arguments), 2u);
    }
    EXPECT_EQ(scratchContents(), before);
    EXPECT_FALSE(fs::exists(launcherCache())) << "no launcher.log in the updater cache";
}

TEST_F(LauncherProcess, MissingConfigurationIsLoggedBesideIt)
{
    const fs::path missing = scratch().path() / L"not-yet" / L"missing.ini";
    // With --update the run is headless, so no error box waits for a click.
    EXPECT_EQ(run({L"--config", missing.wstring(), L"--update"}), 1u);
    EXPECT_EQ(readFile(missing.parent_path() / L"launcher.log"), std::string(missingConfiguration) + "\r\n")
        << "the sentence is the log's only line; the folder is created";
    EXPECT_FALSE(fs::exists(launcherCache()));
}

TEST_F(LauncherProcess, RelativeConfigurationPathIsTakenFromTheCurrentFolder)
{
    // The path exists but is a directory, so a launcher that only checked for existence would go
    // on with it.
    fs::create_directories(scratch().path() / L"folder.ini");
    EXPECT_EQ(run({L"--update", L"--config", L"folder.ini"}), 1u) << "a folder is not a configuration file";
    EXPECT_EQ(readFile(scratch().path() / L"launcher.log"), std::string(missingConfiguration) + "\r\n");
}

TEST_F(LauncherProcess, SecondLauncherOnALockedFolderIsRefused)
{
    const fs::path config = scratch().write("cfg/launcher.ini", "[Launcher]\r\nInstallDirectory=client\r\n");
    const fs::path log = config.parent_path() / L"launcher.log";
    {
        // Relative InstallDirectory: below the configuration file's folder, not the launcher's.
        const UniqueHandle lock = holdLock(config.parent_path() / L"client");
        EXPECT_EQ(run({L"--config", config.wstring(), L"--update"}), 1u);
        EXPECT_EQ(readFile(log), std::string(folderInUse) + "\r\n");
    }
    // Free again: the update runs, and fails through the same path (this configuration names
    // no update server).
    EXPECT_EQ(run({L"--config", config.wstring(), L"--update"}), 1u);
    const std::vector<std::string> lines = logLines(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], folderInUse);
    EXPECT_NE(lines[1], folderInUse);
}

TEST_F(LauncherProcess, EmbeddedConfigurationUsesTheLauncherFolderAndLogsInItsCache)
{
    {
        // Without --config the client folder is the launcher's own folder, so that is the one to
        // hold.
        const UniqueHandle lock = holdLock(launcherFolder());
        EXPECT_EQ(run({L"--update", L"--update"}), 1u);
    }
    EXPECT_EQ(run({L"--update"}), 1u) << "no update server of this build is reachable from a test";
    // Neither run named a configuration file, so there is no folder beside one and both sentences
    // are expected in the cache.
    const std::vector<std::string> lines = logLines(launcherCache() / L"launcher.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], folderInUse);
    EXPECT_NE(lines[1], folderInUse);
}

TEST_F(LauncherProcess, ReplacementModeRunsAloneAndFailsHonestly)
{
    const auto before = scratchContents();
    // The child inherits no handles, so 5 is not one this test gave it. The result is 1 and not 2
    // because the arguments themselves are recognised.
    EXPECT_EQ(run({L"--apply-launcher-update", L"5"}), 1u);
    EXPECT_EQ(scratchContents(), before);
    EXPECT_FALSE(fs::exists(launcherCache())) << "no configuration, no lock, no log";
}

// Passed through EnumWindows as its context value: the process id goes in and the window comes
// out, with null meaning not found yet.
struct BoxSearch {
    DWORD processId;
    HWND box = nullptr;
};

// The owner, title and visibility must all match, so another launcher's box or one not shown yet
// is passed over. Returning FALSE after a match ends the enumeration.
BOOL CALLBACK findBox(HWND window, LPARAM context)
{
    auto& search = *reinterpret_cast<BoxSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    if (owner == search.processId && std::wstring_view(title) == L"QOR Zelto Launcher" && IsWindowVisible(window))
        search.box = window;
    return search.box == nullptr;
}

// Joins the text of all static controls without a separator. The result equals the error sentence
// only if no other static control of the box carries text. A control's text is cut at 511
// characters by the buffer.
BOOL CALLBACK collectStaticText(HWND child, LPARAM context)
{
    wchar_t className[32] = {};
    GetClassNameW(child, className, 32);
    if (_wcsicmp(className, L"Static") == 0) {
        wchar_t text[512] = {};
        GetWindowTextW(child, text, 512);
        *reinterpret_cast<std::wstring*>(context) += text;
    }
    return TRUE;
}

// The error box of a failure outside headless mode: found by its title among the windows of
// the launcher process, read and dismissed like a player would.
std::optional<std::wstring> dismissErrorBox(DWORD processId)
{
    BoxSearch search{processId};
    // The box appears some time after the process starts, so the windows are searched again every
    // 100 milliseconds for up to 60 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!search.box && std::chrono::steady_clock::now() < deadline) {
        EnumWindows(findBox, reinterpret_cast<LPARAM>(&search));
        if (!search.box)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!search.box)
        return std::nullopt;
    std::wstring text;
    // The text has to be read before the box is dismissed, because its controls disappear with it.
    EnumChildWindows(search.box, collectStaticText, reinterpret_cast<LPARAM>(&text));
    // Has the effect of pressing OK. Posting returns at once instead of waiting for the launcher
    // to handle the message.
    PostMessageW(search.box, WM_COMMAND, IDOK, 0);
    return text;
}

TEST_F(LauncherProcess, FailuresOutsideHeadlessModeAreShownInAnErrorBox)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display: message boxes cannot appear (scripts/test.sh starts one)";

    const fs::path missing = scratch().path() / L"missing.ini";
    // Both cases run while the launcher's folder is held. The first still reports its missing
    // configuration and logs beside it; the second has no arguments, meets the lock and logs in
    // the cache. Separate logs let each be compared as a whole.
    const struct {
        std::vector<std::wstring> arguments;
        const char* sentence;
        fs::path log;
    } cases[] = {
        {{L"--config", missing.wstring()}, missingConfiguration, scratch().path() / L"launcher.log"},
        {{}, folderInUse, launcherCache() / L"launcher.log"},
    };
    // Window mode on a folder another launcher holds: the second launcher says so and ends.
    const UniqueHandle lock = holdLock(launcherFolder());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        const UniqueHandle process = start(c.arguments);
        const auto shown = dismissErrorBox(GetProcessId(process.get()));
        if (!shown) {
            // FAIL leaves the test at once, so a launcher that may still be running is ended
            // first.
            TerminateProcess(process.get(), 99);
            FAIL() << "no box titled \"QOR Zelto Launcher\" appeared";
        }
        EXPECT_EQ(*shown, fs::path(c.sentence).wstring());
        // Waiting for the exit before reading the log ensures that the launcher has finished
        // writing it.
        EXPECT_EQ(exitCodeOf(process), 1u);
        EXPECT_EQ(readFile(c.log), std::string(c.sentence) + "\r\n");
    }
}

} // namespace
} // namespace Zelto
