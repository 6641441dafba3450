/*
 * Looks for a newer signed launcher and, when there is one, stages it and hands the swap to a
 * helper process. Any earlier replacement is settled first; then the descriptor is fetched, its
 * signature checked, and its build and digest compared with the running executable. Only a newer
 * build is downloaded into an update folder of its own, verified there and named in a journal,
 * which must be committed before the helper starts. A true result means the helper has taken over
 * and waits for this process to end, false means the running launcher carries on, and failures
 * arrive as exceptions.
 */
#include "selfupdate/LauncherUpdateCheck.h"

#include "base/CheckedFileOps.h"
#include "base/FileSystemSafety.h"
#include "base/NormalPath.h"
#include "base/UniqueHandle.h"
#include "base/UserError.h"
#include "manifest/Digest.h"
#include "net/UpdateHttpClient.h"
#include "selfupdate/LauncherReplacement.h"
#include "selfupdate/LauncherUpdateFiles.h"
#include "selfupdate/ReplacementFaultPoint.h"
#include "selfupdate/RunningLauncherBuild.h"

#include <stdexcept>
#include <string>
#include <system_error>

namespace Zelto {

namespace fs = std::filesystem;

namespace {

constexpr DWORD modulePathUnits = 32768;
constexpr std::uint64_t failureSentenceLimit = 1024;

// The launcher update server: every request goes below this machine's folder of
// LauncherUpdateUrl, under the same endpoint policy as the update server, over one connection.
class LauncherUpdateServer {
public:
    explicit LauncherUpdateServer(const UpdateSettings& settings) : settings_(settings) {}

    // Gathers the chunks from download into one string, so the whole body sits in memory. It
    // serves the descriptor and the signature; the executable is streamed to disk instead.
    std::string fetch(const std::string& relativePath, std::uint64_t limit, const CancellationFlag& cancel)
    {
        std::string body;
        download(relativePath, limit, cancel, [&](const std::uint8_t* data, std::uint32_t length) {
            body.append(reinterpret_cast<const char*>(data), length);
        });
        return body;
    }

