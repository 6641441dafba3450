#include "selfupdate/LauncherDescriptor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace Zelto {
namespace {

const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string line1 = "ZELTO-LAUNCHER\t1\t2026121501";
const std::string record = "F\t" + digest + "\t1234567\tZeltoLauncher.exe";
const std::string wellFormed = line1 + "\n" + record + "\n";

std::string refusal(const std::string& text)
{
    try {
        parseLauncherDescriptor(text);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "accepted";
}

TEST(LauncherDescriptor, ReadsBuildSizeAndDigest)
{
    const auto descriptor = parseLauncherDescriptor(wellFormed);
    EXPECT_EQ(descriptor.build, 2026121501u);
    EXPECT_EQ(descriptor.size, 1234567u);
    EXPECT_EQ(descriptor.digest, digest);
}

struct AcceptedCase {
    const char* name;
    std::string text;
    std::uint64_t build;
    std::uint64_t size;
};

const AcceptedCase acceptedCases[] = {
    {"no final line feed", line1 + "\n" + record, 2026121501, 1234567},
    {"one trailing tab after the name", line1 + "\n" + record + "\t\n", 2026121501, 1234567},
    {"size of exactly 64 MiB", line1 + "\nF\t" + digest + "\t67108864\tZeltoLauncher.exe\n", 2026121501, 67108864},
    {"sixteen build digits", "ZELTO-LAUNCHER\t1\t9999999999999999\n" + record + "\n", 9999999999999999, 1234567},
    {"leading zeros", "ZELTO-LAUNCHER\t1\t0000000042\nF\t" + digest + "\t000000001\tZeltoLauncher.exe", 42, 1},
};

TEST(LauncherDescriptor, AcceptsTheDocumentedVariants)
{
    for (const auto& c : acceptedCases) {
        SCOPED_TRACE(c.name);
        const auto descriptor = parseLauncherDescriptor(c.text);
        EXPECT_EQ(descriptor.build, c.build);
        EXPECT_EQ(descriptor.size, c.size);
    }
}

constexpr char invalidDescriptor[] = "Invalid launcher update descriptor.";
constexpr char unsupported[] = "Unsupported launcher update descriptor.";
constexpr char invalidBuild[] = "Invalid launcher build sequence.";
constexpr char invalidRecord[] = "Invalid launcher update file record.";
constexpr char limits[] = "Launcher update exceeds its supported limits.";

struct RefusedCase {
    const char* name;
    std::string text;
    const char* sentence;
};

const RefusedCase refusedCases[] = {
    {"CRLF line ends", line1 + "\r\n" + record + "\r\n", invalidBuild},
    {"size one byte above 64 MiB", line1 + "\nF\t" + digest + "\t67108865\tZeltoLauncher.exe\n", limits},
    {"ten size digits", line1 + "\nF\t" + digest + "\t0000000001\tZeltoLauncher.exe\n", invalidRecord},
    {"a fifth field", line1 + "\n" + record + "\textra\n", invalidRecord},
    {"two trailing tabs", line1 + "\n" + record + "\t\t\n", invalidRecord},
    {"a third line", wellFormed + "more\n", invalidDescriptor},
    {"an empty third line", wellFormed + "\n", invalidDescriptor},
    {"a zero byte", line1 + "\n" + record + std::string(1, '\0'), invalidDescriptor},
    {"one line only", line1 + "\n", invalidDescriptor},
    {"larger than 4096 bytes", wellFormed + std::string(4096, ' '), invalidDescriptor},
    {"other format version", "ZELTO-LAUNCHER\t2\t1\n" + record, unsupported},
    {"header without a build", "ZELTO-LAUNCHER\t1\t\n" + record, invalidBuild},
    {"shorter than the header", "ZELTO-LAUNCHER\t1\n" + record, unsupported},
    {"seventeen build digits", "ZELTO-LAUNCHER\t1\t12345678901234567\n" + record, invalidBuild},
    {"signed build", "ZELTO-LAUNCHER\t1\t+5\n" + record, invalidBuild},
    {"build zero", "ZELTO-LAUNCHER\t1\t0\n" + record, limits},
    {"size zero", line1 + "\nF\t" + digest + "\t0\tZeltoLauncher.exe", limits},
    {"uppercase digest", line1 + "\nF\t" + std::string(64, 'A') + "\t1\tZeltoLauncher.exe", invalidRecord},
    {"short digest", line1 + "\nF\t" + digest.substr(1) + "\t1\tZeltoLauncher.exe", invalidRecord},
    {"other kind", line1 + "\nD\t" + digest + "\t1\tZeltoLauncher.exe", invalidRecord},
    {"name in another case", line1 + "\nF\t" + digest + "\t1\tzeltolauncher.exe", invalidRecord},
    {"three fields", line1 + "\nF\t" + digest + "\t1", invalidRecord},
};

TEST(LauncherDescriptor, RefusesEachDeviationWithItsSentence)
{
    for (const auto& c : refusedCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(c.text), c.sentence);
    }
}

} // namespace
} // namespace Zelto
