// Test builds only: the HTTP requests' limits cut short, so that a test sees a drip or a silent
// server ended in seconds. The slow-transfer rule gets a window of 2 s in place of the
// launcher's (same minimum); each request step 1 s, the receive 1.5 s: shorter than the window,
// as the launcher's own receive time-out is.
#include "net/RequestTimeouts.h"
#include "net/SlowTransferRule.h"

namespace Zelto {

namespace {

constexpr RequestTimeouts impatientTimeouts{
    std::chrono::seconds(1), std::chrono::seconds(1), std::chrono::seconds(1), std::chrono::milliseconds(1500)};

} // namespace

SlowTransferLimits slowTransferLimitsInUse() { return {std::chrono::seconds(2), slowTransferLimits.minimumBytes}; }

RequestTimeouts updateRequestTimeoutsInUse() { return impatientTimeouts; }

RequestTimeouts admissionRequestTimeoutsInUse() { return impatientTimeouts; }

} // namespace Zelto