    // The relative path is appended to the machine folder as it stands, with no separator added.
    void download(const std::string& relativePath, std::uint64_t limit, const CancellationFlag& cancel,
                  const DataCallback& onData)
    {
        client_.download(settings_.launcherUpdateUrl, settings_.allowLoopbackHttp,
                         std::string(launcherSiteFolder(runningLauncherMachine())) + relativePath, limit, onData,
                         cancel);
    }

private:
    // Held by reference, so the settings must outlive this object.
    const UpdateSettings& settings_;
    UpdateHttpClient client_;
};

fs::path runningExecutable()
{
    std::wstring path(modulePathUnits, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), modulePathUnits);
    // The call returns 0 on failure and the full buffer size when the path was cut short, so 32767
    // is the longest length accepted and 32768 is refused.
    if (length == 0 || length >= modulePathUnits)
        fail("Cannot locate the launcher executable.");
    // Drops the unused zero padding, which would otherwise stay part of the path.
    path.resize(length);
    const fs::path executable = absoluteNormalPath(path);
    const std::wstring officialName(launcherExecutableName.begin(), launcherExecutableName.end());
    // Ordinal and case-insensitive: "zeltolauncher.EXE" passes, "ZeltoLauncher (1).exe" does not.
    if (CompareStringOrdinal(executable.filename().c_str(), -1, officialName.c_str(), -1, TRUE) != CSTR_EQUAL)
        fail("Use the official filename ZeltoLauncher.exe for automatic launcher updates.");
    return executable;
}

// Room for the download, its copy on L's drive and the backups on both sides at every moment.
void requireSpaceForReplacement(const LauncherUpdatePaths& paths, std::uint64_t newSize, std::uint64_t oldSize)
{
    // For a new launcher of 10 MB and an old one of 8 MB, the staging side needs 3 * 10 + 2 * 8 =
    // 46 MB and the launcher folder 20 MB; having exactly that much is enough.
    if (availableSpaceChecked(paths.stagingRoot) < 3 * newSize + 2 * oldSize
        || availableSpaceChecked(paths.launcherFolder) < 2 * newSize)
        fail("Not enough disk space to update the launcher safely.");
}

void reportProgress(const ProgressCallback& onProgress, StatusCode status, const wchar_t* text,
                    std::uint64_t totalBytes)
{
    Progress progress;
    progress.statusCode = status;
    progress.statusText = text;
    progress.totalBytes = totalBytes;
    onProgress(progress);
}

// One Progress object is carried through all chunks, so its counters accumulate. The final byte
// count is not compared with size here; the caller verifies the finished file.
void downloadExecutable(LauncherUpdateServer& server, const std::string& releasePath, const fs::path& target,
                        std::uint64_t size, const CancellationFlag& cancel, const ProgressCallback& onProgress)
{
    Progress progress;
    progress.statusCode = StatusDownloading;
    progress.statusText = L"Downloading a signed launcher update...";
    progress.totalBytes = size;
    onProgress(progress);

    const UniqueFile file(CreateFileW(fileSystemPath(target).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        fail("Cannot download the launcher update.");
    server.download(releasePath + std::string(launcherExecutableName), size, cancel, [&](const std::uint8_t* data, std::uint32_t length) {
        DWORD written = 0;
        // A short write counts as a failure too, and the exception leaves through the download
        // call.
        if (!WriteFile(file.get(), data, length, &written, nullptr) || written != length)
            fail("Cannot write the launcher update.");
        progress.completedBytes += length;
        progress.transferredBytes += length;
        progress.downloadFraction = static_cast<double>(progress.completedBytes) / static_cast<double>(size);
        onProgress(progress);
    });
}

// The helper leaves its own sentence, which tells the player what to do about it.
std::string helperFailureSentence(const LauncherUpdatePaths& paths)
{
    // An empty marker, or a read that throws a runtime_error, falls through to the general
    // sentence, so the failure is still reported.
    try {
        std::string sentence = readLauncherUpdateFile(paths.failureMarker(), failureSentenceLimit);
        if (!sentence.empty())
            return sentence;
    } catch (const std::runtime_error&) {
    }
    return "The previous launcher update failed and was recovered.";
}

// Writes the journal in full under a second name and then renames it over the real one, so a crash
// midway does not leave a half-written journal under the name that recovery reads.
void commitJournal(const LauncherUpdatePaths& paths, const LauncherJournal& journal)
{
    writeDurably(paths.journalNext(), composeLauncherJournal(journal));
    refuseReparsePoints(paths.journal());
    if (!MoveFileExW(fileSystemPath(paths.journalNext()).c_str(), fileSystemPath(paths.journal()).c_str(),
                     MOVEFILE_WRITE_THROUGH | MOVEFILE_REPLACE_EXISTING))
        fail("Cannot commit the launcher recovery journal.");
}

} // namespace

bool checkLauncherUpdate(const UpdateSettings& settings, const CancellationFlag& cancel,
                         const ProgressCallback& onProgress)
{
    if (settings.launcherUpdateUrl.empty())
        return false;
    const fs::path executable = runningExecutable();
    if (const auto setAside = recoverLauncherUpdate(executable.parent_path()))
        fail(*setAside);

    const LauncherUpdatePaths paths = launcherUpdatePathsFor(executable.parent_path());
    createStagingRoot(paths);
    // A journal that outlasts the recovery still describes a pending replacement, and
    // commitJournal would overwrite it.
    if (existsChecked(paths.journal()))
        return false;
    if (existsChecked(paths.failureMarker())) {
        // Read before the marker is removed, and removed before failing, so the sentence is
        // reported once and the next check can go on.
        const std::string sentence = helperFailureSentence(paths);
        removeChecked(paths.failureMarker());
        fail(sentence);
    }

    LauncherUpdateServer server(settings);
    std::string descriptorText;
    try {
        descriptorText = server.fetch("current/" + std::string(manifestFileName), maxLauncherDescriptorSize, cancel);
    } catch (const HttpStatusError& error) {
        // Not found means that nothing is published for this machine; other statuses are passed on
        // as errors.
        if (error.status() == 404)
            return false;
        throw;
    }
    // The signature lies in the release's own folder, so the build number is needed before the
    // text can be verified: build 42 leads to "releases/42/". Nothing else is taken from this
    // first parse.
    const std::string releasePath = "releases/" + std::to_string(parseLauncherDescriptor(descriptorText).build) + "/";
    const std::string signature = server.fetch(releasePath + std::string(signatureFileName), launcherSignatureLimit, cancel);
    if (!launcherDescriptorSignatureValid(descriptorText, signature))
        fail("The launcher update signature is invalid.");
    const LauncherDescriptor descriptor = parseLauncherDescriptor(descriptorText);

    const std::uint64_t ownBuild = runningLauncherBuild();
    if (descriptor.build < ownBuild)
        return false;
    // Also used below to check the helper copy and to name the old launcher in the journal.
    const std::string oldDigest = hashFile(executable, &cancel);
    // One build number must stand for one executable, so an equal build with another digest is an
    // error rather than an update.
    if (descriptor.build == ownBuild) {
        if (oldDigest != descriptor.digest)
            fail("The published launcher build number was reused. Contact the administrator.");
        return false;
    }

    // Looked up by digest, the same key that recordFailedBuild uses below.
    if (failedBuildHeldBack(paths, descriptor.digest))
        return false;
    // The helper and the recovery refuse a launcher folder reached through a link; refused
    // here, before anything is downloaded or committed, it costs the player nothing.
    refuseReparsePoints(paths.launcherFolder);

    requireSpaceForReplacement(paths, descriptor.size, fileSizeChecked(executable));
    const std::string identifier = newUpdateIdentifier();
    StagingFolder staging(paths.updateFolder(identifier));
    const fs::path& updateFolder = staging.path();
    // Stored exactly as fetched, because the signature covers this very text.
    writeDurably(updateFolder / L"manifest.txt", descriptorText);
    writeDurably(updateFolder / L"manifest.sig", signature);

    const fs::path staged = updateFolder / L"ZeltoLauncher.exe";
    refuseReparsePoints(staged);
    downloadExecutable(server, releasePath, staged, descriptor.size, cancel, onProgress);
    verifyLauncherExecutable(staged, descriptor);

    const fs::path helper = updateFolder / L"helper.exe";
    refuseReparsePoints(helper);
    // The helper is a copy of the running launcher. An existing file makes the copy fail, and the
    // digest comparison catches a copy that differs from the executable hashed earlier.
    if (!CopyFileW(fileSystemPath(executable).c_str(), fileSystemPath(helper).c_str(), TRUE)
        || digestOrEmpty(helper) != oldDigest)
        fail("Cannot prepare the trusted launcher update helper.");
    atReplacementStep(ReplacementStep::ParentStaged);

    commitJournal(paths, {identifier, oldDigest, descriptor.digest});
    // Comes after the commit because from then on the journal refers to this folder and the helper
    // runs from it.
    staging.keep();
    atReplacementStep(ReplacementStep::ParentCommitted);
    try {
        startReplacementHelper(executable.parent_path(), helper, identifier, settings.configurationFile);
    } catch (const std::exception&) {
        // A helper that cannot start here (a scanner holding it, a policy) would not start on
        // the next run either.
        recordFailedBuild(paths, descriptor.digest);
        // The journal stays committed on this path, so the recovery at the next check has to
        // settle it.
        throw;
    }
    atReplacementStep(ReplacementStep::ParentHandedOver);
    reportProgress(onProgress, StatusStarting, L"Restarting the updated launcher...", 0);
    return true;
}

} // namespace Zelto
