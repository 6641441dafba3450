#pragma once

#include "base/TextEncoding.h" // toWide, toUtf8

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

// Guards every engine file operation uses. Windows only.
namespace Zelto {

// Fails with "Installation paths cannot contain symlinks or junctions." when any existing
// leading part of the absolute path (GetFullPathNameW), below the volume root, is a reparse
// point of any kind. Reads attributes only; parts that do not exist yet are skipped. A path
// that cannot be made absolute fails with a file-system error naming "absolute".
void refuseReparsePoints(const std::filesystem::path& path);

// Whether a pass asks again about a folder it found missing (or not a folder) when a later path
// lies below it. A pass that only reads may remember the answer: a folder made after its first
// look leaves the files below it counted as missing for the rest of the pass, which costs a
// download, never a wrong verdict. A pass that creates folders asks again.
enum class MissingFolders { askedAgain, remembered };

// The leading folders of the files one pass over a client opens, each cleared once for the whole
// pass instead of once per file. A folder is cleared like refuseReparsePoints clears it, and
// then kept open without delete sharing until the pass ends: it can no longer be renamed,
// removed or replaced by a link, so a file opened below it later in the pass is still reached
// without any link. Safe to use from several threads at once.
class CheckedFolders {
public:
    explicit CheckedFolders(MissingFolders missing = MissingFolders::askedAgain);
    ~CheckedFolders();
    CheckedFolders(const CheckedFolders&) = delete;
    CheckedFolders& operator=(const CheckedFolders&) = delete;

    // refuseReparsePoints for every leading folder of path, below the volume root, that this
    // pass has not cleared yet; path's last component is left to the caller, who opens it as
    // itself. False when a leading folder is missing or is not a folder (with remembered missing
    // folders: was so when this pass first looked): then nothing exists at path.
    bool refuseReparsePointsAbove(const std::filesystem::path& path);

    // refuseReparsePointsAbove, after making the leading folders of path that are missing: the
    // folders made are cleared like the others before anything is put into them. False when a
    // leading part is still not a folder. For a pass that asks again about missing folders.
    bool makeFoldersAbove(const std::filesystem::path& path);

    // refuseReparsePoints(path), its leading folders cleared through this pass. False when
    // nothing exists at path, known from the same queries (a missing leading folder is not
    // followed by a question about path itself); true when something may be there.
    bool refuseReparsePoints(const std::filesystem::path& path);

private:
    bool clear(const std::wstring& folder);

    struct HeldFolders;
    const MissingFolders missingFolders_;
    std::mutex mutex_;
    std::unordered_set<std::wstring> cleared_;
    std::unordered_set<std::wstring> foundMissing_; // kept only when missing folders are remembered
    std::unique_ptr<HeldFolders> held_;
};

// True for the last errors that mean nothing exists at a path (the file or a folder above it).
bool isMissingPathError(unsigned long lastError);

// True when the path exists and is a reparse point (symbolic link, junction, mount point).
// Looks at the last component only.
bool isReparsePoint(const std::filesystem::path& path);

// True when the root names ("C:", or "\\server" for UNC paths) of the two absolute paths
// differ, ignoring case. Two shares of one server count as one volume.
bool onDifferentVolumes(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace Zelto
