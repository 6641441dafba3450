#include "update/TransportBundles.h"

#include "base/CheckedFileOps.h"
#include "base/DurableFile.h"
#include "base/FileSystemSafety.h"
#include "base/ParallelForIndex.h"
#include "base/PrefetchLoop.h"
#include "base/UniqueHandle.h"
#include "base/UserError.h"
#include "manifest/Digest.h"
#include "update/InstallJournal.h"
#include "update/LocalVerification.h"
#include "update/StagedDownload.h"
#include "update/UpdatePlan.h"

#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace Zelto {
namespace {

constexpr std::size_t cutBlockSize = 131'072;
constexpr char cannotPrepareMessage[] = "Cannot prepare a packaged client file.";

// Read buffers for the parallel cutting, each used by one cut at a time and kept for the next:
// under Wine a 128 KiB block allocated and freed per file costs more than cutting a small
// file, because the heap returns such a block to the system when it is freed.
class CutBuffers {
public:
    std::unique_ptr<char[]> take()
    {
        std::lock_guard lock(mutex_);
        if (free_.empty())
            return std::make_unique_for_overwrite<char[]>(cutBlockSize);
        auto buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
    }

    void giveBack(std::unique_ptr<char[]> buffer)
    {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(buffer));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<char[]>> free_;
};

// A bundle on its way through the staging: the needed files it still has to give, and its file
// in the cache once fetched.
struct BundleWork {
    const NeededBundle* needed = nullptr;
    std::vector<const ManifestEntry*> filesToCut;
    std::filesystem::path file;
};

// While the calling thread cuts one bundle, a thread of its own fetches the next one: the run's
// one connection is only ever used by that thread, one bundle after another.
class BundleStager {
public:
    BundleStager(UpdateHttpClient& http, const UpdateSettings& payload, const std::vector<ManifestEntry>& installSet,
                 const std::filesystem::path& cacheFolder, Progress& progress, const CancellationFlag& cancel,
                 const ProgressCallback& onProgress)
        : http_(http), payload_(payload), installSetSize_(installSet.size()), cacheFolder_(cacheFolder),
          progress_(progress, onProgress), cancel_(cancel)
    {
    }

    void stageAll(const std::vector<NeededBundle>& neededBundles)
    {
        std::vector<BundleWork> work(neededBundles.size());
        for (std::size_t i = 0; i < work.size(); ++i)
            work[i].needed = &neededBundles[i];
        prefetchForIndex(
            std::uint32_t(work.size()), [&](std::uint32_t i) { fetch(work[i]); }, [&](std::uint32_t i) { cut(work[i]); },
            cancel_, stop_);
    }

private:
    // On the fetching thread. A bundle whose needed files are all staged counts as fetched.
    void fetch(BundleWork& work)
    {
        throwIfStopped();
        const ManifestBundle& bundle = *work.needed->bundle;
        work.filesToCut = filesNotYetStaged(*work.needed);
        if (work.filesToCut.empty()) {
            addCompletedBytes(bundle.size);
            return;
        }

        work.file = joinManifestPath(cacheFolder_ / CacheEntry::bundles, bundle.name);
        refuseReparsePoints(work.file);
        createDirectoriesChecked(work.file.parent_path());
        if (isVerifiedStagedFile(work.file, bundle.size, bundle.sha256, stop_)) {
            addCompletedBytes(bundle.size);
        } else {
            downloadStagedObject(http_, payload_,
                                 {"bundles/" + bundle.name, work.file, bundle.size, bundle.sha256,
                                  L"Downloading client packages...", toWide(bundle.name), &transportPackageMessages},
                                 progress_, stop_);
        }
        flushFileToDisk(work.file);
    }

