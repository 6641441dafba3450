#include "manifest/ReleaseManifest.h"

#include "manifest/ManifestKeys.h"
#include "manifest/ManifestPath.h"

#include <algorithm>
#include <cstring>
#include <memory_resource>
#include <numeric>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace Zelto {
namespace {

[[noreturn]] void refuse(const char* sentence)
{
    throw std::runtime_error(sentence);
}

constexpr std::string_view headerFormat1 = "ZELTO\t1\t";
constexpr std::string_view headerFormat2 = "ZELTO\t2\t";
constexpr std::size_t maxVersionLength = 64;

enum class RecordKind { File, Bundle };

// The lines of the text as views into it: split at line feeds, one trailing carriage return
// removed, no empty line after a final line feed.
class Lines {
public:
    Lines(const char* bytes, std::size_t length) : next_(bytes), end_(bytes + length) {}

    bool next(std::string_view& line)
    {
        if (next_ == end_)
            return false;
        const auto* feed = static_cast<const char*>(std::memchr(next_, '\n', static_cast<std::size_t>(end_ - next_)));
        const char* lineEnd = feed != nullptr ? feed : end_;
        line = std::string_view(next_, static_cast<std::size_t>(lineEnd - next_));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        next_ = feed != nullptr ? feed + 1 : end_;
        return true;
    }

private:
    const char* next_;
    const char* end_;
};

// One or more ASCII digits, leading zeros allowed, at most 2^40.
std::uint64_t parseSize(std::string_view text)
{
    if (text.empty())
        refuse("Invalid file size or bundle offset.");
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            refuse("Invalid file size or bundle offset.");
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > maxManifestFileSize)
            refuse("Invalid file size or bundle offset.");
    }
    return value;
}

std::string parseDigest(std::string_view text)
{
    std::string digest(text);
    for (auto& c : digest) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            refuse("Invalid SHA-256 digest.");
    }
    return digest;
}

std::string parseVersion(std::string_view version)
{
    if (version.empty() || version.size() > maxVersionLength ||
        version.find_first_of("\t\r") != std::string_view::npos)
        refuse("Invalid release version.");
    checkManifestPath(version);
    if (version.find('/') != std::string_view::npos)
        refuse("Release version must be a single path component.");
    return std::string(version);
}

// The shortest record that can be valid: a digest, a one-digit size and a one-byte path.
constexpr std::size_t minRecordLength = 64 + 1 + 1 + 1 + 1;

// Upper bounds of the record counts, so that the sequences are allocated once: at 1,200,000
// entries a doubling growth would hold two copies for a moment.
void reserveRecords(const char* bytes, std::size_t length, ReleaseManifest& release)
{
    std::size_t files = 0;
    std::size_t bundles = 0;
    Lines lines(bytes, length);
    std::string_view line;
    lines.next(line); // header
    while (lines.next(line))
        if (line.size() >= minRecordLength)
            ++(line.starts_with("B\t") ? bundles : files);
    release.files.reserve(std::min(files, maxManifestFiles));
    release.bundles.reserve(std::min(bundles, maxManifestBundles));
}

class ManifestParser {
public:
    ManifestParser() : fileKeys_(&arena_), bundleKeys_(&arena_) {}

    ReleaseManifest parse(const char* bytes, std::size_t length)
    {
        if (length > maxManifestSize)
            refuse("Manifest exceeds the size limit.");
        reserveRecords(bytes, length, release_);
        Lines lines(bytes, length);
        std::string_view line;
        if (lines.next(line)) {
            parseHeader(line);
            while (lines.next(line))
                parseRecord(line);
        }
        if (release_.files.empty())
            refuse("The release contains no files.");
        refuseFilesUsedAsDirectories();
        if (bundled_)
            checkBundleTiling();
        return std::move(release_);
    }

private:
    void parseHeader(std::string_view line)
    {
        if (line.starts_with(headerFormat1))
            bundled_ = false;
        else if (line.starts_with(headerFormat2))
            bundled_ = true;
        else
            refuse("Unsupported manifest format.");
        release_.version = parseVersion(line.substr(headerFormat1.size()));
    }

    void parseRecord(std::string_view line)
    {
        RecordKind kind = RecordKind::File;
        if (bundled_) {
            if (line.size() < 2 || line[1] != '\t' || (line[0] != 'F' && line[0] != 'B'))
                refuse("Invalid bundled manifest record.");
            kind = line[0] == 'B' ? RecordKind::Bundle : RecordKind::File;
            line.remove_prefix(2);
        }
        if (line.empty())
            refuse("Malformed manifest record.");
        const std::size_t digestEnd = line.find('\t');
        if (digestEnd != 64)
            refuse("Malformed manifest record.");
        const std::size_t sizeEnd = line.find('\t', digestEnd + 1);
        if (sizeEnd == std::string_view::npos)
            refuse("Malformed manifest record.");

        ManifestEntry entry;
        entry.sha256 = parseDigest(line.substr(0, digestEnd));
        entry.size = parseSize(line.substr(digestEnd + 1, sizeEnd - digestEnd - 1));
        std::string_view path = line.substr(sizeEnd + 1);
        if (bundled_ && kind == RecordKind::File) {
            const auto location = splitBundleLocation(path);
            path = location.path;
            entry.offset = parseSize(location.offset);
            checkManifestPath(location.bundle);
            entry.bundle = std::string(location.bundle);
        }
        checkManifestPath(path);
        entry.path = std::string(path);

        if (kind == RecordKind::Bundle)
            addBundle(std::move(entry), path);
        else
            addFile(std::move(entry), path);
    }

