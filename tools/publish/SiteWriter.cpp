#include "SiteWriter.h"

#include "ChunkStore.h"
#include "RsaKey.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace Zelto::Publish {

namespace fs = std::filesystem;

namespace {

// Starts with ".zelto-": no manifest path and no release name can take this name.
constexpr std::string_view workFolderName = ".zelto-publish";

bool isEmptyBesides(const fs::path& folder, std::string_view ignored)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != ignored)
            return false;
    }
    return true;
}

std::runtime_error flatSiteTaken(const fs::path& root)
{
    return std::runtime_error(root.string() + " already holds another release. The flat layout holds one release "
                              "and never changes it in place: publish into a new folder and point the server at it, "
                              "or use the releases layout.");
}

void renameInto(const fs::path& from, const fs::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        throwErrno("rename", to);
}

} // namespace

bool holdsRelease(const fs::path& folder, std::string_view manifest, std::string_view signature)
{
    const fs::path manifestPath = folder / manifestFileName;
    const fs::path signaturePath = folder / signatureFileName;
    if (!fs::is_regular_file(fs::symlink_status(manifestPath)) || !fs::is_regular_file(fs::symlink_status(signaturePath)))
        return false;
    return readWholeFile(manifestPath, maxManifestSize) == manifest
        && readWholeFile(signaturePath, signatureLength + 1) == signature;
}

SiteWriter::SiteWriter(fs::path root) : root_(std::move(root)), workFolder_(root_ / workFolderName)
{
    fs::create_directories(root_);
    lock_ = UniqueFd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock_)
        throwErrno("open", root_);
    if (::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw std::runtime_error("Another zelto-publish is writing to " + root_.string() + "; try again when it has finished.");
        throwErrno("lock", root_);
    }
    // Under the lock, anything in the work folder was left by a run that was killed.
    fs::remove_all(workFolder_);
}

SiteWriter::~SiteWriter()
{
    std::error_code ignored;
    if (!staging_.empty())
        fs::remove_all(staging_, ignored);
    if (fs::is_directory(workFolder_, ignored) && fs::is_empty(workFolder_, ignored))
        fs::remove(workFolder_, ignored);
}

void SiteWriter::refuseUnusableTarget(Layout layout, std::string_view releaseName) const
{
    if (layout == Layout::Releases) {
        const fs::path folder = root_ / "releases" / releaseName;
        if (fs::exists(fs::symlink_status(folder)) && !fs::is_regular_file(fs::symlink_status(folder / manifestFileName)))
            throw std::runtime_error(folder.string() + " exists but holds no published release; it was not made by "
                                     "zelto-publish. Move it away or choose another name.");
        return;
    }
    const fs::path manifest = root_ / manifestFileName;
    if (!fs::is_regular_file(fs::symlink_status(manifest))) {
        if (!isEmptyBesides(root_, workFolderName))
            throw std::runtime_error(root_.string() + " is not empty and holds no release. The flat layout needs a "
                                     "folder of its own.");
        return;
    }
    const std::string header = readWholeFile(manifest, maxManifestSize).substr(0, 8 + releaseName.size() + 1);
    if (header.size() < 8 || header.substr(8) != std::string(releaseName) + "\n")
        throw flatSiteTaken(root_);
}

const fs::path& SiteWriter::staging()
{
    if (staging_.empty()) {
        fs::create_directories(workFolder_);
        std::random_device random;
        const fs::path candidate = workFolder_ / ("staging-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        fs::create_directory(candidate);
        staging_ = candidate;
    }
    return staging_;
}

void SiteWriter::flushStaging() const
{
    // One flush of the whole file system beats one fsync per payload file, and every staged
    // byte must be on disk before anything can point at it.
    const UniqueFd fd(::open(staging_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        throwErrno("open", staging_);
    if (::syncfs(fd.get()) != 0)
        throwErrno("syncfs", staging_);
}

bool SiteWriter::publish(Layout layout, std::string_view releaseName, std::string_view manifest,
                         std::string_view signature)
{
    return layout == Layout::Releases ? publishReleaseFolder(releaseName, manifest, signature)
                                      : publishFlat(manifest, signature);
}

bool SiteWriter::publishReleaseFolder(std::string_view releaseName, std::string_view manifest,
                                      std::string_view signature)
{
    const fs::path releases = root_ / "releases";
    const fs::path target = releases / releaseName;
    bool created = false;
    if (fs::exists(fs::symlink_status(target))) {
        if (!holdsRelease(target, manifest, signature))
            throw std::runtime_error("Release " + std::string(releaseName) + " is already published in " + target.string()
                                     + " with different content. A published release never changes: publish "
                                       "under a new name.");
    } else {
        writeNewFileDurably(staging() / signatureFileName, signature);
        writeNewFileDurably(staging() / manifestFileName, manifest);
        flushStaging();
        fs::create_directories(releases);
        moveStagedStoreObjects();
        renameInto(staging_, target);
        staging_.clear();
        syncDirectory(releases);
        created = true;
    }
    fs::create_directories(root_ / "current");
    replaceFileDurably(root_ / "current" / manifestFileName, manifest);
    return created;
}

void SiteWriter::moveStagedStoreObjects()
{
    const fs::path staged = staging_ / storeFolderName;
    if (!fs::exists(fs::symlink_status(staged)))
        return;
    // Named by their content: an object already in the store holds the same bytes.
    const fs::path store = storeFolder(root_, Layout::Releases);
    fs::create_directories(store);
    for (const auto& entry : fs::directory_iterator(staged))
        renameInto(entry.path(), store / entry.path().filename());
    syncDirectory(store);
    fs::remove(staged);
}

bool SiteWriter::publishFlat(std::string_view manifest, std::string_view signature)
{
    if (fs::exists(fs::symlink_status(root_ / manifestFileName))) {
        if (holdsRelease(root_, manifest, signature))
            return false;
        throw flatSiteTaken(root_);
    }
    refuseUnusableTarget(Layout::Flat, {});
    flushStaging();
    for (const auto& entry : fs::directory_iterator(staging()))
        renameInto(entry.path(), root_ / entry.path().filename());
    writeNewFileDurably(root_ / signatureFileName, signature);
    syncDirectory(root_);
    replaceFileDurably(root_ / manifestFileName, manifest);
    return true;
}

} // namespace Zelto::Publish
