// Downloads one object through UpdateHttpClient::download and prints the throughput and the
// process's peak working set; scripts/bench-download.sh compares it with curl.
//   download_bench BASE_URL RELATIVE_PATH
//   download_bench --winsock PORT RELATIVE_PATH
// The second form fetches the same object from 127.0.0.1 with a bare HTTP/1.0 GET over Winsock,
// reading into the same 128 KiB buffer: the fastest any Windows program receives under the
// same Wine, which tells the platform's share of the gap to curl from the client's.
#include "base/TextEncoding.h"
#include "net/UpdateHttpClient.h"

#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::uint64_t peakWorkingSet()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.PeakWorkingSetSize : 0;
}

// Response bytes received (headers included) over a bare socket.
std::uint64_t winsockGet(std::uint16_t port, const std::string& path)
{
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        throw std::runtime_error("WSAStartup failed");
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect failed");
    const std::string request = "GET /" + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    send(s, request.data(), static_cast<int>(request.size()), 0);
    std::vector<char> block(Zelto::downloadBlockSize);
    std::uint64_t total = 0;
    for (int received; (received = recv(s, block.data(), static_cast<int>(block.size()), 0)) > 0;)
        total += static_cast<std::uint64_t>(received);
    closesocket(s);
    WSACleanup();
    return total;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3 && !(argc == 4 && std::wstring(argv[1]) == L"--winsock")) {
        std::fprintf(stderr, "usage: download_bench BASE_URL RELATIVE_PATH | --winsock PORT RELATIVE_PATH\n");
        return 2;
    }
    try {
        const std::uint64_t peakBefore = peakWorkingSet();
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t bytes = 0;
        if (argc == 4) {
            bytes = winsockGet(static_cast<std::uint16_t>(std::stoul(argv[2])), Zelto::toUtf8(argv[3]));
        } else {
            const Zelto::CancellationFlag cancel{false};
            Zelto::UpdateHttpClient client;
            bytes = client.download(argv[1], true, Zelto::toUtf8(argv[2]), ~std::uint64_t{0},
                                    [](const std::uint8_t*, std::uint32_t) {}, cancel);
        }
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        std::printf("bytes %llu\nseconds %.3f\nbytes_per_second %.0f\n"
                    "peak_working_set_before %llu\npeak_working_set_after %llu\n",
                    static_cast<unsigned long long>(bytes), seconds.count(), bytes / seconds.count(),
                    static_cast<unsigned long long>(peakBefore), static_cast<unsigned long long>(peakWorkingSet()));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
