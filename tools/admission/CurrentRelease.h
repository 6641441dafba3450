#pragma once

#include "LaunchTicket.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace Zelto::Admission {

// What tells one version of a file from another without reading it: a file replaced by rename
// has another inode, one rewritten in place another size or time stamp.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileIdentity& other) const;
};

// The release a client site currently publishes, as the four digests its tickets carry. It is
// read once per version of the current manifest and shared by every thread; a thread that finds
// the manifest changed reads the new one while the others go on with the release they hold.
class CurrentRelease {
public:
    CurrentRelease(std::filesystem::path site, std::string executableName, const Publish::TicketFields& fixed);

    // The fields of a ticket for the current release (every field but the times). Fails with
    // the reason when none can be signed: no current manifest, or one launchers would refuse.
    Publish::TicketFields ticketFields();

private:
    using Clock = std::chrono::steady_clock;
    struct Snapshot;

    std::filesystem::path manifestFile(struct stat& status) const;
    std::shared_ptr<const Snapshot> held() const;
    std::shared_ptr<const Snapshot> load(const std::filesystem::path& manifestFile,
                                         const std::shared_ptr<const Snapshot>& previous) const;
    static bool current(const Snapshot& snapshot, const FileIdentity& identity);

    const std::filesystem::path site_;
    const std::filesystem::path releasesManifest_;
    const std::string executableName_;
    const Publish::TicketFields fixed_;
    mutable std::mutex heldLock_;
    std::shared_ptr<const Snapshot> held_;
    std::mutex loading_;
};

} // namespace Zelto::Admission
