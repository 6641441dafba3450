#include "net/UpdateHttpClient.h"

#include "base/UserError.h"
#include "net/SlowTransferRule.h"

#include <algorithm>
#include <vector>

namespace Zelto {
namespace {

constexpr char cannotOpenConnection[] = "Cannot open the update connection.";
constexpr char cannotReachServer[] = "Cannot reach the update server. Check your connection and retry.";
constexpr wchar_t requestHeaders[] = L"Cache-Control: no-cache\r\nAccept-Encoding: identity\r\n";

bool setDwordOption(HINTERNET handle, DWORD option, DWORD value)
{
    return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

UrlScheme schemeOf(INTERNET_SCHEME scheme)
{
    switch (scheme) {
    case INTERNET_SCHEME_HTTP:
        return UrlScheme::Http;
    case INTERNET_SCHEME_HTTPS:
        return UrlScheme::Https;
    default:
        return UrlScheme::Other;
    }
}

// Windows reports a fragment as extra information; Wine leaves it in the URL path, from where it
// would reach the request line. It is refused either way.
bool hasFragment(const URL_COMPONENTS& parts)
{
    return std::wstring_view(parts.lpszUrlPath, parts.dwUrlPathLength).find(L'#') != std::wstring_view::npos;
}

DWORD statusCodeOf(HINTERNET request)
{
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return 0;
    return status;
}

UniqueInternet openGetRequest(HINTERNET connection, const UpdateRequestTarget& target)
{
    const DWORD flags = target.endpoint.scheme == UrlScheme::Https ? WINHTTP_FLAG_SECURE : 0;
    UniqueInternet request(WinHttpOpenRequest(connection, L"GET", target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request)
        failWithLastError(cannotOpenConnection);
    if (!setDwordOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER))
        failWithLastError("Cannot configure redirect policy.");
    if (!setDwordOption(request.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH))
        failWithLastError("Cannot disable automatic Windows authentication.");
    return request;
}

BOOL sendRequest(HINTERNET request, DWORD*)
{
    return WinHttpSendRequest(request, requestHeaders, static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
}

void sendAndReceive(TimedRequest& request, const CancellationFlag& cancel)
{
    if (!request.sendAndReceive(sendRequest)) {
        throwIfCancelled(cancel);
        failWithLastError(cannotReachServer);
    }
}

// A transfer the slow-transfer rule ends fails like a receive time-out, so callers retry it and
// word it as they do a time-out.
void requireProgress(BodyPace& pace, std::uint64_t total)
{
    if (pace.tooSlow(total))
        fail(cannotReachServer);
}

// Takes what has arrived of the body, at most one block; 0 at its end. A plain read of a whole
// block would only return once the block is full, so a trickle would hold it for as long as the
// server likes. Only the wait for a first byte blocks, and no longer than the receive limit; a
// wait that times out also asks the rule first.
DWORD readArrivedBytes(TimedRequest& request, std::vector<std::uint8_t>& block, BodyPace& pace,
                       std::uint64_t total, const CancellationFlag& cancel)
{
    DWORD received = 0;
    if (!request.readBody(block.data(), DWORD(block.size()), received)) {
        throwIfCancelled(cancel);
        if (GetLastError() == ERROR_WINHTTP_TIMEOUT)
            requireProgress(pace, total);
        failWithLastError("The download was interrupted. Retry to continue the update.");
    }
    return received;
}

// Hands the body on block by block; the ceiling is checked before a block leaves, so the
// callback never sees a byte past it.
std::uint64_t streamBody(TimedRequest& request, std::uint64_t ceiling, const DataCallback& onData,
                         const CancellationFlag& cancel)
{
    std::vector<std::uint8_t> block(downloadBlockSize);
    std::uint64_t total = 0;
    BodyPace pace(slowTransferLimitsInUse());
    for (;;) {
        const DWORD received = readArrivedBytes(request, block, pace, total, cancel);
        if (received == 0)
            return total;
        if (received > ceiling - total)
            fail("Downloaded file exceeds its declared size.");
        onData(block.data(), received);
        total += received;
        throwIfCancelled(cancel);
        requireProgress(pace, total);
    }
}

// Thrown by the data callback of a range download once the range's last byte has been handed
// on; ends the read of a whole object that the server sent instead of the range.
struct RangeComplete {};

void addRangeHeader(HINTERNET request, const ObjectRange& range)
{
    const std::wstring header =
        L"Range: bytes=" + std::to_wstring(range.first) + L"-" + std::to_wstring(range.last) + L"\r\n";
    if (!WinHttpAddRequestHeaders(request, header.c_str(), static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        failWithLastError(cannotOpenConnection);
}

// The Content-Range header as sent; empty when there is none.
std::wstring contentRangeOf(HINTERNET request)
{
    DWORD size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_RANGE, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return {};
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_RANGE, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return {};
    value.resize(size / sizeof(wchar_t));
    return value;
}

std::wstring expectedContentRange(const ObjectRange& range)
{
    return L"bytes " + std::to_wstring(range.first) + L"-" + std::to_wstring(range.last) + L"/" +
           std::to_wstring(range.objectSize);
}

} // namespace

UpdateRequestTarget crackUpdateUrl(const std::wstring& url)
{
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUserNameLength = static_cast<DWORD>(-1);
    parts.dwPasswordLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts) || parts.dwUserNameLength != 0 || parts.dwPasswordLength != 0 ||
        parts.dwExtraInfoLength != 0 || hasFragment(parts))
        fail("Invalid update URL.");
    UpdateRequestTarget target;
    target.endpoint.scheme = schemeOf(parts.nScheme);
    target.endpoint.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.endpoint.port = parts.nPort;
    target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    return target;
}

UpdateHttpClient::UpdateHttpClient()
    : session_(WinHttpOpen(L"ZeltoLauncher/1.0", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0))
{
    if (!session_)
        failWithLastError(cannotOpenConnection);
    applyRequestTimeouts(session_.get(), updateRequestTimeoutsInUse());
    if (!setDwordOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2))
        failWithLastError("Cannot configure secure update transport.");
}

std::uint64_t UpdateHttpClient::download(std::wstring_view baseUrl, bool allowLoopbackHttp,
                                         std::string_view relativePath, std::uint64_t ceiling,
                                         const DataCallback& onData, const CancellationFlag& cancel)
{
    const CallWaiting waiting = waitingUnless(cancel);
    TimedRequest request{openRequest(baseUrl, allowLoopbackHttp, relativePath), calls_, waiting,
                         updateRequestTimeoutsInUse()};
    throwIfCancelled(cancel);
    sendAndReceive(request, cancel);
    if (const DWORD status = statusCodeOf(request.handle.get()); status != 200)
        throw HttpStatusError(status);
    throwIfCancelled(cancel);
    return streamBody(request, ceiling, onData, cancel);
}

ObjectRangeDownload UpdateHttpClient::downloadRange(std::wstring_view baseUrl, bool allowLoopbackHttp,
                                                    std::string_view relativePath, const ObjectRange& range,
                                                    const DataCallback& onData, const CancellationFlag& cancel)
{
    const CallWaiting waiting = waitingUnless(cancel);
    TimedRequest request{openRequest(baseUrl, allowLoopbackHttp, relativePath), calls_, waiting,
                         updateRequestTimeoutsInUse()};
    const bool askedForRange = !range.wholeObject();
    if (askedForRange)
        addRangeHeader(request.handle.get(), range);
    throwIfCancelled(cancel);
    sendAndReceive(request, cancel);
    const DWORD status = statusCodeOf(request.handle.get());
    if (status == 206) {
        if (!askedForRange || contentRangeOf(request.handle.get()) != expectedContentRange(range))
            fail(wrongRangeMessage);
        throwIfCancelled(cancel);
        return {false, streamBody(request, range.length(), onData, cancel)};
    }
    if (status == 416)
        fail(wrongRangeMessage);
    if (status != 200)
        throw HttpStatusError(status);
    throwIfCancelled(cancel);

    // The whole object: read from its first byte, the range handed on as it passes, and the
    // request closed after the range's last byte.
    std::uint64_t position = 0;
    std::uint64_t handedOn = 0;
    try {
        streamBody(request, range.objectSize,
                   [&](const std::uint8_t* data, std::uint32_t length) {
                       const std::uint64_t end = position + length;
                       position = end;
                       if (end <= range.first)
                           return;
                       const std::uint64_t skipped = end - length < range.first ? range.first - (end - length) : 0;
                       const auto part = static_cast<std::uint32_t>(
                           std::min<std::uint64_t>(length - skipped, range.length() - handedOn));
                       onData(data + skipped, part);
                       handedOn += part;
                       if (handedOn == range.length())
                           throw RangeComplete{};
                   },
                   cancel);
    } catch (const RangeComplete&) {
    }
    return {askedForRange, handedOn};
}

UniqueInternet UpdateHttpClient::openRequest(std::wstring_view baseUrl, bool allowLoopbackHttp,
                                             std::string_view relativePath)
{
    const UpdateRequestTarget target = crackUpdateUrl(buildUpdateUrl(baseUrl, relativePath));
    requireApprovedEndpoint(target.endpoint, allowLoopbackHttp);
    return openGetRequest(connectionTo(target.endpoint), target);
}

HINTERNET UpdateHttpClient::connectionTo(const UpdateEndpoint& endpoint)
{
    if (connection_ && connectionHost_ == endpoint.host && connectionPort_ == endpoint.port)
        return connection_.get();
    UniqueInternet connection(WinHttpConnect(session_.get(), endpoint.host.c_str(), endpoint.port, 0));
    if (!connection)
        failWithLastError(cannotOpenConnection);
    connection_ = std::move(connection);
    connectionHost_ = endpoint.host;
    connectionPort_ = endpoint.port;
    return connection_.get();
}

std::uint64_t downloadOnce(std::wstring_view baseUrl, bool allowLoopbackHttp, std::string_view relativePath,
                           std::uint64_t ceiling, const DataCallback& onData, const CancellationFlag& cancel)
{
    UpdateHttpClient client;
    return client.download(baseUrl, allowLoopbackHttp, relativePath, ceiling, onData, cancel);
}

} // namespace Zelto
