// What a release costs players: the delta between two manifests decided as the launcher decides
// it, the summary release prints, and diff over the releases of a site.
#include "PublishTestSupport.h"

#include "ProgressMeter.h"
#include "ReleaseCost.h"
#include "manifest/ReleaseManifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>

namespace Zelto::PublishTest {
namespace {

using Publish::costOfUpdate;
using Publish::FetchedObject;

// Makes a digest of the right length, 64 characters, without hashing anything. The character must
// be a hex digit for the text to look like a SHA-256.
std::string digestOf(char c)
{
    return std::string(64, c);
}

// Keeps the order of the cost's list, so the tests check the order of fetching as well as the
// objects.
std::vector<std::string> fetchedPaths(const Publish::ReleaseCost& cost)
{
    std::vector<std::string> paths;
    for (const FetchedObject& object : cost.fetched)
        paths.push_back(object.path);
    return paths;
}

// Works on manifests parsed from text, without a site or the tool, so it tests the decision
// itself.
TEST(ReleaseCost, FilesAreComparedAsTheLauncherVerifiesThem)
{
    // Format 1: by path without regard to case, then by size and digest.
    const ReleaseManifest before = parseManifest("ZELTO\t1\t1.0\n" + digestOf('a') + "\t5\tsame.bin\n" + digestOf('b')
                                                 + "\t5\tcontent.bin\n" + digestOf('c') + "\t5\tsize.bin\n" + digestOf('d')
                                                 + "\t5\tData/Renamed.BIN\n" + digestOf('e') + "\t5\tdropped.bin\n");
    // Each line tries one rule against the release before: content.bin has another digest,
    // size.bin has the same digest but 6 bytes instead of 5, and Renamed.BIN differs in letter
    // case alone and must not count as changed.
    const ReleaseManifest after = parseManifest("ZELTO\t1\t1.1\n" + digestOf('a') + "\t5\tsame.bin\n" + digestOf('f')
                                                + "\t5\tcontent.bin\n" + digestOf('c') + "\t6\tsize.bin\n" + digestOf('d')
                                                + "\t5\tdata/renamed.bin\n" + digestOf('0') + "\t0\tnew/empty.cfg\n");
    const auto cost = costOfUpdate(&before, after);
    EXPECT_EQ(cost.changed, (std::vector<std::string>{"content.bin", "size.bin"}));
    EXPECT_EQ(cost.added, (std::vector<std::string>{"new/empty.cfg"}));
    EXPECT_EQ(cost.dropped, (std::vector<std::string>{"dropped.bin"}));
    // Changed files come before new ones. The empty file is still listed as an object to fetch,
    // though it adds no bytes.
    EXPECT_EQ(fetchedPaths(cost), (std::vector<std::string>{"files/content.bin", "files/size.bin", "files/new/empty.cfg"}));
    // 5 for content.bin, 6 for size.bin and 0 for the empty file.
    EXPECT_EQ(cost.fetchedBytes, 11u);
    EXPECT_FALSE(cost.newPlayer);

    // A null pointer stands for a player without an installed release, so all files count as
    // added: 5 + 5 + 6 + 5 + 0 = 21 bytes.
    const auto fresh = costOfUpdate(nullptr, after);
    EXPECT_TRUE(fresh.newPlayer);
    EXPECT_EQ(fresh.fetched.size(), 5u);
    EXPECT_EQ(fresh.fetchedBytes, 21u);
    EXPECT_EQ(fresh.added.size(), 5u);
}

// A bundle is the smallest unit a player can fetch, so one needed file brings in the whole bundle
// and its size.
TEST(ReleaseCost, BundledReleasesFetchEveryBundleThatCarriesANeededFile)
{
    const ReleaseManifest before = parseManifest("ZELTO\t1\t1.0\n" + digestOf('a') + "\t4\ta.bin\n" + digestOf('b')
                                                 + "\t4\tb.bin\n" + digestOf('c') + "\t4\tc.bin\n");
    // A format 1 release followed by a bundled one: the new release's format decides.
    const ReleaseManifest after = parseManifest(
        "ZELTO\t2\t2.0\n"
        "B\t" + digestOf('1') + "\t8\tone.bin\n"
        "F\t" + digestOf('a') + "\t4\ta.bin\tone.bin\t0\nF\t" + digestOf('b') + "\t4\tb.bin\tone.bin\t4\n"
        "B\t" + digestOf('2') + "\t6\ttwo/pack.bin\n"
        "F\t" + digestOf('9') + "\t4\tc.bin\ttwo/pack.bin\t0\nF\t" + digestOf('8') + "\t2\td.bin\ttwo/pack.bin\t4\n"
        "B\t" + digestOf('3') + "\t3\tthree.bin\n"
        "F\t" + digestOf('7') + "\t3\te.bin\tthree.bin\t0\n");
    const auto cost = costOfUpdate(&before, after);
    EXPECT_EQ(cost.changed, (std::vector<std::string>{"c.bin"}));
    EXPECT_EQ(cost.added, (std::vector<std::string>{"d.bin", "e.bin"}));
    // one.bin is left out although the old release had no bundles: a.bin and b.bin are already
    // installed with the right content. two/pack.bin is needed for both c.bin and d.bin but
    // appears once.
    EXPECT_EQ(fetchedPaths(cost), (std::vector<std::string>{"bundles/two/pack.bin", "bundles/three.bin"}));
    // The sizes of the two bundles, 6 + 3.
    EXPECT_EQ(cost.fetchedBytes, 9u);

    const auto unchanged = costOfUpdate(&after, after);
    EXPECT_TRUE(unchanged.fetched.empty());
    EXPECT_EQ(unchanged.fetchedBytes, 0u);
    EXPECT_EQ(unchanged.changed.size() + unchanged.added.size() + unchanged.dropped.size(), 0u);
}

// A site built by the tool itself, with releases that change a few files of a client.
struct SiteFixture : ::testing::Test {
    TempFolder temp;
    fs::path client = temp / "client";
    fs::path site = temp / "site";

