/*
 * Gives the install tests real files, scratch folders and helper processes to work with. File
 * helpers write and read whole files in binary mode and turn a folder tree into a map that two
 * assertions can compare. Process helpers build on ChildProcess, which owns the process handle and
 * ends the process in its destructor. HeldFile and RunningCopy go through startAndAwaitReady, so
 * their constructors return only once the helper has signalled its named event, and a failed start
 * surfaces as an exception.
 */
#include "InstallTestSupport.h"

#include "../support/HostPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace Zelto::TestSupport {

namespace {

// Nothing is escaped, so an argument must not contain a quote or end in a backslash, which would
// swallow the closing quote.
std::wstring quoted(const std::wstring& argument)
{
    return L"\"" + argument + L"\"";
}

// Starts the helper with a fresh named event and waits until the helper signals it.
ChildProcess startAndAwaitReady(const fs::path& program, std::vector<std::wstring> arguments)
{
    // The process id separates test runs in parallel and the counter separates helpers within one
    // run, so no helper can be released by another one's event.
    static unsigned counter = 0;
    const std::wstring eventName = L"Local\\ZeltoTestReady" + std::to_wstring(GetCurrentProcessId()) +
                                   L"_" + std::to_wstring(++counter);
    const UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
    if (!ready)
        throw std::runtime_error("CreateEventW failed");
    arguments.push_back(eventName);
    ChildProcess child(program, arguments);
    // If this throws, the destructor of child terminates the helper that never got ready.
    if (WaitForSingleObject(ready.get(), 30000) != WAIT_OBJECT_0)
        throw std::runtime_error("the helper process did not get ready");
    return child;
}

} // namespace

DriveScratchFolder::DriveScratchFolder(std::wstring_view drive)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "-" + test->name() + "-" +
                       std::to_string(GetCurrentProcessId());
    // A suite such as Drives/InstallTest has slashes in both its names; left in, they would nest
    // folders instead of naming one.
    std::ranges::replace(name, '/', '_'); // parameterised tests
    path_ = fs::path(std::wstring(drive) + L"\\zelto-tests") / name;
    fs::remove_all(path_);
    fs::create_directories(path_);
}

DriveScratchFolder::~DriveScratchFolder()
{
    // The error_code overload keeps a file that is still in use from throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void writeFile(const fs::path& path, std::string_view content)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
    if (!out)
        throw std::runtime_error("cannot write a test file");
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read a test file");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

FolderState readFolderState(const fs::path& root)
{
    FolderState state;
    if (!fs::exists(root))
        return state;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory())
            state[entry.path().lexically_relative(root).wstring()] = readFile(entry.path());
    return state;
}

std::vector<std::wstring> transferTemporariesBelow(const fs::path& root)
{
    std::vector<std::wstring> found;
    if (!fs::exists(root))
        return found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().wstring().ends_with(L".zelto-transfer.tmp"))
            found.push_back(entry.path().lexically_relative(root).wstring());
    return found;
}

fs::path helperProgram()
{
    return hostPath(ZELTO_INSTALL_TEST_HELPER);
}

ChildProcess::ChildProcess(const fs::path& program, const std::vector<std::wstring>& arguments,
                           const std::vector<std::pair<std::wstring, std::wstring>>& extraEnvironment)
{
    std::wstring commandLine = quoted(program.wstring());
    for (const auto& argument : arguments)
        commandLine += L" " + quoted(argument);
    // The child inherits this process's environment, so the variables are set just for the call
    // and deleted afterwards. A variable of the same name that existed before is not put back.
    for (const auto& [name, value] : extraEnvironment)
        SetEnvironmentVariableW(name.c_str(), value.c_str());

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    // CreateProcessW may write into the command line, hence the mutable buffer.
    const BOOL created = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr,
                                        FALSE, 0, nullptr, nullptr, &startup, &started);
    for (const auto& [name, value] : extraEnvironment)
        SetEnvironmentVariableW(name.c_str(), nullptr);
    if (!created)
        throw std::runtime_error("CreateProcessW failed for a test helper (error "
                                 + std::to_string(GetLastError()) + ")");
    CloseHandle(started.hThread);
    process_.reset(started.hProcess);
}

ChildProcess::~ChildProcess()
{
    if (process_)
        terminate();
}

DWORD ChildProcess::waitForExit(DWORD milliseconds)
{
    if (WaitForSingleObject(process_.get(), milliseconds) != WAIT_OBJECT_0)
        throw std::runtime_error("a test helper did not end");
    DWORD exitCode = 0;
    GetExitCodeProcess(process_.get(), &exitCode);
    return exitCode;
}

void ChildProcess::terminate()
{
    // TerminateProcess only requests the end; the second wait lets the files the process held be
    // released before the caller touches them.
    if (WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) {
        TerminateProcess(process_.get(), 1);
        WaitForSingleObject(process_.get(), 30000);
    }
}

HeldFile::HeldFile(const fs::path& path)
    : holder_(startAndAwaitReady(helperProgram(), {L"hold", path.wstring()}))
{
}

// The copy has to exist before process_ can start from it, so both steps run inside the member's
// initializer.
RunningCopy::RunningCopy(const fs::path& executablePath)
    : process_([&] {
          fs::create_directories(executablePath.parent_path());
          fs::copy_file(helperProgram(), executablePath, fs::copy_options::overwrite_existing);
          return startAndAwaitReady(executablePath, {L"wait"});
      }())
{
}

} // namespace Zelto::TestSupport
