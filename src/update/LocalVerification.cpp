#include "update/LocalVerification.h"

#include "base/CheckedFileOps.h"
#include "base/FileSystemSafety.h"
#include "base/ParallelForIndex.h"
#include "base/UserError.h"
#include "manifest/Digest.h"
#include "net/UpdateHttpClient.h"
#include "update/FileStamp.h"
#include "update/RecoveryJournal.h"
#include "update/StagedDownload.h"
#include "update/UnchangedFiles.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <system_error>

namespace Zelto {

std::filesystem::path joinManifestPath(const std::filesystem::path& folder, std::string_view manifestPath)
{
    return folder / relativePathFromManifest(manifestPath);
}

VerificationPass::VerificationPass(const std::filesystem::path& clientFolder,
                                   const std::vector<ManifestEntry>& files, const CancellationFlag& cancel,
                                   Progress& progress, const ProgressCallback& onProgress)
    : clientFolder_(clientFolder), files_(files), cancel_(cancel), progress_(progress),
      onProgress_(onProgress), volumeSerialNumber_(volumeSerialNumberOf(clientFolder)),
      needsDownload_(files.size(), 0), stamps_(files.size())
{
}

namespace {

// Largest files first: hashing is the work, and a big file taken near the end would leave one
// core hashing it alone while the others have nothing left to do.
std::vector<std::uint32_t> largestFirst(const std::vector<ManifestEntry>& files)
{
    std::vector<std::uint32_t> order(files.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&files](std::uint32_t a, std::uint32_t b) { return files[a].size > files[b].size; });
    return order;
}

} // namespace

void VerificationPass::run()
{
    const auto order = largestFirst(files_);
    parallelForIndex(std::uint32_t(order.size()), [&](std::uint32_t i) { verifyInstalledFile(order[i]); });
}

void VerificationPass::verifyInstalledFile(std::uint32_t index)
{
    throwIfCancelled(cancel_);
    const ManifestEntry& entry = files_[index];
    const auto target = joinManifestPath(clientFolder_, entry.path);
    needsDownload_[index] = 1;
    if (matchesRelease(target, index))
        needsDownload_[index] = 0;
    reportProcessed(entry);
}

bool VerificationPass::matchesRelease(const std::filesystem::path& target, std::uint32_t index)
{
    auto comparison = compareBetweenStamps(target, files_[index], volumeSerialNumber_, folders_, cancel_);
    switch (comparison.outcome) {
    case StampedComparison::matches:
        stamps_[index] = std::move(comparison.stamp);
        return true;
    case StampedComparison::unusual:
        return matchesReleaseStepByStep(target, index);
    default:
        return false;
    }
}

// What is not a plain readable file is looked at question by question, so that each case fails
// with its own sentence: a link is refused, a folder conflicts, an unreadable file fails the read.
bool VerificationPass::matchesReleaseStepByStep(const std::filesystem::path& target, std::uint32_t index)
{
    if (!existsChecked(target))
        return false;
    refuseReparsePoints(target);
    if (!isRegularFileChecked(target))
        fail(directoryConflictMessage, {.path = target});

    const ManifestEntry& entry = files_[index];
    if (fileSizeChecked(target) != entry.size)
        return false;
    const auto first = takeFileStamp(target, entry.path, volumeSerialNumber_);
    if (hashFile(target, &cancel_) != entry.sha256)
        return false;
    if (takeFileStamp(target, entry.path, volumeSerialNumber_) != first)
        return false;
    stamps_[index] = first;
    return true;
}

void VerificationPass::reportProcessed(const ManifestEntry& entry)
{
    std::lock_guard lock(passLock_);
    ++processed_;
    const auto total = files_.size();
    progress_.statusCode = StatusVerifying;
    progress_.statusText = L"Verifying client files (" + std::to_wstring(processed_) + L" / "
                           + std::to_wstring(total) + L")...";
    progress_.detailText = toWide(entry.path);
    progress_.phaseFraction = double(processed_) / double(total);
    onProgress_(progress_);
}

