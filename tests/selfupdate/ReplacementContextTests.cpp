#include "selfupdate/ReplacementContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace Zelto {
namespace {

const std::string identifier = "00112233445566778899aabbccddeeff";

std::array<std::uint8_t, replacementContextSize> asRecord(const std::vector<std::uint8_t>& bytes)
{
    std::array<std::uint8_t, replacementContextSize> record{};
    std::copy(bytes.begin(), bytes.end(), record.begin());
    return record;
}

TEST(ReplacementContext, LaysOutTheRecordLittleEndian)
{
    const auto bytes = encodeReplacementContext({0x01020304, 0x0A0B0C0D, L"C:\\G\u00e9", identifier});
    ASSERT_EQ(bytes.size(), 65596u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 16), std::string("ZELTO-SELF-V1\0\0\0", 16));
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + 16, bytes.begin() + 24)),
              (std::vector<std::uint8_t>{0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A}));
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + 24, bytes.begin() + 34)),
              (std::vector<std::uint8_t>{'C', 0, ':', 0, '\\', 0, 'G', 0, 0xE9, 0}));
    EXPECT_EQ(std::string(bytes.begin() + 65560, bytes.begin() + 65593), identifier + std::string(1, '\0'));
    EXPECT_TRUE(std::all_of(bytes.begin() + 34, bytes.begin() + 65560, [](auto b) { return b == 0; }));
}

TEST(ReplacementContext, ReadsWhatItWrites)
{
    const std::wstring longest(replacementPathUnits - 1, L'x');
    for (const auto& folder : {std::wstring(L"C:\\Games\\QOR Zelto"), longest}) {
        const auto context = decodeReplacementContext(asRecord(encodeReplacementContext({7, 9, folder, identifier})));
        EXPECT_EQ(context.parentProcess, 7u);
        EXPECT_EQ(context.acknowledgeEvent, 9u);
        EXPECT_EQ(context.launcherFolder, folder);
        EXPECT_EQ(context.identifier, identifier);
    }
    EXPECT_THROW(encodeReplacementContext({7, 9, std::wstring(replacementPathUnits, L'x'), identifier}),
                 std::length_error);
}

bool refused(std::array<std::uint8_t, replacementContextSize> record)
{
    try {
        decodeReplacementContext(record);
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid launcher update context.");
        return true;
    }
    return false;
}

TEST(ReplacementContext, RefusesABrokenRecord)
{
    const auto good = asRecord(encodeReplacementContext({7, 9, L"C:\\G", identifier}));
    auto wrongTag = good;
    wrongTag[12] = '2';
    auto unterminatedPath = good;
    std::fill(unterminatedPath.begin() + 24, unterminatedPath.begin() + 65560, 'x');
    auto unterminatedIdentifier = good;
    std::fill(unterminatedIdentifier.begin() + 65560, unterminatedIdentifier.begin() + 65593, 'a');
    auto shortIdentifier = good;
    shortIdentifier[65591] = 0;
    auto uppercaseIdentifier = good;
    uppercaseIdentifier[65570] = 'A';
    EXPECT_FALSE(refused(good));
    for (const auto& record : {wrongTag, unterminatedPath, unterminatedIdentifier, shortIdentifier, uppercaseIdentifier})
        EXPECT_TRUE(refused(record));
}

TEST(ReplacementContext, HandleTextIsOneTo20DigitsThatFit64Bits)
{
    EXPECT_EQ(parseHandleText(L"0"), 0u);
    EXPECT_EQ(parseHandleText(L"1234"), 1234u);
    EXPECT_EQ(parseHandleText(L"18446744073709551615"), 18446744073709551615u);
    EXPECT_EQ(parseHandleText(L"00000000000000000042"), 42u);
    for (const wchar_t* text : {L"", L"18446744073709551616", L"99999999999999999999", L"123456789012345678901",
                                L"12a", L"-1", L"+1", L" 1", L"0x10"})
        EXPECT_FALSE(parseHandleText(text).has_value()) << text;
}

} // namespace
} // namespace Zelto
