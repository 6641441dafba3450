#include "update/ChunkedFiles.h"

#include "base/CheckedFileOps.h"
#include "base/DurableFile.h"
#include "base/FileSystemSafety.h"
#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "base/UserError.h"
#include "manifest/ChunkList.h"
#include "manifest/Digest.h"
#include "net/UpdateHttpClient.h"
#include "update/ChunkAssembly.h"
#include "update/InstallJournal.h"
#include "update/LocalVerification.h"
#include "update/RetryPolicy.h"
#include "update/StagedDownload.h"
#include "update/UpdatePlan.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace Zelto {
namespace {

// A local copy is read in blocks of the largest chunk's size while it is cut; a chunk that spans
// two blocks is copied once into the cut's own buffer.
constexpr DWORD sourceBlockSize = DWORD(maxChunkSize);
constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
constexpr char assembledFileFailedMessage[] = "Packaged client file failed SHA-256 verification.";

std::string hexOf(const ChunkDigest& digest)
{
    std::uint8_t bytes[32];
    std::copy(digest.begin(), digest.end(), bytes);
    return digestToHex(bytes);
}

ChunkDigest digestOf(const std::uint8_t* data, std::uint32_t size)
{
    std::uint8_t out[32];
    if (!hashBytes(data, size, out))
        fail("Cannot compute a SHA-256 digest.");
    ChunkDigest digest;
    std::copy(std::begin(out), std::end(out), digest.begin());
    return digest;
}

// The file a chunked file is assembled in: created at its full size, written at the offsets the
// chunk list gives, read back once at the end.
class AssemblyFile {
public:
    AssemblyFile(const std::filesystem::path& path, std::uint64_t size) : path_(path)
    {
        file_.reset(CreateFileW(fileSystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file_)
            failWithLastError(clientFileMessages.cannotCreate, path);
        LARGE_INTEGER end;
        end.QuadPart = LONGLONG(size);
        if (!SetFilePointerEx(file_.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file_.get()))
            failWithLastError(clientFileMessages.cannotWrite, path);
    }

    void writeAt(std::uint64_t offset, const std::uint8_t* data, std::uint32_t size)
    {
        OVERLAPPED at{};
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD written = 0;
        if (!WriteFile(file_.get(), data, size, &written, &at) || written != size)
            failWithLastError(clientFileMessages.cannotWrite, path_);
    }

    // Flushed, then read once from its first byte: true when it is exactly the release's file.
    bool matches(const ManifestEntry& entry, const CancellationFlag& cancel)
    {
        if (!FlushFileBuffers(file_.get()))
            failWithLastError("Cannot flush a verified download to disk.", path_);
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file_.get(), &size) || std::uint64_t(size.QuadPart) != entry.size)
            return false;
        if (SetFilePointer(file_.get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
            failWithLastError(clientFileMessages.cannotWrite, path_);
        return hashOpenFile(file_.get(), path_, &cancel) == entry.sha256;
    }

private:
    std::filesystem::path path_;
    UniqueFile file_;
};

// The cache's staging folders may hold, where this release needs a file, what a run of another
// release left: a file where a folder must be, or a folder or link where the file must be.
// Whatever stands in the way below cacheFolder is removed (a link as itself, never entered), so
// that such a leftover cannot fail every later run. Anything that cannot be removed is left for
// the caller's next step to refuse.
void clearWayForFile(const std::filesystem::path& cacheFolder, const std::filesystem::path& target)
{
    const auto relative = target.lexically_relative(cacheFolder);
    std::filesystem::path at = cacheFolder;
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        at /= *part;
        const DWORD attributes = GetFileAttributesW(fileSystemPath(at).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return;
        const bool isTarget = std::next(part) == relative.end();
        const bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || isFolder == isTarget) {
            removeTreeIgnoringErrors(at);
            return;
        }
    }
}

// One chunked file from its list to its staged, proven copy.
class FileAssembly {
public:
    // The plan takes over the list's chunk records; the packs are kept beside it.
    FileAssembly(UpdateHttpClient& http, const UpdateSettings& store, const ManifestEntry& entry, ChunkList list,
                 bool& serverIgnoresRanges, Progress& progress, const CancellationFlag& cancel,
                 const ProgressCallback& onProgress)
        : http_(http), store_(store), entry_(entry), plan_(std::move(list.chunks)), packs_(std::move(list.packs)),
          serverIgnoresRanges_(serverIgnoresRanges), progress_(progress), cancel_(cancel), onProgress_(onProgress)
    {
    }

    // The previous assembly goes once it was read, before anything is fetched: from then on the
    // new assembly holds every chunk of it that the file needs.
    void assemble(const std::filesystem::path& assemblyPath, const std::filesystem::path& clientCopy,
                  const std::filesystem::path& previousAssembly)
    {
        AssemblyFile assembly(assemblyPath, entry_.size);
        for (const auto* source : {&clientCopy, &previousAssembly})
            if (plan_.missingCount() != 0)
                reuseChunksOf(*source, assembly);
        removeChecked(previousAssembly);
        fetchMissingChunks(assembly);
        if (!assembly.matches(entry_, cancel_))
            fail(assembledFileFailedMessage);
    }

private:
    void place(std::uint32_t index, const std::uint8_t* data, AssemblyFile& assembly)
    {
        const auto& chunk = plan_.chunk(index);
        for (const std::uint64_t offset : plan_.placementsOf(chunk))
            assembly.writeAt(offset, data, chunk.size);
        plan_.markFound(index);
    }

