// The game start and the launched-client watch, driven the way the window drives them, with
// the real admission endpoint (nginx + the ticket signer, admission-endpoint.sh
// mode "endpoint") and the fake game (FakeGame.cpp) installed as the game executable. The
// fake game reports what it received; the tests close it by file.
#include "gamestart/GameStart.h"

#include "FaultServer.h"
#include "HostPath.h"
#include "ScratchFolder.h"
#include "BuildConstants.h"
#include "launch/LaunchTicket.h"
#include "manifest/Digest.h"
#include "base/TextEncoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <thread>

namespace Zelto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::hostPath;
using Testing::requiredEnvironment;

constexpr char notReady[] = "The client is not ready to start. Complete verification before launching.";
constexpr char cannotLock[] = "Cannot lock the verified game executable for launch.";
constexpr char executableChanged[] = "The game executable changed. Verify the client before starting.";
constexpr char noTicket[] = "Cannot obtain a valid game launch authorization. Please retry later.";
constexpr char releaseChanged[] = "The server release changed. Verify the client again before starting.";
constexpr char moduleChanged[] = "A required game module changed. Repair the client before starting.";

std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& file, std::string_view content)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(content.data(), std::streamsize(content.size()));
}

// What the fake game found: one value per key, and its environment entries in order.
struct Report {
    std::map<std::string, std::string> values;
    std::vector<std::wstring> environment;

    const std::string& at(const std::string& key) const { return values.at(key); }
};

Report parseReport(const std::string& text)
{
    Report report;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const auto line = text.substr(start, end - start);
        const auto space = line.find(' ');
        const auto key = line.substr(0, space);
        const auto value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "env")
            report.environment.push_back(toWide(value));
        else
            report.values[key] = value;
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return report;
}

bool namesLaunchContext(const std::wstring& entry)
{
    return _wcsnicmp(entry.c_str(), L"ZELTO_LAUNCH_CONTEXT=", 21) == 0;
}

// The launcher's environment without launch-context entries, as the game must inherit it.
std::vector<std::wstring> inheritableEnvironment()
{
    std::vector<std::wstring> entries;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1)
        if (!namesLaunchContext(entry))
            entries.emplace_back(entry);
    FreeEnvironmentStringsW(block);
    return entries;
}