    void SetUp() override
    {
        // A fixed seed keeps the client the same in each run, and so also the way its files spread
        // over the bundles.
        std::mt19937 random(11);
        for (int i = 0; i < 40; ++i) {
            // Sizes rise from 100,000 to 408,841 bytes, about 10 MB in total. With bundles of 1
            // MiB this spreads the client over several of them.
            std::string content(100'000 + 7'919 * i, '\0');
            for (char& c : content)
                c = static_cast<char>(random());
            // Starting at 100 keeps three digits in each name, so sorting by name gives the same
            // order as counting.
            writeFile(client / ("data/file" + std::to_string(100 + i) + ".bin"), content);
        }
        writeFile(client / "QORH.exe", "game executable");
    }

    ToolRun publish(std::string_view version, std::string_view format = "2")
    {
        std::vector<std::string> arguments{"release", "--client", client.string(), "--version", std::string(version),
                                           "--key", testKey("release-signing").string(), "--site", site.string(),
                                           "--format", std::string(format)};
        // The bundle size is passed for format 2 alone, since format 1 publishes single files.
        if (format == "2")
            arguments.insert(arguments.end(), {"--bundle-size", "1M"});
        return runTool(arguments);
    }

    ToolRun diff(std::vector<std::string> extra = {})
    {
        std::vector<std::string> arguments{"diff", "--site", site.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runTool(arguments);
    }

    void changeAFewFiles()
    {
        // The tests below count on this mix: two files changed, one new and one dropped.
        // file105.bin and file131.bin lie far enough apart to touch different bundles, while most
        // of the client stays as it was.
        writeFile(client / "data/file105.bin", "changed content");
        writeFile(client / "data/file131.bin", std::string(131'000, 'x'));
        writeFile(client / "data/file999-new.bin", "a new file");
        fs::remove(client / "data/file120.bin");
    }

    ReleaseManifest published(std::string_view version) const
    {
        return parseManifest(readFile(site / "releases" / version / "manifest.txt"));
    }
};

// The bundles of the release whose F records name one of the paths, worked out from the
// manifest text alone.
std::set<std::string> bundlesCarrying(const std::string& manifest, const std::set<std::string>& paths)
{
    // Reads the text itself instead of using costOfUpdate, so the expected result does not come
    // from the code under test.
    std::set<std::string> bundles;
    std::istringstream lines(manifest);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        // An F record has six fields: the letter, digest, size, path, bundle and offset. Field 3
        // is therefore the path and field 4 the bundle. B records have four fields and are passed
        // over.
        if (fields.size() == 6 && fields[0] == "F" && paths.contains(fields[3]))
            bundles.insert("bundles/" + fields[4]);
    }
    return bundles;
}

// The objects listed as fetched below the report's line for who.
std::set<std::string> fetchedIn(const std::string& report, std::string_view who)
{
    std::set<std::string> fetched;
    std::istringstream lines(report);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        // A line indented by exactly two spaces opens the section of one group of players and ends
        // the one before. The colon after the name keeps "release 1.1" from matching "release
        // 1.10". In the lines below, "    fetch   " is 12 characters long, and the last " ("
        // starts the size, so a path may contain brackets itself.
        if (line.starts_with("  ") && !line.starts_with("    "))
            inside = line.starts_with("  " + std::string(who) + ":");
        else if (inside && line.starts_with("    fetch   "))
            fetched.insert(line.substr(12, line.rfind(" (") - 12));
    }
    return fetched;
}

TEST_F(SiteFixture, ReleasePrintsWhatPlayersOfThePreviousReleaseFetch)
{
    const ToolRun first = publish("1.0");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const ReleaseManifest one = published("1.0");
    // With few bundles, the later check that some are not fetched would prove little.
    ASSERT_GE(one.bundles.size(), 4u) << "the fixture must spread over several bundles";
    // Nobody has an earlier release when the first one is published, so the report covers new
    // players alone.
    EXPECT_EQ(lineStarting(first.out, "  players of"), "");
    EXPECT_EQ(lineStarting(first.out, "  new players:"),
              "  new players: " + std::to_string(one.bundles.size()) + " of " + std::to_string(one.bundles.size())
                  + " bundles, " + Publish::humanBytes(Publish::costOfUpdate(nullptr, one).fetchedBytes) + " (100%)");

    changeAFewFiles();
    const ToolRun second = publish("1.1");
    ASSERT_EQ(second.exitCode, 0) << second.err;
    const std::string manifest = readFile(site / "releases/1.1/manifest.txt");
    const ReleaseManifest two = parseManifest(manifest);
    // The dropped file120.bin is not asked for. The bundle it lay in may differ now, but its other
    // files are unchanged on the players' disks, so it need not be fetched for that reason.
    const std::set<std::string> expected
        = bundlesCarrying(manifest, {"data/file105.bin", "data/file131.bin", "data/file999-new.bin"});
    ASSERT_LT(expected.size(), two.bundles.size()) << "a few changed files must not touch every bundle";

    const ToolRun listed = diff({"--from", "1.0", "--to", "1.1", "--list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(fetchedIn(listed.out, "players of release 1.0"), expected) << listed.out;
    EXPECT_NE(listed.out.find("\n    changed data/file105.bin\n    changed data/file131.bin\n    new     "
                              "data/file999-new.bin\n    dropped data/file120.bin\n"),
              std::string::npos) << listed.out;

    // Whole bundles are counted, with the unchanged files in them. The total below is the sum of
    // the file sizes, and the percentage relates the two.
    std::uint64_t bytes = 0;
    for (const ManifestBundle& bundle : two.bundles)
        if (expected.contains("bundles/" + bundle.name))
            bytes += bundle.size;
    std::uint64_t full = 0;
    for (const ManifestEntry& file : two.files)
        full += file.size;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%.1f%%", 100.0 * static_cast<double>(bytes) / static_cast<double>(full));
    const std::string costLine = "  players of release 1.0: " + std::to_string(expected.size()) + " of "
        + std::to_string(two.bundles.size()) + " bundles, " + Publish::humanBytes(bytes) + " (" + percent
        + "); files: 2 changed, 1 new, 1 dropped";
    EXPECT_EQ(lineStarting(second.out, "  players of release 1.0:"), costLine) << second.out;
    EXPECT_EQ(lineStarting(listed.out, "  players of release 1.0:"), costLine);
    // The client began with 40 data files and QORH.exe. One was dropped and one added, so it is
    // still 41.
    EXPECT_TRUE(second.out.starts_with("What release 1.1 costs players (format 2: 41 files in "
                                       + std::to_string(two.bundles.size()) + " bundles, " + Publish::humanBytes(full)
                                       + "; manifest " + Publish::humanBytes(manifest.size()) + "):\n"))
        << second.out;
    // The line scripts read stays the last one, unchanged.
    EXPECT_NE(second.out.find("\nPublished release 1.1: format 2, 41 files, " + std::to_string(two.bundles.size())
                              + " bundles, " + std::to_string(full) + " bytes, in " + site.string() + ".\n"),
              std::string::npos) << second.out;
    EXPECT_TRUE(second.out.ends_with(" bytes, in " + site.string() + ".\n"));
}

// Without bundles each file is an object of its own, so the cost follows the changes exactly and
// unchanged neighbours are not fetched.
TEST_F(SiteFixture, FormatOneReleasesFetchExactlyTheChangedFiles)
{
    ASSERT_EQ(publish("1.0", "1").exitCode, 0);
    changeAFewFiles();
    const ToolRun second = publish("1.1", "1");
    ASSERT_EQ(second.exitCode, 0) << second.err;
    // The first 36 characters end just after the count of files, so the check does not depend on
    // the byte amounts that follow.
    EXPECT_EQ(lineStarting(second.out, "  players of release 1.0:").substr(0, 36), "  players of release 1.0: 3 of 41 fi")
        << second.out;
    const ToolRun listed = diff({"--from", "1.0", "--list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(fetchedIn(listed.out, "players of release 1.0"),
              (std::set<std::string>{"files/data/file105.bin", "files/data/file131.bin", "files/data/file999-new.bin"}));
}

// The versions are chosen for their order: sorted as plain text, 1.10 would come before 1.9, but
// the report must list 1.9 first.
TEST_F(SiteFixture, DiffCoversEveryPublishedReleaseOfASite)
{
    ASSERT_EQ(publish("1.9").exitCode, 0);
    writeFile(client / "data/file101.bin", "one change");
    ASSERT_EQ(publish("1.10").exitCode, 0);
    changeAFewFiles();
    ASSERT_EQ(publish("2.0").exitCode, 0);

    const ToolRun all = diff();
    ASSERT_EQ(all.exitCode, 0) << all.err;
    std::vector<std::string> lines;
    std::istringstream split(all.out);
    // Keeps each line up to its first colon, which names the group without the amounts. A line
    // without a colon becomes empty, because npos + 1 wraps to 0.
    for (std::string line; std::getline(split, line);)
        lines.push_back(line.substr(0, line.find(':') + 1));
    EXPECT_EQ(lines, (std::vector<std::string>{"What release 2.0 costs players (format 2:", "  players of release 1.9:",
                                               "  players of release 1.10:", "  new players:"}));
    // Players of 1.9 also lack the change to file101.bin made in 1.10, so they have 3 changed
    // files where players of 1.10 have 2.
    EXPECT_NE(lineStarting(all.out, "  players of release 1.9:").find("; files: 3 changed, 1 new, 1 dropped"),
              std::string::npos) << all.out;
    EXPECT_NE(lineStarting(all.out, "  players of release 1.10:").find("; files: 2 changed, 1 new, 1 dropped"),
              std::string::npos) << all.out;

    // --to names any release; going back is a cost too.
    const ToolRun back = diff({"--from", "2.0", "--to", "1.9"});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_TRUE(back.out.starts_with("What release 1.9 costs players")) << back.out;
    // Backwards the roles swap: file120.bin is the new file and file999-new.bin the dropped one,
    // so the counts come out the same.
    EXPECT_NE(lineStarting(back.out, "  players of release 2.0:").find("; files: 3 changed, 1 new, 1 dropped"),
              std::string::npos) << back.out;
    // With --to alone, all other releases are compared with that one, later ones included, so 2.0
    // appears here too.
    const ToolRun middle = diff({"--to", "1.10"});
    EXPECT_NE(lineStarting(middle.out, "  players of release 1.9:").find("; files: 1 changed, 0 new, 0 dropped"),
              std::string::npos) << middle.out;
    EXPECT_NE(lineStarting(middle.out, "  players of release 2.0:"), "") << middle.out;

    // The same numbers as release printed when 2.0 was published over 1.10.
    const ToolRun pair = diff({"--from", "1.10", "--to", "2.0"});
    EXPECT_EQ(lineStarting(pair.out, "  players of release 1.10:"), lineStarting(all.out, "  players of release 1.10:"));

    // One version that does not exist and two values that would lead out of the releases folder if
    // used as a path. All are refused with exit code 1 and without a partial report on stdout.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--from", "3.0"},
                                                std::vector<std::string>{"--to", "../site"},
                                                std::vector<std::string>{"--to", ".."}}) {
        const ToolRun refused = diff(bad);
        EXPECT_EQ(refused.exitCode, 1) << bad[1];
        EXPECT_EQ(refused.out, "");
        EXPECT_TRUE(refused.err.starts_with("zelto-publish diff: ")) << refused.err;
    }
    // A site that is not there is a failure at run time, exit code 1; leaving out --site is a
    // wrong command line, exit code 2.
    EXPECT_EQ(runTool({"diff", "--site", (temp / "nothing").string()}).exitCode, 1);
    EXPECT_EQ(runTool({"diff"}).exitCode, 2);
}

} // namespace
} // namespace Zelto::PublishTest
