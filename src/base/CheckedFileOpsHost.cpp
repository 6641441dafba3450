// The native half of the checked file operations, for the portable code's own builds: POSIX
// deletion does not care about a file's write permission, and remove_all removes a link itself,
// never what it points to.
#include "base/CheckedFileOps.h"

namespace Zelto {

namespace fs = std::filesystem;

void clearReadOnly(const fs::path&) noexcept {}

void removeTreeIgnoringErrors(const fs::path& folder) noexcept
{
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

} // namespace Zelto
