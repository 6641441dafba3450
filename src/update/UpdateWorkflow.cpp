#include "update/UpdateWorkflow.h"

#include "base/AsciiCase.h"
#include "base/Cancellation.h"
#include "base/CheckedFileOps.h"
#include "base/DurableFile.h"
#include "base/FileSystemSafety.h"
#include "base/NormalPath.h"
#include "base/ParallelForIndex.h"
#include "base/UserError.h"
#include "launch/GameProcess.h"
#include "manifest/Digest.h"
#include "manifest/ManifestAuthentication.h"
#include "manifest/ManifestPath.h"
#include "manifest/PublishedFormats.h"
#include "manifest/ReleaseManifest.h"
#include "net/UpdateHttpClient.h"
#include "update/ChunkedFiles.h"
#include "update/FileStamp.h"
#include "update/InstallCleanup.h"
#include "update/InstallJournal.h"
#include "update/InstallTransaction.h"
#include "update/LocalVerification.h"
#include "update/RecoveryJournal.h"
#include "update/StagedDownload.h"
#include "update/TransportBundles.h"
#include "update/UnchangedFiles.h"
#include "update/UpdatePlan.h"
#include "update/UpdaterCache.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace Zelto {
namespace {

constexpr std::uint64_t signatureCeiling = 256;
constexpr char installedFileChangedMessage[] = "An installed file changed during verification. Please verify again.";

std::uint64_t availableSpace(const std::filesystem::path& folder)
{
    return availableSpaceChecked(folder);
}

// The size of the regular file at path, 0 when there is none.
std::uint64_t regularFileSize(const std::filesystem::path& path)
{
    bool regular = false;
    try {
        regular = isRegularFileChecked(path);
    } catch (const std::filesystem::filesystem_error&) {
        // Unreadable counts as absent here; the install meets it again with its own sentence.
    }
    return regular ? fileSizeChecked(path) : 0;
}

// One update or repair run; every phase in the order the run goes through it.
class ClientUpdateRun {
public:
    ClientUpdateRun(const UpdateSettings& settings, const CancellationFlag& cancel, const ProgressCallback& onProgress)
        : settings_(settings), cancel_(cancel), onProgress_(onProgress),
          nameChange_(executableNameChanged(settings))
    {
    }

    void run()
    {
        prepare();
        authenticateRelease();
        applyExecutableNames();
        verifyInstalledFiles();
        if (installSet_.empty()) {
            confirmUnchanged();
        } else {
            fetchAndInstall();
        }
        // Bundles and assemblies left by an interrupted run serve no later run once the client is
        // verified.
        removeInterruptedRunLeftovers();
        removeSupersededClientExecutable(settings_, clientFolder_);
        reportResult();
    }

private:
    void prepare()
    {
        checkManifestPath(settings_.clientExecutable);
        checkManifestPath(settings_.gameExecutable());
        checkManifestPath(settings_.manifestName);

        clientFolder_ = absoluteNormalPath(settings_.installationFolder);
        refuseReparsePoints(clientFolder_);
        const bool running = anyGameClientRunning(settings_);
        if (running && journalPending(clientFolder_))
            fail("Close the game clients before recovering an interrupted update.");
        createDirectoriesChecked(clientFolder_);
        volumeSerialNumber_ = volumeSerialNumberOf(clientFolder_);
        cacheFolder_ = updaterCacheFor(clientFolder_);
        createDirectoriesChecked(cacheFolder_);
        cacheLock_.emplace(cacheFolder_);
        if (!running)
            recoverInterruptedUpdate(clientFolder_);

        progress_ = Progress{};
        progress_.statusCode = StatusPreparing;
        progress_.statusText = L"Checking for updates...";
        onProgress_(progress_);
        http_ = std::make_unique<UpdateHttpClient>();
    }

    // Until the signature is verified the release only names the signature's folder, and
    // nothing is written to disk.
    void authenticateRelease()
    {
        const std::string manifest = downloadManifest(*http_, settings_, cancel_);
        release_ = parseManifest(manifest.data(), manifest.size(), ManifestFormats::upToChunked);
        payload_ = payloadSettingsFor(settings_, release_.version);
        const std::string signature = downloadToMemory(*http_, payload_, signatureFileName, signatureCeiling, cancel_);

        manifestDigest_ = authenticateManifest(manifest, signature);
    }

    // After a name change the game executable is verified, fetched, installed and stamped
    // under its installed name.
    void applyExecutableNames()
    {
        const bool firstFormat = release_.bundles.empty() && release_.chunkedFiles.empty();
        if (nameChange_ && (firstFormat || findFile(settings_.gameExecutable())))
            fail("The release does not support the configured executable name.");
        ManifestEntry* executable = findFile(settings_.clientExecutable);
        if (!executable)
            fail("The release does not contain the configured game executable.");
        gameExecutableDigest_ = executable->sha256.view();
        if (nameChange_)
            executable->path = settings_.gameExecutable();
    }

