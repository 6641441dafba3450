// Test builds only: the HTTP client's slow-transfer rule with a window of 2 s in place of the
// launcher's, and the same minimum, so that an end-to-end test sees a drip ended in seconds.
#include "net/SlowTransferRule.h"

namespace Zelto {

SlowTransferLimits slowTransferLimitsInUse() { return {std::chrono::seconds(2), slowTransferLimits.minimumBytes}; }

} // namespace Zelto
