/*
 * Reads the last error before building the cause, since copying the path could change it.
 */
#include "base/UserError.h"

#include <windows.h>

namespace Zelto {

void failWithLastError(std::string_view sentence, const std::filesystem::path& path)
{
    const DWORD code = GetLastError();
    fail(sentence, {ErrorCause::Source::LastError, code, path});
}

} // namespace Zelto
