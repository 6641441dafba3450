// Test builds only: replaces the launcher's empty replacement fault point.
//
//   ZELTO_TEST_KILL_AT_STEP=<steps>       the process that reaches one of the steps writes that
//                                         step's entry and a line end to ZELTO_TEST_KILL_LOG
//                                         (when set) and terminates at once, as a crash or power
//                                         cut would. Steps are separated by commas; a step
//                                         written "<step name>@<build>" stops only a launcher of
//                                         that build, so that a replacement can go wrong in the
//                                         new launcher and then again in the helper
//   ZELTO_TEST_KILL_AT_STEP=InterruptedSwap
//                                         right before the swap, the helper moves the live
//                                         launcher to the backup name the swap of earlier builds
//                                         used, which is as far as that swap got when the power
//                                         failed inside it, and terminates
//   ZELTO_TEST_LINGER_AT_STEP=<steps>     the process sleeps for ZELTO_TEST_LINGER_MS there
//   ZELTO_TEST_START_LOG=<file>           every normal start appends
//                                         "<build> <pid> <image>[\t<argument>]...\n" (UTF-8) once
//                                         it holds its instance lock and has reported its start
//   ZELTO_TEST_EXIT_AFTER_START=1         and then exits with 0 instead of opening its window
#include "SelfUpdateKillSwitch.h"

#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "selfupdate/ReplacementFaultPoint.h"
#include "selfupdate/RunningLauncherBuild.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <optional>
#include <string>

namespace Zelto {
namespace {

const wchar_t* stepName(ReplacementStep step)
{
    switch (step) {
    case ReplacementStep::ParentStaged: return L"ParentStaged";
    case ReplacementStep::ParentCommitted: return L"ParentCommitted";
    case ReplacementStep::ParentHandedOver: return L"ParentHandedOver";
    case ReplacementStep::HelperParentEnded: return L"HelperParentEnded";
    case ReplacementStep::HelperDestinationStaged: return L"HelperDestinationStaged";
    case ReplacementStep::HelperBackedUp: return L"HelperBackedUp";
    case ReplacementStep::HelperSwapping: return L"HelperSwapping";
    case ReplacementStep::HelperSwapped: return L"HelperSwapped";
    case ReplacementStep::HelperVerified: return L"HelperVerified";
    case ReplacementStep::HelperRestarted: return L"HelperRestarted";
    case ReplacementStep::HelperRollbackStaged: return L"HelperRollbackStaged";
    case ReplacementStep::HelperRolledBack: return L"HelperRolledBack";
    case ReplacementStep::StartupRecovered: return L"StartupRecovered";
    case ReplacementStep::StartupReported: return L"StartupReported";
    }
    return L"";
}

std::wstring environment(const wchar_t* name)
{
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length == 0 || length >= 1024 ? std::wstring() : std::wstring(value, length);
}

void appendLine(const std::wstring& file, const std::wstring& line)
{
    if (file.empty())
        return;
    const UniqueFile handle(CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    const std::string bytes = toUtf8(line) + "\n";
    DWORD written = 0;
    WriteFile(handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    FlushFileBuffers(handle.get());
}

std::wstring ownImage()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

// The arguments after the program, each after a tab, as the launcher itself split them.
std::wstring ownArguments()
{
    int count = 0;
    const UniqueLocalMemory list(CommandLineToArgvW(GetCommandLineW(), &count));
    const auto* const* argv = static_cast<wchar_t**>(list.get());
    std::wstring arguments;
    for (int i = 1; argv && i < count; ++i)
        arguments += std::wstring(L"\t") + argv[i];
    return arguments;
}

// The entry of the comma-separated list that names this step for this build, if any.
std::optional<std::wstring> matchingEntry(const std::wstring& list, const std::wstring& step)
{
    const std::wstring build = std::to_wstring(runningLauncherBuild());
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(L',', start), list.size());
        const std::wstring entry = list.substr(start, end - start);
        if (entry == step || entry == step + L"@" + build)
            return entry;
        start = end + 1;
    }
    return std::nullopt;
}

// The first half of the ReplaceFileW swap of earlier builds, whose helpers still replace
// launchers that then start this build: the live launcher already carries the backup's name and
// the new one is not yet in place. The helper runs from M\<identifier>\helper.exe with L as its
// working folder.
void moveLiveLauncherToSwapBackup()
{
    const std::filesystem::path helper = ownImage();
    const std::filesystem::path folder = std::filesystem::current_path();
    const std::wstring identifier = helper.parent_path().filename().native();
    MoveFileExW((folder / L"ZeltoLauncher.exe").c_str(),
                (folder / (L".zelto-launcher-" + identifier + L".bak")).c_str(), MOVEFILE_WRITE_THROUGH);
}

} // namespace

void atReplacementStep(ReplacementStep step)
{
    const std::wstring name = stepName(step);
    if (step == ReplacementStep::StartupReported) {
        appendLine(environment(L"ZELTO_TEST_START_LOG"), std::to_wstring(runningLauncherBuild()) + L" "
                       + std::to_wstring(GetCurrentProcessId()) + L" " + ownImage() + ownArguments());
        if (environment(L"ZELTO_TEST_EXIT_AFTER_START") == L"1")
            ExitProcess(0);
    }
    if (matchingEntry(environment(L"ZELTO_TEST_LINGER_AT_STEP"), name))
        Sleep(static_cast<DWORD>(std::wcstoul(environment(L"ZELTO_TEST_LINGER_MS").c_str(), nullptr, 10)));
    const std::wstring kills = environment(L"ZELTO_TEST_KILL_AT_STEP");
    const bool interrupted = kills == L"InterruptedSwap" && step == ReplacementStep::HelperSwapping;
    const auto entry = interrupted ? std::optional<std::wstring>(kills) : matchingEntry(kills, name);
    if (!entry)
        return;
    if (interrupted)
        moveLiveLauncherToSwapBackup();
    appendLine(environment(L"ZELTO_TEST_KILL_LOG"), *entry);
    TerminateProcess(GetCurrentProcess(), TestSupport::killedAtStepExitCode);
}

} // namespace Zelto
