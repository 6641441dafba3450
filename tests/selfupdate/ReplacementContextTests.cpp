/*
 * Pins the byte layout of the fixed 131,132-byte record that carries two 32-bit numbers, a folder,
 * an identifier and a configuration path to another launcher process, and the decoder's refusals.
 * The tests build records with encodeReplacementContext, then read them back through decode or
 * damage one field and pass the result to refused. The tag lies at offset 0, the numbers at 16 and
 * 20, the folder at 24, the identifier at 65560 and the configuration at 65596, so a change of
 * layout must move these offsets too.
 */
#include "selfupdate/ReplacementContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string>

namespace Zelto {
namespace {

const std::string identifier = "00112233445566778899aabbccddeeff";

// Records live on the heap: a handful of them would not fit a thread's stack.
using Record = std::vector<std::uint8_t>;

ReplacementContext decode(const Record& record)
{
    // The fixed-extent span requires the vector to hold exactly replacementContextSize bytes; any
    // other size is undefined behaviour. The tests therefore damage records in place and do not
    // resize them.
    return decodeReplacementContext(std::span<const std::uint8_t, replacementContextSize>(record.data(), record.size()));
}

TEST(ReplacementContext, LaysOutTheRecordLittleEndian)
{
    const auto bytes =
        encodeReplacementContext({0x01020304, 0x0A0B0C0D, L"C:\\G\u00e9", identifier, L"D:\\c\u0101.ini"});
    ASSERT_EQ(bytes.size(), 131132u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 16), std::string("ZELTO-SELF-V2\0\0\0", 16));
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + 16, bytes.begin() + 24)),
              (std::vector<std::uint8_t>{0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A}));
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + 24, bytes.begin() + 34)),
              (std::vector<std::uint8_t>{'C', 0, ':', 0, '\\', 0, 'G', 0, 0xE9, 0}));
    // The folder field takes 65560 - 24 = 65536 bytes, or 32768 UTF-16 units. The identifier
    // follows as 32 characters and a zero, and three padding bytes bring the next field to 65596,
    // a multiple of four.
    EXPECT_EQ(std::string(bytes.begin() + 65560, bytes.begin() + 65593), identifier + std::string(1, '\0'));
    EXPECT_TRUE(std::all_of(bytes.begin() + 34, bytes.begin() + 65560, [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(bytes.begin() + 65593, bytes.begin() + 65596, [](auto b) { return b == 0; }));
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + 65596, bytes.begin() + 65612)),
              (std::vector<std::uint8_t>{'D', 0, ':', 0, '\\', 0, 'c', 0, 0x01, 0x01, '.', 0, 'i', 0, 'n', 0}));
    EXPECT_TRUE(std::all_of(bytes.begin() + 65616, bytes.end(), [](auto b) { return b == 0; }));
}

TEST(ReplacementContext, ReadsWhatItWrites)
{
    // Three characters of drive prefix and replacementPathUnits - 4 of filler leave exactly one
    // unit for the terminating zero, so this is the longest path a field can hold.
    const std::wstring longest = L"C:\\" + std::wstring(replacementPathUnits - 4, L'x');
    const struct {
        std::wstring folder;
        std::wstring configuration;
    } cases[] = {
        {L"C:\\Games\\QOR Zelto", L""},
        {L"C:\\Games\\QOR Zelto", L"C:\\Users\\p\\cfg \"quoted\" dir\\launcher.ini"},
        {L"C:\\G", L"\\\\server\\share\\launcher.ini"},
        {longest, longest},
    };
    for (const auto& c : cases) {
        const auto context =
            decode(encodeReplacementContext({7, 9, c.folder, identifier, c.configuration}));
        EXPECT_EQ(context.parentProcess, 7u);
        EXPECT_EQ(context.acknowledgeEvent, 9u);
        EXPECT_EQ(context.launcherFolder, c.folder);
        EXPECT_EQ(context.identifier, identifier);
        EXPECT_EQ(context.configurationFile, c.configuration);
    }
    // One character more leaves no room for the terminator, so encoding must throw rather than cut
    // the path.
    const std::wstring tooLong(replacementPathUnits, L'x');
    EXPECT_THROW(encodeReplacementContext({7, 9, tooLong, identifier, L""}), std::length_error);
    EXPECT_THROW(encodeReplacementContext({7, 9, L"C:\\G", identifier, tooLong}), std::length_error);
}

// Tells a refusal from a success; an exception of another type passes through and fails the
// calling test.
bool refused(const Record& record)
{
    try {
        decode(record);
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid launcher update context.");
        return true;
    }
    return false;
}

TEST(ReplacementContext, RefusesABrokenRecord)
{
    const auto good = encodeReplacementContext({7, 9, L"C:\\G", identifier, L"C:\\cfg\\launcher.ini"});
    auto wrongTag = good;
    wrongTag[0] = 'z';
    auto unterminatedPath = good;
    std::fill(unterminatedPath.begin() + 24, unterminatedPath.begin() + 65560, 'x');
    auto unterminatedIdentifier = good;
    // All 33 bytes are valid hex digits, so only the missing terminator can cause the refusal.
    std::fill(unterminatedIdentifier.begin() + 65560, unterminatedIdentifier.begin() + 65593, 'a');
    auto shortIdentifier = good;
    // Offset 65591 is the last of the 32 characters, so the identifier now ends after 31.
    shortIdentifier[65591] = 0;
    auto uppercaseIdentifier = good;
    uppercaseIdentifier[65570] = 'A';
    auto unterminatedConfiguration = good;
    std::fill(unterminatedConfiguration.begin() + 65596, unterminatedConfiguration.end(), 'x');
    // A relative configuration would be found beside the restarted launcher instead.
    auto relativeConfiguration = encodeReplacementContext({7, 9, L"C:\\G", identifier, L"launcher.ini"});
    auto driveRelativeConfiguration = encodeReplacementContext({7, 9, L"C:\\G", identifier, L"D:cfg.ini"});
    auto firstVersion = good;
    firstVersion[12] = '1';
    // The undamaged record must decode, or the refusals below would prove nothing about the single
    // change each one holds.
    EXPECT_FALSE(refused(good));
    for (const Record* record : {&wrongTag, &unterminatedPath, &unterminatedIdentifier, &shortIdentifier,
                                 &uppercaseIdentifier, &unterminatedConfiguration, &relativeConfiguration,
                                 &driveRelativeConfiguration, &firstVersion})
        EXPECT_TRUE(refused(*record));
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
