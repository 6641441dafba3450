#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Drives tests/support/fault_server.py from a Windows test: the test runs under that server's
// wrapper, which puts the ports in the environment. Control requests use their own WinHTTP
// session and are never counted or recorded by the server.
namespace Zelto::Testing {

struct RecordedRequest {
    std::uint64_t connection = 0;
    std::uint16_t port = 0;
    std::string line; // request line as received, e.g. "GET /a HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first header of that name (ASCII case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

struct ServerLog {
    std::uint64_t connections = 0; // connections that carried at least one request
    std::vector<RecordedRequest> requests;
};

class FaultServer {
public:
    // The plain HTTP server of ZELTO_FAULT_SERVER_PORT.
    FaultServer();
    // A server on another port of the same fault server (ZELTO_TLS_PORT, for instance).
    explicit FaultServer(const char* portVariable);

    std::uint16_t port() const { return port_; }
    // "http://<host>:<port>/" (scheme "https" for a TLS server).
    std::wstring url(std::wstring_view host = L"127.0.0.1", std::wstring_view scheme = L"http") const;

    void reset() const;
    // Queues responses (a JSON array of response objects) for one request path.
    void script(std::string_view path, std::string_view responsesJson) const;
    void release() const;
    // Opens one more plain HTTP listener sharing this server's state and returns its port.
    std::uint16_t listenOnAnotherPort() const;
    ServerLog log() const;

private:
    std::string control(const wchar_t* verb, std::string_view command, std::string_view body = {}) const;

    std::uint16_t port_ = 0;
    std::uint16_t controlPort_ = 0;
};

// The value of an environment variable; fails when it is not set.
std::string requiredEnvironment(const char* name);

// A Linux path as the Wine prefix sees it on drive Z:.
std::wstring wineHostPath(std::string_view linuxPath);

// True when the test runs under Wine rather than Windows.
bool runningUnderWine();

// Body byte i of the server's generated bodies ("size" responses).
inline std::uint8_t patternByte(std::uint64_t i) { return static_cast<std::uint8_t>(i % 251); }

} // namespace Zelto::Testing
