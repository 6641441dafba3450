// The per-file floors of the update benchmarks, on one thread, for the files named in a list
// (one Windows path a line, UTF-8):
//   attributes LIST   opens every file once for its attributes (FILE_READ_ATTRIBUTES), reads its
//                     basic information and closes it: the least any stamp check can do;
//   write LIST        creates every file (with its folders) and writes it once, each line being
//                     "SIZE<tab>PATH": the least any install of those files can do;
//   write-flushed LIST  the same, and flushes each file to disk before closing it: the least an
//                     install that survives a power cut can do.
// Prints the number of files and the seconds taken.
#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> readLines(const wchar_t* listFile)
{
    std::ifstream list{std::filesystem::path(listFile)};
    std::vector<std::string> lines;
    for (std::string line; std::getline(list, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

bool readAttributes(const std::wstring& path)
{
    Zelto::UniqueFile file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_BASIC_INFO basic{};
    return file && GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic);
}

bool writeFile(const std::wstring& path, const std::vector<char>& data, DWORD size, bool flush)
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    Zelto::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file && WriteFile(file.get(), data.data(), size, &written, nullptr) && written == size
           && (!flush || FlushFileBuffers(file.get()));
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring mode = argc == 3 ? argv[1] : L"";
    if (mode != L"attributes" && mode != L"write" && mode != L"write-flushed") {
        std::fputs("usage: file_floor_bench attributes|write|write-flushed LIST\n", stderr);
        return 2;
    }
    const auto lines = readLines(argv[2]);
    std::vector<char> data;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& line : lines) {
        bool done = false;
        if (mode == L"attributes") {
            done = readAttributes(Zelto::toWide(line));
        } else {
            const auto tab = line.find('\t');
            const DWORD size = DWORD(std::stoul(line.substr(0, tab)));
            data.resize(std::max<std::size_t>(data.size(), size), 'x');
            done = writeFile(Zelto::toWide(line.substr(tab + 1)), data, size, mode == L"write-flushed");
        }
        if (!done) {
            std::fprintf(stderr, "failed on %s (error %lu)\n", line.c_str(), GetLastError());
            return 1;
        }
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("files %zu seconds %.3f\n", lines.size(), seconds.count());
    return 0;
}
