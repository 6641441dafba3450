// Test builds only: replaces the launcher's empty replacement fault point.
//
//   ZELTO_TEST_KILL_AT_STEP=<step name>   the process that reaches that step writes
//                                         "<step name>\n" to ZELTO_TEST_KILL_LOG (when set)
//                                         and terminates at once, as a crash or power cut would
//   ZELTO_TEST_KILL_AT_STEP=InterruptedSwap
//                                         right before the swap, the helper moves the live
//                                         launcher to the swap's backup name, which is as far
//                                         as the swap gets when the power fails inside it, and
//                                         terminates
//   ZELTO_TEST_LINGER_AT_STEP=<step name> the process sleeps for ZELTO_TEST_LINGER_MS there
//   ZELTO_TEST_START_LOG=<file>           every normal start appends
//                                         "<build> <pid> <image>[\t<argument>]...\n" (UTF-8)
//                                         after its launcher update recovery
//   ZELTO_TEST_EXIT_AFTER_START=1         and then exits with 0 instead of opening its window
#include "SelfUpdateKillSwitch.h"

#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "selfupdate/ReplacementFaultPoint.h"
#include "selfupdate/RunningLauncherBuild.h"

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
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
    case ReplacementStep::HelperRetired: return L"HelperRetired";
    case ReplacementStep::StartupRecovered: return L"StartupRecovered";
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

// The first half of ReplaceFileW: the live launcher already carries the backup's name and the
// new one is not yet in place. The helper runs from M\<identifier>\helper.exe with L as its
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
    if (step == ReplacementStep::StartupRecovered) {
        appendLine(environment(L"ZELTO_TEST_START_LOG"), std::to_wstring(runningLauncherBuild()) + L" "
                       + std::to_wstring(GetCurrentProcessId()) + L" " + ownImage() + ownArguments());
        if (environment(L"ZELTO_TEST_EXIT_AFTER_START") == L"1")
            ExitProcess(0);
    }
    if (environment(L"ZELTO_TEST_LINGER_AT_STEP") == name)
        Sleep(static_cast<DWORD>(std::wcstoul(environment(L"ZELTO_TEST_LINGER_MS").c_str(), nullptr, 10)));
    const std::wstring kill = environment(L"ZELTO_TEST_KILL_AT_STEP");
    const bool interrupted = kill == L"InterruptedSwap" && step == ReplacementStep::HelperSwapping;
    if (kill != name && !interrupted)
        return;
    if (interrupted)
        moveLiveLauncherToSwapBackup();
    appendLine(environment(L"ZELTO_TEST_KILL_LOG"), kill);
    TerminateProcess(GetCurrentProcess(), TestSupport::killedAtStepExitCode);
}

} // namespace Zelto