std::string fromHex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// One installation of the published test client with the verified status a successful run
// leaves, and the window state the game start works on.
class GameStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::copy(hostPath(requiredEnvironment("ZELTO_TEST_CLIENT")), installation(), fs::copy_options::recursive);
        fs::create_directories(reports());
        SetEnvironmentVariableW(L"ZELTO_FAKE_GAME_REPORTS", reports().c_str());
        launcherEnvironment = inheritableEnvironment();
        settings.installationFolder = installation().native();
        status = verifiedStatus();
    }

    void TearDown() override
    {
        writeFile(reports() / "close-all", "");
        for (const auto& process : clients.processes)
            WaitForSingleObject(process.get(), 10000);
        clients.processes.clear();
        SetEnvironmentVariableW(L"ZELTO_FAKE_GAME_REPORTS", nullptr);
    }

    fs::path installation() const { return scratch.path() / "QOR Zelto"; }
    fs::path reports() const { return scratch.path() / "reports"; }
    fs::path executable() const { return installation() / "QORH.exe"; }
    fs::path site() const { return hostPath(requiredEnvironment("ZELTO_TEST_SITE")); }

    Progress verifiedStatus() const
    {
        Progress verified;
        verified.statusCode = StatusReady;
        verified.statusText = L"Client verified. Ready to play!";
        verified.readyToStart = true;
        verified.gameExecutableDigest = hashFile(executable(), nullptr);
        verified.manifestDigest = hashFile(site() / "current" / "manifest.txt", nullptr);
        verified.stamps = std::make_shared<const std::vector<VerifiedFileStamp>>();
        return verified;
    }

    GameStartState state() { return {settings, statusMutex, status, busy, redraw, clients}; }

    Progress snapshot()
    {
        const std::lock_guard lock(statusMutex);
        return status;
    }

    void expectStatus(std::uint32_t code, const std::string& text)
    {
        const Progress now = snapshot();
        EXPECT_EQ(now.statusCode, code);
        EXPECT_EQ(toUtf8(now.statusText), text);
    }

    // The reports of the games started so far, once there are count of them.
    std::vector<Report> waitForReports(std::size_t count)
    {
        for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
            std::vector<Report> found;
            for (const auto& entry : fs::directory_iterator(reports()))
                if (entry.path().extension() == ".txt")
                    found.push_back(parseReport(readFile(entry.path())));
            if (found.size() >= count)
                return found;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "fewer than " << count << " game reports";
        return {};
    }

    static std::size_t endpointRequests()
    {
        const std::string log = readFile(hostPath(requiredEnvironment("ZELTO_TEST_ENDPOINT_LOG")));
        return std::size_t(std::count(log.begin(), log.end(), '\n'));
    }

    void closeGame(HANDLE process)
    {
        writeFile(reports() / (std::to_string(GetProcessId(process)) + ".close"), "");
        ASSERT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    }

    void expectContractKept(const Report& report)
    {
        const std::string image = toUtf8(executable().native());
        EXPECT_EQ(report.at("image"), image);
        EXPECT_EQ(report.at("command-line"), "\"" + image + "\"");
        EXPECT_EQ(report.at("working-folder"), toUtf8(installation().native()));
        EXPECT_EQ(report.at("context-entries"), "1");
        expectEnvironment(report.environment);
        EXPECT_EQ(report.at("section-writable"), "yes");
        expectTicketFromTheEndpoint(fromHex(report.at("ticket")));
    }

    // Every launcher entry and exactly one context entry reach the game, in _wcsicmp order.
    // Wine takes a few entries of its own (WINEDATADIR, WINELOADER, ..., SystemDrive,
    // SystemRoot) out of the block a process is given and appends them behind it, always
    // starting with WINEDATADIR: the order is checked up to there.
    void expectEnvironment(const std::vector<std::wstring>& game)
    {
        EXPECT_EQ(std::ranges::count_if(game, namesLaunchContext), 1);
        const auto wineTail = std::ranges::find_if(
            game, [](const std::wstring& entry) { return entry.starts_with(L"WINEDATADIR="); });
        EXPECT_NE(std::find_if(game.begin(), wineTail, namesLaunchContext), wineTail);
        for (auto it = game.begin(); it != wineTail && it + 1 != wineTail; ++it)
            EXPECT_LE(_wcsicmp(it->c_str(), (it + 1)->c_str()), 0) << toUtf8(*it) << " before " << toUtf8(*(it + 1));
        auto received = game;
        std::ranges::sort(received);
        for (const auto& entry : launcherEnvironment)
            EXPECT_TRUE(std::ranges::binary_search(received, entry)) << toUtf8(entry) << " did not reach the game";
    }

    // A ticket the endpoint signed for this installation's release and files.
    void expectTicketFromTheEndpoint(const std::string& ticket)
    {
        ASSERT_EQ(ticket.size(), launchTicketSize);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(ticket.data());
        const auto& key = BuildConstants::admissionPublicKey;
        EXPECT_TRUE(verifySignature(key.data(), key.size(), bytes, TicketLayout::signedLength,
                                    bytes + TicketLayout::signature, TicketLayout::signatureLength));
        const auto& identity = BuildConstants::deploymentIdentity;
        EXPECT_TRUE(std::equal(identity.begin(), identity.end(), bytes + TicketLayout::deploymentIdentity));
        const auto digestAt = [&](std::size_t offset) {
            Digest digest;
            std::copy_n(bytes + offset, 32, digest);
            return digestToHex(digest);
        };
        EXPECT_EQ(digestAt(TicketLayout::releaseDigest), status.manifestDigest);
        EXPECT_EQ(digestAt(TicketLayout::executableDigest), hashFile(executable(), nullptr));
        EXPECT_EQ(digestAt(TicketLayout::d3d9Digest), hashFile(installation() / "d3d9.dll", nullptr));
        EXPECT_EQ(digestAt(TicketLayout::modulesDigest), hashFile(installation() / "QorModules.dll", nullptr));
    }

    TestSupport::ScratchFolder scratch;
    UpdateSettings settings;
    std::mutex statusMutex;
    Progress status;
    std::atomic<bool> busy{false};
    std::atomic<bool> redraw{false};
    LaunchedClients clients;
    std::vector<std::wstring> launcherEnvironment;
};

