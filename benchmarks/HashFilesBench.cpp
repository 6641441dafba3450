// The platform's own SHA-256 on one thread, the reference of the verification benchmark: hashes
// every file named in a list (one Windows path a line, UTF-8) one after another with CNG in
// 128 KiB blocks, and prints the number of files and bytes and the seconds taken.
#include "base/TextEncoding.h"
#include "manifest/Digest.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fputs("usage: hash_files_bench LIST\n", stderr);
        return 2;
    }
    std::ifstream list{std::filesystem::path(argv[1])};
    std::vector<std::filesystem::path> files;
    for (std::string line; std::getline(list, line);)
        if (!line.empty())
            files.emplace_back(Zelto::toWide(line));

    const auto start = std::chrono::steady_clock::now();
    std::uintmax_t bytes = 0;
    for (const auto& file : files) {
        Zelto::hashFile(file, nullptr);
        bytes += std::filesystem::file_size(file);
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("files %zu bytes %ju seconds %.3f\n", files.size(), bytes, seconds.count());
    return 0;
}
