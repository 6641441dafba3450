// The platform's own SHA-256, the reference of the verification benchmark: opens every file
// named in a list (one Windows path a line, UTF-8), hashes it with CNG in 128 KiB blocks and
// closes it, and prints the number of files and bytes and the seconds taken. The size comes from
// the open handle, since asking the path would add a look-up per file to the reference. One
// thread by default; with THREADS, that many threads take files from a shared counter, which
// shows how far the reference itself spreads over the cores on this system.
#include "base/CheckedFileOps.h"
#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "manifest/Digest.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2 && argc != 3) {
        std::fputs("usage: hash_files_bench LIST [THREADS]\n", stderr);
        return 2;
    }
    std::ifstream list{std::filesystem::path(argv[1])};
    std::vector<std::filesystem::path> files;
    for (std::string line; std::getline(list, line);)
        if (!line.empty())
            files.emplace_back(Zelto::toWide(line));
    const auto threads = argc == 3 ? std::max(1L, std::wcstol(argv[2], nullptr, 10)) : 1L;

    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::size_t> next{0};
    std::atomic<std::uintmax_t> bytes{0};
    const auto hashRest = [&] {
        for (auto index = next++; index < files.size(); index = next++) {
            const Zelto::UniqueFile file(CreateFileW(Zelto::fileSystemPath(files[index]).c_str(), GENERIC_READ,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            LARGE_INTEGER size{};
            if (!file || !GetFileSizeEx(file.get(), &size)) {
                std::fprintf(stderr, "cannot open %ls (error %lu)\n", files[index].c_str(), GetLastError());
                std::exit(1);
            }
            Zelto::hashOpenFile(file.get(), files[index], nullptr);
            bytes += std::uintmax_t(size.QuadPart);
        }
    };
    std::vector<std::jthread> workers;
    for (long i = 1; i < threads; ++i)
        workers.emplace_back(hashRest);
    hashRest();
    workers.clear();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("files %zu bytes %ju seconds %.3f\n", files.size(), bytes.load(), seconds.count());
    return 0;
}
