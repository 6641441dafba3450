// zelto-publish release --format 3: large files become chunk lists over immutable packs. The
// site it writes is read back with the launcher's own parsers and chunker, every chunked file is
// put together again from the packs, and later releases store only the chunks the site lacks.
#include "PublishTestSupport.h"

#include "ProgressMeter.h"
#include "Sha256.h"

#include "manifest/ChunkList.h"
#include "manifest/ContentChunker.h"
#include "manifest/ReleaseManifest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <set>

namespace Zelto::PublishTest {
namespace {

// The standard fixes the output of mt19937, so the same size and seed give the same bytes on any
// platform. Tests rely on this to put a file back by repeating its seed. Different seeds keep
// files from sharing chunks, so repeats occur where a test copies bytes on purpose.
std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 4) {
        const std::uint32_t word = random();
        // The lowest byte of the word goes first whatever the byte order of the host. The second
        // condition cuts the last word short: with size 5, the word at i = 4 supplies one byte.
        for (std::size_t k = 0; k < 4 && i + k < size; ++k)
            bytes[i + k] = static_cast<char>(word >> (8 * k));
    }
    return bytes;
}

// The chunk ends the launcher's chunker finds in the bytes.
std::vector<std::uint64_t> cutPoints(const std::string& bytes)
{
    ContentChunker chunker;
    std::vector<std::uint64_t> ends;
    chunker.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), ends);
    // The end of the data need not be a cut that feed() reports, so finish() may hand over one
    // more end. Without it the last chunk would be missing from the comparison in
    // expectClientRebuilt.
    if (const auto last = chunker.finish())
        ends.push_back(*last);
    return ends;
}

// A published format 3 site as a launcher sees it.
struct ChunkedSite {
    // The root of the site. The store is passed separately because it is a folder of its own that
    // all releases share.
    fs::path site;
    fs::path store;

    std::string manifest(std::string_view version) const
    {
        return readFile(site / "releases" / version / "manifest.txt");
    }

    ReleaseManifest release(std::string_view version) const
    {
        // Format 3 has to be asked for: without the second argument parseManifest throws on such a
        // manifest, as the first test below checks.
        return parseManifest(manifest(version), ManifestFormats::upToChunked);
    }

    // The list of a chunked file, checked against the manifest's digest and size and parsed.
    ChunkList list(const ReleaseManifest& release, const ManifestChunkedFile& chunked) const
    {
        // The manifest names a list by the digest of its text, and that digest is also the file
        // name in the store.
        const std::string text = readFile(store / (std::string(chunked.chunkList.view()) + ".chunks"));
        // These are EXPECT checks because the ASSERT macros need a function that returns void. A
        // mismatch is recorded and parsing still goes on.
        EXPECT_EQ(text.size(), chunked.chunkListSize);
        EXPECT_EQ(sha256Hex(text), chunked.chunkList.view());
        // The chunked record holds an index into release.files, not a path. The size of that entry
        // is what the parser gets as the size of the whole file.
        return parseChunkList(text, release.files[chunked.file].size);
    }

    // The file put together from its chunks as they lie in the packs.
    std::string assemble(const ChunkList& list) const
    {
        std::string bytes;
        // One slot for each pack the list names, filled on first use, so a pack of up to 64 MiB is
        // read once however many chunks lie in it. An empty slot means not read yet.
        std::vector<std::string> packs(list.packs.size());
        for (const FileChunk& chunk : list.chunks) {
            std::string& pack = packs[chunk.pack];
            if (pack.empty())
                pack = readFile(store / (Publish::toHex(list.packs[chunk.pack].sha256) + ".pack"));
            // substr throws when the offset lies beyond the pack. A pack that ends inside the
            // chunk gives a short piece, which then fails the digest check.
            const std::string piece = pack.substr(chunk.offset, chunk.size);
            EXPECT_EQ(sha256Hex(piece), Publish::toHex(chunk.sha256));
            bytes += piece;
        }
        return bytes;
    }

    // Every chunk of every chunked file of the releases: digest to size.
    std::map<std::string, std::uint32_t> chunksOf(const std::vector<std::string>& versions) const
    {
        // Keyed by digest, so a chunk that several files, lists or releases name is counted once.
        // The sum of the sizes is therefore the space the distinct chunks need.
        std::map<std::string, std::uint32_t> chunks;
        for (const auto& version : versions) {
            const ReleaseManifest parsed = release(version);
            for (const ManifestChunkedFile& chunked : parsed.chunkedFiles)
                for (const FileChunk& chunk : list(parsed, chunked).chunks)
                    chunks[Publish::toHex(chunk.sha256)] = chunk.size;
        }
        return chunks;
    }

