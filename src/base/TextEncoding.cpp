/*
 * Turns the decoder's empty result into a thrown UserError, for callers without a fallback.
 */
#include "base/TextEncoding.h"

#include "base/UserError.h"


namespace Zelto {

std::wstring toWide(std::string_view utf8)
{
    auto wide = decodeUtf8(utf8);
    if (!wide)
        fail("Invalid UTF-8 text.");
    return std::move(*wide);
}

} // namespace Zelto
