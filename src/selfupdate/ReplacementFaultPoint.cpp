#include "selfupdate/ReplacementFaultPoint.h"

namespace Zelto {

// Kept alone in its own object so that a test build can supply its own definition instead.
void atReplacementStep(ReplacementStep) {}

} // namespace Zelto
