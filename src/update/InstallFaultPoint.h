#pragma once

#include <cstddef>

namespace Zelto {

// Called by installStagedFiles once the journal is committed (committed == 0) and after each
// entry of the install set has been moved into place. The launcher's definition, alone in
// InstallFaultPoint.cpp, does nothing. Crash tests link their own definition in its place (an
// object of the executable wins over the library member) to kill the process at a chosen point.
void afterInstallStepCommitted(std::size_t committed, std::size_t total);

} // namespace Zelto
