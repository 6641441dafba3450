#include "launch/AdmissionEndpoint.h"

#include "BuildConstants.h"
#include "base/UserError.h"
#include "manifest/Digest.h"
#include "net/SlowTransferRule.h"
#include "net/UniqueInternet.h"

#include <optional>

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
    if (!session || !applyRequestTimeouts(session.get(), admissionRequestTimeoutsInUse()) ||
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

BOOL sendTicketRequest(HINTERNET request, DWORD*)
{
    return WinHttpSendRequest(request, admissionHeaders, DWORD(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
}

bool answeredOk(HINTERNET request)
{
    DWORD status = 0;
    DWORD size = sizeof status;
    return WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) &&
           status == 200;
}

std::uint64_t unixSecondsOf(const FILETIME& time)
{
    const std::uint64_t ticks = (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return ticks / 10'000'000 - 11'644'473'600ULL;
}

// The server's clock when it answered, from the response's Date header.
std::optional<std::uint64_t> serverSecondsOf(HINTERNET request)
{
    SYSTEMTIME date{};
    DWORD size = sizeof date;
    FILETIME time{};
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_DATE | WINHTTP_QUERY_FLAG_SYSTEMTIME, WINHTTP_HEADER_NAME_BY_INDEX,
                             &date, &size, WINHTTP_NO_HEADER_INDEX) ||
        !SystemTimeToFileTime(&date, &time))
        return std::nullopt;
    return unixSecondsOf(time);
}

// The body must be exactly the ticket: 516 bytes, coming at least at the pace every download
// keeps, then nothing more: the end of the body. Bytes are taken as they arrive, so a server
// that trickles a byte now and then is still held to the pace and the receive limit.
bool readExactTicket(TimedRequest& request, LaunchTicket& ticket)
{
    BodyPace pace(slowTransferLimitsInUse());
    std::size_t filled = 0;
    while (filled < ticket.size()) {
        DWORD received = 0;
        if (!request.readBody(ticket.data() + filled, DWORD(ticket.size() - filled), received) || received == 0 ||
            pace.tooSlow(filled + received))
            return false;
        filled += received;
    }
    std::uint8_t extra = 0;
    DWORD more = 0;
    return request.readBody(&extra, 1, more) && more == 0;
}

bool admissionSignatureValid(std::span<const std::uint8_t> signedBytes, std::span<const std::uint8_t> signature)
{
    const auto& key = BuildConstants::admissionPublicKey;
    return verifySignature(key.data(), key.size(), signedBytes.data(), signedBytes.size(), signature.data(),
                           signature.size());
}

} // namespace

TicketFetch fetchLaunchTicket(LaunchTicket& ticket, const CallWaiting& waiting)
{
    const UniqueInternet session = openAdmissionSession();
    if (!session)
        return TicketFetch::Refused;
    const UniqueInternet connection(
        WinHttpConnect(session.get(), BuildConstants::deploymentHost, INTERNET_DEFAULT_HTTP_PORT, 0));
    if (!connection)
        return TicketFetch::Refused;
    RequestCallThread calls;
    TimedRequest request{openTicketRequest(connection.get()), calls, waiting, admissionRequestTimeoutsInUse()};
    if (!request.handle || !request.sendAndReceive(sendTicketRequest) || !answeredOk(request.handle.get()) ||
        !readExactTicket(request, ticket))
        return TicketFetch::Refused;
    if (checkLaunchTicket(ticket, unixSecondsNow()))
        return TicketFetch::Valid;
    // Still refused, but a player whose clock is wrong needs to hear that retrying never helps.
    const std::optional<std::uint64_t> serverNow = serverSecondsOf(request.handle.get());
    return serverNow && checkLaunchTicket(ticket, *serverNow) ? TicketFetch::LocalClockWrong : TicketFetch::Refused;
}

void requireLaunchTicket(LaunchTicket& ticket, const CallWaiting& waiting)
{
    switch (fetchLaunchTicket(ticket, waiting)) {
    case TicketFetch::Valid:
        return;
    case TicketFetch::LocalClockWrong:
        fail("This computer's date and time are wrong: set them to be adjusted automatically in the Windows "
             "settings, then press START again.");
    case TicketFetch::Refused:
        break;
    }
    fail("Cannot obtain a valid game launch authorization. Please retry later.");
}

bool checkLaunchTicket(const LaunchTicket& ticket, std::uint64_t now)
{
    return checkLaunchTicket(ticket, now, BuildConstants::deploymentIdentity, admissionSignatureValid);
}

std::uint64_t unixSecondsNow()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return unixSecondsOf(now);
}

} // namespace Zelto
