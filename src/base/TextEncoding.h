#pragma once

#include <optional>
#include <string>
#include <string_view>

// Conversions between the UTF-8 text of manifests, journals and configuration files and the
// UTF-16 text of platform paths. std::wstring holds UTF-16 code units on every platform (in a
// native Linux build each wchar_t simply carries one 16-bit unit), so portable code behaves the
// same in the launcher and in the host build.
//
// The two platform services sit behind this seam: TextEncodingWindows.cpp uses
// MultiByteToWideChar/WideCharToMultiByte/LCMapStringEx; TextEncodingHost.cpp is the native
// equivalent.
namespace Zelto {

// Strict UTF-8 decoding: nullopt on any invalid sequence (overlong forms, encoded surrogates,
// code points above U+10FFFF, truncated or stray continuation bytes).
std::optional<std::wstring> decodeUtf8(std::string_view utf8);

// decodeUtf8 that fails with "Invalid UTF-8 text.". Empty in, empty out.
std::wstring toWide(std::string_view utf8);

// Never fails: an unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::wstring_view utf16);

// Upper-casing in the invariant locale (LCMapStringEx, empty locale name, LCMAP_UPPERCASE).
// nullopt when the platform cannot map the text; callers raise their own sentence. The host
// build uses the platform's table as Wine 8 implements it (TextEncodingHost.cpp), so it
// agrees with the launcher under Wine; Windows' own table may differ for letters of recent
// Unicode versions and outside the Basic Multilingual Plane.
std::optional<std::wstring> upperCaseInvariant(std::wstring_view text);

} // namespace Zelto
