#include "launch/AdmissionEndpoint.h"

#include "BuildConstants.h"
#include "manifest/Digest.h"
#include "net/SlowTransferRule.h"
#include "net/UniqueInternet.h"

#include <algorithm>

namespace Zelto {

namespace {

constexpr wchar_t admissionUserAgent[] = L"QOR-Zelto-Admission/1";
constexpr wchar_t admissionPath[] = L"/zelto-admission/ticket.php";
constexpr wchar_t admissionHeaders[] = L"Cache-Control: no-store\r\n";

bool setDwordOption(HINTERNET handle, DWORD option, DWORD value)
{
    return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

UniqueInternet openAdmissionSession()
{
    UniqueInternet session(WinHttpOpen(admissionUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session || !WinHttpSetTimeouts(session.get(), 5000, 5000, 5000, 10000) ||
        !setDwordOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2))
        return {};
    return session;
}

UniqueInternet openTicketRequest(HINTERNET connection)
{
    UniqueInternet request(WinHttpOpenRequest(connection, L"GET", admissionPath, nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    if (!request ||
        !setDwordOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER) ||
        !setDwordOption(request.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH))
        return {};
    return request;
}

bool answeredOk(HINTERNET request)
{
    DWORD status = 0;
    DWORD size = sizeof status;
    return WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) &&
           status == 200;
}

// Reads what has arrived of the body, at most the room left; 0 for a failed read or the end of
// the body. A plain read of the whole rest would wait until all of it came, and a server that
// trickles a byte now and then never lets the receive time-out end that wait.
DWORD readArrivedBytes(HINTERNET request, std::uint8_t* into, std::size_t room)
{
    DWORD available = 0;
    DWORD received = 0;
    if (!WinHttpQueryDataAvailable(request, &available) || available == 0 ||
        !WinHttpReadData(request, into, DWORD(std::min<std::size_t>(available, room)), &received))
        return 0;
    return received;
}

// The body must be exactly the ticket: 516 bytes, coming at least at the pace every download
// keeps, then a read that finds nothing more.
bool readExactTicket(HINTERNET request, LaunchTicket& ticket)
{
    BodyPace pace(slowTransferLimitsInUse());
    std::size_t filled = 0;
    while (filled < ticket.size()) {
        const DWORD received = readArrivedBytes(request, ticket.data() + filled, ticket.size() - filled);
        if (received == 0 || pace.tooSlow(filled + received))
            return false;
        filled += received;
    }
    std::uint8_t extra = 0;
    DWORD received = 0;
    return WinHttpReadData(request, &extra, 1, &received) && received == 0;
}

bool admissionSignatureValid(std::span<const std::uint8_t> signedBytes, std::span<const std::uint8_t> signature)
{
    const auto& key = BuildConstants::admissionPublicKey;
    return verifySignature(key.data(), key.size(), signedBytes.data(), signedBytes.size(), signature.data(),
                           signature.size());
}

} // namespace

bool fetchLaunchTicket(LaunchTicket& ticket)
{
    const UniqueInternet session = openAdmissionSession();
    if (!session)
        return false;
    const UniqueInternet connection(
        WinHttpConnect(session.get(), BuildConstants::deploymentHost, INTERNET_DEFAULT_HTTP_PORT, 0));
    if (!connection)
        return false;
    const UniqueInternet request = openTicketRequest(connection.get());
    if (!request ||
        !WinHttpSendRequest(request.get(), admissionHeaders, DWORD(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr) || !answeredOk(request.get()) ||
        !readExactTicket(request.get(), ticket))
        return false;
    return checkLaunchTicket(ticket, unixSecondsNow());
}

bool checkLaunchTicket(const LaunchTicket& ticket, std::uint64_t now)
{
    return checkLaunchTicket(ticket, now, BuildConstants::deploymentIdentity, admissionSignatureValid);
}

std::uint64_t unixSecondsNow()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return ticks / 10'000'000 - 11'644'473'600ULL;
}

} // namespace Zelto
