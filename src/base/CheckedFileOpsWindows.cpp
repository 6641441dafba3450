// The Windows half of the checked file operations: attributes and link-safe tree removal.
#include "base/CheckedFileOps.h"

#include <windows.h>

namespace Zelto {

namespace fs = std::filesystem;

void clearReadOnly(const fs::path& path) noexcept
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
}

void removeTreeIgnoringErrors(const fs::path& folder) noexcept
{
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    clearReadOnly(folder);
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (directory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            removeTreeIgnoringErrors(it->path());
    }
    // Wine shows a Unix link to a folder as a folder reparse point that only DeleteFileW removes.
    if (!directory || (!RemoveDirectoryW(folder.c_str()) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0))
        DeleteFileW(folder.c_str());
}

} // namespace Zelto
