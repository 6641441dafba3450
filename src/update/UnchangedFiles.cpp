#include "update/UnchangedFiles.h"

#include "base/CheckedFileOps.h"
#include "base/ParallelForIndex.h"
#include "base/UniqueHandle.h"
#include "update/FileStamp.h"
#include "update/LocalVerification.h"

#include <windows.h>
#include <winternl.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Zelto {
namespace {

// Stamps indexed by the name of their file, all in one folder.
using FolderStamps = std::unordered_map<std::wstring, std::uint32_t>;

// Calls onEntry for each entry of one buffer that GetFileInformationByHandleEx filled.
template <typename OnEntry>
void forEachEntry(const LONGLONG* buffer, OnEntry onEntry)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
    for (;;) {
        const auto& entry = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
        onEntry(entry);
        if (entry.NextEntryOffset == 0)
            return;
        bytes += entry.NextEntryOffset;
    }
}

// Reads the folder's entries until every name in wanted has been seen, and calls
// onWanted(stamp index, file index, attributes) for each of those.
template <typename OnWanted>
void listFolder(const std::filesystem::path& folder, FolderStamps wanted, OnWanted onWanted)
{
    UniqueFile handle(CreateFileW(fileSystemPath(folder).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // Left uninitialised: a folder of a few dozen files fills only the first pages.
    constexpr std::size_t bufferLength = 8192;
    const auto buffer = std::make_unique_for_overwrite<LONGLONG[]>(bufferLength);
    constexpr auto bufferBytes = DWORD(bufferLength * sizeof(LONGLONG));
    auto informationClass = FileIdBothDirectoryRestartInfo;
    while (handle && !wanted.empty()
           && GetFileInformationByHandleEx(handle.get(), informationClass, buffer.get(), bufferBytes)) {
        informationClass = FileIdBothDirectoryInfo;
        forEachEntry(buffer.get(), [&](const FILE_ID_BOTH_DIR_INFO& entry) {
            const auto found = wanted.find(std::wstring(entry.FileName, entry.FileNameLength / sizeof(wchar_t)));
            if (found == wanted.end())
                return;
            onWanted(found->second, std::uint64_t(entry.FileId.QuadPart), entry.FileAttributes);
            wanted.erase(found);
        });
    }
}

// A network redirector answers path queries and listings from caches that may be seconds old;
// only a local volume answers them from the file itself.
bool onLocalVolume(const std::filesystem::path& clientFolder)
{
    constexpr ULONG remoteDevice = 0x10; // FILE_REMOTE_DEVICE
    UniqueFile handle(CreateFileW(fileSystemPath(clientFolder).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    IO_STATUS_BLOCK status{};
    FILE_FS_DEVICE_INFORMATION device{};
    return handle
           && NT_SUCCESS(NtQueryVolumeInformationFile(handle.get(), &status, &device, sizeof device,
                                                      FileFsDeviceInformation))
           && (device.Characteristics & remoteDevice) == 0;
}

// The stamps of one folder's files, proven by path queries first and the folder's listing after.
void proveFolder(const std::vector<std::uint32_t>& indexes, const std::vector<VerifiedFileStamp>& stamps,
                 const std::filesystem::path& clientFolder, std::vector<std::uint8_t>& proven,
                 CheckedFolders& folders)
{
    std::filesystem::path folder;
    FolderStamps showingStamp;
    try {
        const auto first = joinManifestPath(clientFolder, stamps[indexes.front()].path);
        if (!folders.refuseReparsePointsAbove(first))
            return;
        folder = first.parent_path();
        for (const auto index : indexes) {
            const auto target = joinManifestPath(clientFolder, stamps[index].path);
            if (pathShowsStamp(target, stamps[index]))
                showingStamp.emplace(target.filename().native(), index);
        }
    } catch (const std::exception&) {
        return; // a link above, or a path that cannot be named: left to the caller's stamp
    }
    listFolder(folder, std::move(showingStamp), [&](std::uint32_t index, std::uint64_t fileIndex, DWORD attributes) {
        proven[index] = fileIndex == stamps[index].fileIndex && stampableAttributes(attributes);
    });
}

} // namespace

std::vector<std::uint8_t> stampsProvenUnchanged(const std::vector<VerifiedFileStamp>& stamps,
                                                const std::filesystem::path& clientFolder,
                                                std::uint32_t volumeSerialNumber, CheckedFolders& folders)
{
    std::vector<std::uint8_t> proven(stamps.size(), 0);
    if (!onLocalVolume(clientFolder))
        return proven;
    // Grouped by the folder part of the manifest path: the paths are joined to the client folder
    // only while their folder is proven.
    std::map<std::string_view, std::vector<std::uint32_t>> byFolder;
    for (std::uint32_t i = 0; i < stamps.size(); ++i) {
        const std::string_view path = stamps[i].path;
        if (!path.empty() && stamps[i].volumeSerialNumber == volumeSerialNumber)
            byFolder[path.substr(0, path.rfind('/') + 1)].push_back(i);
    }
    std::vector<const std::vector<std::uint32_t>*> groups;
    for (const auto& [_, indexes] : byFolder)
        groups.push_back(&indexes);
    parallelForIndex(std::uint32_t(groups.size()), [&](std::uint32_t g) {
        proveFolder(*groups[g], stamps, clientFolder, proven, folders);
    });
    return proven;
}

} // namespace Zelto
