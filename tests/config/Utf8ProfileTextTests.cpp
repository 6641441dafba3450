#include "config/Utf8ProfileText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Zelto {
namespace {

struct DetectionCase {
    const char* name;
    std::string bytes;
    std::optional<std::wstring> text;
};

const DetectionCase detectionCases[] = {
    {"UTF-8 without a byte-order mark, with a non-ASCII letter", "Dir=Jogos Zelt\xC3\xB4", L"Dir=Jogos Zelt\u00f4"},
    {"UTF-8 with a byte-order mark, the mark dropped", "\xEF\xBB\xBF" "Dir=Zelt\xC3\xB4", L"Dir=Zelt\u00f4"},
    {"a byte-order mark before plain ASCII still makes it UTF-8", "\xEF\xBB\xBF" "Dir=x", L"Dir=x"},
    {"a four-byte character becomes a surrogate pair", "T=\xF0\x9F\x98\x80", L"T=\xD83D\xDE00"},
    {"plain ASCII stays with the platform", "[Launcher]\r\nBaseUrl=x\r\n", std::nullopt},
    {"an empty file stays with the platform", "", std::nullopt},
    {"UTF-16 LE with a byte-order mark stays with the platform", std::string("\xFF\xFE[\0L\0", 6), std::nullopt},
    {"UTF-16 BE with a byte-order mark stays with the platform", std::string("\xFE\xFF\0[\0L", 6), std::nullopt},
    {"Windows-1252 with a letter that is no UTF-8", "Dir=Jogos Zelt\xF4", std::nullopt},
    {"one invalid byte anywhere makes the whole file ANSI", "A=Zelt\xC3\xB4\r\nB=Zelt\xF4", std::nullopt},
    {"a byte-order mark before invalid UTF-8 stays with the platform", "\xEF\xBB\xBF" "Dir=\xF4", std::nullopt},
    {"an overlong form is not UTF-8", "Dir=\xC0\xAF", std::nullopt},
    {"an encoded surrogate is not UTF-8", "Dir=\xED\xA0\x80", std::nullopt},
    {"a character cut short at the end is not UTF-8", "Dir=\xC3", std::nullopt},
};

TEST(Utf8ProfileText, ReadsAFileAsUtf8OnlyWhenItIs)
{
    for (const auto& c : detectionCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8ProfileText(c.bytes), c.text);
    }
}

struct LookupCase {
    const char* rule;
    std::wstring text;
    std::wstring section;
    std::wstring key;
    std::optional<std::wstring> value;
};

const std::wstring padded4095 = L"K=\"" + std::wstring(4095, L'x') + L"\"";

const LookupCase lookupCases[] = {
    {"names ignore letter case and surrounding spaces; the value is trimmed",
     L"[launcher]\r\n  baseurl =\t x y \t\r\n", L" Launcher ", L"BaseUrl ", L"x y"},
    {"everything after the first equals sign", L"[S]\nA=b=c", L"S", L"A", L"b=c"},
    {"a present empty value", L"[S]\nA=", L"S", L"A", L""},
    {"an absent key", L"[S]\nB=1", L"S", L"A", std::nullopt},
    {"an absent section", L"[T]\nA=1", L"S", L"A", std::nullopt},
    {"lines before every header belong to no named section", L"A=1\n[S]\nB=2", L"S", L"A", std::nullopt},
    {"... but to the section without a name", L"A=1\n[S]\nB=2", L"", L"A", L"1"},
    {"the first of two lines counts", L"[S]\nA=first\nA=second", L"S", L"A", L"first"},
    {"a line without an equals sign hides later lines of that key", L"[S]\nA\nA=later", L"S", L"A", std::nullopt},
    {"only the first section of a name counts", L"[S]\nA=1\n[s]\nB=2", L"S", L"B", std::nullopt},
    {"a header ends at its last bracket", L"[S]x]\nA=1", L"S]x", L"A", L"1"},
    {"... text after it is ignored", L"[S] ; note\nA=1", L"S", L"A", L"1"},
    {"a header's name is trimmed", L"[ S\t]\nA=1", L"S", L"A", L"1"},
    {"a commented line is a key of another name", L"[S]\n;A=1\nA=2", L"S", L"A", L"2"},
    {"one pair of double quotes removed", L"[S]\nA=\"x\"", L"S", L"A", L"x"},
    {"one pair of single quotes removed", L"[S]\nA='x'", L"S", L"A", L"x"},
    {"quotes inside the value stay", L"[S]\nA=\"\"x\"\"", L"S", L"A", L"\"x\""},
    {"unbalanced quotes stay", L"[S]\nA=\"x'", L"S", L"A", L"\"x'"},
    {"a lone quote stays", L"[S]\nA=\"", L"S", L"A", L"\""},
    {"two quotes give the empty value", L"[S]\nA=\"\"", L"S", L"A", L""},
    {"a value is cut at 4,095 units", L"[S]\nA=" + std::wstring(5000, L'z'), L"S", L"A", std::wstring(4095, L'z')},
    {"a quoted value that is cut loses its opening quote and one more unit", L"[S]\n" + padded4095, L"S", L"K",
     std::wstring(4094, L'x')},
    {"lines may end in CR alone", L"[S]\rA=1\rB=2\r", L"S", L"B", L"2"},
    {"Ctrl+Z is trimmed like ASCII white space", L"[S]\nA=\x1A\v x\f\x1A", L"S", L"A", L"x"},
    {"other spaces belong to the value", L"[S]\nA=\u00a0x\u3000", L"S", L"A", L"\u00a0x\u3000"},
};

TEST(Utf8ProfileText, LooksUpByTheProfileServiceRules)
{
    for (const auto& c : lookupCases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(profileString(c.text, c.section, c.key), c.value);
    }
}

} // namespace
} // namespace Zelto
