#include "selfupdate/LauncherJournal.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace Zelto {
namespace {

const std::string identifier = "00112233445566778899aabbccddeeff";
const std::string oldDigest(64, 'a');
const std::string newDigest(64, 'b');
const std::string header = "ZELTO-SELF-UPDATE-1";

bool refused(const std::string& text)
{
    try {
        parseLauncherJournal(text);
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid launcher recovery journal. Preserve the update cache.");
        return true;
    }
    return false;
}

TEST(LauncherJournal, ReadsWhatItWrites)
{
    const LauncherJournal journal{identifier, oldDigest, newDigest};
    const std::string text = composeLauncherJournal(journal);
    EXPECT_EQ(text, header + "\n" + identifier + "\n" + oldDigest + "\n" + newDigest + "\n");
    const auto read = parseLauncherJournal(text);
    EXPECT_EQ(read.identifier, identifier);
    EXPECT_EQ(read.oldDigest, oldDigest);
    EXPECT_EQ(read.newDigest, newDigest);
}

TEST(LauncherJournal, ForgivesOneCarriageReturnOnTheFirstTwoLinesOnly)
{
    EXPECT_FALSE(refused(header + "\r\n" + identifier + "\r\n" + oldDigest + "\n" + newDigest + "\n"));
    EXPECT_TRUE(refused(header + "\r\n" + identifier + "\r\n" + oldDigest + "\r\n" + newDigest + "\r\n"));
    EXPECT_TRUE(refused(header + "\r\r\n" + identifier + "\n" + oldDigest + "\n" + newDigest + "\n"));
}

struct RefusedCase {
    const char* name;
    std::string text;
};

const RefusedCase refusedCases[] = {
    {"empty", ""},
    {"other header", "ZELTO-SELF-UPDATE-2\n" + identifier + "\n" + oldDigest + "\n" + newDigest + "\n"},
    {"fifth line", header + "\n" + identifier + "\n" + oldDigest + "\n" + newDigest + "\nmore\n"},
    {"empty fifth line", header + "\n" + identifier + "\n" + oldDigest + "\n" + newDigest + "\n\n"},
    {"three lines", header + "\n" + identifier + "\n" + oldDigest + "\n"},
    {"last line without line feed", header + "\n" + identifier + "\n" + oldDigest + "\n" + newDigest},
    {"short identifier", header + "\n" + identifier.substr(1) + "\n" + oldDigest + "\n" + newDigest + "\n"},
    {"uppercase identifier", header + "\n00112233445566778899AABBCCDDEEFF\n" + oldDigest + "\n" + newDigest + "\n"},
    {"uppercase digest", header + "\n" + identifier + "\n" + std::string(64, 'A') + "\n" + newDigest + "\n"},
    {"longer than 256 bytes", header + "\n" + identifier + "\n" + oldDigest + "\n" + newDigest + "\n"
                                  + std::string(100, ' ')},
};

TEST(LauncherJournal, RefusesEverythingElse)
{
    for (const auto& c : refusedCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(refused(c.text));
    }
}

TEST(LauncherJournal, IdentifiersAreExactly32LowercaseHexDigits)
{
    const unsigned char random[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                      0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(updateIdentifierFrom(random), identifier);
    EXPECT_TRUE(isUpdateIdentifier(identifier));
    for (const char* name : {"", "previous.exe", "00112233445566778899aabbccddeef", "00112233445566778899aabbccddeeff0",
                             "00112233445566778899AABBCCDDEEFF", "00112233445566778899aabbccddeefg"})
        EXPECT_FALSE(isUpdateIdentifier(name)) << name;
}

} // namespace
} // namespace Zelto
