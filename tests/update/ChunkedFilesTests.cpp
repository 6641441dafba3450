#include "update/ChunkedFiles.h"

#include "base/Cancellation.h"
#include "manifest/ContentChunker.h"
#include "manifest/Digest.h"
#include "net/UpdateHttpClient.h"
#include "update/InstallJournal.h"

#include "../support/ScratchFolder.h"
#include "../support/SentenceOf.h"
#include "FaultServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// The stager against a chunk store that the test publishes into the fault server's folder, as
// the publisher lays it out: immutable packs of the new chunks of each release, and a chunk list
// per file naming the packs of every release it uses.
namespace Zelto {
namespace {

namespace fs = std::filesystem;
using Testing::FaultServer;
using TestSupport::ScratchFolder;
using TestSupport::sentenceOf;

constexpr char packageFailed[] = "Transport package failed SHA-256 verification.";
constexpr std::size_t MiB = 1024 * 1024;
const std::string archivePath = "data/archive.pak";

std::string digestHex(std::string_view bytes)
{
    std::uint8_t digest[32];
    EXPECT_TRUE(hashBytes(bytes.data(), bytes.size(), digest));
    return digestToHex(digest);
}

std::string readAll(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void writeAll(const fs::path& path, std::string_view content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(content.data(), std::streamsize(content.size()));
}

std::string randomBytes(std::size_t size, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = char(random());
    return bytes;
}

// An assembly of content stopped after its first placed bytes: the rest still zeros.
std::string placedUpTo(const std::string& content, std::size_t placed)
{
    std::string assembly = content.substr(0, placed);
    assembly.resize(content.size(), '\0');
    return assembly;
}

// The objects of a flat site's chunk store (<site>/packs/), published release by release.
class ChunkStore {
public:
    explicit ChunkStore(fs::path folder) : folder_(std::move(folder)) { fs::create_directories(folder_); }

    // Cuts content, writes its new chunks to one new pack and its chunk list, and returns the
    // manifest's record of the file.
    ManifestChunkedFile publish(const std::string& content)
    {
        std::vector<std::uint64_t> ends;
        ContentChunker chunker;
        chunker.feed(reinterpret_cast<const std::uint8_t*>(content.data()), content.size(), ends);
        if (const auto last = chunker.finish())
            ends.push_back(*last);

        std::string pack;
        std::vector<std::pair<std::string, std::size_t>> fresh; // digest, offset in the new pack
        struct Listed {
            std::string digest;
            std::size_t size;
            std::string packDigest; // empty: the new pack
            std::uint64_t offset;
        };
        std::vector<Listed> listed;
        std::map<std::string, std::uint64_t> inNewPack;
        std::uint64_t start = 0;
        for (const std::uint64_t end : ends) {
            const std::string chunk = content.substr(start, end - start);
            const std::string digest = digestHex(chunk);
            start = end;
            if (const auto old = index_.find(digest); old != index_.end()) {
                listed.push_back({digest, chunk.size(), old->second.first, old->second.second});
            } else if (const auto fresh = inNewPack.find(digest); fresh != inNewPack.end()) {
                listed.push_back({digest, chunk.size(), "", fresh->second});
            } else {
                inNewPack[digest] = pack.size();
                listed.push_back({digest, chunk.size(), "", pack.size()});
                pack += chunk;
            }
        }

        const std::string packDigest = digestHex(pack);
        if (!pack.empty()) {
            writeAll(folder_ / (packDigest + ".pack"), pack);
            packSizes_[packDigest] = pack.size();
            for (const auto& [digest, offset] : inNewPack)
                index_[digest] = {packDigest, offset};
        }

        std::vector<std::string> packs;
        std::string chunkLines;
        for (auto& chunk : listed) {
            if (chunk.packDigest.empty())
                chunk.packDigest = packDigest;
            const auto at = std::find(packs.begin(), packs.end(), chunk.packDigest);
            const std::size_t packIndex = std::size_t(at - packs.begin());
            if (at == packs.end())
                packs.push_back(chunk.packDigest);
            chunkLines += "C\t" + chunk.digest + "\t" + std::to_string(chunk.size) + "\t" + std::to_string(packIndex) +
                          "\t" + std::to_string(chunk.offset) + "\n";
        }
        std::string list = "ZELTO-CHUNKS\t1\n";
        for (const auto& digest : packs)
            list += "P\t" + digest + "\t" + std::to_string(packSizes_.at(digest)) + "\n";
        list += chunkLines;
        const std::string listDigest = digestHex(list);
        writeAll(folder_ / (listDigest + ".chunks"), list);
        return {0, HexDigest(listDigest), list.size()};
    }

    const fs::path& folder() const { return folder_; }
    std::uint64_t packSize(const std::string& digest) const { return packSizes_.at(digest); }

private:
    fs::path folder_;
    std::map<std::string, std::pair<std::string, std::uint64_t>> index_; // chunk digest -> pack, offset
    std::map<std::string, std::uint64_t> packSizes_;
};

// What the server was asked for below the store.
struct StoreTraffic {
    std::size_t listRequests = 0;
    std::size_t packRequests = 0;
    std::uint64_t packBytesAskedFor = 0; // the ranges' lengths, or the pack's size without Range
    std::map<std::string, std::size_t> requestsPerPack;
};

class ChunkedFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        server.reset();
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        siteName = test->name();
        siteFolder = fs::path(Testing::wineHostPath(Testing::requiredEnvironment("ZELTO_FAULT_SERVER_ROOT"))) / siteName;
        fs::remove_all(siteFolder);
        store.emplace(siteFolder / "packs");
        settings.baseUrl = server.url() + toWideAscii(siteName) + L"/";
        settings.allowLoopbackHttp = true;
    }

