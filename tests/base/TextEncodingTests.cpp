/*
 * Pins down conversion between UTF-8 and UTF-16 and locale-free upper-casing. A table of byte
 * strings drives strict decoding: a valid row is decoded, compared and encoded back, while a
 * malformed one must come back as an empty optional. The other tests cover the throwing decoder,
 * lone surrogates on the way out and case mapping beyond ASCII.
 */
#include "base/TextEncoding.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Zelto {
namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
    // Left empty in the malformed rows, where the test does not read it.
    std::wstring expected;
};

// U+1F600 less 0x10000 is 0xF600: its top ten bits give 0xD83D, its low ten 0xDE00. C0 AF would
// spell a slash in two bytes, which a lax decoder would let through.
const Utf8Case utf8Cases[] = {
    {"empty", "", true, L""},
    {"ascii", "Data/Maps/a.bin", true, L"Data/Maps/a.bin"},
    {"two byte", "\xC3\xA9", true, std::wstring(1, wchar_t(0xE9))},
    {"three byte", "\xE2\x82\xAC", true, std::wstring(1, wchar_t(0x20AC))},
    {"four byte becomes a surrogate pair", "\xF0\x9F\x98\x80", true,
     std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},
    {"largest code point", "\xF4\x8F\xBF\xBF", true, std::wstring{wchar_t(0xDBFF), wchar_t(0xDFFF)}},
    {"overlong slash", "\xC0\xAF", false, L""},
    {"overlong three byte", "\xE0\x80\xAF", false, L""},
    {"encoded surrogate", "\xED\xA0\x80", false, L""},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false, L""},
    {"stray continuation", "a\x80", false, L""},
    {"truncated sequence", "\xE2\x82", false, L""},
    {"lead byte F5", "\xF5\x80\x80\x80", false, L""},
    {"bad continuation", "\xC3\x28", false, L""},
};

TEST(TextEncoding, DecodesStrictly)
{
    for (const auto& c : utf8Cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeUtf8(c.bytes);
        // An assertion, because the lines below would otherwise dereference an empty optional.
        ASSERT_EQ(decoded.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(*decoded, c.expected);
            EXPECT_EQ(toUtf8(*decoded), c.bytes) << "round trip";
        }
    }
}

TEST(TextEncoding, ToWideRaisesTheUserSentence)
{
    try {
        toWide("\xC0\xAF");
        FAIL() << "invalid UTF-8 accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid UTF-8 text.");
    }
}

TEST(TextEncoding, UnpairedSurrogateBecomesReplacementCharacter)
{
    // The literal is split because b is a hex digit and would otherwise be read into the \xBD
    // escape.
    EXPECT_EQ(toUtf8(std::wstring{L'a', wchar_t(0xD800), L'b'}), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(toUtf8(std::wstring{wchar_t(0xDC00)}), "\xEF\xBF\xBD");
}

TEST(TextEncoding, UpperCasesInTheInvariantLocale)
{
    const struct {
        std::wstring input;
        std::wstring expected;
    } cases[] = {
        {L"data/maps/a.bin", L"DATA/MAPS/A.BIN"},
        {std::wstring(1, wchar_t(0xE9)), std::wstring(1, wchar_t(0xC9))},   // e acute
        {std::wstring(1, wchar_t(0x3B1)), std::wstring(1, wchar_t(0x391))}, // alpha
        {std::wstring(1, wchar_t(0x430)), std::wstring(1, wchar_t(0x410))}, // cyrillic a
        {L"", L""},
    };
    for (const auto& c : cases) {
        const auto upper = upperCaseInvariant(c.input);
        ASSERT_TRUE(upper.has_value());
        EXPECT_EQ(*upper, c.expected);
    }
}

} // namespace
} // namespace Zelto
