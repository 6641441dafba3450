#pragma once

#include "launch/LaunchTicket.h"

#include <cstdint>

// The admission endpoint of the deployment host, asked for one fresh launch ticket per game
// start. Windows only.
namespace Zelto {

// Fetches a ticket from http://<deployment host>/zelto-admission/ticket.php into ticket and
// checks it against the system clock. False for every failure, whatever its cause.
bool fetchLaunchTicket(LaunchTicket& ticket);

// The ticket rules with this launcher's deployment identity and admission public key.
bool checkLaunchTicket(const LaunchTicket& ticket, std::uint64_t now);

// The system clock in Unix seconds.
std::uint64_t unixSecondsNow();

} // namespace Zelto
