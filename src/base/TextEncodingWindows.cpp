/*
 * Converts text through the platform, calling each function twice with the same input and flags:
 * first without a buffer to learn the length, then into a string of exactly that size. Lengths are
 * passed explicitly, so the views need no terminator. They are int, so larger input is turned away
 * before the cast.
 */
#include "base/TextEncoding.h"

#include <windows.h>

#include <climits>

namespace Zelto {

std::optional<std::wstring> decodeUtf8(std::string_view utf8)
{
    // The platform call reports a zero length as an error, which would make empty text look
    // invalid.
    if (utf8.empty())
        return std::wstring();
    if (utf8.size() > INT_MAX)
        return std::nullopt;
    const int inputLength = static_cast<int>(utf8.size());
    // Without MB_ERR_INVALID_CHARS bad sequences would be replaced instead of refused.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inputLength, nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inputLength, wide.data(), length) != length)
        return std::nullopt;
    return wide;
}

std::string toUtf8(std::wstring_view utf16)
{
    if (utf16.empty() || utf16.size() > INT_MAX)
        return {};
    const int inputLength = static_cast<int>(utf16.size());
    // With flags 0 an unpaired surrogate is replaced rather than failing the call.
    const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), inputLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), inputLength, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::optional<std::wstring> upperCaseInvariant(std::wstring_view text)
{
    if (text.empty())
        return std::wstring();
    if (text.size() > INT_MAX)
        return std::nullopt;
    const int inputLength = static_cast<int>(text.size());
    const int length = LCMapStringEx(L"", LCMAP_UPPERCASE, text.data(), inputLength, nullptr, 0, nullptr, nullptr, 0);
    if (length < 1)
        return std::nullopt;
    std::wstring upper(static_cast<size_t>(length), L'\0');
    if (LCMapStringEx(L"", LCMAP_UPPERCASE, text.data(), inputLength, upper.data(), length, nullptr, nullptr, 0) == 0)
        return std::nullopt;
    return upper;
}

} // namespace Zelto
