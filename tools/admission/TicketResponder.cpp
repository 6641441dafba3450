/*
 * Turns a FastCGI request into one complete response. Each reason to refuse travels as an
 * exception from ticketFor to answer, which logs it and sends the empty 503. The cheap checks of
 * method, operators' rule and maintenance file come before the release is consulted. The
 * responder's own members do not change after construction, so threads meet only in the shared
 * CurrentRelease.
 */
#include "TicketResponder.h"

#include "Log.h"

#include <ctime>
#include <fcgiapp.h>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>

namespace Zelto::Admission {

namespace {

constexpr std::string_view ticketHead = "Status: 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                        "Content-Length: 516\r\nCache-Control: no-store\r\n\r\n";
constexpr std::string_view refusalHead = "Status: 503 Service Unavailable\r\nCache-Control: no-store\r\n"
                                         "Content-Length: 0\r\n\r\n";

// The view points into the request's environment, so it must not outlive the request. An absent
// parameter reads as an empty one.
std::string_view parameter(const FCGX_Request& request, const char* name)
{
    const char* value = FCGX_GetParam(name, request.envp);
    return value ? value : "";
}

void put(FCGX_Request& request, std::string_view bytes)
{
    FCGX_PutStr(bytes.data(), static_cast<int>(bytes.size()), request.out);
}

} // namespace

TicketResponder::TicketResponder(const Publish::RsaKey& key, CurrentRelease& release, std::filesystem::path closedSwitch)
    : key_(key), release_(release), closedSwitch_(std::move(closedSwitch))
{
}

Publish::LaunchTicket TicketResponder::ticketFor(const FCGX_Request& request)
{
    const std::string_view method = parameter(request, "REQUEST_METHOD");
    if (method != "GET")
        throw std::runtime_error("the method is " + printable(method) + ", not GET");
    // The operators' rule of who may play, evaluated by nginx (geo, map) and passed as a reason.
    if (const std::string_view reason = parameter(request, "ZELTO_REFUSAL"); !reason.empty())
        throw std::runtime_error("the operators' rule refuses: " + printable(reason));
    struct stat status {};
    if (!closedSwitch_.empty() && ::stat(closedSwitch_.c_str(), &status) == 0)
        throw std::runtime_error("closed for maintenance while " + closedSwitch_.string() + " exists");
    Publish::TicketFields fields = release_.ticketFields();
    // The release's fields come without times; both must be set before signing, since the
    // signature is made over the finished fields.
    fields.issuedAt = static_cast<std::uint64_t>(std::time(nullptr));
    fields.lifetime = Publish::longestTicketLifetime;
    return Publish::makeLaunchTicket(fields, key_);
}

void TicketResponder::answer(FCGX_Request& request)
{
    try {
        // The ticket is finished before the first byte goes out, so a failure in making it can
        // still become a clean 503.
        const Publish::LaunchTicket ticket = ticketFor(request);
        put(request, ticketHead);
        put(request, std::string_view(reinterpret_cast<const char*>(ticket.data()), ticket.size()));
    } catch (const std::exception& refusal) {
        logLine("503 to " + printable(parameter(request, "REMOTE_ADDR")) + ": " + refusal.what());
        put(request, refusalHead);
    }
}

} // namespace Zelto::Admission
