#include "update/TransportBundles.h"

#include "base/CheckedFileOps.h"
#include "base/DurableFile.h"
#include "base/FileSystemSafety.h"
#include "base/ParallelForIndex.h"
#include "base/UserError.h"
#include "manifest/Digest.h"
#include "update/InstallJournal.h"
#include "update/LocalVerification.h"
#include "update/StagedDownload.h"
#include "update/UpdatePlan.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace Zelto {
namespace {

constexpr std::size_t cutBlockSize = 131'072;

class BundleStager {
public:
    BundleStager(UpdateHttpClient& http, const UpdateSettings& payload, const std::vector<ManifestEntry>& installSet,
                 const std::filesystem::path& cacheFolder, Progress& progress, const CancellationFlag& cancel,
                 const ProgressCallback& onProgress)
        : http_(http), payload_(payload), installSetSize_(installSet.size()), cacheFolder_(cacheFolder),
          progress_(progress), cancel_(cancel), onProgress_(onProgress)
    {
    }

    void stage(const NeededBundle& needed)
    {
        throwIfCancelled(cancel_);
        const ManifestBundle& bundle = *needed.bundle;
        filesToCut_ = filesNotYetStaged(needed);
        if (filesToCut_.empty()) {
            reportAllStaged(needed);
            return;
        }

        const auto bundleFile = joinManifestPath(cacheFolder_ / CacheEntry::bundles, bundle.name);
        refuseReparsePoints(bundleFile);
        createDirectoriesChecked(bundleFile.parent_path());
        if (isVerifiedStagedFile(bundleFile, bundle.size, bundle.sha256, cancel_)) {
            progress_.completedBytes += bundle.size;
        } else {
            downloadStagedObject(http_, payload_,
                                 {"bundles/" + bundle.name, bundleFile, bundle.size, bundle.sha256,
                                  L"Downloading client packages...", toWide(bundle.name), &transportPackageMessages},
                                 progress_, cancel_, onProgress_);
        }
        prepared_ += needed.files.size() - filesToCut_.size();
        flushFileToDisk(bundleFile);

        bundleFile_ = bundleFile;
        parallelForIndex(std::uint32_t(filesToCut_.size()), [this](std::uint32_t index) { cutPackagedFile(index); });

        removeChecked(bundleFile);
    }

private:
    std::filesystem::path stagedPathOf(const ManifestEntry& file) const
    {
        return joinManifestPath(cacheFolder_ / L"download", file.path);
    }

    std::vector<const ManifestEntry*> filesNotYetStaged(const NeededBundle& needed) const
    {
        std::vector<const ManifestEntry*> toCut;
        for (const ManifestEntry* file : needed.files) {
            const auto staged = stagedPathOf(*file);
            refuseReparsePoints(staged);
            if (!isVerifiedStagedFile(staged, file->size, file->sha256, cancel_))
                toCut.push_back(file);
        }
        return toCut;
    }

    void reportAllStaged(const NeededBundle& needed)
    {
        prepared_ += needed.files.size();
        progress_.completedBytes += needed.bundle->size;
        progress_.statusCode = StatusDownloading;
        progress_.statusText = L"Using verified staged files...";
        progress_.detailText = toWide(needed.bundle->name);
        updateDownloadFraction(progress_);
        onProgress_(progress_);
    }

    // Each step reads through its own stream from the file's offset, so parallel steps never
    // share a file position and the bundle is never read whole by one reader.
    void cutPackagedFile(std::uint32_t index)
    {
        const ManifestEntry& file = *filesToCut_[index];
        std::ifstream bundle(fileSystemPath(bundleFile_), std::ios::binary);
        if (!bundle)
            fail("Cannot read a verified transport package.", {.path = bundleFile_});
        throwIfCancelled(cancel_);

        const auto stagedPath = stagedPathOf(file);
        refuseReparsePoints(stagedPath);
        createDirectoriesChecked(stagedPath.parent_path());
        std::ofstream staged(fileSystemPath(stagedPath), std::ios::binary | std::ios::trunc);
        if (!staged)
            fail("Cannot prepare a packaged client file.", {.path = stagedPath});

        bundle.seekg(std::streamoff(file.offset));
        const auto buffer = std::make_unique<char[]>(cutBlockSize);
        for (std::uint64_t left = file.size; left > 0;) {
            throwIfCancelled(cancel_);
            const auto block = std::streamsize(std::min<std::uint64_t>(left, cutBlockSize));
            if (!bundle.read(buffer.get(), block) || bundle.gcount() != block)
                fail("Transport package is truncated.");
            if (!staged.write(buffer.get(), block))
                fail("Cannot write a packaged client file.", {.path = stagedPath});
            left -= std::uint64_t(block);
        }
        staged.close();
        if (!staged || hashFile(stagedPath, &cancel_) != file.sha256)
            fail("Packaged client file failed SHA-256 verification.");
        flushFileToDisk(stagedPath);
        reportPrepared(file);
    }

    void reportPrepared(const ManifestEntry& file)
    {
        std::lock_guard lock(extractionLock_);
        ++prepared_;
        progress_.statusCode = StatusDownloading;
        progress_.statusText = L"Preparing client files (" + std::to_wstring(prepared_) + L" / "
                               + std::to_wstring(installSetSize_) + L")...";
        progress_.detailText = toWide(file.path);
        updateDownloadFraction(progress_);
        onProgress_(progress_);
    }

    UpdateHttpClient& http_;
    const UpdateSettings& payload_;
    const std::size_t installSetSize_;
    const std::filesystem::path& cacheFolder_;
    Progress& progress_;
    const CancellationFlag& cancel_;
    const ProgressCallback& onProgress_;

    std::vector<const ManifestEntry*> filesToCut_;
    std::filesystem::path bundleFile_;
    std::mutex extractionLock_;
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
    for (const auto& needed : neededBundles)
        stager.stage(needed);
}

} // namespace Zelto
