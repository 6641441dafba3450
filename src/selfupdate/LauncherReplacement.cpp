#include "selfupdate/LauncherReplacement.h"

namespace Zelto {

// This build cannot replace a launcher yet. Failing is the honest answer: the parent waits for
// an acknowledgment that never comes and keeps its own executable.
int applyLauncherUpdate(std::wstring_view)
{
    return 1;
}

} // namespace Zelto