    ManifestEntry* findFile(std::string_view name)
    {
        for (auto& file : release_.files)
            if (equalsIgnoringAsciiCase(file.path, name))
                return &file;
        return nullptr;
    }

    void verifyInstalledFiles()
    {
        VerificationPass pass(clientFolder_, release_.files, cancel_, progress_, onProgress_);
        pass.run();
        needsDownload_ = pass.needsDownload();
        stamps_ = pass.stamps();
        installSet_ = selectInstallSet(release_.files, needsDownload_);
        progress_.totalBytes = sumOfSizes(installSet_);
    }

    void confirmUnchanged()
    {
        CheckedFolders folders;
        const auto proven = stampsProvenUnchanged(stamps_, clientFolder_, volumeSerialNumber_, folders);
        parallelForIndex(std::uint32_t(stamps_.size()), [&](std::uint32_t i) {
            if (proven[i])
                return;
            const VerifiedFileStamp& stamp = stamps_[i];
            const auto target = joinManifestPath(clientFolder_, stamp.path);
            if (takeClearedFileStamp(target, stamp.path, volumeSerialNumber_, folders) != stamp)
                fail("A client file changed during verification. Please verify again.");
        });
    }

    void fetchAndInstall()
    {
        if (anyGameClientRunning(settings_))
            fail("Close the game clients before updating or repairing client files.");
        ChunkedFileStager chunked(*http_, settings_, release_, needsDownload_, clientFolder_, cacheFolder_, progress_,
                                  cancel_, onProgress_);
        checkFreeSpace();
        if (nameChange_)
            reuseOldNamedExecutable();
        progress_.phaseFraction = 0.0;
        if (release_.bundles.empty() && release_.chunkedFiles.empty()) {
            downloadFiles();
        } else {
            chunked.fetchChunkLists();
            progress_.totalBytes = 0;
            if (!release_.bundles.empty())
                stageTransportBundles(*http_, payload_, release_, installSet_, cacheFolder_, progress_, cancel_,
                                      onProgress_);
            chunked.stageAll();
        }

        throwIfCancelled(cancel_);
        if (anyGameClientRunning(settings_))
            fail("The game was opened during the update. Close it and retry.");
        installStagedFiles(clientFolder_, cacheFolder_, release_, installSet_, cancel_, progress_, onProgress_,
                           liveLauncherFiles(settings_));
        try {
            verifyFinalState();
        } catch (const CancelledError&) {
            fail(cancelledAfterInstallMessage);
        }
    }

    // What an interrupted run left in the cache already takes its room, and only saves fetching
    // again: when the cache lacks room, it goes before the run is refused, so that a run that
    // fitted a clean cache still fits after it was interrupted.
    void checkFreeSpace()
    {
        const bool differentVolumes = onDifferentVolumes(clientFolder_, cacheFolder_);
        const SpaceNeeds needs = planFreeSpace(
            installSet_, progress_.totalBytes, twoLargestNeededBundles(groupByBundle(release_, installSet_)),
            differentVolumes,
            [&](const ManifestEntry& entry) { return regularFileSize(joinManifestPath(clientFolder_, entry.path)); });
        const auto cacheHasRoom = [&] { return availableSpace(cacheFolder_) >= needs.cache + freeSpaceMargin; };
        if (!cacheHasRoom()) {
            removeInterruptedRunLeftovers();
            removeTreeIgnoringErrors(cacheFolder_ / CacheEntry::download);
            if (!cacheHasRoom())
                fail("Insufficient free space in the updater cache drive.");
        }
        if (differentVolumes && availableSpace(clientFolder_) < needs.game + freeSpaceMargin)
            fail("Insufficient free space in the game drive.");
    }

    void removeInterruptedRunLeftovers()
    {
        removeTreeIgnoringErrors(cacheFolder_ / CacheEntry::bundles);
        removeTreeIgnoringErrors(cacheFolder_ / CacheEntry::assembly);
        removeTreeIgnoringErrors(cacheFolder_ / CacheEntry::assemblyPrevious);
    }

    std::filesystem::path stagedPathOf(const ManifestEntry& entry) const
    {
        return joinManifestPath(cacheFolder_ / L"download", entry.path);
    }

    // The executable renamed by the configuration may already lie in the client folder under
    // its old name: staged from there, it needs no transfer.
    void reuseOldNamedExecutable()
    {
        const std::string& gameExecutable = settings_.gameExecutable();
        for (const auto& entry : installSet_) {
            if (entry.path != gameExecutable)
                continue;
            const auto oldNamed = joinManifestPath(clientFolder_, settings_.clientExecutable);
            refuseReparsePoints(oldNamed);
            if (!isRegularFileChecked(oldNamed) || fileSizeChecked(oldNamed) != entry.size
                || hashFile(oldNamed, &cancel_) != entry.sha256)
                return;
            const auto staged = stagedPathOf(entry);
            createDirectoriesChecked(staged.parent_path());
            refuseReparsePoints(staged);
            copyFileChecked(oldNamed, staged);
            flushFileToDisk(staged);
            return;
        }
    }

