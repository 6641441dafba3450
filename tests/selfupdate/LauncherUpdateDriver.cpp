// A test build of the launcher (the real entry, the real self-update) with one more mode, so
// that the suite can run the launcher update check the window's update worker runs first,
// without a window:
//
//   ZeltoLauncher.exe --test-check-launcher-update CONFIG RESULT
//       runs checkLauncherUpdate with CONFIG's settings and writes to RESULT one line per
//       progress report ("progress <status> <completed>/<total> <text>") and then "result true",
//       "result false" or "error <sentence>"
//   ZeltoLauncher.exe --test-check-in-closing-job BREAKAWAY LAUNCHER CONFIG RESULT
//       runs the check above in LAUNCHER, put in a job that ends its processes when its last
//       handle closes, and closes the job as soon as LAUNCHER has exited, as a tool that starts
//       the launcher that way does; the job lets processes leave it when BREAKAWAY is 1. Its
//       exit code is the check's, or 2 when the job or the check could not be set up
//   ZeltoLauncher.exe --test-hold-update-mutex MILLISECONDS
//       holds the launcher update mutex of its own folder that long
//   ZeltoLauncher.exe --test-stay MILLISECONDS
//       just runs that long, as another launcher window of the same folder would
//
// Every other command line goes to the launcher's own entry.
#include "config/LauncherConfiguration.h"
#include "app/LauncherEntry.h"
#include "base/CommandLineText.h"
#include "base/LongPathRecorder.h"
#include "base/UniqueHandle.h"
#include "base/TextEncoding.h"
#include "selfupdate/LauncherUpdateCheck.h"
#include "selfupdate/LauncherUpdateFiles.h"

#include <shellapi.h>

#include <cwchar>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace Zelto;

std::vector<std::wstring> arguments()
{
    int count = 0;
    const UniqueLocalMemory list(CommandLineToArgvW(GetCommandLineW(), &count));
    const auto* const* argv = static_cast<wchar_t**>(list.get());
    return argv ? std::vector<std::wstring>(argv, argv + count) : std::vector<std::wstring>();
}

class ResultFile {
public:
    explicit ResultFile(const std::wstring& path)
        : file_(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }

    void line(const std::string& text) const
    {
        const std::string bytes = text + "\n";
        DWORD written = 0;
        WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }

private:
    UniqueFile file_;
};

int checkLauncherUpdateOnce(const std::wstring& configPath, const std::wstring& resultPath)
{
    const ResultFile result(resultPath);
    try {
        const std::filesystem::path config = configPath;
        const UpdateSettings settings = loadUpdateSettings(config, config.parent_path());
        const CancellationFlag neverCancelled{false};
        const bool handedOver = checkLauncherUpdate(settings, neverCancelled, [&](const Progress& progress) {
            result.line("progress " + std::to_string(progress.statusCode) + " " + std::to_string(progress.completedBytes)
                        + "/" + std::to_string(progress.totalBytes) + " " + toUtf8(progress.statusText));
        });
        result.line(handedOver ? "result true" : "result false");
    } catch (const std::exception& error) {
        result.line(std::string("error ") + error.what());
    }
    return 0;
}

int checkInClosingJob(bool breakawayAllowed, const std::wstring& launcher, const std::wstring& configPath,
                      const std::wstring& resultPath)
{
    const UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | (breakawayAllowed ? JOB_OBJECT_LIMIT_BREAKAWAY_OK : 0);
    if (!job || !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return 2;
    std::wstring commandLine =
        composeCommandLine(launcher, {L"--test-check-launcher-update", configPath, resultPath});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &started))
        return 2;
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    if (!AssignProcessToJobObject(job.get(), process.get())) {
        TerminateProcess(process.get(), 2);
        return 2;
    }
    ResumeThread(thread.get());
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 2;
    GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}

DWORD milliseconds(const std::wstring& text)
{
    return static_cast<DWORD>(std::wcstoul(text.c_str(), nullptr, 10));
}

std::filesystem::path ownFolder()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return std::filesystem::path(path).parent_path();
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
#ifdef ZELTO_RECORD_LONG_PATHS
    startRecordingLongPathsWithoutExtendedForm();
#endif
    const auto args = arguments();
    if (args.size() == 4 && args[1] == L"--test-check-launcher-update")
        return checkLauncherUpdateOnce(args[2], args[3]);
    if (args.size() == 6 && args[1] == L"--test-check-in-closing-job")
        return checkInClosingJob(args[2] == L"1", args[3], args[4], args[5]);
    if (args.size() == 3 && args[1] == L"--test-hold-update-mutex") {
        const UpdateMutex held(ownFolder());
        Sleep(milliseconds(args[2]));
        return 0;
    }
    if (args.size() == 3 && args[1] == L"--test-stay") {
        Sleep(milliseconds(args[2]));
        return 0;
    }
    return runLauncher(instance);
}