    // On the calling thread, while the next bundle is fetched.
    void cut(const BundleWork& work)
    {
        const NeededBundle& needed = *work.needed;
        if (work.filesToCut.empty()) {
            reportAllStaged(needed);
            return;
        }
        progress_.change([&](const Progress&) { prepared_ += needed.files.size() - work.filesToCut.size(); });
        const SharedProgress::TextHold cutTexts(progress_);

        bundle_.reset(CreateFileW(fileSystemPath(work.file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!bundle_)
            failWithLastError("Cannot read a verified transport package.", work.file);
        parallelForIndex(std::uint32_t(work.filesToCut.size()),
                         [&](std::uint32_t index) { cutPackagedFile(*work.filesToCut[index]); });
        bundle_.reset();

        removeChecked(work.file);
    }

    // The run's cancellation, or a failure of the other side.
    void throwIfStopped() const
    {
        throwIfCancelled(cancel_);
        throwIfCancelled(stop_);
    }

    void addCompletedBytes(std::uint64_t bytes)
    {
        progress_.change([bytes](Progress& record) { record.completedBytes += bytes; });
    }

    std::filesystem::path stagedPathOf(const ManifestEntry& file) const
    {
        return joinManifestPath(cacheFolder_ / L"download", file.path);
    }

    // Looks without creating anything, so that a folder missing at the first look is not asked
    // about again for every file below it (a fresh install stages into none that exist).
    std::vector<const ManifestEntry*> filesNotYetStaged(const NeededBundle& needed) const
    {
        CheckedFolders folders(MissingFolders::remembered);
        std::vector<const ManifestEntry*> toCut;
        for (const ManifestEntry* file : needed.files) {
            const auto staged = stagedPathOf(*file);
            const bool mayBeStaged = folders.refuseReparsePoints(staged);
            if (!mayBeStaged || !isVerifiedStagedFile(staged, file->size, file->sha256, stop_))
                toCut.push_back(file);
        }
        return toCut;
    }

    // The bundle's bytes were counted when it was fetched.
    void reportAllStaged(const NeededBundle& needed)
    {
        progress_.report([&](Progress& record) {
            prepared_ += needed.files.size();
            record.statusCode = StatusDownloading;
            record.statusText = L"Using verified staged files...";
            record.detailText = toWide(needed.bundle->name);
            updateDownloadFraction(record);
        });
    }

    // Parallel steps share the bundle's handle but read it at their own offsets, so they never
    // share a file position and the bundle is never read whole by one reader. The staged file is
    // written, hashed back from disk and flushed through one handle.
    void cutPackagedFile(const ManifestEntry& file)
    {
        throwIfStopped();

        const auto stagedPath = stagedPathOf(file);
        if (!folders_.makeFoldersAbove(stagedPath))
            fail(cannotPrepareMessage, {.path = stagedPath});
        const UniqueFile staged = createStagedFile(stagedPath);

        auto buffer = cutBuffers_.take();
        for (std::uint64_t done = 0; done < file.size;) {
            throwIfStopped();
            const auto block = DWORD(std::min<std::uint64_t>(file.size - done, cutBlockSize));
            if (!readBundleAt(file.offset + done, buffer.get(), block))
                fail("Transport package is truncated.");
            DWORD written = 0;
            if (!WriteFile(staged.get(), buffer.get(), block, &written, nullptr) || written != block)
                fail("Cannot write a packaged client file.", {.path = stagedPath});
            done += block;
        }
        cutBuffers_.giveBack(std::move(buffer));
        if (SetFilePointer(staged.get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER
            || hashOpenFile(staged.get(), stagedPath, &cancel_) != file.sha256)
            fail("Packaged client file failed SHA-256 verification.");
        if (!FlushFileBuffers(staged.get()))
            failWithLastError("Cannot flush a verified download to disk.", stagedPath);
        reportPrepared(file);
    }

    // Usually nothing is there yet, and CREATE_NEW makes the file without asking first. Opened
    // as itself, a link at the path counts as something already there (Windows would otherwise
    // follow a link to a missing target and create that target). What an earlier run left is
    // refused if it is a link; a file is removed first, since Windows opens no read-only or
    // hidden file anew.
    UniqueFile createStagedFile(const std::filesystem::path& path)
    {
        const auto create = [&path] {
            return UniqueFile(CreateFileW(fileSystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        };
        UniqueFile file = create();
        if (!file && GetLastError() == ERROR_FILE_EXISTS) {
            folders_.refuseReparsePoints(path);
            if (isRegularFileChecked(path))
                removeChecked(path);
            file = create();
        }
        if (!file)
            failWithLastError(cannotPrepareMessage, path);
        return file;
    }

    // All of block, read from the bundle at offset; false when the bundle ends or fails first.
    bool readBundleAt(std::uint64_t offset, char* buffer, DWORD block) const
    {
        OVERLAPPED at{};
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD read = 0;
        return ReadFile(bundle_.get(), buffer, block, &read, &at) && read == block;
    }

    void reportPrepared(const ManifestEntry& file)
    {
        progress_.report([&](Progress& record) {
            ++prepared_;
            record.statusCode = StatusDownloading;
            record.statusText = L"Preparing client files (" + std::to_wstring(prepared_) + L" / "
                                + std::to_wstring(installSetSize_) + L")...";
            record.detailText = toWide(file.path);
            updateDownloadFraction(record);
        });
    }

    UpdateHttpClient& http_;
    const UpdateSettings& payload_;
    const std::size_t installSetSize_;
    const std::filesystem::path& cacheFolder_;
    // Also guards the prepared counter.
    SharedProgress progress_;
    const CancellationFlag& cancel_;
    // Set once either side has failed or the run was cancelled; the fetching thread's downloads
    // and hashing watch it.
    CancellationFlag stop_{false};

    UniqueFile bundle_;
    CutBuffers cutBuffers_;
    // The folders the cutting writes into, for the whole staging of the run.
    CheckedFolders folders_;
    std::size_t prepared_ = 0;
};

} // namespace

void stageTransportBundles(UpdateHttpClient& http, const UpdateSettings& payload, const ReleaseManifest& release,
                           const std::vector<ManifestEntry>& installSet, const std::filesystem::path& cacheFolder,
                           Progress& progress, const CancellationFlag& cancel, const ProgressCallback& onProgress)
{
    const auto neededBundles = groupByBundle(release, installSet);
    progress.totalBytes = sumOfBundleSizes(neededBundles);
    BundleStager stager(http, payload, installSet, cacheFolder, progress, cancel, onProgress);
    stager.stageAll(neededBundles);
}

} // namespace Zelto
