#pragma once

#include <chrono>

// How long each step of one HTTP request may take. The platform is told these limits, and the
// launcher holds every request to them itself as well: a platform that never fires its receive
// time-out (Wine's WinHTTP does not) must not keep a request waiting for ever.
namespace Zelto {

struct RequestTimeouts {
    std::chrono::milliseconds resolve;
    std::chrono::milliseconds connect;
    std::chrono::milliseconds send;
    std::chrono::milliseconds receive; // for the response headers, and for each wait for body bytes

    // The longest the synchronous send may take: it resolves the name, connects and sends (and
    // under Wine it also waits for the response headers, which leaves the receive limit unused).
    std::chrono::milliseconds untilSent() const { return resolve + connect + send; }
};

// The update server's requests (client files, bundles, manifest, launcher update files).
inline constexpr RequestTimeouts updateRequestTimeouts{
    std::chrono::seconds(10), std::chrono::seconds(10), std::chrono::seconds(10), std::chrono::seconds(15)};

// The admission endpoint's ticket request, made while the player waits for the game.
inline constexpr RequestTimeouts admissionRequestTimeouts{
    std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::seconds(10)};

// The limits in force: the two above. Defined beside slowTransferLimitsInUse in
// TransferLimitsInUse.cpp, so that a test build of the launcher can link shorter ones in their
// place and see a silent server given up in seconds.
RequestTimeouts updateRequestTimeoutsInUse();
RequestTimeouts admissionRequestTimeoutsInUse();

} // namespace Zelto
