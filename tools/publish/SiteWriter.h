#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "FileIo.h"
#include "manifest/PublishedFormats.h"

namespace Zelto::Publish {

// The two ways a site can be laid out below the URL the launcher is configured with:
// - releases: "current/manifest.txt" names the release, and "releases/<name>/" holds its
//   signature and payload (plus a copy of its manifest), never changed once published;
// - flat: one folder holds "manifest.txt", "manifest.sig" and the payload of one release.
enum class Layout { Releases, Flat };

// Publishes into one site folder. Holds an exclusive lock on the folder so two publishers never
// interleave, builds everything in a private staging folder that nothing links to, and makes it
// visible in an order that keeps a live server consistent: payload and signature first, the
// manifest that points at them last, each by rename after a flush. Format 3 packs and chunk
// lists, which later releases share, go into the site's chunk store before the release folder.
class SiteWriter {
public:
    explicit SiteWriter(std::filesystem::path root);
    ~SiteWriter();
    SiteWriter(const SiteWriter&) = delete;
    SiteWriter& operator=(const SiteWriter&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Refusals that need no payload: a release folder that exists but was not made by this
    // tool, or a flat site that already holds something other than a release.
    void refuseUnusableTarget(Layout layout, std::string_view releaseName) const;

    // A new empty folder, private to this run, on the site's file system.
    const std::filesystem::path& staging();

    // Moves the staged payload with its manifest and signature into place (or keeps an
    // identical release that is already there) and points the current manifest at it.
    // Refuses to replace an existing release that differs. Returns false when the identical
    // release was already published.
    bool publish(Layout layout, std::string_view releaseName, std::string_view manifest,
                 std::string_view signature);

private:
    bool publishReleaseFolder(std::string_view releaseName, std::string_view manifest, std::string_view signature);
    bool publishFlat(std::string_view manifest, std::string_view signature);
    void flushStaging() const;
    void moveStagedStoreObjects();

    std::filesystem::path root_;
    std::filesystem::path workFolder_; // root/.zelto-publish: staging lives here
    std::filesystem::path staging_;
    UniqueFd lock_;
};

// Whether the folder holds exactly this manifest and signature.
bool holdsRelease(const std::filesystem::path& folder, std::string_view manifest, std::string_view signature);

} // namespace Zelto::Publish
