#pragma once

#include "../support/SentenceOf.h"
#include "base/UniqueHandle.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Real folders, real files and real helper processes for the install and process tests.
namespace Zelto::TestSupport {

namespace fs = std::filesystem;

// A fresh, empty folder on drive ("C:", or "D:" on another filesystem), named after the running
// test and this process, and removed again at the end of its life.
class DriveScratchFolder {
public:
    explicit DriveScratchFolder(std::wstring_view drive);
    ~DriveScratchFolder();
    DriveScratchFolder(const DriveScratchFolder&) = delete;
    DriveScratchFolder& operator=(const DriveScratchFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void writeFile(const fs::path& path, std::string_view content);
std::string readFile(const fs::path& path);

// Every file below root: relative path -> content. Folders are left out: a rolled-back install
// keeps the (empty) folders it created for new files.
using FolderState = std::map<std::wstring, std::string>;
FolderState readFolderState(const fs::path& root);

// Relative paths of every *.zelto-transfer.tmp below root.
std::vector<std::wstring> transferTemporariesBelow(const fs::path& root);

// install_test_helper.exe of this build.
fs::path helperProgram();

// A started process, terminated when the object goes (unless it has ended).
class ChildProcess {
public:
    // Starts program with the given arguments (each quoted); extraEnvironment holds
    // NAME=VALUE pairs added to this process's environment for the child only.
    ChildProcess(const fs::path& program, const std::vector<std::wstring>& arguments,
                 const std::vector<std::pair<std::wstring, std::wstring>>& extraEnvironment = {});
    ~ChildProcess();
    ChildProcess(ChildProcess&&) = default;

    DWORD waitForExit(DWORD milliseconds = 60000);
    void terminate();

private:
    UniqueHandle process_;
};

// Another process that holds a file open for reading without delete or write sharing, as a
// running game holds its files.
class HeldFile {
public:
    explicit HeldFile(const fs::path& path);

private:
    ChildProcess holder_;
};

// Starts a copy of the helper under executablePath and keeps it running until the object goes.
class RunningCopy {
public:
    explicit RunningCopy(const fs::path& executablePath);

private:
    ChildProcess process_;
};

} // namespace Zelto::TestSupport