namespace {

// Any failure to inspect the file counts as a change.
bool stampStillMatches(const VerifiedFileStamp& stamp, const std::filesystem::path& clientFolder,
                       std::uint32_t volumeSerialNumber, CheckedFolders& folders)
{
    try {
        return takeClearedFileStamp(joinManifestPath(clientFolder, stamp.path), stamp.path, volumeSerialNumber,
                                    folders)
               == stamp;
    } catch (const std::exception&) {
        return false;
    }
}

struct StampChanged {};

// The stamp after the hash. The file is still held without delete sharing, so nothing can have
// been renamed over the path or moved it away: the handle names the file, and shows writes made
// through any other handle. The path is then looked at by an attribute query, without a handle
// of ours (under Wine a plain stat): it catches a folder above moved meanwhile, which the pass
// holds in place only when it could open it (and Windows refuses to move while a file in it is
// open).
bool unchangedWhileHeld(HANDLE file, const std::filesystem::path& target, const VerifiedFileStamp& first)
{
    return handleShowsStamp(file, target, first) && pathShowsStamp(target, first);
}

} // namespace

StampedComparison compareBetweenStamps(const std::filesystem::path& target, const ManifestEntry& entry,
                                       std::uint32_t volumeSerialNumber, CheckedFolders& folders,
                                       const CancellationFlag& cancel)
{
    StampedComparison result;
    if (!folders.refuseReparsePointsAbove(target))
        return result;
    UniqueFile file = openForStampedReading(target);
    if (!file) {
        if (!isMissingPathError(GetLastError()))
            result.outcome = StampedComparison::unusual;
        return result;
    }
    auto first = stampOfOpenFile(file.get(), target, entry.path, volumeSerialNumber);
    if (!first) {
        result.outcome = StampedComparison::unusual;
        return result;
    }
    result.outcome = StampedComparison::differs;
    if (first->size != entry.size || hashOpenFile(file.get(), target, &cancel) != entry.sha256
        || !unchangedWhileHeld(file.get(), target, *first))
        return result;
    result.outcome = StampedComparison::matches;
    result.stamp = std::move(*first);
    return result;
}

VerifiedFileStamp takeClearedFileStamp(const std::filesystem::path& target, const std::string& manifestPath,
                                       std::uint32_t volumeSerialNumber, CheckedFolders& folders)
{
    if (!folders.refuseReparsePointsAbove(target))
        fail(cannotInspectVerifiedFileMessage,
             {.source = ErrorCause::Source::LastError, .code = ERROR_PATH_NOT_FOUND, .path = target});
    try {
        return takeFileStamp(target, manifestPath, volumeSerialNumber);
    } catch (const UserError&) {
        refuseReparsePoints(target);
        throw;
    }
}

bool recheckStamps(const std::vector<VerifiedFileStamp>& stamps, const std::filesystem::path& clientFolder,
                   const CancellationFlag& cancel)
{
    if (stamps.empty())
        return true;
    std::uint32_t volumeSerialNumber = 0;
    try {
        volumeSerialNumber = volumeSerialNumberOf(clientFolder);
    } catch (const std::exception&) {
        return false;
    }
    CheckedFolders folders;
    const auto proven = stampsProvenUnchanged(stamps, clientFolder, volumeSerialNumber, folders);
    try {
        parallelForIndex(std::uint32_t(stamps.size()), [&](std::uint32_t i) {
            throwIfCancelled(cancel);
            if (!proven[i] && !stampStillMatches(stamps[i], clientFolder, volumeSerialNumber, folders))
                throw StampChanged{};
        });
    } catch (const StampChanged&) {
        return false;
    }
    return true;
}

// The stamps are read once, after the manifest has arrived: a file changed before or while it
// was downloading is caught by that one pass. A pass before the download as well would only
// spare a changed client this manifest download (the full run that follows fetches it again),
// at the price of looking at every file a second time on the way to START of an unchanged one.
bool isClientUnchanged(const UpdateSettings& settings, const Progress& lastResult, const CancellationFlag& cancel)
{
    const std::filesystem::path clientFolder(settings.installationFolder);
    if (!lastResult.stamps || !lastResult.readyToStart || journalPending(clientFolder))
        return false;

    UpdateHttpClient http;
    const std::string manifest = downloadManifest(http, settings, cancel);
    std::uint8_t digest[32];
    if (!hashBytes(manifest.data(), manifest.size(), digest))
        fail(cannotCheckReleaseMessage);
    if (digestToHex(digest) != lastResult.manifestDigest)
        return false;
    return recheckStamps(*lastResult.stamps, clientFolder, cancel);
}

} // namespace Zelto
