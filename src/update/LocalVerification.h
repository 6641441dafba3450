#pragma once

#include "base/FileSystemSafety.h"
#include "config/UpdateSettings.h"
#include "manifest/ReleaseManifest.h"
#include "update/Progress.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

// Deciding, file by file, whether the installed client equals a release, and proving cheaply
// later that nothing changed since. Windows only.
namespace Zelto {

inline constexpr char directoryConflictMessage[] = "A release file conflicts with an existing local directory.";
inline constexpr char cannotCheckReleaseMessage[] = "Cannot check the current release.";

// folder joined with a manifest path (UTF-8, '/' separators), strictly converted to UTF-16.
std::filesystem::path joinManifestPath(const std::filesystem::path& folder, std::string_view manifestPath);

// A client file compared with its manifest entry through one handle: the stamps before and after
// the hash are read from the handle that hashes, which holds the file without delete sharing so
// that nothing can be renamed over the path meanwhile, and the path is looked at once more after
// the hash. A file rewritten while it is hashed is never found matching.
struct StampedComparison {
    enum Outcome {
        matches,   // size and digest equal the entry's, stamp unchanged: stamp holds it
        differs,   // size, digest or stamp differ
        missing,   // nothing exists at the path
        unusual,   // a folder, a link, or a file that cannot be opened to be read: the caller
                   // takes the path step by step for the exact failure
    };
    Outcome outcome = missing;
    VerifiedFileStamp stamp;
};

// Every leading folder of target is cleared through folders first, so nothing is opened
// through a folder this pass has not cleared.
StampedComparison compareBetweenStamps(const std::filesystem::path& target, const ManifestEntry& entry,
                                       std::uint32_t volumeSerialNumber, CheckedFolders& folders,
                                       const CancellationFlag& cancel);

// takeFileStamp of target, its leading folders cleared through folders. A link at target itself
// fails with the link sentence of refuseReparsePoints.
VerifiedFileStamp takeClearedFileStamp(const std::filesystem::path& target, const std::string& manifestPath,
                                       std::uint32_t volumeSerialNumber, CheckedFolders& folders);

// One verification pass over the release's files. A file is verified when it has the declared
// size and digest and its stamp did not change while it was hashed; every other file is marked
// for download. Reports status 2 once per file, counting up, under the pass lock.
class VerificationPass {
public:
    VerificationPass(const std::filesystem::path& clientFolder, const std::vector<ManifestEntry>& files,
                     const CancellationFlag& cancel, Progress& progress, const ProgressCallback& onProgress);

    // Runs verifyInstalledFile for every file through the parallel index loop, largest files
    // first. The first failure ends the pass and goes on to the caller.
    void run();
    void verifyInstalledFile(std::uint32_t index);

    const std::vector<std::uint8_t>& needsDownload() const { return needsDownload_; }
    const std::vector<VerifiedFileStamp>& stamps() const { return stamps_; }

private:
    bool matchesRelease(const std::filesystem::path& target, std::uint32_t index);
    bool matchesReleaseStepByStep(const std::filesystem::path& target, std::uint32_t index);
    void reportProcessed(const ManifestEntry& entry);

    const std::filesystem::path& clientFolder_;
    const std::vector<ManifestEntry>& files_;
    const CancellationFlag& cancel_;
    Progress& progress_;
    const ProgressCallback& onProgress_;
    const std::uint32_t volumeSerialNumber_;
    // The pass creates nothing, so a folder it found missing stays missing for the pass.
    CheckedFolders folders_{MissingFolders::remembered};
    // Each step writes only its own index of these two, so they need no lock.
    std::vector<std::uint8_t> needsDownload_;
    std::vector<VerifiedFileStamp> stamps_;
    std::mutex passLock_;
    std::uint32_t processed_ = 0;
};

// True when every stamp still matches its file. A file that cannot be inspected, or is a link,
// counts as changed. Fails only with the cancellation sentence. Files are proven folder by folder
// first (stampsProvenUnchanged); the rest are stamped through the parallel index loop.
bool recheckStamps(const std::vector<VerifiedFileStamp>& stamps, const std::filesystem::path& clientFolder,
                   const CancellationFlag& cancel);

// True when the installation is provably the one lastResult verified and the server still
// publishes the manifest verified then. Reads no file content and fetches only the manifest.
bool isClientUnchanged(const UpdateSettings& settings, const Progress& lastResult, const CancellationFlag& cancel);

} // namespace Zelto
