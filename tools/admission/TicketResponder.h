#pragma once

#include "CurrentRelease.h"
#include "RsaKey.h"

#include <filesystem>

struct FCGX_Request;

namespace Zelto::Admission {

// Answers one request of the admission endpoint, whatever it holds, with either a fresh ticket
// (200, exactly 516 bytes, Cache-Control: no-store) or an empty 503 whose reason goes to the log.
// Safe to use from many threads at once.
class TicketResponder {
public:
    // closedSwitch: the maintenance file that, while it exists, refuses every ticket (none when empty).
    TicketResponder(const Publish::RsaKey& key, CurrentRelease& release, std::filesystem::path closedSwitch);

    void answer(FCGX_Request& request);

private:
    Publish::LaunchTicket ticketFor(const FCGX_Request& request);

    const Publish::RsaKey& key_;
    CurrentRelease& release_;
    const std::filesystem::path closedSwitch_;
};

} // namespace Zelto::Admission
