#include "manifest/ReleaseManifest.h"

#include "base/UserError.h"
#include "manifest/ManifestKeys.h"
#include "manifest/ManifestPath.h"
#include "manifest/ManifestText.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace Zelto {
namespace {

constexpr std::string_view headerFormat1 = "ZELTO\t1\t";
constexpr std::string_view headerFormat2 = "ZELTO\t2\t";
constexpr std::string_view headerFormat3 = "ZELTO\t3\t";
constexpr std::size_t maxVersionLength = 64;

enum class RecordKind { File, Bundle, ChunkedFile };

// The fields of one record line, viewing the manifest.
struct Record {
    RecordKind kind;
    HexDigest sha256;
    std::uint64_t size;
    std::string_view path;       // a bundle declaration's name
    std::string_view bundleName; // format 2 file only
    std::uint64_t offset;        // format 2 file only
    HexDigest chunkList;         // chunked file only
    std::uint64_t chunkListSize; // chunked file only
};

std::string parseVersion(std::string_view version)
{
    if (version.empty() || version.size() > maxVersionLength ||
        version.find_first_of("\t\r") != std::string_view::npos)
        fail("Invalid release version.");
    checkManifestPath(version);
    if (version.find('/') != std::string_view::npos)
        fail("Release version must be a single path component.");
    return std::string(version);
}

// The shortest record that can be valid: a digest, a one-digit size and a one-byte path.
constexpr std::size_t minRecordLength = 64 + 1 + 1 + 1 + 1;

struct RecordCounts {
    std::size_t files = 0;
    std::size_t bundles = 0;
};

// Upper bounds of the record counts, so that the sequences are allocated once: at 1,200,000
// entries a doubling growth would hold two copies for a moment.
RecordCounts countRecords(const char* bytes, std::size_t length)
{
    RecordCounts counts;
    Lines lines(bytes, length);
    std::string_view line;
    lines.next(line); // header
    while (lines.next(line))
        if (line.size() >= minRecordLength)
            ++(line.starts_with("B\t") ? counts.bundles : counts.files);
    counts.files = std::min(counts.files, maxManifestFiles);
    counts.bundles = std::min(counts.bundles, maxManifestBundles);
    return counts;
}

class ManifestParser {
public:
    explicit ManifestParser(ManifestFormats formats) : formats_(formats) {}

    ReleaseManifest parse(const char* bytes, std::size_t length)
    {
        if (length > maxManifestSize)
            fail("Manifest exceeds the size limit.");
        Lines lines(bytes, length);
        std::string_view line;
        if (lines.next(line)) {
            parseHeader(line);
            reserve(countRecords(bytes, length));
            parseRecords(lines);
        }
        if (release_.files.empty())
            fail("The release contains no files.");
        refuseFilesUsedAsDirectories();
        if (bundled_) {
            assignBundles();
            checkBundleTiling();
        }
        return std::move(release_);
    }

private:
    void parseHeader(std::string_view line)
    {
        if (line.starts_with(headerFormat1))
            bundled_ = false;
        else if (line.starts_with(headerFormat2))
            bundled_ = true;
        else if (line.starts_with(headerFormat3) && formats_ == ManifestFormats::upToChunked)
            bundled_ = chunked_ = true;
        else
            fail("Unsupported manifest format.");
        release_.version = parseVersion(line.substr(headerFormat1.size()));
    }

    void reserve(RecordCounts counts)
    {
        release_.files.reserve(counts.files);
        release_.bundles.reserve(counts.bundles);
        fileKeys_.reserve(counts.files);
        bundleKeys_.reserve(counts.bundles);
        if (bundled_)
            bundleNameOfFile_.reserve(counts.files);
    }

    // Duplicate keys are looked for once, after the records (or at the first failure), by
    // sorting the keys. That gives the answer of a check at every record: a duplicate in an
    // earlier record, or in the failing one ahead of its limit checks, would have ended the
    // parse first, and exactly those records' keys have been added.
    void parseRecords(Lines& lines)
    {
        std::string_view line;
        try {
            while (lines.next(line))
                addRecord(parseRecord(line));
        } catch (const std::runtime_error&) {
            refuseDuplicateKeys();
            throw;
        }
        refuseDuplicateKeys();
    }

    void refuseDuplicateKeys()
    {
        if (fileKeys_.hasDuplicate() || bundleKeys_.hasDuplicate())
            fail("Duplicate case-insensitive manifest path.");
    }