    std::uint64_t packBytes() const
    {
        // Chunk lists lie in the same folder and are left out by extension. The result can be
        // compared with a sum of chunk sizes because packs are expected to hold chunk bytes and
        // nothing else.
        std::uint64_t bytes = 0;
        for (const auto& entry : fs::directory_iterator(store))
            if (entry.path().extension() == ".pack")
                bytes += entry.file_size();
        return bytes;
    }
};

struct ChunkedFixture : ::testing::Test {
    // Members are initialised in the order they are declared, so temp must stay first: the paths
    // below are built from it.
    TempFolder temp;
    fs::path client = temp / "client";
    ChunkedSite published{temp / "site", temp / "site/releases/packs"};

    // The tool's own threshold is 16 MiB. Lowering it to 1 MiB lets files of a few MiB be chunked
    // and keeps the tests quick; a test that wants the default passes an empty extra.
    ToolRun publish(std::string_view version, std::vector<std::string> extra = {"--chunk-threshold", "1M"})
    {
        std::vector<std::string> arguments{"release", "--client", client.string(), "--version", std::string(version),
                                           "--key", testKey("release-signing").string(), "--site",
                                           published.site.string(), "--format", "3"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runTool(arguments);
    }

    ToolRun verify() const
    {
        return runTool({"verify", "--site", published.site.string(), "--key", testKey("release-signing").string()});
    }

    // Every chunked file of the release equals the client's file, cut where the launcher cuts.
    void expectClientRebuilt(std::string_view version) const
    {
        // The comparison reads the client folder as it is now, so this has to run before the test
        // changes the client again.
        const ReleaseManifest release = published.release(version);
        for (const ManifestChunkedFile& chunked : release.chunkedFiles) {
            const std::string& path = release.files[chunked.file].path;
            const std::string bytes = readFile(client / path);
            const ChunkList list = published.list(release, chunked);
            EXPECT_EQ(published.assemble(list), bytes) << path;
            std::vector<std::uint64_t> ends;
            // A list stores sizes while the chunker reports ends, so a running sum converts them:
            // chunks of 300 and 500 bytes give the ends 300 and 800.
            std::uint64_t end = 0;
            for (const FileChunk& chunk : list.chunks)
                ends.push_back(end += chunk.size);
            EXPECT_EQ(ends, cutPoints(bytes)) << path;
        }
    }
};

TEST_F(ChunkedFixture, LargeFilesBecomeChunkListsOverPacksThatRebuildThem)
{
    // Placed twice in b.pak below, with 600 KiB of other bytes between. Cuts depend on content
    // rather than on position, so the second copy, which starts at byte 1,662,976, falls into the
    // same chunks again after its first cuts.
    const std::string x = randomBytes(1 << 20, 2);
    writeFile(client / "QORH.exe", "game executable");
    writeFile(client / "data/a.pak", randomBytes(3 << 20, 1));
    writeFile(client / "data/b.pak", x + randomBytes(600 << 10, 3) + x); // repeats itself
    writeFile(client / "data/c.pak", readFile(client / "data/a.pak"));   // another file's twin
    // At exactly 1,048,576 bytes the file is expected to be chunked, so the threshold is
    // inclusive. small.bin is one byte shorter and must stay in a bundle.
    writeFile(client / "data/exact.bin", randomBytes(1 << 20, 4));       // the threshold itself
    writeFile(client / "data/small.bin", randomBytes((1 << 20) - 1, 5));

    const ToolRun run = publish("1.0");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string manifest = published.manifest("1.0");
    ASSERT_TRUE(manifest.starts_with("ZELTO\t3\t1.0\n")) << manifest;
    EXPECT_EQ(readFile(published.site / "current/manifest.txt"), manifest);
    // The signature covers a fixed first line followed by the manifest, not the bare manifest.
    // That line says V1 for a format 3 manifest too.
    EXPECT_TRUE(signatureValid(testKey("release-signing"), "ZELTO-MANIFEST-V1\n" + manifest,
                               readFile(published.site / "releases/1.0/manifest.sig")));
    // Launchers that do not stage chunked files keep refusing it with their existing sentence.
    EXPECT_THROW(parseManifest(manifest), std::runtime_error);

    const ReleaseManifest release = published.release("1.0");
    std::set<std::string> chunkedPaths;
    for (const ManifestChunkedFile& chunked : release.chunkedFiles)
        chunkedPaths.insert(release.files[chunked.file].path);
    EXPECT_EQ(chunkedPaths, (std::set<std::string>{"data/a.pak", "data/b.pak", "data/c.pak", "data/exact.bin"}));
    // Chunked files keep their ordinary entry in files; chunkedFiles only adds the list to it.
    // Hence 6 entries, not 2.
    EXPECT_EQ(release.files.size(), 6u);
    // The entry holds the digest of the whole file whether it is bundled or chunked, so a file can
    // be checked without knowing how it was delivered.
    for (const ManifestEntry& file : release.files)
        EXPECT_EQ(file.sha256, sha256Hex(readFile(client / file.path))) << file.path;
    expectClientRebuilt("1.0");

    // Twins share one list; the repeated half of b.pak and a.pak's twin cost nothing: the packs
    // hold each distinct chunk exactly once.
    EXPECT_EQ(release.chunkedFiles[0].chunkList, release.chunkedFiles[2].chunkList);
    // Chunked files come in path order: a.pak is 0, b.pak 1, c.pak 2 and exact.bin 3. Adding a
    // file to this client can shift these indices.
    const ChunkList b = published.list(release, release.chunkedFiles[1]);
    std::set<std::string> distinctInB;
    for (const FileChunk& chunk : b.chunks)
        distinctInB.insert(Publish::toHex(chunk.sha256));
    // Without a repeat inside b.pak, the byte count below would hold even if the tool stored
    // repeated chunks of one file twice.
    ASSERT_LT(distinctInB.size(), b.chunks.size()) << "the fixture must repeat chunks within one file";
    std::uint64_t distinctBytes = 0;
    for (const auto& [digest, size] : published.chunksOf({"1.0"}))
        distinctBytes += size;
    // The equality works both ways: a larger sum means a chunk stored twice or extra bytes in a
    // pack, a smaller one a chunk that is missing.
    EXPECT_EQ(published.packBytes(), distinctBytes);

    // The store holds objects named by their content, and only those.
    for (const auto& [name, content] : snapshot(published.store)) {
        // Splits a name such as <digest>.pack at its first dot. The part before it must be the
        // digest of the content, the rest one of the two known extensions.
        const auto dot = name.find('.');
        EXPECT_EQ(name.substr(0, dot), sha256Hex(content)) << name;
        EXPECT_TRUE(name.substr(dot) == ".pack" || name.substr(dot) == ".chunks") << name;
    }
    EXPECT_FALSE(fs::exists(published.site / ".zelto-publish"));
    // Packs belong to the site and lie in releases/packs, where later releases can refer to them,
    // so a release folder gets none of its own.
    EXPECT_FALSE(fs::exists(published.site / "releases/1.0/packs"));

    const ToolRun verified = verify();
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    // The single bundle holds the two files below the threshold, QORH.exe and small.bin; the other
    // four of the six are chunked.
    EXPECT_NE(verified.out.find("Release 1.0 is sound: signature valid, format 3, 6 files, 1 bundles, 4 chunked files"),
              std::string::npos) << verified.out;
}

// Release 1.1 changes one byte in place, inserts bytes in the middle of a file, adds a file and
// leaves one alone. The growth of the store is then measured against the chunk lists, and a return
// to 1.0 must leave the store untouched.
TEST_F(ChunkedFixture, LaterReleasesStoreOnlyTheChunksTheSiteLacks)
{
    writeFile(client / "data/edited.pak", randomBytes(3 << 20, 11));
    writeFile(client / "data/grown.pak", randomBytes(2 << 20, 12));
    writeFile(client / "data/same.pak", randomBytes(2 << 20, 13));
    writeFile(client / "QORH.exe", "game executable");
    // Holds path and content of the client as released in 1.0. The edits below start from it, and
    // the rollback at the end restores from it.
    const auto original = snapshot(client);
    ASSERT_EQ(publish("1.0").exitCode, 0);
    const auto storeBefore = snapshot(published.store);
    const std::map<std::string, std::uint32_t> chunksBefore = published.chunksOf({"1.0"});

    std::string edited = original.at("data/edited.pak");
    // XOR with a nonzero value is certain to change the byte, whatever it was, and the length
    // stays the same. The chunks away from it keep their digests.
    edited[1'500'000] ^= 0x55;
    writeFile(client / "data/edited.pak", edited);
    std::string grown = original.at("data/grown.pak");
    // All bytes after 700,000 move by 1000, so blocks at fixed offsets would all differ from there
    // on. Cuts that follow the content fall into step again, so the chunks further on are found in
    // the old packs. The allowance of six largest chunks below has to cover this insertion and the
    // changed byte together.
    grown.insert(700'000, randomBytes(1000, 14));
    writeFile(client / "data/grown.pak", grown);
    // Above the 1,048,576 byte threshold, so the new file is chunked and its 1,200,000 bytes are
    // all new to the store.
    writeFile(client / "data/new.pak", randomBytes(1'200'000, 15));
    const ToolRun run = publish("1.1");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    expectClientRebuilt("1.1");

    // Old objects stay as they were; the new packs hold exactly the chunks no list had before.
    const auto storeAfter = snapshot(published.store);
    // at() throws when an old object is gone, so a removed pack or list fails the test just as a
    // rewritten one does.
    for (const auto& [name, content] : storeBefore)
        EXPECT_EQ(storeAfter.at(name), content) << name;
    // Chunks of 1.1 that a 1.0 list already names are skipped, and the map has merged repeats, so
    // this is the exact amount the new packs should hold.
    std::uint64_t newChunkBytes = 0;
    for (const auto& [digest, size] : published.chunksOf({"1.1"}))
        if (!chunksBefore.contains(digest))
            newChunkBytes += size;
    std::uint64_t oldPackBytes = 0;
    for (const auto& [name, content] : storeBefore)
        if (name.ends_with(".pack"))
            oldPackBytes += content.size();
    // Taking the difference is sound because the loop above has shown that the old packs are still
    // there with the same content.
    EXPECT_EQ(published.packBytes() - oldPackBytes, newChunkBytes);
    // An edit costs the chunks around it: the new file plus a few of the largest chunks.
    EXPECT_LT(newChunkBytes, 1'200'000u + 6 * maxChunkSize);
    // The four are edited.pak, grown.pak, new.pak and same.pak; QORH.exe stays in a bundle.
    EXPECT_NE(run.out.find(", 4 chunked files, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" new packs of " + std::to_string(newChunkBytes) + " bytes"), std::string::npos) << run.out;

    // An unchanged file keeps its list, so caches keep it.
    const auto listOf = [&](std::string_view version, std::string_view path) {
        // Gives the digest that names the file's list, or an empty string when the path is not
        // chunked in that release. As lists are named by their content, equal digests mean the
        // same object in the store.
        const ReleaseManifest release = published.release(version);
        for (const ManifestChunkedFile& chunked : release.chunkedFiles)
            if (release.files[chunked.file].path == path)
                return std::string(chunked.chunkList.view());
        return std::string();
    };
    EXPECT_EQ(listOf("1.0", "data/same.pak"), listOf("1.1", "data/same.pak"));
    EXPECT_NE(listOf("1.0", "data/edited.pak"), listOf("1.1", "data/edited.pak"));
    EXPECT_EQ(verify().exitCode, 0);

    // Going back to 1.0 with its own client writes nothing new.
    for (const auto& [path, content] : original)
        writeFile(client / path, content);
    // Writing the snapshot back restores old content but removes nothing. With new.pak left in
    // place the client would differ from what 1.0 holds.
    fs::remove(client / "data/new.pak");
    // Taken while the store still holds the objects of 1.1, so the last check also shows that the
    // rollback deletes none of them.
    const auto storeNow = snapshot(published.store);
    const ToolRun rollback = publish("1.0");
    ASSERT_EQ(rollback.exitCode, 0) << rollback.err;
    // Publishing a version again with the same content succeeds, and what changes is the current
    // manifest, which points back to 1.0.
    EXPECT_NE(rollback.out.find("already published"), std::string::npos) << rollback.out;
    EXPECT_EQ(readFile(published.site / "current/manifest.txt"), published.manifest("1.0"));
    EXPECT_EQ(snapshot(published.store), storeNow);
}

TEST_F(ChunkedFixture, PacksCloseAt64MiBAndFollowFileOrder)
{
    // Two files of 40 MiB with different seeds make 80 MiB of distinct chunks, enough to fill one
    // pack and open a second.
    writeFile(client / "data/first.pak", randomBytes(40 << 20, 21));
    writeFile(client / "data/second.pak", randomBytes(40 << 20, 22));
    const ToolRun run = publish("1.0", {}); // the default threshold, 16 MiB
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ReleaseManifest release = published.release("1.0");
    ASSERT_EQ(release.chunkedFiles.size(), 2u);
    // Both files lie above the default threshold, so nothing is left to bundle.
    ASSERT_TRUE(release.bundles.empty());
    const ChunkList first = published.list(release, release.chunkedFiles[0]);
    const ChunkList second = published.list(release, release.chunkedFiles[1]);

    // first.pak opens the first pack from its start; second.pak continues it and closes it
    // below 64 MiB, and the rest of second.pak opens the next pack.
    ASSERT_EQ(first.packs.size(), 1u);
    // The first file leaves about 24 MiB of room in the pack, so about 16 MiB of the second file
    // has to go into another one.
    ASSERT_EQ(second.packs.size(), 2u);
    EXPECT_EQ(second.packs[0], first.packs[0]);
    // Chunks are not split across packs, so a pack closes when the next chunk does not fit. The
    // room left is then smaller than one largest chunk, which gives the lower bound below.
    const std::uint64_t firstPackSize = first.packs[0].size;
    EXPECT_LE(firstPackSize, 64u << 20);
    EXPECT_GT(firstPackSize, (64u << 20) - maxChunkSize);
    // Nothing repeats, so the two packs share exactly 80 MiB: a first pack of 63 MiB would leave
    // 17 MiB for the second.
    EXPECT_EQ(second.packs[1].size, (80u << 20) - firstPackSize);
    // In file order, the chunks fill the first pack from its start, then the second.
    ChunkPack current = first.packs[0];
    // The next free byte in the current pack. Requiring each chunk to start there rules out gaps,
    // overlaps and any other order.
    std::uint64_t offset = 0;
    for (const ChunkList* list : {&first, &second}) {
        for (const FileChunk& chunk : list->chunks) {
            // Compares the packs themselves, because chunk.pack is an index into the list's own
            // table. Index 0 of the second list happens to be the same pack as index 0 of the
            // first, while index 1 is the new one.
            if (list->packs[chunk.pack] != current) {
                // Moving on is allowed once the chunks seen so far have filled the old pack to its
                // stated size.
                EXPECT_EQ(offset, current.size);
                current = list->packs[chunk.pack];
                offset = 0;
            }
            EXPECT_EQ(chunk.offset, offset);
            offset += chunk.size;
        }
    }
    EXPECT_EQ(current, second.packs[1]);
    // The loop checks a pack's size when it leaves the pack, which does not happen for the last
    // one, so that check is made here.
    EXPECT_EQ(offset, second.packs[1].size);
    expectClientRebuilt("1.0");
}

// Publishes a sound 1.0, harms the site in one way, then tries 1.1. The tool must fail, name the
// object or rule concerned and leave the site exactly as it found it.
TEST_F(ChunkedFixture, RefusesToBuildOnADamagedOrStaleSite)
{
    writeFile(client / "data/a.pak", randomBytes(2 << 20, 31));
    writeFile(client / "QORH.exe", "game executable");
    struct Damage {
        // Labels the failure messages so that a failing round of the loop can be told apart;
        // expected is a part of the text the tool must print on stderr.
        const char* name;
        std::function<void(const ChunkedSite&)> damage;
        const char* expected;
    };
    // The order of directory_iterator is unspecified. It does not matter here: the client has one
    // chunked file of 2 MiB, so the store holds one pack and one list. Throwing when nothing
    // matches keeps a round from going on with an undamaged site.
    const auto firstObject = [](const ChunkedSite& s, std::string_view extension) {
        for (const auto& entry : fs::directory_iterator(s.store))
            if (entry.path().extension() == extension)
                return entry.path();
        throw std::runtime_error("no object");
    };
    const std::vector<Damage> damages{
        {"pack removed", [&](const ChunkedSite& s) { fs::remove(firstObject(s, ".pack")); }, ".pack: missing"},
        {"pack truncated", [&](const ChunkedSite& s) { fs::resize_file(firstObject(s, ".pack"), 1000); },
         "holds 1000 bytes where a chunk list says"},
        {"list removed", [&](const ChunkedSite& s) { fs::remove(firstObject(s, ".chunks")); }, ".chunks: missing"},
        {"list changed", [&](const ChunkedSite& s) {
             const fs::path list = firstObject(s, ".chunks");
             std::string text = readFile(list);
             // Changes one character and keeps the length, so a size check cannot notice it and
             // the digest has to. A '0' becomes '1' and anything else becomes '0', so the text is
             // sure to differ.
             text[text.size() - 2] = text[text.size() - 2] == '0' ? '1' : '0';
             writeFile(list, text);
         },
         "does not match its SHA-256 in the manifest"},
        {"manifest refused", [](const ChunkedSite& s) {
             // The first line is a valid format 3 header, so the refusal comes from the lone L
             // record and not from the version line.
             writeFile(s.site / "releases/1.0/manifest.txt", "ZELTO\t3\t1.0\nL\t" + std::string(64, 'a') + "\t5\tx\n");
         },
         "Missing chunk list for client file."},
    };
    for (const Damage& damage : damages) {
        // The damage of the previous round would otherwise make the publishing of 1.0 fail, so
        // each round starts without a site.
        fs::remove_all(published.site);
        ASSERT_EQ(publish("1.0").exitCode, 0) << damage.name;
        damage.damage(published);
        // Taken after the damage: an equal snapshot later shows that the refused run neither added
        // to the site nor repaired it.
        const auto before = snapshot(published.site);
        // Another seed gives 1.1 new chunks to store, so the run has something to write if it does
        // not stop.
        writeFile(client / "data/a.pak", randomBytes(2 << 20, 32));
        const ToolRun run = publish("1.1");
        EXPECT_EQ(run.exitCode, 1) << damage.name;
        EXPECT_NE(run.err.find("cannot be built on; nothing was published"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(damage.expected), std::string::npos) << damage.name << ": " << run.err;
        EXPECT_EQ(snapshot(published.site), before) << damage.name;
        // Puts back the bytes of 1.0 for the next round, using the same seed as at the start.
        writeFile(client / "data/a.pak", randomBytes(2 << 20, 31));
    }
}

// The store lies in releases/packs, just where the folder of a release named packs would be, so
// one site cannot have both.
TEST_F(ChunkedFixture, NoReleaseTakesTheChunkStoresName)
{
    writeFile(client / "data/a.pak", randomBytes(1 << 20, 41));
    // A runner of its own because the format varies here. The chunk threshold is passed for format
    // 3 alone.
    const auto release = [&](std::string_view version, std::string_view format) {
        std::vector<std::string> extra;
        if (format == "3")
            extra = {"--chunk-threshold", "1M"};
        auto arguments = std::vector<std::string>{"release", "--client", client.string(), "--version",
                                                  std::string(version), "--key", testKey("release-signing").string(),
                                                  "--site", published.site.string(), "--format", std::string(format)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runTool(arguments);
    };
    // A format 2 release may be called "packs" until the site holds format 3...
    ASSERT_EQ(release("packs", "2").exitCode, 0);
    // The first format 3 release would have to create its store in a folder that is already a
    // release. It is refused with a different sentence from the one used for the name itself.
    const ToolRun refused = release("2.0", "3");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("has a release named 'packs'"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(published.site / "releases/2.0"));

    // ... and once it does, no release of either format takes the name, in any letter case.
    fs::remove_all(published.site);
    // File systems that ignore case would treat these names as the store's folder. The site was
    // just removed, and the missing releases folder shows that the refusal comes before anything
    // is written.
    for (const auto& [version, format] : std::vector<std::pair<std::string, std::string>>{{"Packs", "3"}, {"PACKS", "3"}}) {
        const ToolRun run = release(version, format);
        EXPECT_EQ(run.exitCode, 1) << version;
        EXPECT_NE(run.err.find("holds the packs and chunk lists"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(published.site / "releases")) << version;
    }
    ASSERT_EQ(release("1.0", "3").exitCode, 0);
    // Formats 1 and 2 need no store themselves, but the site now has one that their release folder
    // would collide with.
    for (const std::string format : {"1", "2", "3"}) {
        const ToolRun run = release("pAcKs", format);
        EXPECT_EQ(run.exitCode, 1) << format;
        EXPECT_NE(run.err.find("holds the packs and chunk lists"), std::string::npos) << run.err;
    }
    // A flat folder keeps its store inside itself, beside no release folder.
    const ToolRun flat = runTool({"release", "--client", client.string(), "--version", "packs", "--key",
                                  testKey("release-signing").string(), "--site", (temp / "flat").string(), "--format",
                                  "3", "--chunk-threshold", "1M", "--layout", "flat"});
    ASSERT_EQ(flat.exitCode, 0) << flat.err;
    EXPECT_TRUE(fs::is_directory(temp / "flat/packs"));
    EXPECT_EQ(runTool({"verify", "--site", (temp / "flat").string(), "--key", testKey("release-signing").string()}).exitCode,
              0);
}

// Expects a whole other than zero. The casts matter: 1 of 8 gives "12.5%", while dividing the
// integers would give 0.
std::string percentText(std::uint64_t part, std::uint64_t whole)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

// Works out the cost of 1.1 from its manifest and chunk lists alone and compares it with the text
// that release and diff print.
TEST_F(ChunkedFixture, CostLinesCountTheChunksPlayersLack)
{
    writeFile(client / "QORH.exe", "game executable");
    writeFile(client / "data/edited.pak", randomBytes(3 << 20, 51));
    const std::string same = randomBytes(2 << 20, 52);
    writeFile(client / "data/same.pak", same);
    writeFile(client / "data/grows.bin", randomBytes(900 << 10, 53)); // bundled in 1.0, chunked in 1.1
    ASSERT_EQ(publish("1.0").exitCode, 0);

    std::string edited = readFile(client / "data/edited.pak");
    edited[2'000'000] ^= 1;
    writeFile(client / "data/edited.pak", edited);
    // From 921,600 bytes, below the threshold of 1,048,576, the file grows to 1,228,800, above it.
    // The old content is read before writeFile is called, so reading and writing the same path is
    // fine.
    writeFile(client / "data/grows.bin", readFile(client / "data/grows.bin") + randomBytes(300 << 10, 54));
    writeFile(client / "data/copy.pak", same + randomBytes(300 << 10, 55)); // new, mostly same.pak's chunks
    const ToolRun run = publish("1.1");
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const ReleaseManifest one = published.release("1.0");
    const ReleaseManifest two = published.release("1.1");
    // The explicit return type makes this a reference into the release passed in, so that release
    // has to outlive the result.
    const auto chunkedFile = [&](const ReleaseManifest& release, std::string_view path) -> const ManifestChunkedFile& {
        for (const ManifestChunkedFile& chunked : release.chunkedFiles)
            if (release.files[chunked.file].path == path)
                return chunked;
        throw std::runtime_error("not chunked: " + std::string(path));
    };
    const auto digests = [&](const ReleaseManifest& release, std::string_view path) {
        std::set<std::string> set;
        for (const FileChunk& chunk : published.list(release, chunkedFile(release, path)).chunks)
            set.insert(Publish::toHex(chunk.sha256));
        return set;
    };
    // The bytes of the file's distinct chunks that none of the sets holds.
    const auto lacking = [&](std::string_view path, const std::vector<std::set<std::string>>& onDisk) {
        // A chunk that repeats within the file is fetched once, so its size is added when its
        // digest is first inserted.
        std::set<std::string> counted;
        std::uint64_t bytes = 0;
        for (const FileChunk& chunk : published.list(two, chunkedFile(two, path)).chunks) {
            const std::string digest = Publish::toHex(chunk.sha256);
            bool held = false;
            for (const auto& set : onDisk)
                held = held || set.contains(digest);
            if (!held && counted.insert(digest).second)
                bytes += chunk.size;
        }
        return bytes;
    };
    // The launcher looks for a file's chunks in that file's old copy only.
    const std::uint64_t editedCost = lacking("data/edited.pak", {digests(one, "data/edited.pak")});
    // No old copy is given for either file: grows.bin lay in a bundle in 1.0 and so had no chunk
    // list, and copy.pak did not exist.
    const std::uint64_t grownCost = lacking("data/grows.bin", {});
    const std::uint64_t copyCost = lacking("data/copy.pak", {});
    // One changed byte affects the chunk that holds it and may move a cut next to it, hence room
    // for three chunks of the largest size.
    EXPECT_LE(editedCost, 3 * maxChunkSize);
    // 921,600 + 307,200 = 1,228,800 bytes; for copy.pak it is 2,097,152 + 307,200 = 2,404,352.
    EXPECT_EQ(grownCost, (900u << 10) + (300u << 10)); // never listed before: all of it
    EXPECT_EQ(copyCost, (2u << 20) + (300u << 10));    // new: all of it, though same.pak holds most
    std::uint64_t lists = 0;
    // same.pak is missing on purpose: the file did not change, so its list is not fetched either.
    for (const std::string_view path : {"data/copy.pak", "data/edited.pak", "data/grows.bin"})
        lists += chunkedFile(two, path).chunkListSize;
    // The percentage is taken of the size of all files in the release, unchanged and bundled ones
    // included.
    std::uint64_t full = 0;
    for (const ManifestEntry& file : two.files)
        full += file.size;
    const std::uint64_t chunks = editedCost + grownCost + copyCost;
    // The one bundle carries just QORH.exe, which did not change, so 0 of 1 is fetched. Changed
    // are edited.pak and grows.bin, new is copy.pak.
    const std::string expected = "  players of release 1.0: 0 of 1 bundle and 3 of 4 chunked files (chunks "
        + Publish::humanBytes(chunks) + ", lists " + Publish::humanBytes(lists) + "), "
        + Publish::humanBytes(chunks + lists) + " (" + percentText(chunks + lists, full)
        + "); files: 2 changed, 1 new, 0 dropped";
    EXPECT_EQ(lineStarting(run.out, "  players of release 1.0:"), expected) << run.out;
    const std::string manifest = published.manifest("1.1");
    EXPECT_TRUE(run.out.starts_with("What release 1.1 costs players (format 3: 5 files in 1 bundle and 4 chunked files, "
                                    + Publish::humanBytes(full) + "; manifest " + Publish::humanBytes(manifest.size())
                                    + "):\n")) << run.out;

    // No --to is given, so diff compares with the current release, 1.1, and must arrive at the
    // same line.
    const ToolRun listed = runTool({"diff", "--site", published.site.string(), "--from", "1.0", "--list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(lineStarting(listed.out, "  players of release 1.0:"), expected);
    EXPECT_NE(listed.out.find("\n    fetch   chunks of data/copy.pak (" + Publish::humanBytes(copyCost) + ")\n"),
              std::string::npos) << listed.out;
    // Chunks are reported as one sum for the file, but a chunk list is an object of its own and
    // appears under its path in the store.
    EXPECT_NE(listed.out.find("\n    fetch   packs/" + std::string(chunkedFile(two, "data/edited.pak").chunkList.view())
                              + ".chunks ("),
              std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("chunks of data/same.pak"), std::string::npos) << listed.out;

    // A new player fetches every distinct chunk of each file once, every list and every bundle.
    std::uint64_t everything = 0;
    for (const ManifestChunkedFile& chunked : two.chunkedFiles) {
        everything += chunked.chunkListSize;
        // Starts empty for each file. The chunks that same.pak and copy.pak share are therefore
        // counted for both, as no file borrows from another.
        std::set<std::string> counted;
        for (const FileChunk& chunk : published.list(two, chunked).chunks)
            if (counted.insert(Publish::toHex(chunk.sha256)).second)
                everything += chunk.size;
    }
    // A bundle is fetched whole, so its size is added and not the sizes of the files in it.
    everything += two.bundles.at(0).size;
    EXPECT_NE(lineStarting(run.out, "  new players: 1 of 1 bundle and 4 of 4 chunked files ("), "") << run.out;
    EXPECT_NE(lineStarting(run.out, "  new players:").find("), " + Publish::humanBytes(everything) + " ("), std::string::npos)
        << run.out;
}

// A format 3 release reads the launcher site and says when its launchers cannot read format 3.
struct LauncherSiteFixture : ::testing::Test {
    TempFolder temp;
    fs::path site = temp / "zelto-client";
    // This sits beside the client site. The tests publish without --launcher-site and still expect
    // the tool to look here.
    fs::path launcherSite = temp / "zelto-launcher";
    // Raised before each use, so the releases are named 1, 2, 3 and so on, and no run meets a
    // version that already exists.
    int releases = 0;

    void SetUp() override { writeFile(temp / "client/QORH.exe", "game executable"); }

    // The extra arguments replace the default ones, so a caller that adds --quiet has to repeat
    // --format.
    ToolRun publish(std::vector<std::string> extra = {"--format", "3"})
    {
        std::vector<std::string> arguments{"release", "--client", (temp / "client").string(), "--version",
                                           std::to_string(++releases), "--key", testKey("release-signing").string(),
                                           "--site", site.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runTool(arguments);
    }

    void publishLauncher(const fs::path& where, std::uint16_t machine, std::string_view build)
    {
        // The build number is found through a marker text inside the executable, so the fake one
        // must carry the same number as --build. The closing zero byte is built separately because
        // a zero inside a literal would end the text early.
        writeFile(temp / "ZeltoLauncher.exe",
                  fakePortableExecutable(machine, "QOR_ZELTO_LAUNCHER_BUILD_" + std::string(build) + std::string(1, '\0')));
        const ToolRun run = runTool({"launcher", "--exe", (temp / "ZeltoLauncher.exe").string(), "--build",
                                     std::string(build), "--key", testKey("release-signing").string(), "--site",
                                     where.string()});
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
};

// The steps build on one another: the launcher site gains builds as the test goes on, and each
// release is judged against what lies there at that moment.
TEST_F(LauncherSiteFixture, WarnsUntilEveryMachinesLauncherReadsFormat3)
{
    const std::string unsupported = "see \"Unsupported manifest format.\"";
    // A missing launcher is a warning and not an error: the release is still published with exit
    // code 0.
    ToolRun run = publish();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "zelto-publish release: warning: No launcher build is published in " + launcherSite.string()
                           + " (give --launcher-site). Launchers older than build 2026121601 " + unsupported
                           + " for a format 3 release: publish a launcher of that build or newer first.\n");

    // 0x8664 is the machine number of x64 in the executable's header. Build 2026121501 lies below
    // the required 2026121601.
    publishLauncher(launcherSite, 0x8664, "2026121501");
    run = publish();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "zelto-publish release: warning: The launcher site " + launcherSite.string()
                           + " publishes build 2026121501 for x64 launchers, which cannot read format 3: players of "
                             "that build " + unsupported + " until a launcher of build 2026121601 or newer is "
                             "published: publish the launcher update first.\n");

    // Exactly the required build is enough to silence the warning, so the limit is inclusive.
    publishLauncher(launcherSite, 0x8664, "2026121601");
    run = publish();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(publish({"--format", "3", "--quiet"}).err, "");

    // 0x014C is x86. The x64 launcher from the step before remains published, so the warning must
    // name the x86 one and leave x64 out.
    publishLauncher(launcherSite, 0x014C, "2026121500");
    run = publish();
    EXPECT_NE(run.err.find("publishes build 2026121500 for x86 launchers"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("x64"), std::string::npos) << run.err;
    // --quiet does not hide the warning.
    EXPECT_NE(publish({"--format", "3", "--quiet"}).err.find("for x86 launchers"), std::string::npos);

    // Another launcher site is named; formats 1 and 2 never ask.
    publishLauncher(temp / "elsewhere", 0x8664, "2026121700");
    // That site offers a single x64 build that is new enough. The old x86 build in the default
    // place no longer counts once another site is named.
    EXPECT_EQ(publish({"--format", "3", "--launcher-site", (temp / "elsewhere").string()}).err, "");
    EXPECT_EQ(publish({"--format", "2"}).err, "");
    // Naming a launcher site makes sense for format 3 alone, so with format 2 the tool rejects the
    // command line with exit code 2.
    EXPECT_EQ(publish({"--format", "2", "--launcher-site", launcherSite.string()}).exitCode, 2);
}

} // namespace
} // namespace Zelto::PublishTest
