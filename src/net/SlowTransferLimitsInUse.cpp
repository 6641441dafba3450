/*
 * Hands out the header's slow-transfer limits unchanged, through a function call.
 */
#include "net/SlowTransferRule.h"

namespace Zelto {

SlowTransferLimits slowTransferLimitsInUse() { return slowTransferLimits; }

} // namespace Zelto
