#include "base/TextEncoding.h"

#include <stdexcept>

namespace Zelto {

std::wstring toWide(std::string_view utf8)
{
    auto wide = decodeUtf8(utf8);
    if (!wide)
        throw std::runtime_error("Invalid UTF-8 text.");
    return std::move(*wide);
}

} // namespace Zelto
