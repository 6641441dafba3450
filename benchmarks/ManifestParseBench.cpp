// Parses one manifest file and prints "<wall ms> <cpu ms> <peak bytes> <files> <bundles>": the
// elapsed and processor time of parseManifest alone and the process's peak memory, the
// manifest's own copy in memory included. Driven by benchmarks/manifest-parse.py.
#include "manifest/ReleaseManifest.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {

// Peak memory of the whole process so far, in bytes, or 0 when Windows refuses the query. It is a
// high-water mark, so it never falls after memory is freed.
std::uint64_t peakMemoryBytes()
{
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return counters.PeakWorkingSetSize;
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB, hence the factor: 2048 becomes 2,097,152 bytes.
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
#endif
}

// Kernel plus user time of all threads since the process began, so only the difference between two
// calls measures a piece of work.
double processorMilliseconds()
{
#ifdef _WIN32
    FILETIME creation, exit, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user))
        return 0;
    const auto ticks = [](FILETIME time) {
        // A FILETIME is split into two 32-bit halves that count units of 100 ns. Ten thousand of
        // them make a millisecond, so 25,000 ticks come out as 2.5.
        return static_cast<double>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 10000.0;
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](timeval time) { return static_cast<double>(time.tv_sec) * 1000.0 + time.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
#endif
}

std::string readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(std::string("cannot read ") + path);
    // The end position gives the size for a single allocation. Without the seek back to the start,
    // the read below would get nothing.
    in.seekg(0, std::ios::end);
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: manifest_parse_bench MANIFEST\n");
        return 2;
    }
    try {
        const std::string bytes = readFile(argv[1]);
        // Taken after the file is read, so that loading it counts towards neither the processor
        // time nor the elapsed time.
        const double startProcessor = processorMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        const Zelto::ReleaseManifest release = Zelto::parseManifest(bytes.data(), bytes.size());
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const double processor = processorMilliseconds() - startProcessor;
        std::printf("%.1f %.1f %llu %zu %zu\n", std::chrono::duration<double, std::milli>(elapsed).count(), processor,
                    static_cast<unsigned long long>(peakMemoryBytes()), release.files.size(),
                    release.bundles.size());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