    struct BundleLocation {
        std::string_view path;
        std::string_view bundle;
        std::string_view offset;
    };

    static BundleLocation splitBundleLocation(std::string_view text)
    {
        const std::size_t pathEnd = text.find('\t');
        if (pathEnd == std::string_view::npos || pathEnd + 1 == text.size())
            refuse("Missing bundle location for client file.");
        const std::size_t bundleEnd = text.find('\t', pathEnd + 1);
        if (bundleEnd == std::string_view::npos)
            refuse("Missing bundle location for client file.");
        return {text.substr(0, pathEnd), text.substr(pathEnd + 1, bundleEnd - pathEnd - 1),
                text.substr(bundleEnd + 1)};
    }

    // name views the manifest itself, which outlives the key sets.
    void addBundle(ManifestEntry&& entry, std::string_view name)
    {
        if (!bundleKeys_.insert(name))
            refuse("Duplicate case-insensitive manifest path.");
        if (release_.bundles.size() >= maxManifestBundles)
            refuse("Too many transport bundles.");
        release_.bundles.push_back(std::move(entry));
    }

    void addFile(ManifestEntry&& entry, std::string_view path)
    {
        if (!fileKeys_.insert(path))
            refuse("Duplicate case-insensitive manifest path.");
        totalFileSize_ += entry.size;
        if (totalFileSize_ > maxReleaseSize || release_.files.size() >= maxManifestFiles)
            refuse("Release exceeds installation limits.");
        release_.files.push_back(std::move(entry));
    }

    void refuseFilesUsedAsDirectories() const
    {
        if (fileKeys_.anyKeyIsLeadingPartOfAnother())
            refuse("A manifest file is also used as a directory.");
    }

    void checkBundleTiling() const;

    std::pmr::monotonic_buffer_resource arena_;
    ManifestKeySet fileKeys_;
    ManifestKeySet bundleKeys_;
    ReleaseManifest release_;
    bool bundled_ = false;
    std::uint64_t totalFileSize_ = 0;
};

void ManifestParser::checkBundleTiling() const
{
    const auto& files = release_.files;
    const auto& bundles = release_.bundles;

    // Declared bundles by exact name.
    std::vector<std::uint32_t> byName(bundles.size());
    std::iota(byName.begin(), byName.end(), 0u);
    std::sort(byName.begin(), byName.end(),
              [&](std::uint32_t a, std::uint32_t b) { return bundles[a].path < bundles[b].path; });
    std::vector<std::uint32_t> bundleOfFile(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto found = std::lower_bound(byName.begin(), byName.end(), files[i].bundle,
                                            [&](std::uint32_t b, const std::string& name) { return bundles[b].path < name; });
        if (found == byName.end() || bundles[*found].path != files[i].bundle)
            refuse("File references an undeclared transport bundle.");
        bundleOfFile[i] = *found;
    }

    // Members of each bundle, as indices into files, grouped by bundle in manifest order.
    std::vector<std::uint32_t> firstMember(bundles.size() + 1, 0);
    for (const auto bundle : bundleOfFile)
        ++firstMember[bundle + 1];
    std::partial_sum(firstMember.begin(), firstMember.end(), firstMember.begin());
    std::vector<std::uint32_t> members(files.size());
    std::vector<std::uint32_t> fill(firstMember.begin(), firstMember.end() - 1);
    for (std::uint32_t i = 0; i < files.size(); ++i)
        members[fill[bundleOfFile[i]]++] = i;

    std::uint64_t bundleTotal = 0;
    for (std::size_t b = 0; b < bundles.size(); ++b) {
        const auto begin = members.begin() + firstMember[b];
        const auto end = members.begin() + firstMember[b + 1];
        if (begin == end)
            refuse("Transport bundle contains undeclared bytes.");
        std::sort(begin, end, [&](std::uint32_t x, std::uint32_t y) {
            return std::tie(files[x].offset, files[x].size) < std::tie(files[y].offset, files[y].size);
        });
        std::uint64_t cursor = 0;
        for (auto member = begin; member != end; ++member) {
            const ManifestEntry& file = files[*member];
            if (file.offset != cursor || file.size > bundles[b].size - cursor)
                refuse("Overlapping or out-of-bounds transport bundle range.");
            cursor += file.size;
        }
        if (cursor != bundles[b].size)
            refuse("Transport bundle contains undeclared bytes.");
        bundleTotal += bundles[b].size;
    }
    if (bundleTotal != totalFileSize_)
        refuse("Transport bundle size mismatch.");
}

} // namespace

ReleaseManifest parseManifest(const char* bytes, std::size_t length)
{
    return ManifestParser().parse(bytes, length);
}

} // namespace Zelto
