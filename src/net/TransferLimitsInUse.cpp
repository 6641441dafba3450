/*
 * Returns the headers' default time-outs and pace limits by value, so callers take whichever
 * definitions were linked.
 */
#include "net/RequestTimeouts.h"
#include "net/SlowTransferRule.h"

namespace Zelto {

SlowTransferLimits slowTransferLimitsInUse() { return slowTransferLimits; }

RequestTimeouts updateRequestTimeoutsInUse() { return updateRequestTimeouts; }

RequestTimeouts admissionRequestTimeoutsInUse() { return admissionRequestTimeouts; }

} // namespace Zelto