    // Cuts the local file as the publisher cut the release's and takes every chunk the file
    // still lacks; a source that cannot be read (any more) simply gives no more chunks, since
    // the assembled file is proven whole at the end whatever its sources.
    void reuseChunksOf(const std::filesystem::path& path, AssemblyFile& assembly)
    {
        try {
            refuseReparsePoints(path);
            if (!isRegularFileChecked(path))
                return;
        } catch (const std::exception&) {
            return;
        }
        const UniqueFile source(CreateFileW(fileSystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT |
                                                               FILE_FLAG_SEQUENTIAL_SCAN,
                                            nullptr));
        if (!source)
            return;

        progress_.statusCode = StatusDownloading;
        progress_.statusText = L"Reusing unchanged parts of client files...";
        progress_.detailText = toWide(entry_.path);
        onProgress_(progress_);

        ChunkStream stream([&](std::uint64_t, const std::uint8_t* data, std::uint32_t size) {
            if (const auto* chunk = plan_.findMissing(digestOf(data, size), size))
                place(plan_.indexOf(*chunk), data, assembly);
        });
        const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(sourceBlockSize);
        for (;;) {
            throwIfCancelled(cancel_);
            DWORD read = 0;
            if (!ReadFile(source.get(), block.get(), sourceBlockSize, &read, nullptr) || read == 0)
                break;
            stream.feed(block.get(), read);
            if (plan_.missingCount() == 0)
                return;
            onProgress_(progress_);
        }
        stream.finish();
    }

    void fetchMissingChunks(AssemblyFile& assembly)
    {
        auto ranges = planRanges();
        progress_.totalBytes = progress_.totalBytes - entry_.size + plannedBytes(ranges);
        updateDownloadFraction(progress_);
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const bool ignoredBefore = serverIgnoresRanges_;
            fetchRange(ranges[i], assembly);
            if (serverIgnoresRanges_ && !ignoredBefore) {
                // From here on, one request per pack: the server sends each pack whole anyway.
                progress_.totalBytes -= plannedBytes({ranges.begin() + std::ptrdiff_t(i) + 1, ranges.end()});
                ranges = planRanges();
                progress_.totalBytes += plannedBytes(ranges);
                i = std::size_t(-1);
            }
        }
    }

    std::vector<PlannedRange> planRanges() const
    {
        return serverIgnoresRanges_ ? plan_.planRanges(unlimited, unlimited) : plan_.planRanges();
    }

    // Each attempt from the range's first byte; every chunk is checked as it arrives, before a
    // byte of it is written.
    void fetchRange(const PlannedRange& range, AssemblyFile& assembly)
    {
        const ChunkPack& pack = packs_[range.pack];
        const std::string packName = hexOf(pack.sha256) + ".pack";
        const std::uint64_t completedBefore = progress_.completedBytes;
        withDownloadRetries(cancel_, [&] {
            progress_.completedBytes = completedBefore;
            progress_.statusCode = StatusDownloading;
            progress_.statusText = L"Downloading client files...";
            progress_.detailText = toWide(entry_.path);
            RangeReceiver receiver(plan_, range, range.first,
                                   [&](std::uint32_t index, const std::uint8_t* data, std::uint32_t size) {
                                       if (digestOf(data, size) != plan_.chunk(index).sha256)
                                           fail(transportPackageMessages.failedVerification);
                                       place(index, data, assembly);
                                   });
            const auto answer = http_.downloadRange(
                store_.baseUrl, store_.allowLoopbackHttp, packName, {range.first, range.last, pack.size},
                [&](const std::uint8_t* data, std::uint32_t length) {
                    receiver.receive(data, length);
                    progress_.completedBytes += length;
                    progress_.transferredBytes += length;
                    updateDownloadFraction(progress_);
                    onProgress_(progress_);
                },
                cancel_);
            if (answer.serverIgnoredRange)
                serverIgnoresRanges_ = true;
            if (!receiver.complete())
                fail(transportPackageMessages.failedVerification);
        });
    }

    UpdateHttpClient& http_;
    const UpdateSettings& store_;
    const ManifestEntry& entry_;
    ChunkAssemblyPlan plan_;
    std::vector<ChunkPack> packs_;
    bool& serverIgnoresRanges_;
    Progress& progress_;
    const CancellationFlag& cancel_;
    const ProgressCallback& onProgress_;
};

// A chunk list parsed as it arrived: the parser, and the first rule the list broke, if any.
struct FetchedChunkList {
    ChunkListReader reader;
    std::exception_ptr brokenRule;
};