TEST_F(GameStartTest, TheStartedGameReceivesExactlyTheContract)
{
    // A stale announcement in another letter case must not reach the game beside the real one.
    SetEnvironmentVariableW(L"zelto_launch_context", L"999");
    startGameClient(state());
    SetEnvironmentVariableW(L"zelto_launch_context", nullptr);

    expectStatus(StatusReady, "Game started. Press START to open another client.");
    EXPECT_TRUE(snapshot().readyToStart);
    EXPECT_TRUE(redraw.load());
    ASSERT_EQ(clients.processes.size(), 1u);
    EXPECT_EQ(clients.lastSeenCount, 1u);
    const auto reports = waitForReports(1);
    ASSERT_EQ(reports.size(), 1u);
    expectContractKept(reports[0]);
    EXPECT_EQ(reports[0].at("foreign-handle"), "untested");

    // The executable lock ends with the start: the file can be renamed again.
    const fs::path aside = installation() / "QORH.aside";
    EXPECT_TRUE(MoveFileW(executable().c_str(), aside.c_str())) << GetLastError();
    MoveFileW(aside.c_str(), executable().c_str());

    closeGame(clients.processes[0].get());
    watchLaunchedClients(state(), true);
    expectStatus(StatusReady, "Game closed. Press START to verify and play.");
    EXPECT_TRUE(clients.processes.empty());
}

TEST_F(GameStartTest, TheWatchFollowsTwoClientsAsTheyClose)
{
    const auto ticketsBefore = endpointRequests();
    startGameClient(state());
    startGameClient(state());
    ASSERT_EQ(clients.processes.size(), 2u);
    EXPECT_EQ(endpointRequests() - ticketsBefore, 2u) << "one ticket request per start";
    const auto reports = waitForReports(2);
    ASSERT_EQ(reports.size(), 2u);
    expectContractKept(reports[0]);
    expectContractKept(reports[1]);

    watchLaunchedClients(state(), true); // nothing changed: the status stays
    expectStatus(StatusReady, "Game started. Press START to open another client.");

    closeGame(clients.processes[0].get());
    watchLaunchedClients(state(), false); // within a second of the last watch: skipped
    EXPECT_EQ(clients.processes.size(), 2u);
    watchLaunchedClients(state(), true);
    expectStatus(StatusReady, "Game clients are running. START opens another client.");
    ASSERT_EQ(clients.processes.size(), 1u);

    closeGame(clients.processes[0].get());
    busy = true; // an update run: nothing is watched
    watchLaunchedClients(state(), true);
    EXPECT_EQ(clients.processes.size(), 1u);
    busy = false;
    {
        // Without the stamp list the client needs a verification again: status 1.
        const std::lock_guard lock(statusMutex);
        status.stamps.reset();
        status.failed = true;
    }
    watchLaunchedClients(state(), true);
    expectStatus(StatusPreparing, "Game closed. Press START to verify and play.");
    EXPECT_FALSE(snapshot().readyToStart);
    EXPECT_FALSE(snapshot().failed);
    EXPECT_TRUE(clients.processes.empty());
    EXPECT_EQ(clients.lastSeenCount, 0u);
}

// A client that ends while a start waits for its ticket: the window answers meanwhile and its
// timer runs the watch. "Starting the game..." keeps START and Game Settings refused until the
// start is over, so the watch only reaps the client; the first watch after the start tells.
// A named event stands in for the client: its name lasts as long as the watch holds it.
TEST_F(GameStartTest, AClientEndingDuringAStartIsReapedAndToldOnlyAfterTheStart)
{
    const std::wstring name = L"Local\\zelto-ended-client-" + std::to_wstring(GetCurrentProcessId());
    const auto held = [&] { return static_cast<bool>(UniqueHandle(OpenEventW(SYNCHRONIZE, FALSE, name.c_str()))); };
    clients.processes.emplace_back(CreateEventW(nullptr, TRUE, TRUE, name.c_str()));
    ASSERT_TRUE(held());
    clients.lastSeenCount = 1;
    status.readyToStart = false;
    status.statusCode = StatusStarting;
    status.statusText = L"Starting the game...";

    watchLaunchedClients(state(), true);
    expectStatus(StatusStarting, "Starting the game...");
    EXPECT_FALSE(snapshot().readyToStart);
    EXPECT_TRUE(clients.processes.empty());
    EXPECT_FALSE(held()) << "the ended client's handle is still open";
    EXPECT_EQ(clients.lastSeenCount, 1u);

    // The start failed for want of a ticket; the client that ended meanwhile is told now.
    {
        const std::lock_guard lock(statusMutex);
        status.failed = true;
        status.statusCode = StatusFailed;
        status.statusText = toWide(noTicket);
    }
    watchLaunchedClients(state(), true);
    expectStatus(StatusReady, "Game closed. Press START to verify and play.");
    EXPECT_TRUE(snapshot().readyToStart);
    EXPECT_EQ(clients.lastSeenCount, 0u);
}

