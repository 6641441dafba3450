#pragma once

#include "config/UpdateSettings.h"
#include "manifest/HexDigest.h"
#include "update/Progress.h"
#include "update/SharedProgress.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Fetching one verified object (a client file or a transport bundle) into the updater cache, and
// the small objects a run reads into memory. Windows only.
namespace Zelto {

class UpdateHttpClient;

// The sentences of one kind of staged object.
struct StagingMessages {
    const char* cannotCreate;
    const char* cannotWrite;
    const char* failedVerification;
};

inline constexpr StagingMessages clientFileMessages{
    "Cannot create a staged client file.", "Cannot write a downloaded file.",
    "Downloaded file failed SHA-256 verification."};
inline constexpr StagingMessages transportPackageMessages{
    "Cannot create a staged transport package.", "Cannot write a downloaded package.",
    "Transport package failed SHA-256 verification."};

struct StagedObject {
    std::string remotePath;          // below the payload base URL, such as "files/a/b.bin"
    std::filesystem::path stagedPath;
    std::uint64_t size = 0;
    HexDigest sha256;
    std::wstring statusText;
    std::wstring detailText;
    const StagingMessages* messages = &clientFileMessages;
};

// True when path is a regular file of exactly size bytes whose digest is sha256: a verified
// leftover of an earlier, interrupted run. Hashing is cancellable.
bool isVerifiedStagedFile(const std::filesystem::path& path, std::uint64_t size, const HexDigest& sha256,
                          const CancellationFlag& cancel);

// The download fraction: completed bytes of the total, 1.0 when nothing is planned.
void updateDownloadFraction(Progress& progress);

// Downloads the object into its staged path with up to three attempts, each from the first
// byte, and verifies its size and digest. Reports every received block with status 3.
// Completed bytes go back to their value before the object when an attempt restarts.
void downloadStagedObject(UpdateHttpClient& http, const UpdateSettings& payload, const StagedObject& object,
                          SharedProgress& progress, const CancellationFlag& cancel);

// The object at relativePath below the settings' base URL, whole, at most ceiling bytes.
std::string downloadToMemory(UpdateHttpClient& http, const UpdateSettings& settings, std::string_view relativePath,
                             std::uint64_t ceiling, const CancellationFlag& cancel);

// The release manifest the settings name, exactly as served.
std::string downloadManifest(UpdateHttpClient& http, const UpdateSettings& settings, const CancellationFlag& cancel);

} // namespace Zelto
