#include "update/InstallFaultPoint.h"

namespace Zelto {

// Kept alone in its own object so that a test build can supply its own definition instead.
void afterInstallStepCommitted(std::size_t, std::size_t) {}

} // namespace Zelto