// Parses a chunk list as it arrives, so that its text (megabytes for a large file) is never held
// whole. Fails only when the bytes are not the published list; a rule the published list breaks
// is for the caller to tell, once, since fetching it again would change nothing.
FetchedChunkList fetchChunkList(UpdateHttpClient& http, const UpdateSettings& store, const ManifestEntry& entry,
                                const ManifestChunkedFile& chunked, const CancellationFlag& cancel)
{
    FetchedChunkList fetched{ChunkListReader(entry.size, chunked.chunkListSize), nullptr};
    Sha256Stream sha;
    bool hashed = true;
    const std::uint64_t received = http.download(
        store.baseUrl, store.allowLoopbackHttp, std::string(chunked.chunkList.view()) + ".chunks", chunked.chunkListSize,
        [&](const std::uint8_t* data, std::uint32_t length) {
            hashed = hashed && sha.add(data, length);
            if (fetched.brokenRule)
                return;
            try {
                fetched.reader.feed(reinterpret_cast<const char*>(data), length);
            } catch (const std::runtime_error&) {
                fetched.brokenRule = std::current_exception();
            }
        },
        cancel);
    std::uint8_t digest[32];
    if (received != chunked.chunkListSize || !hashed || !sha.finish(digest) ||
        !digestMatchesHex(digest, chunked.chunkList.view()))
        fail(transportPackageMessages.failedVerification);
    return fetched;
}

} // namespace

ChunkedFileStager::ChunkedFileStager(UpdateHttpClient& http, const UpdateSettings& settings,
                                     const ReleaseManifest& release, const std::vector<std::uint8_t>& needsDownload,
                                     const std::filesystem::path& clientFolder,
                                     const std::filesystem::path& cacheFolder, Progress& progress,
                                     const CancellationFlag& cancel, const ProgressCallback& onProgress)
    : http_(http), store_(chunkStoreSettingsFor(settings)), clientFolder_(clientFolder),
      cacheFolder_(cacheFolder), progress_(progress), cancel_(cancel), onProgress_(onProgress)
{
    for (const auto& chunked : release.chunkedFiles)
        if (needsDownload[chunked.file])
            files_.push_back({&release.files[chunked.file], &chunked, {}});
}

void ChunkedFileStager::fetchChunkLists()
{
    for (auto& file : files_) {
        std::optional<FetchedChunkList> fetched;
        withDownloadRetries(cancel_, [&] { fetched = fetchChunkList(http_, store_, *file.entry, *file.chunked, cancel_); });
        progress_.transferredBytes += file.chunked->chunkListSize;
        if (fetched->brokenRule)
            std::rethrow_exception(fetched->brokenRule);
        file.list = fetched->reader.finish();
    }
}

// Until a file's ranges are planned, its whole size stands in for what it will fetch: the bar
// neither stands full while old copies are read nor falls back when the ranges start.
void ChunkedFileStager::stageAll()
{
    for (const auto& file : files_)
        progress_.totalBytes += file.entry->size;
    updateDownloadFraction(progress_);
    for (auto& file : files_)
        stage(file);
}

// The assembly an interrupted run left is moved aside first, so that it is read as a source and
// never both read and written. An assembly left beside a previous one was stopped before that one
// was read to its end (it is removed once read), so it holds nothing the previous one and the
// client's copy do not: it is overwritten, and the previous one is kept.
void ChunkedFileStager::stage(FileToStage& file)
{
    throwIfCancelled(cancel_);
    const ManifestEntry& entry = *file.entry;
    const auto staged = joinManifestPath(cacheFolder_ / CacheEntry::download, entry.path);
    const auto assembly = joinManifestPath(cacheFolder_ / CacheEntry::assembly, entry.path);
    const auto previous = joinManifestPath(cacheFolder_ / CacheEntry::assemblyPrevious, entry.path);
    for (const auto* path : {&staged, &assembly, &previous}) {
        clearWayForFile(cacheFolder_, *path);
        refuseReparsePoints(*path);
        createDirectoriesChecked(path->parent_path());
    }
    if (isVerifiedStagedFile(staged, entry.size, entry.sha256, cancel_)) {
        progress_.totalBytes -= entry.size;
        return;
    }
    // Windows renames nothing over a read-only file, as an earlier launcher could leave here.
    if (isRegularFileChecked(staged))
        removeChecked(staged);

    if (isRegularFileChecked(assembly) && !existsChecked(previous))
        moveFileDurable(assembly, previous);
    {
        // The list moves into the assembly, whose plan takes over its records: a large file's list
        // is megabytes, and this file's turn is its only use.
        FileAssembly fileAssembly(http_, store_, entry, std::exchange(file.list, {}), serverIgnoresRanges_, progress_,
                                  cancel_, onProgress_);
        fileAssembly.assemble(assembly, joinManifestPath(clientFolder_, entry.path), previous);
    }
    moveFileDurable(assembly, staged);
    updateDownloadFraction(progress_);
    onProgress_(progress_);
}

} // namespace Zelto
