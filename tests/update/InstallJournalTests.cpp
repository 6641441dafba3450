#include "update/InstallJournal.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Zelto {
namespace {

TEST(InstallJournal, WritesOneFlaggedLinePerFileInInstallOrder)
{
    const JournalEntry entries[] = {{true, "QORH.exe"}, {false, "data/new map.bin"},
                                    {true, "data/\xC3\xA9t\xC3\xA9.txt"}};
    EXPECT_EQ(formatJournal(entries),
              "1\tQORH.exe\n0\tdata/new map.bin\n1\tdata/\xC3\xA9t\xC3\xA9.txt\n");
    EXPECT_EQ(formatJournal({}), "");
}

TEST(InstallJournal, ReadsWhatItWrites)
{
    const std::vector<JournalEntry> entries = {{false, "a.bin"}, {true, "sub/b.bin"}};
    EXPECT_EQ(parseJournal(formatJournal(entries)), entries);
}

// What preparing an install writes for new files: a line for each folder it creates, outermost
// first, then the files. A folder may bear a name that no client file may: a replay removes a
// folder only when it is empty, so no launcher file is ever at stake.
const std::vector<JournalEntry> installsOfNewFolders[] = {
    {{false, "data", true}, {false, "data/maps", true}, {false, "data/maps/a.bin"}, {true, "game.exe"}},
    {{false, "launcher.ini", true}, {false, "launcher.ini/readme.txt"}},
    {{false, "ZeltoLauncher.EXE", true}, {false, "ZeltoLauncher.EXE/plugin.dll"}},
    {{false, "bin", true}, {false, "bin/x.zelto-transfer.tmp", true}, {false, "bin/x.zelto-transfer.tmp/y.bin"}},
};

TEST(InstallJournal, ReadsBackTheFoldersAnInstallCreates)
{
    for (const auto& entries : installsOfNewFolders) {
        SCOPED_TRACE(entries.back().path);
        try {
            EXPECT_EQ(parseJournal(formatJournal(entries)), entries);
        } catch (const std::runtime_error& error) {
            ADD_FAILURE() << "refused: " << error.what();
        }
    }
}

struct AcceptedCase {
    const char* name;
    std::string text;
    std::vector<JournalEntry> expected;
};

const AcceptedCase acceptedCases[] = {
    {"empty journal", "", {}},
    {"carriage return before each line feed", "1\ta.bin\r\n0\tb.bin\r\n",
     {{true, "a.bin"}, {false, "b.bin"}}},
    {"last line without a line feed", "0\ta.bin\n1\tb.bin", {{false, "a.bin"}, {true, "b.bin"}}},
    {"path with spaces and a tab-free rest", "1\tdata/x y.bin\n", {{true, "data/x y.bin"}}},
};

TEST(InstallJournal, AcceptsTheWriterFormatAndCarriageReturns)
{
    for (const auto& c : acceptedCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseJournal(c.text), c.expected);
    }
}

struct RefusedCase {
    const char* name;
    std::string text;
    const char* sentence;
};

const char* const invalid = "Invalid recovery journal. Preserve .zelto-update for support.";

const RefusedCase refusedCases[] = {
    {"unknown flag", "2\ta.bin\n", invalid},
    {"no tab after the flag", "1a.bin\n", invalid},
    {"space instead of tab", "1 a.bin\n", invalid},
    {"no path", "1\t\n", invalid},
    {"blank line between entries", "1\ta.bin\n\n0\tb.bin\n", invalid},
    {"lone carriage return line", "1\ta.bin\n\r\n", invalid},
    {"two carriage returns keep one in the path", "1\ta.bin\r\r\n",
     "Manifest paths must be safe Windows filenames."},
    {"bad line after good ones", "1\ta.bin\n0\tb.bin\nx\n", invalid},
    {"launcher control file", "0\tlauncher.ini\n",
     "The manifest cannot replace launcher control files."},
    {"legacy folder", "0\t.zelto-update/journal.txt\n",
     "The manifest cannot replace launcher control files."},
    {"legacy folder as a created folder", "D\t.zelto-update\n",
     "The manifest cannot replace launcher control files."},
    {"traversal in a created folder", "D\tdata/..\n", "Unsafe manifest path component."},
    {"traversal", "1\t../outside.bin\n", "Unsafe manifest path component."},
    {"absolute", "1\t/etc/x\n", "Invalid manifest path length or root."},
    {"backslash", "1\ta\\..\\..\\x\n", "Manifest paths must be safe Windows filenames."},
    {"drive letter", "1\tC:/x\n", "Manifest paths must be safe Windows filenames."},
    {"reserved name", "0\tdata/con.txt\n", "Reserved Windows filename in manifest."},
    {"invalid UTF-8", "0\t\xC0\xAF.bin\n", "Manifest path is not valid UTF-8."},
};

TEST(InstallJournal, RefusesEveryMalformedLineWithItsSentence)
{
    for (const auto& c : refusedCases) {
        SCOPED_TRACE(c.name);
        try {
            parseJournal(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.sentence);
        }
    }
}

} // namespace
} // namespace Zelto
