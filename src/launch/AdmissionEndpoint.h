#pragma once

#include "launch/LaunchTicket.h"
#include "net/RequestCallThread.h"

#include <cstdint>

// The admission endpoint of the deployment host, asked for one fresh launch ticket per game
// start. Windows only.
namespace Zelto {

enum class TicketFetch {
    Valid,
    Refused,         // any failure: network, status, length, form, clock, signature
    LocalClockWrong, // refused by this computer's clock, valid by the clock of the response's Date
};

// Fetches a ticket from http://<deployment host>/zelto-admission/ticket.php into ticket and
// checks it against the system clock. No step waits longer than the admission time-outs; the
// caller waits as waiting says (the window thread answers its messages meanwhile) and may give
// the request up through it, which refuses the ticket.
TicketFetch fetchLaunchTicket(LaunchTicket& ticket, const CallWaiting& waiting);

// fetchLaunchTicket that fails with the player's sentence unless the ticket is valid.
void requireLaunchTicket(LaunchTicket& ticket, const CallWaiting& waiting);

// The ticket rules with this launcher's deployment identity and admission public key.
bool checkLaunchTicket(const LaunchTicket& ticket, std::uint64_t now);

// The system clock in Unix seconds.
std::uint64_t unixSecondsNow();

} // namespace Zelto