    void TearDown() override { fs::remove_all(siteFolder); }

    static std::wstring toWideAscii(const std::string& text) { return {text.begin(), text.end()}; }

    // A release of one chunked file, the archive.
    void release(const std::string& content)
    {
        manifest = {};
        manifest.version = "1";
        manifest.files.push_back({archivePath, HexDigest(digestHex(content)), content.size(), {}, 0});
        manifest.chunkedFiles.push_back(store->publish(content));
    }

    fs::path clientFile() const { return scratch.path() / "client" / "data" / "archive.pak"; }
    fs::path cacheEntry(const wchar_t* entry) const { return scratch.path() / "cache" / entry / "data" / "archive.pak"; }

    void stage()
    {
        fs::create_directories(scratch.path() / "client");
        fs::create_directories(scratch.path() / "cache");
        const fs::path client = scratch.path() / "client";
        const fs::path cache = scratch.path() / "cache";
        const std::vector<std::uint8_t> needsDownload(manifest.files.size(), 1);
        ChunkedFileStager stager(http, settings, manifest, needsDownload, client, cache, progress, cancel,
                                 [this](const Progress& p) {
                                     statusTexts.push_back(p.statusText);
                                     fractions.push_back(p.downloadFraction);
                                 });
        stager.fetchChunkLists();
        stager.stageAll();
    }

    StoreTraffic traffic() const
    {
        StoreTraffic seen;
        const std::string prefix = "GET /" + siteName + "/packs/";
        for (const auto& request : server.log().requests) {
            if (!request.line.starts_with(prefix))
                continue;
            const std::string name = request.line.substr(prefix.size(), request.line.find(' ', 4) - prefix.size());
            if (name.ends_with(".chunks")) {
                ++seen.listRequests;
                continue;
            }
            ++seen.packRequests;
            const std::string digest = name.substr(0, 64);
            ++seen.requestsPerPack[digest];
            if (const auto range = request.header("Range")) {
                const auto dash = range->find('-');
                seen.packBytesAskedFor += std::stoull(range->substr(dash + 1)) - std::stoull(range->substr(6, dash - 6)) + 1;
            } else {
                seen.packBytesAskedFor += store->packSize(digest);
            }
        }
        return seen;
    }

    bool sawStatus(const std::wstring& text) const
    {
        return std::find(statusTexts.begin(), statusTexts.end(), text) != statusTexts.end();
    }

    FaultServer server;
    UpdateHttpClient http;
    ScratchFolder scratch;
    std::string siteName;
    fs::path siteFolder;
    std::optional<ChunkStore> store;
    UpdateSettings settings;
    ReleaseManifest manifest;
    Progress progress;
    CancellationFlag cancel{false};
    std::vector<std::wstring> statusTexts;
    std::vector<double> fractions;
};

// 1.0, then 1.1 with five scattered edits and 200 KiB inserted in the middle.
struct TwoReleases {
    std::string v10 = randomBytes(6 * MiB, 10);
    std::string v11;