    // One file after another through the run's one connection; a file staged by an earlier,
    // interrupted run is kept when it still verifies.
    void downloadFiles()
    {
        for (const auto& entry : installSet_) {
            throwIfCancelled(cancel_);
            const auto staged = stagedPathOf(entry);
            refuseReparsePoints(staged);
            createDirectoriesChecked(staged.parent_path());
            if (isVerifiedStagedFile(staged, entry.size, entry.sha256, cancel_)) {
                progress_.completedBytes += entry.size;
            } else {
                SharedProgress progress(progress_, onProgress_);
                downloadStagedObject(*http_, payload_,
                                     {"files/" + entry.path, staged, entry.size, entry.sha256,
                                      L"Downloading client files...", toWide(entry.path), &clientFileMessages},
                                     progress, cancel_);
            }
            flushFileToDisk(staged);
            updateDownloadFraction(progress_);
            onProgress_(progress_);
        }
    }

    // Every file again, the installed ones hashed between two stamps: on several cores, since a
    // fresh install hashes the whole client here.
    void verifyFinalState()
    {
        CheckedFolders folders;
        std::vector<VerifiedFileStamp> installedStamps(release_.files.size());
        parallelForIndex(std::uint32_t(release_.files.size()), [&](std::uint32_t i) {
            if (needsDownload_[i])
                installedStamps[i] = verifyInstalledFile(joinManifestPath(clientFolder_, release_.files[i].path),
                                                         release_.files[i], folders);
        });
        // The files left alone are looked at last, after the hashing above, however long it took.
        // Only they have a stamp from the pass yet, so only they are proven.
        const auto proven = stampsProvenUnchanged(stamps_, clientFolder_, volumeSerialNumber_, folders);
        parallelForIndex(std::uint32_t(release_.files.size()), [&](std::uint32_t i) {
            const ManifestEntry& entry = release_.files[i];
            if (needsDownload_[i])
                stamps_[i] = std::move(installedStamps[i]);
            else if (!proven[i]
                     && takeClearedFileStamp(joinManifestPath(clientFolder_, entry.path), entry.path,
                                             volumeSerialNumber_, folders)
                            != stamps_[i])
                fail("A client file changed while preparing the update. Please verify again.");
        });
    }

    VerifiedFileStamp verifyInstalledFile(const std::filesystem::path& target, const ManifestEntry& entry,
                                          CheckedFolders& folders)
    {
        auto comparison = compareBetweenStamps(target, entry, volumeSerialNumber_, folders, cancel_);
        if (comparison.outcome == StampedComparison::matches)
            return std::move(comparison.stamp);
        if (comparison.outcome == StampedComparison::differs)
            fail(installedFileChangedMessage);
        // Missing, a link or unreadable: each fails with its own sentence.
        refuseReparsePoints(target);
        const auto first = takeFileStamp(target, entry.path, volumeSerialNumber_);
        if (first.size != entry.size || hashFile(target, &cancel_) != entry.sha256
            || takeFileStamp(target, entry.path, volumeSerialNumber_) != first)
            fail(installedFileChangedMessage);
        return first;
    }

    void reportResult()
    {
        progress_.statusCode = StatusReady;
        progress_.statusText = L"Client verified. Ready to play!";
        progress_.detailText = L"Release " + toWide(release_.version);
        progress_.downloadFraction = 1.0;
        progress_.phaseFraction = 1.0;
        progress_.readyToStart = true;
        progress_.failed = false;
        progress_.gameExecutableDigest = gameExecutableDigest_;
        progress_.manifestDigest = manifestDigest_;
        progress_.stamps = std::make_shared<const std::vector<VerifiedFileStamp>>(std::move(stamps_));
        onProgress_(progress_);
    }

    const UpdateSettings& settings_;
    const CancellationFlag& cancel_;
    std::optional<UpdaterCacheLock> cacheLock_;
    const ProgressCallback& onProgress_;
    const bool nameChange_;

    std::filesystem::path clientFolder_;
    std::filesystem::path cacheFolder_;
    std::uint32_t volumeSerialNumber_ = 0;
    Progress progress_;
    std::unique_ptr<UpdateHttpClient> http_;
    ReleaseManifest release_;
    UpdateSettings payload_;
    std::string manifestDigest_;
    std::string gameExecutableDigest_;
    std::vector<std::uint8_t> needsDownload_;
    std::vector<VerifiedFileStamp> stamps_;
    std::vector<ManifestEntry> installSet_;
};

} // namespace

void runClientUpdate(const UpdateSettings& settings, const CancellationFlag& cancel, const ProgressCallback& onProgress)
{
    ClientUpdateRun(settings, cancel, onProgress).run();
}

} // namespace Zelto