// A handle the watch cannot wait on: a real object opened without the right to wait on it,
// which makes the wait fail as a handle gone bad would. Events stand in for clients: the watch
// only waits on what it holds.
TEST_F(GameStartTest, AFailedWaitEndsInTheFailedStatusAndKeepsTheHandlesNotYetVisited)
{
    const UniqueHandle ended(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    const UniqueHandle running(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE unwaitable = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), running.get(), GetCurrentProcess(), &unwaitable,
                                EVENT_MODIFY_STATE, FALSE, 0));
    ASSERT_EQ(WaitForSingleObject(unwaitable, 0), WAIT_FAILED) << "the platform waits without the right to";
    const auto copy = [](HANDLE handle) {
        HANDLE duplicate = nullptr;
        DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS);
        return UniqueHandle(duplicate);
    };
    clients.processes.push_back(copy(ended.get()));
    clients.processes.push_back(UniqueHandle(unwaitable));
    clients.processes.push_back(copy(running.get()));
    clients.lastSeenCount = 3;

    watchLaunchedClients(state(), true);
    expectStatus(StatusFailed, "Cannot inspect the launched game process.");
    EXPECT_FALSE(snapshot().readyToStart);
    EXPECT_TRUE(snapshot().failed);
    // The ended one was reaped before the failure; the failing one and the rest stay.
    ASSERT_EQ(clients.processes.size(), 2u);
    EXPECT_EQ(clients.processes[0].get(), unwaitable);
    clients.processes.clear();
}

// Holds a file open without sharing writes; the scope ends the hold.
struct FileHold {
    explicit FileHold(const fs::path& file)
        : handle(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }
    UniqueFile handle;
};