    Record parseRecord(std::string_view line)
    {
        RecordKind kind = RecordKind::File;
        if (bundled_) {
            kind = parseKind(line);
            line.remove_prefix(2);
        }
        if (line.empty())
            fail("Malformed manifest record.");
        const std::size_t digestEnd = line.find('\t');
        if (digestEnd != 64)
            fail("Malformed manifest record.");
        const std::size_t sizeEnd = line.find('\t', digestEnd + 1);
        if (sizeEnd == std::string_view::npos)
            fail("Malformed manifest record.");

        const HexDigest sha256 = parseDigest(line.substr(0, digestEnd));
        const std::uint64_t size = parseSize(line.substr(digestEnd + 1, sizeEnd - digestEnd - 1));
        std::string_view path = line.substr(sizeEnd + 1);
        std::string_view bundleName;
        std::uint64_t offset = 0;
        HexDigest chunkList;
        std::uint64_t chunkListSize = 0;
        if (bundled_ && kind == RecordKind::File) {
            const auto location = splitPathAndTwoFields(path, "Missing bundle location for client file.");
            path = location.path;
            offset = parseSize(location.second);
            checkBundleName(location.first);
            bundleName = location.first;
        } else if (kind == RecordKind::ChunkedFile) {
            const auto location = splitPathAndTwoFields(path, "Missing chunk list for client file.");
            path = location.path;
            if (location.first.size() != HexDigest::length)
                fail("Malformed manifest record.");
            chunkList = parseDigest(location.first);
            chunkListSize = parseChunkListSize(location.second);
        }
        checkManifestPath(path);
        return {kind, sha256, size, path, bundleName, offset, chunkList, chunkListSize};
    }

    RecordKind parseKind(std::string_view line) const
    {
        if (line.size() >= 2 && line[1] == '\t') {
            if (line[0] == 'F')
                return RecordKind::File;
            if (line[0] == 'B')
                return RecordKind::Bundle;
            if (line[0] == 'L' && chunked_)
                return RecordKind::ChunkedFile;
        }
        fail("Invalid bundled manifest record.");
    }

    // A record's path and the two fields after it: a file's bundle and offset, or a chunked
    // file's chunk list digest and size.
    struct PathAndTwoFields {
        std::string_view path;
        std::string_view first;
        std::string_view second;
    };

    static PathAndTwoFields splitPathAndTwoFields(std::string_view text, std::string_view missingSentence)
    {
        const std::size_t pathEnd = text.find('\t');
        if (pathEnd == std::string_view::npos || pathEnd + 1 == text.size())
            fail(missingSentence);
        const std::size_t firstEnd = text.find('\t', pathEnd + 1);
        if (firstEnd == std::string_view::npos)
            fail(missingSentence);
        return {text.substr(0, pathEnd), text.substr(pathEnd + 1, firstEnd - pathEnd - 1), text.substr(firstEnd + 1)};
    }

    // 1 to maxChunkListSize, in decimal digits.
    static std::uint64_t parseChunkListSize(std::string_view text)
    {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
            fail("Invalid chunk list size.");
        std::uint64_t value = 0;
        for (const char c : text) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            if (value > maxChunkListSize)
                fail("Invalid chunk list size.");
        }
        if (value == 0)
            fail("Invalid chunk list size.");
        return value;
    }

    // The files of a bundle mostly follow one another, so most names equal the last one checked.
    void checkBundleName(std::string_view name)
    {
        if (name != lastValidBundleName_) {
            checkManifestPath(name);
            lastValidBundleName_ = name;
        }
    }

    // The record views the manifest itself, which outlives the parser.
    void addRecord(const Record& record)
    {
        if (record.kind == RecordKind::Bundle) {
            bundleKeys_.add(record.path);
            if (release_.bundles.size() >= maxManifestBundles)
                fail("Too many transport bundles.");
            release_.bundles.push_back({std::string(record.path), record.sha256, record.size});
            return;
        }
        fileKeys_.add(record.path);
        totalFileSize_ += record.size;
        if (totalFileSize_ > maxReleaseSize || release_.files.size() >= maxManifestFiles)
            fail("Release exceeds installation limits.");
        if (record.kind == RecordKind::ChunkedFile)
            release_.chunkedFiles.push_back({static_cast<std::uint32_t>(release_.files.size()), record.chunkList,
                                             record.chunkListSize});
        else
            bundledFileSize_ += record.size;
        release_.files.push_back({std::string(record.path), record.sha256, record.size, std::nullopt, record.offset});
        if (bundled_)
            bundleNameOfFile_.push_back(record.bundleName);
    }

