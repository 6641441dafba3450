// Fuzzes parseManifest, asked for every format, and parseChunkList on the same bytes: every
// input is refused with one of the documented sentences, or accepted as a release (or chunk
// list) that keeps every promise the update engine relies on. An accepted release also
// survives being written out again and re-parsed unchanged.
#include "FuzzInvariants.h"

#include "manifest/ChunkList.h"
#include "manifest/ContentChunker.h"
#include "manifest/ReleaseManifest.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace Zelto::Fuzz {
namespace {

bool isLowerHexDigest(std::string_view digest)
{
    // The length test is needed as well as the search, because an empty or shortened digest holds
    // no foreign character either.
    return digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Turns a name into the key under which two spellings count as the same path: "Data/a.txt" and
// "data/A.TXT" give equal keys. The sets of file paths and of bundle names are both built from it.
std::wstring upperKey(const std::string& name)
{
    const auto wide = decodeUtf8(name);
    require(wide.has_value(), "accepted names are valid UTF-8");
    const auto upper = upperCaseInvariant(*wide);
    require(upper.has_value(), "accepted names can be upper-cased");
    return *upper;
}

// Holds for a file of every format. The size limit checked here also keeps the caller's running
// total of sizes from overflowing.
void requireEntry(const ManifestEntry& entry)
{
    requireSafePath(entry.path);
    require(isLowerHexDigest(entry.sha256.view()), "digests are 64 lowercase hexadecimal characters");
    require(entry.size <= maxManifestFileSize, "sizes are at most 2^40");
    require(entry.offset <= maxManifestFileSize, "offsets are at most 2^40");
}

// Collects every key before looking for folders, because a file may be listed before or after the
// one that uses its path as a folder.
void requireDistinctFilesNotFolders(const std::vector<ManifestEntry>& files)
{
    std::set<std::wstring> keys;
    for (const auto& file : files)
        require(keys.insert(upperKey(file.path)).second, "file paths differ case-insensitively");
    // Each proper prefix that ends before a slash is looked up: for "A/B/C" these are "A" and
    // "A/B". If either is itself a file, the release could not be laid out on disk.
    for (const auto& key : keys)
        for (std::size_t slash = key.find(L'/'); slash != std::wstring::npos; slash = key.find(L'/', slash + 1))
            require(keys.count(key.substr(0, slash)) == 0, "no file is a folder of another");
}

// Every file lies in a declared bundle, and each bundle's files, in (offset, size) order,
// cover it from the first to the last byte without gap or overlap.
void requireBundlesTiled(const ReleaseManifest& release)
{
    // One list per bundle, at the bundle's own index. The pointers lead into release.files, which
    // stays unchanged while they are in use.
    std::vector<std::vector<const ManifestEntry*>> members(release.bundles.size());
    std::set<std::wstring> bundleKeys;
    for (const auto& bundle : release.bundles) {
        requireSafePath(bundle.name);
        require(isLowerHexDigest(bundle.sha256.view()), "digests are 64 lowercase hexadecimal characters");
        require(bundle.size <= maxManifestFileSize, "sizes are at most 2^40");
        require(bundleKeys.insert(upperKey(bundle.name)).second, "bundle names differ case-insensitively");
    }
    for (const auto& file : release.files) {
        if (!file.bundle)
            continue; // a chunked file, checked by requireChunkedFiles
        // Has to come before the next line, which uses the same number as an index into members.
        require(*file.bundle < release.bundles.size(), "every file lies in a declared bundle");
        members[*file.bundle].push_back(&file);
    }
    for (std::size_t b = 0; b < release.bundles.size(); ++b) {
        const auto& bundle = release.bundles[b];
        auto& list = members[b];
        require(!list.empty(), "every bundle carries a file");
        // Size breaks ties so that empty files come before the file with bytes at the same offset.
        // With sizes 0 and 5 at offset 10, the cursor stays at 10 and then moves to 15; in the
        // other order the empty file would seem to overlap.
        std::sort(list.begin(), list.end(), [](const ManifestEntry* a, const ManifestEntry* b) {
            return a->offset != b->offset ? a->offset < b->offset : a->size < b->size;
        });
        // The cursor is the end of the bytes covered so far. With members (0, 10) and (10, 5) it
        // goes from 0 to 10 to 15, so the bundle must be 15 bytes long; a second member at 9 would
        // overlap and one at 11 would leave a gap.
        std::uint64_t cursor = 0;
        for (const auto* member : list) {
            require(member->offset == cursor, "bundle members leave no gap and do not overlap");
            cursor += member->size;
        }
        require(cursor == bundle.size, "bundle members end exactly at the bundle's end");
    }
}

// The files of a bundled release lie in bundles, except the chunked files, which carry a chunk list.
void requireChunkedFiles(const ReleaseManifest& release)
{
    // The lowest file index the next record may name. After a record for file 2 it is 3, so a
    // second record for file 2, or a later one for file 1, fails. serialize depends on this rising
    // order.
    std::size_t next = 0;
    for (const auto& chunked : release.chunkedFiles) {
        require(chunked.file >= next && chunked.file < release.files.size(), "chunked files are listed once, in order");
        require(!release.files[chunked.file].bundle && release.files[chunked.file].offset == 0, "chunked files lie in no bundle");
        require(isLowerHexDigest(chunked.chunkList.view()), "digests are 64 lowercase hexadecimal characters");
        require(chunked.chunkListSize >= 1 && chunked.chunkListSize <= maxChunkListSize, "chunk lists are 1 byte to 128 MiB");
        next = chunked.file + 1;
    }
    // The loop has shown that the chunked files are distinct and lie in no bundle, so equal counts
    // mean that no other file lacks a bundle. A release with neither bundles nor chunked files
    // skips the comparison, since there every file is without one.
    const auto bundleless = std::count_if(release.files.begin(), release.files.end(), [](const auto& f) { return !f.bundle; });
    if (!release.bundles.empty() || !release.chunkedFiles.empty())
        require(static_cast<std::size_t>(bundleless) == release.chunkedFiles.size(), "only chunked files lie in no bundle");
}

// Writes a release back as manifest text in the lowest format that can express it: 3 with chunked
// files, 2 with bundles alone, otherwise 1. It relies on the checks of requireSoundRelease having
// run, and does not check indexes or locations itself.
std::string serialize(const ReleaseManifest& release)
{
    const bool chunked = !release.chunkedFiles.empty();
    const bool bundled = chunked || !release.bundles.empty();
    std::string text = std::string(chunked ? "ZELTO\t3\t" : bundled ? "ZELTO\t2\t" : "ZELTO\t1\t") + release.version + "\n";
    for (const auto& bundle : release.bundles)
        text += "B\t" + std::string(bundle.sha256.view()) + "\t" + std::to_string(bundle.size) + "\t" + bundle.name + "\n";
    auto chunkedFile = release.chunkedFiles.begin();
    for (std::uint32_t i = 0; i < release.files.size(); ++i) {
        const auto& file = release.files[i];
        // One forward pass is enough because chunkedFiles is in the order of the file indexes: the
        // iterator waits at the next chunked file and moves on once that file has been written.
        const bool isChunked = chunkedFile != release.chunkedFiles.end() && chunkedFile->file == i;
        text += isChunked ? "L\t" : bundled ? "F\t" : "";
        text += std::string(file.sha256.view()) + "\t" + std::to_string(file.size) + "\t" + file.path;
        if (isChunked) {
            text += "\t" + std::string(chunkedFile->chunkList.view()) + "\t" + std::to_string(chunkedFile->chunkListSize);
            ++chunkedFile;
        } else if (bundled) {
            // Dereferencing the bundle is sound here because requireChunkedFiles has shown that
            // every file of a bundled release that is not chunked has one.
            text += "\t" + release.bundles[*file.bundle].name + "\t" + std::to_string(file.offset);
        }
        text += "\n";
    }
    return text;
}

// The order matters: counts and single entries come first, then the rules between files, then the
// bundles, and serialize last because it uses indexes that the earlier checks have established.
void requireSoundRelease(const ReleaseManifest& release)
{
    require(!release.version.empty() && release.version.size() <= 64, "versions are 1 to 64 bytes");
    requireSafePath(release.version);
    require(release.version.find('/') == std::string::npos, "versions are one path component");
    require(!release.files.empty() && release.files.size() <= maxManifestFiles, "1 to 1,200,000 files");
    require(release.bundles.size() <= maxManifestBundles, "at most 1,200,000 bundles");
    // Cannot wrap: at most 1,200,000 files of at most 2^40 bytes each add up to less than 2^61,
    // and each size is checked before it is added.
    std::uint64_t total = 0;
    for (const auto& file : release.files) {
        requireEntry(file);
        total += file.size;
        if (release.bundles.empty())
            require(!file.bundle && file.offset == 0, "format 1 files carry no bundle location");
    }
    require(total <= maxReleaseSize, "files add up to at most 2^42 bytes");
    requireDistinctFilesNotFolders(release.files);
    requireChunkedFiles(release);
    if (!release.bundles.empty())
        requireBundlesTiled(release);

    // A format 2 manifest whose bundles all went missing cannot parse, so the round trip
    // keeps the format.
    const std::string again = serialize(release);
    // Asks for every format, because the text may be of format 1, 2 or 3, and compares whole
    // releases instead of chosen fields.
    require(parseManifest(again.data(), again.size(), ManifestFormats::upToChunked) == release,
            "a written-out release parses back unchanged");
}

// The sum of the sizes that the chunk records declare: as the file's size, it lets a list reach
// the checks after the sum.
std::uint64_t declaredChunkTotal(std::string_view text)
{
    // Reads loosely and refuses nothing: a record without a tab after its digest ends the scan,
    // and a size field without leading digits adds 0. Whether the records are well formed is left
    // to the parser.
    std::uint64_t total = 0;
    for (std::size_t at = text.find("\nC\t"); at != std::string_view::npos; at = text.find("\nC\t", at + 1)) {
        const std::size_t digestEnd = text.find('\t', at + 3);
        if (digestEnd == std::string_view::npos)
            break;
        std::uint64_t size = 0;
        // Reads at most seven digits, which keeps size below 10,000,000. A field "4096" followed
        // by a tab adds 4096, and of "123456789" the part 1234567 is taken.
        for (std::size_t i = digestEnd + 1; i < text.size() && i <= digestEnd + 7 && text[i] >= '0' && text[i] <= '9'; ++i)
            size = size * 10 + static_cast<std::uint64_t>(text[i] - '0');
        total += size;
    }
    return total;
}

// The list as the launcher reads it from the network: in pieces, here of a size the text's
// length picks. Either way the same list, or the same first broken rule.
std::string chunkListInPieces(std::string_view text, std::uint64_t fileSize, ChunkList& list)
{
    // Between 1 and 97 bytes, so never zero, which would keep the loop below from advancing. A
    // text of 200 bytes gives 200 % 97 + 1 = 7: 28 pieces of 7 bytes and a last one of 4.
    const std::size_t pieceSize = text.size() % 97 + 1;
    try {
        ChunkListReader reader(fileSize, text.size());
        for (std::size_t at = 0; at < text.size(); at += pieceSize)
            reader.feed(text.data() + at, std::min(pieceSize, text.size() - at));
        // Rules that need the whole list can still fail here, so finish is inside the try block
        // too. An empty text reaches it without a single feed.
        list = reader.finish();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    // An empty result stands for success; list has been filled in only in that case.
    return {};
}

// Runs the same text through the piecewise reader and the whole-text parser and requires the same
// outcome from both: the same sentence on refusal, an equal list on acceptance.
void fuzzChunkList(std::string_view text)
{
    const std::uint64_t fileSize = declaredChunkTotal(text);
    ChunkList list;
    ChunkList listInPieces;
    const std::string failureInPieces = chunkListInPieces(text, fileSize, listInPieces);
    try {
        list = parseChunkList(text, fileSize);
    } catch (const std::runtime_error& error) {
        // Comparing the sentences, and not just the fact of refusal, shows that the position of
        // the cuts does not change which rule is reported.
        require(failureInPieces == error.what(), "a list read in pieces breaks the same rule first");
        requireOneOf(error.what(), {
            "Invalid chunk list.", "Invalid chunk list size.", "Invalid SHA-256 digest.", "Invalid file size or bundle offset.",
            "Invalid file chunk size.", "Too many file chunks.", "File chunk references an undeclared chunk pack.",
            "Overlapping or out-of-pack file chunk.", "Duplicate chunk pack.", "File chunks do not add up to the file's size.",
        });
        return;
    }
    std::uint64_t total = 0;
    for (const auto& chunk : list.chunks) {
        require(chunk.size >= 1 && chunk.size <= maxChunkSize, "chunks hold 1 byte to the largest chunk size");
        require(chunk.pack < list.packs.size(), "chunks lie in declared packs");
        const auto& pack = list.packs[chunk.pack];
        // The offset is compared first so that the subtraction cannot wrap. In a pack of 100 bytes
        // a chunk at offset 90 may hold up to 10 bytes.
        require(chunk.offset <= pack.size && chunk.size <= pack.size - chunk.offset, "chunks lie inside their packs");
        total += chunk.size;
    }
    require(!list.chunks.empty() && total == fileSize, "chunks add up to the file");
    require(failureInPieces.empty() && listInPieces == list, "a list read in pieces is the same list");
}

} // namespace
} // namespace Zelto::Fuzz

// Both parsers see every input: fuzzChunkList handles the refusals of the chunk list itself and
// returns, so a text that is no chunk list still goes on to parseManifest.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Zelto;
    ReleaseManifest release;
    Fuzz::fuzzChunkList(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        release = parseManifest(reinterpret_cast<const char*>(data), size, ManifestFormats::upToChunked);
    } catch (const std::runtime_error& error) {
        const std::string_view message = error.what();
        // Path rules have sentences of their own, shared with other checks; the manifest's list is
        // consulted when the message is none of those.
        if (std::find(Fuzz::pathSentences.begin(), Fuzz::pathSentences.end(), message) == Fuzz::pathSentences.end())
            Fuzz::requireOneOf(message, {
                "Manifest exceeds the size limit.", "Unsupported manifest format.", "Invalid release version.",
                "Release version must be a single path component.", "Invalid bundled manifest record.",
                "Malformed manifest record.", "Invalid SHA-256 digest.", "Invalid file size or bundle offset.",
                "Missing bundle location for client file.", "Cannot normalize manifest filenames.",
                "Duplicate case-insensitive manifest path.", "Too many transport bundles.",
                "Release exceeds installation limits.", "The release contains no files.",
                "A manifest file is also used as a directory.", "File references an undeclared transport bundle.",
                "Overlapping or out-of-bounds transport bundle range.", "Transport bundle contains undeclared bytes.",
                "Transport bundle size mismatch.", "Missing chunk list for client file.", "Invalid chunk list size.",
            });
        return 0;
    }
    // Stays outside the try block, so that an exception from parsing the written-out text again is
    // not mistaken for a refusal of the input.
    Fuzz::requireSoundRelease(release);
    return 0;
}