TEST_F(GameStartTest, EveryRefusalEndsInTheFailedStatusAndStartsNothing)
{
    const fs::path manifest = site() / "current" / "manifest.txt";
    const std::string currentManifest = readFile(manifest);
    const fs::path closedSwitch = hostPath(requiredEnvironment("ZELTO_TEST_CLOSED"));
    const std::string originalExecutable = readFile(executable());
    const std::string originalD3d9 = readFile(installation() / "d3d9.dll");
    std::unique_ptr<FileHold> hold;

    struct Case {
        const char* name;
        const char* sentence;
        std::function<void()> arrange;
        std::function<void()> restore;
    };
    const Case cases[] = {
        {"not verified", notReady, [&] { status.statusCode = StatusPreparing; }, [] {}},
        {"ready flag clear", notReady, [&] { status.readyToStart = false; }, [] {}},
        {"failed state", notReady, [&] { status.failed = true; }, [] {}},
        {"update running", notReady, [&] { busy = true; }, [&] { busy = false; }},
        {"no verified executable digest", notReady, [&] { status.gameExecutableDigest.clear(); }, [] {}},
        {"journal pending", notReady,
         [&] {
             fs::create_directories(installation() / ".zelto-update");
             writeFile(installation() / ".zelto-update" / "journal.txt", "");
         },
         [&] { fs::remove_all(installation() / ".zelto-update"); }},
        {"executable held open without read sharing", cannotLock,
         [&] { hold = std::make_unique<FileHold>(executable()); }, [&] { hold.reset(); }},
        {"executable missing", cannotLock, [&] { fs::remove(executable()); },
         [&] { writeFile(executable(), originalExecutable); }},
        {"executable swapped after verification", executableChanged,
         [&] { writeFile(executable(), originalExecutable + "x"); },
         [&] { writeFile(executable(), originalExecutable); }},
        {"endpoint closed for maintenance", noTicket, [&] { writeFile(closedSwitch, ""); },
         [&] { fs::remove(closedSwitch); }},
        {"the server publishes another release", releaseChanged,
         [&] {
             writeFile(manifest, readFile(hostPath(requiredEnvironment("ZELTO_TEST_NEXT_SITE")) / "current" /
                                          "manifest.txt"));
         },
         [&] { writeFile(manifest, currentManifest); }},
        {"d3d9.dll changed", moduleChanged, [&] { writeFile(installation() / "d3d9.dll", "another d3d9\n"); },
         [&] { writeFile(installation() / "d3d9.dll", originalD3d9); }},
        {"QorModules.dll missing", moduleChanged, [&] { fs::remove(installation() / "QorModules.dll"); }, [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        status = verifiedStatus();
        c.arrange();
        startGameClient(state());
        c.restore();

        const Progress after = snapshot();
        EXPECT_EQ(after.statusCode, StatusFailed);
        EXPECT_EQ(toUtf8(after.statusText), c.sentence);
        EXPECT_TRUE(after.failed);
        EXPECT_FALSE(after.readyToStart);
        EXPECT_TRUE(clients.processes.empty());
        // Nothing is left holding the executable.
        const fs::path aside = installation() / "QORH.aside";
        if (fs::exists(executable())) {
            EXPECT_TRUE(MoveFileW(executable().c_str(), aside.c_str())) << GetLastError();
            MoveFileW(aside.c_str(), executable().c_str());
        }
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(fs::is_empty(reports())) << "a refused start ran the game";
}

// The launcher's own inheritable handles, here one it inherited from its parent, stay behind:
// the test runs a copy of itself as the launcher with such a handle.
TEST_F(GameStartTest, AHandleTheLauncherInheritedDoesNotReachTheGame)
{
    const fs::path marker = scratch.write("inherited-marker.txt", "marker");
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const UniqueFile foreign(CreateFileW(marker.c_str(), GENERIC_READ, FILE_SHARE_READ, &inheritable, OPEN_EXISTING,
                                         0, nullptr));
    ASSERT_TRUE(foreign);
    SetEnvironmentVariableW(L"ZELTO_TEST_FOREIGN_HANDLE",
                            std::to_wstring(reinterpret_cast<std::uintptr_t>(foreign.get())).c_str());
    SetEnvironmentVariableW(L"ZELTO_TEST_FOREIGN_FILE", marker.c_str());

    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), DWORD(self.size())));
    std::wstring commandLine = L"\"" + self + L"\" --gtest_filter=GameStartChild.*";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &child));
    const UniqueHandle process(child.hProcess);
    const UniqueHandle thread(child.hThread);
    SetEnvironmentVariableW(L"ZELTO_TEST_FOREIGN_HANDLE", nullptr);
    SetEnvironmentVariableW(L"ZELTO_TEST_FOREIGN_FILE", nullptr);
    ASSERT_EQ(WaitForSingleObject(process.get(), 120000), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.get(), &exitCode);
    EXPECT_EQ(exitCode, 0u) << "the launcher copy failed; its output is above";
}

// Runs only as the launcher copy of the test above.
class GameStartChild : public GameStartTest {
protected:
    void SetUp() override
    {
        if (GetEnvironmentVariableW(L"ZELTO_TEST_FOREIGN_HANDLE", nullptr, 0) == 0)
            GTEST_SKIP() << "run by AHandleTheLauncherInheritedDoesNotReachTheGame";
        GameStartTest::SetUp();
    }
};

TEST_F(GameStartChild, StartsTheGameWithAnInheritedHandleOfItsOwn)
{
    std::wstring value(64, L'\0');
    value.resize(GetEnvironmentVariableW(L"ZELTO_TEST_FOREIGN_HANDLE", value.data(), DWORD(value.size())));
    const auto foreign = reinterpret_cast<HANDLE>(std::uintptr_t(std::stoull(value)));
    BY_HANDLE_FILE_INFORMATION information{};
    ASSERT_TRUE(GetFileInformationByHandle(foreign, &information)) << "the launcher did not inherit the handle";

    startGameClient(state());
    expectStatus(StatusReady, "Game started. Press START to open another client.");
    const auto reports = waitForReports(1);
    ASSERT_EQ(reports.size(), 1u);
    expectContractKept(reports[0]);
    EXPECT_EQ(reports[0].at("foreign-handle"), "absent");
}

} // namespace
} // namespace Zelto
