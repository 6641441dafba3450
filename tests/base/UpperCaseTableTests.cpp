// Compares the host build's invariant upper-casing (TextEncodingHost.cpp, linked here instead
// of the platform's seam) with the platform's LCMapStringEx for every code point, so that the
// operators' tool and the launcher agree on which manifest names collide.
#include "base/TextEncoding.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace Zelto {
namespace {

std::wstring platformUpperCase(const std::wstring& text)
{
    std::wstring upper(text.size(), L'\0');
    const int length = LCMapStringEx(L"", LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()), upper.data(),
                                     static_cast<int>(upper.size()), nullptr, nullptr, 0);
    EXPECT_EQ(length, static_cast<int>(text.size()));
    return upper;
}

TEST(UpperCaseTable, AgreesWithThePlatformOnEveryCodePoint)
{
    std::wstring text;
    for (char32_t c = 1; c < 0x110000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        if (c < 0x10000) {
            text.push_back(static_cast<wchar_t>(c));
        } else {
            text.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
            text.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    const std::wstring platform = platformUpperCase(text);
    const auto host = upperCaseInvariant(text);
    ASSERT_TRUE(host.has_value());
    ASSERT_EQ(host->size(), platform.size());
    int differences = 0;
    for (std::size_t i = 0; i < platform.size(); ++i) {
        if ((*host)[i] != platform[i] && ++differences <= 20)
            ADD_FAILURE() << std::hex << "code unit " << i << " of " << static_cast<unsigned>(text[i]) << ": host "
                          << static_cast<unsigned>((*host)[i]) << ", platform " << static_cast<unsigned>(platform[i]);
    }
    EXPECT_EQ(differences, 0);
}

TEST(UpperCaseTable, LeavesUnpairedSurrogatesAsThePlatformDoes)
{
    const std::wstring text{wchar_t(0xD801), L'a', wchar_t(0xDC28), L'b'};
    EXPECT_EQ(*upperCaseInvariant(text), platformUpperCase(text));
}

} // namespace
} // namespace Zelto
