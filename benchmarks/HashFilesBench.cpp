// The platform's own SHA-256, the reference of the verification benchmark: hashes every file
// named in a list (one Windows path a line, UTF-8) with CNG in 128 KiB blocks, and prints the
// number of files and bytes and the seconds taken. One thread by default; with THREADS, that many
// threads take files from a shared counter, which shows how far the reference itself spreads over
// the cores on this system.
#include "base/TextEncoding.h"
#include "manifest/Digest.h"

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
            Zelto::hashFile(files[index], nullptr);
            bytes += std::filesystem::file_size(files[index]);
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
