/*
 * Talks to the fault server over HTTP on the loopback address. Ports come from environment
 * variables when a FaultServer is built. After that, each command goes through control(), which
 * opens its own session, sends one request to /__control/<command> and returns the reply body or
 * throws. log() passes that body to parseLog(), which turns the text into requests that a test can
 * search by header name.
 */
#include "FaultServer.h"

#include "base/AsciiCase.h"
#include "base/TextEncoding.h"
#include "net/UniqueInternet.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace Zelto::Testing {
namespace {

std::uint16_t portFrom(const char* variable)
{
    return static_cast<std::uint16_t>(std::stoul(requiredEnvironment(variable)));
}

[[noreturn]] void controlFailed(std::string_view command)
{
    throw std::runtime_error("fault server control request failed: " + std::string(command));
}

// The text holds one record per line, told apart by its first word; lines of other kinds are
// skipped. Header lines carry no request number, so they belong to the request line before them.
ServerLog parseLog(const std::string& text)
{
    ServerLog log;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "connections") {
            fields >> log.connections;
        } else if (kind == "request") {
            RecordedRequest request;
            fields >> request.connection >> request.port;
            // Drops the one space after the port so the rest is kept exactly: "request 3 8080 GET
            // /a HTTP/1.1" gives connection 3, port 8080 and line "GET /a HTTP/1.1".
            fields.ignore(1);
            std::getline(fields, request.line);
            log.requests.push_back(std::move(request));
        } else if (kind == "header" && !log.requests.empty()) {
            const std::string header = line.substr(kind.size() + 1);
            const auto colon = header.find(": ");
            log.requests.back().headers.emplace_back(header.substr(0, colon), header.substr(colon + 2));
        }
    }
    return log;
}

} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    for (const auto& [headerName, value] : headers)
        if (equalsIgnoringAsciiCase(headerName, name))
            return value;
    return std::nullopt;
}

std::string requiredEnvironment(const char* name)
{
    // An empty value counts as not set, so portFrom() never passes an empty string to stoul.
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        throw std::runtime_error(std::string(name) + " is not set: run this test through tests/support/fault_server.py");
    return value;
}

// Expects an absolute path: "/tmp/a" becomes "Z:\tmp\a".
std::wstring wineHostPath(std::string_view linuxPath)
{
    std::wstring path = L"Z:" + toWide(linuxPath);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

bool runningUnderWine()
{
    // Wine's ntdll exports this function and the Windows one does not.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

FaultServer::FaultServer() : FaultServer("ZELTO_FAULT_SERVER_PORT") {}

// Only port() and url() follow portVariable; control requests still go to the plain HTTP port.
FaultServer::FaultServer(const char* portVariable)
    : port_(portFrom(portVariable)), controlPort_(portFrom("ZELTO_FAULT_SERVER_PORT"))
{
}

std::wstring FaultServer::url(std::wstring_view host, std::wstring_view scheme) const
{
    return std::wstring(scheme) + L"://" + std::wstring(host) + L":" + std::to_wstring(port_) + L"/";
}

void FaultServer::reset() const { control(L"POST", "reset"); }

// Both arguments go into the JSON unescaped, so path must not contain quotes or backslashes and
// responsesJson must already be valid JSON.
void FaultServer::script(std::string_view path, std::string_view responsesJson) const
{
    control(L"POST", "script",
            R"({"path": ")" + std::string(path) + R"(", "responses": )" + std::string(responsesJson) + "}");
}

void FaultServer::release() const { control(L"POST", "release"); }

std::uint16_t FaultServer::listenOnAnotherPort() const
{
    const std::string reply = control(L"POST", "listen");
    // The port follows the first space of the reply; stoul stops at the first character after the
    // digits, such as a line end.
    return static_cast<std::uint16_t>(std::stoul(reply.substr(reply.find(' ') + 1)));
}

ServerLog FaultServer::log() const { return parseLog(control(L"GET", "log")); }

std::string FaultServer::control(const wchar_t* verb, std::string_view command, std::string_view body) const
{
    // No proxy, so the machine's proxy settings cannot divert a loopback request.
    const UniqueInternet session(WinHttpOpen(L"FaultServerControl", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    const UniqueInternet connection(WinHttpConnect(session.get(), L"127.0.0.1", controlPort_, 0));
    const std::wstring path = L"/__control/" + toWide(command);
    const UniqueInternet request(WinHttpOpenRequest(connection.get(), verb, path.c_str(), nullptr,
                                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    if (!request ||
        !WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr))
        controlFailed(command);
    // Stays 0 if the status query fails, which then counts as a failed command below.
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    std::string reply;
    char buffer[4096];
    DWORD received = 0;
    // A read that succeeds with 0 bytes marks the end of the body.
    while (WinHttpReadData(request.get(), buffer, sizeof buffer, &received) && received != 0)
        reply.append(buffer, received);
    if (status != 200)
        controlFailed(command);
    return reply;
}

} // namespace Zelto::Testing