    TwoReleases()
    {
        v11 = v10;
        for (const std::size_t at : {100'000u, 1'300'000u, 2'900'000u, 4'400'000u, 5'900'000u})
            v11.replace(at, 100, randomBytes(100, at));
        v11.insert(3 * MiB, randomBytes(200 * 1024, 11));
    }
};

TEST_F(ChunkedFilesTest, AnOldCopyGivesEveryUnchangedChunkAndOnlyTheChangedOnesAreFetched)
{
    const TwoReleases releases;
    release(releases.v10);
    release(releases.v11);
    writeAll(clientFile(), releases.v10);

    stage();

    EXPECT_EQ(readAll(cacheEntry(CacheEntry::download)), releases.v11);
    EXPECT_EQ(readAll(clientFile()), releases.v10) << "the client folder is the install's business";
    EXPECT_FALSE(fs::exists(cacheEntry(CacheEntry::assembly)));
    EXPECT_TRUE(sawStatus(L"Reusing unchanged parts of client files..."));

    const StoreTraffic seen = traffic();
    EXPECT_EQ(seen.listRequests, 1u);
    // Changed: 200 KiB and five edits; each edit costs a chunk or two, each chunk 67 KiB on average.
    EXPECT_GE(seen.packBytesAskedFor, 200u * 1024);
    EXPECT_LT(seen.packBytesAskedFor, 2 * MiB) << "a 6 MiB file was mostly fetched";
    EXPECT_LE(seen.packRequests, 8u) << "ranges were not merged";
    EXPECT_EQ(progress.totalBytes, seen.packBytesAskedFor);
    EXPECT_EQ(progress.completedBytes, seen.packBytesAskedFor);
    EXPECT_EQ(progress.transferredBytes, seen.packBytesAskedFor + manifest.chunkedFiles[0].chunkListSize);
}

// Bundles staged before a chunked file leave the bar full: it must not stand full while the old
// copy is read and then fall back when the file's ranges start.
TEST_F(ChunkedFilesTest, TheDownloadBarOnlyMovesForward)
{
    const TwoReleases releases;
    release(releases.v10);
    release(releases.v11);
    writeAll(clientFile(), releases.v10);
    progress.totalBytes = progress.completedBytes = MiB; // what the bundles brought
    progress.downloadFraction = 1.0;

    stage();

    ASSERT_FALSE(fractions.empty());
    EXPECT_LT(fractions.front(), 0.5);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(fractions.back(), 1.0);
}

TEST_F(ChunkedFilesTest, WithoutALocalCopyEveryChunkIsFetchedOnceEvenARepeatedOne)
{
    const std::string part = randomBytes(1 * MiB, 20);
    const std::string content = part + randomBytes(300'000, 21) + part;
    release(content);

    stage();

    EXPECT_EQ(readAll(cacheEntry(CacheEntry::download)), content);
    const StoreTraffic seen = traffic();
    EXPECT_LT(seen.packBytesAskedFor, content.size() - 700'000) << "the repeated megabyte was fetched twice";
}

TEST_F(ChunkedFilesTest, AnInterruptedAssemblyServesTheNextRunAndIsThenRemoved)
{
    const TwoReleases releases;
    release(releases.v11);
    // A run that was stopped after placing the first 4 MiB of the new file.
    writeAll(cacheEntry(CacheEntry::assembly), placedUpTo(releases.v11, 4 * MiB));

    stage();

    EXPECT_EQ(readAll(cacheEntry(CacheEntry::download)), releases.v11);
    EXPECT_FALSE(fs::exists(cacheEntry(CacheEntry::assembly)));
    EXPECT_FALSE(fs::exists(cacheEntry(CacheEntry::assemblyPrevious)));
    const StoreTraffic seen = traffic();
    EXPECT_LT(seen.packBytesAskedFor, releases.v11.size() - 3 * MiB);
}

TEST_F(ChunkedFilesTest, ATamperedChunkInAPackIsRefusedAndNothingIsStaged)
{
    const TwoReleases releases;
    release(releases.v10);
    release(releases.v11);
    writeAll(clientFile(), releases.v10);
    // Every pack of the store damaged in one byte, past its first chunk: a server or cache that
    // corrupts what it serves. The pack keeps its size and name.
    for (const auto& entry : fs::directory_iterator(store->folder()))
        if (entry.path().extension() == ".pack") {
            std::string pack = readAll(entry.path());
            pack[pack.size() - 10] ^= 0x40;
            writeAll(entry.path(), pack);
        }

    EXPECT_EQ(sentenceOf([&] { stage(); }), packageFailed);

    EXPECT_FALSE(fs::exists(cacheEntry(CacheEntry::download)));
    EXPECT_EQ(readAll(clientFile()), releases.v10);
}

// The list is parsed as it arrives: a byte changed in its first line breaks a rule long before
// its digest is known, and the run still ends as a damaged transfer, not a broken list.
TEST_F(ChunkedFilesTest, AListThatIsNotTheManifestsEndsTheRunBeforeAnythingIsWritten)
{
    const TwoReleases releases;
    release(releases.v11);
    const fs::path list = store->folder() / (std::string(manifest.chunkedFiles[0].chunkList.view()) + ".chunks");
    const std::string published = readAll(list);
    for (const std::size_t at : {std::size_t{0}, published.size() - 1}) {
        SCOPED_TRACE(at);
        std::string tampered = published;
        tampered[at] = ' ';
        writeAll(list, tampered);

        EXPECT_EQ(sentenceOf([&] { stage(); }), packageFailed);

        EXPECT_FALSE(fs::exists(scratch.path() / "cache" / CacheEntry::assembly));
        EXPECT_EQ(traffic().packRequests, 0u);
    }
}

// A list that is the published one but breaks a rule would break it again however often it
// were fetched: it is fetched once and refused with the rule's sentence.
TEST_F(ChunkedFilesTest, APublishedListThatBreaksARuleIsFetchedOnceAndRefused)
{
    const TwoReleases releases;
    struct Case {
        const char* name;
        std::string list;
        const char* sentence;
    };
    const Case cases[] = {
        {"a line broken as it arrives", "ZELTO-CHUNKS\t1\nX\n", "Invalid chunk list."},
        {"chunks that do not add up, known at the end", "ZELTO-CHUNKS\t1\n", "File chunks do not add up to the file's size."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reset();
        release(releases.v11);
        writeAll(store->folder() / (digestHex(c.list) + ".chunks"), c.list);
        manifest.chunkedFiles[0].chunkList = HexDigest(digestHex(c.list));
        manifest.chunkedFiles[0].chunkListSize = c.list.size();

        EXPECT_EQ(sentenceOf([&] { stage(); }), c.sentence);

        EXPECT_EQ(traffic().listRequests, 1u) << "the list was fetched again";
        EXPECT_FALSE(fs::exists(scratch.path() / "cache" / CacheEntry::assembly));
    }
}

TEST_F(ChunkedFilesTest, AServerThatIgnoresRangeCostsOneRequestPerPackAndStillCompletes)
{
    const TwoReleases releases;
    release(releases.v10);
    release(releases.v11);
    for (const auto& entry : fs::directory_iterator(store->folder()))
        if (entry.path().extension() == ".pack")
            server.script("/" + siteName + "/packs/" + entry.path().filename().string(),
                          R"([{"file": true}, {"file": true}, {"file": true}, {"file": true}])");

    stage(); // no local copy: chunks come from the packs of both releases

    EXPECT_EQ(readAll(cacheEntry(CacheEntry::download)), releases.v11);
    const StoreTraffic seen = traffic();
    ASSERT_EQ(seen.requestsPerPack.size(), 2u);
    EXPECT_LE(seen.packRequests, 3u) << "the first range, then one request per pack";
}

TEST_F(ChunkedFilesTest, AWholePackFetchedWithoutRangeLeavesTheLaterRangesSmall)
{
    const std::string v10 = randomBytes(6 * MiB, 30);
    std::string v11 = v10;
    v11.replace(1000, 100, randomBytes(100, 31)); // the first chunk is new: 1.1's pack comes first
    release(v10);
    release(v11);
    // A copy of 1.0 damaged at two places 4 MiB apart: two ranges of 1.0's pack bring them back.
    std::string damaged = v10;
    for (const std::size_t at : {1 * MiB, 5 * MiB})
        damaged.replace(at, 4096, 4096, '\0');
    writeAll(clientFile(), damaged);

    stage();

    EXPECT_EQ(readAll(cacheEntry(CacheEntry::download)), v11);
    const StoreTraffic seen = traffic();
    EXPECT_EQ(seen.packRequests, 3u);
    EXPECT_LT(seen.packBytesAskedFor, 2 * MiB) << "the span between the two damaged places was fetched";
}

TEST_F(ChunkedFilesTest, CancellationBeforeAssemblyLeavesNothingStaged)
{
    const TwoReleases releases;
    release(releases.v11);
    cancel = true;
    EXPECT_EQ(sentenceOf([&] { stage(); }), cancelledMessage);
    EXPECT_FALSE(fs::exists(cacheEntry(CacheEntry::download)));
}

// A run stopped while it read the previous assembly leaves a newer, poorer one beside it: the
// previous one, with the chunks an earlier run fetched, is what serves the next run.
TEST_F(ChunkedFilesTest, AnAssemblyLeftBesideAPreviousOneIsOverwrittenAndThePreviousOneServes)
{
    const TwoReleases releases;
    release(releases.v11);
    writeAll(cacheEntry(CacheEntry::assemblyPrevious), placedUpTo(releases.v11, 4 * MiB));
    writeAll(cacheEntry(CacheEntry::assembly), std::string(releases.v11.size(), '\0'));

    stage();

    EXPECT_TRUE(readAll(cacheEntry(CacheEntry::download)) == releases.v11);
    EXPECT_LT(traffic().packBytesAskedFor, releases.v11.size() - 3 * MiB);
}

// Once read, the previous assembly goes before anything is fetched: a run that fails while
// fetching leaves one assembly, which holds what the previous one gave.
TEST_F(ChunkedFilesTest, ThePreviousAssemblyGoesOnceReadAndItsChunksStayInTheNewOne)
{
    const TwoReleases releases;
    release(releases.v11);
    writeAll(cacheEntry(CacheEntry::assembly), placedUpTo(releases.v11, 4 * MiB));
    for (const auto& entry : fs::directory_iterator(store->folder()))
        if (entry.path().extension() == ".pack")
            fs::resize_file(entry.path(), 0); // every range is refused

    EXPECT_EQ(sentenceOf([&] { stage(); }), packageFailed);

    EXPECT_FALSE(fs::exists(cacheEntry(CacheEntry::assemblyPrevious)));
    EXPECT_TRUE(readAll(cacheEntry(CacheEntry::assembly)).substr(0, 3 * MiB) == releases.v11.substr(0, 3 * MiB));
}

// What a run of another release left in the cache where this release needs a file or a folder
// is cleared away instead of failing this run and every later one.
TEST_F(ChunkedFilesTest, LeftoversOfAnotherReleaseInTheWayAreCleared)
{
    const TwoReleases releases;
    const fs::path cache = scratch.path() / "cache";
    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"a file where the assembly's folder goes", [&] { writeAll(cache / CacheEntry::assembly / "data", "x"); }},
        {"a folder where the assembly goes", [&] { writeAll(cacheEntry(CacheEntry::assembly) / "inner.bin", "x"); }},
        {"a folder where the previous assembly goes, and an assembly",
         [&] {
             writeAll(cacheEntry(CacheEntry::assemblyPrevious) / "inner.bin", "x");
             writeAll(cacheEntry(CacheEntry::assembly), "partial");
         }},
        {"a file where the previous assembly's folder goes",
         [&] { writeAll(cache / CacheEntry::assemblyPrevious / "data", "x"); }},
        {"a file where the staged file's folder goes", [&] { writeAll(cache / CacheEntry::download / "data", "x"); }},
        {"a folder where the staged file goes", [&] { writeAll(cacheEntry(CacheEntry::download) / "inner.bin", "x"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reset();
        fs::remove_all(cache);
        release(releases.v11);
        c.leave();

        EXPECT_EQ(sentenceOf([&] { stage(); }), "");

        EXPECT_TRUE(readAll(cacheEntry(CacheEntry::download)) == releases.v11);
    }
}

} // namespace
} // namespace Zelto
