#include "CurrentRelease.h"

#include "FileIo.h"
#include "Log.h"
#include "SiteVerifier.h"
#include "manifest/PublishedFormats.h"

#include <stdexcept>
#include <sys/stat.h>

namespace Zelto::Admission {

namespace fs = std::filesystem;

namespace {

// A file rewritten in place keeps its inode and, within the file system's time-stamp
// granularity, maybe its times and size: a manifest read this soon after it was modified is
// read once more this much later.
constexpr std::chrono::seconds settleTime{2};

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

FileIdentity identityOf(const struct stat& status)
{
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

std::string readToEnd(int fd, const fs::path& file)
{
    std::string bytes;
    char buffer[1 << 16];
    while (const std::size_t got = Publish::readUpTo(fd, buffer, sizeof buffer, file)) {
        if (bytes.size() + got > maxManifestSize)
            throw std::runtime_error(file.string() + " is larger than any manifest launchers accept.");
        bytes.append(buffer, got);
    }
    return bytes;
}

} // namespace

bool FileIdentity::operator==(const FileIdentity& other) const
{
    return device == other.device && inode == other.inode && size == other.size
        && sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

struct CurrentRelease::Snapshot {
    FileIdentity identity;
    Clock::time_point readAgainAt = Clock::time_point::max();
    Publish::TicketFields fields;
    std::string refusal; // why this version of the manifest gives no ticket; empty when it does
};

CurrentRelease::CurrentRelease(fs::path site, std::string executableName, const Publish::TicketFields& fixed)
    : site_(std::move(site)), releasesManifest_(site_ / "current" / manifestFileName),
      executableName_(std::move(executableName)), fixed_(fixed)
{
}

bool CurrentRelease::current(const Snapshot& snapshot, const FileIdentity& identity)
{
    return snapshot.identity == identity && Clock::now() < snapshot.readAgainAt;
}

std::shared_ptr<const CurrentRelease::Snapshot> CurrentRelease::held() const
{
    const std::lock_guard guard(heldLock_);
    return held_;
}

fs::path CurrentRelease::manifestFile(struct stat& status) const
{
    // One lstat per request in the usual layout: a regular current/manifest.txt is the one
    // currentManifest picks, and its lstat is its stat. Anything else is resolved in full.
    if (::lstat(releasesManifest_.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        return releasesManifest_;
    fs::path file = Publish::currentManifest(site_).file;
    if (::stat(file.c_str(), &status) != 0)
        Publish::throwErrno("stat", file);
    return file;
}

Publish::TicketFields CurrentRelease::ticketFields()
{
    struct stat status {};
    const fs::path file = manifestFile(status);
    const FileIdentity identity = identityOf(status);
    std::shared_ptr<const Snapshot> snapshot = held();
    if (!snapshot || !current(*snapshot, identity)) {
        std::unique_lock loading(loading_, std::try_to_lock);
        // While one thread reads a new manifest, the others sign for the release they hold;
        // only a thread with nothing to sign for waits.
        if (!loading.owns_lock() && (!snapshot || !snapshot->refusal.empty()))
            loading.lock();
        if (loading.owns_lock()) {
            snapshot = held();
            if (!snapshot || !current(*snapshot, identity)) {
                snapshot = load(file, snapshot);
                const std::lock_guard guard(heldLock_);
                held_ = snapshot;
            }
        }
    }
    if (!snapshot->refusal.empty())
        throw std::runtime_error(snapshot->refusal);
    return snapshot->fields;
}

std::shared_ptr<const CurrentRelease::Snapshot> CurrentRelease::load(
    const fs::path& manifestFile, const std::shared_ptr<const Snapshot>& previous) const
{
    const Publish::UniqueFd fd = Publish::openForReading(manifestFile);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        Publish::throwErrno("stat", manifestFile);
    auto next = std::make_shared<Snapshot>();
    next->identity = identityOf(status);
    if (status.st_mtim.tv_sec + settleTime.count() >= std::time(nullptr))
        next->readAgainAt = Clock::now() + settleTime;
    next->fields = fixed_;
    try {
        Publish::setReleaseDigests(next->fields, readToEnd(fd.get(), manifestFile), executableName_, manifestFile);
    } catch (const std::exception& refusal) {
        next->refusal = refusal.what();
    }
    const bool sameAsBefore = previous && previous->refusal == next->refusal
        && previous->fields.releaseDigest == next->fields.releaseDigest;
    if (!sameAsBefore && next->refusal.empty())
        logLine("signing for the release of " + manifestFile.string() + ", SHA-256 "
                + Publish::toHex(next->fields.releaseDigest));
    else if (!sameAsBefore)
        logLine("no ticket for the current release: " + next->refusal);
    return next;
}

} // namespace Zelto::Admission