    void refuseFilesUsedAsDirectories()
    {
        if (fileKeys_.anyKeyIsLeadingPartOfAnother())
            fail("A manifest file is also used as a directory.");
    }

    void assignBundles();
    void checkBundleTiling() const;

    ManifestKeySet fileKeys_;
    ManifestKeySet bundleKeys_;
    std::vector<std::string_view> bundleNameOfFile_; // format 2 and 3: per file (empty for a chunked
                                                     // file), until assignBundles
    std::optional<std::string_view> lastValidBundleName_;
    ReleaseManifest release_;
    ManifestFormats formats_;
    bool bundled_ = false;
    bool chunked_ = false;
    std::uint64_t totalFileSize_ = 0;
    std::uint64_t bundledFileSize_ = 0; // of the files that lie in bundles
};

// Gives every file the index of the declared bundle with exactly its bundle's name.
void ManifestParser::assignBundles()
{
    auto& files = release_.files;
    const auto& bundles = release_.bundles;
    std::vector<std::uint32_t> byName(bundles.size());
    std::iota(byName.begin(), byName.end(), 0u);
    std::sort(byName.begin(), byName.end(),
              [&](std::uint32_t a, std::uint32_t b) { return bundles[a].name < bundles[b].name; });
    const auto declared = [&](std::string_view name) {
        const auto found = std::lower_bound(byName.begin(), byName.end(), name,
                                            [&](std::uint32_t b, std::string_view n) { return bundles[b].name < n; });
        if (found == byName.end() || bundles[*found].name != name)
            fail("File references an undeclared transport bundle.");
        return *found;
    };
    // Consecutive files mostly share their bundle: look a name up only when it changes.
    std::optional<std::uint32_t> bundle;
    auto chunked = release_.chunkedFiles.begin();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (chunked != release_.chunkedFiles.end() && chunked->file == i) {
            ++chunked;
            continue;
        }
        const std::string_view name = bundleNameOfFile_[i];
        if (!bundle || bundles[*bundle].name != name)
            bundle = declared(name);
        files[i].bundle = bundle;
    }
}

void ManifestParser::checkBundleTiling() const
{
    const auto& files = release_.files;
    const auto& bundles = release_.bundles;

    // Members of each bundle, as indices into files, grouped by bundle in manifest order.
    std::vector<std::uint32_t> firstMember(bundles.size() + 1, 0);
    for (const auto& file : files)
        if (file.bundle)
            ++firstMember[*file.bundle + 1];
    std::partial_sum(firstMember.begin(), firstMember.end(), firstMember.begin());
    std::vector<std::uint32_t> members(firstMember.back());
    std::vector<std::uint32_t> fill(firstMember.begin(), firstMember.end() - 1);
    for (std::uint32_t i = 0; i < files.size(); ++i)
        if (files[i].bundle)
            members[fill[*files[i].bundle]++] = i;

    std::uint64_t bundleTotal = 0;
    for (std::size_t b = 0; b < bundles.size(); ++b) {
        const auto begin = members.begin() + firstMember[b];
        const auto end = members.begin() + firstMember[b + 1];
        if (begin == end)
            fail("Transport bundle contains undeclared bytes.");
        std::sort(begin, end, [&](std::uint32_t x, std::uint32_t y) {
            return std::tie(files[x].offset, files[x].size) < std::tie(files[y].offset, files[y].size);
        });
        std::uint64_t cursor = 0;
        for (auto member = begin; member != end; ++member) {
            const ManifestEntry& file = files[*member];
            if (file.offset != cursor || file.size > bundles[b].size - cursor)
                fail("Overlapping or out-of-bounds transport bundle range.");
            cursor += file.size;
        }
        if (cursor != bundles[b].size)
            fail("Transport bundle contains undeclared bytes.");
        bundleTotal += bundles[b].size;
    }
    if (bundleTotal != bundledFileSize_)
        fail("Transport bundle size mismatch.");
}

} // namespace

ReleaseManifest parseManifest(const char* bytes, std::size_t length, ManifestFormats formats)
{
    return ManifestParser(formats).parse(bytes, length);
}

} // namespace Zelto
