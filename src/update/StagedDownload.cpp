#include "update/StagedDownload.h"

#include "base/CheckedFileOps.h"
#include "manifest/Digest.h"
#include "net/UpdateHttpClient.h"
#include "update/RetryPolicy.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace Zelto {
namespace {

void downloadAttempt(UpdateHttpClient& http, const UpdateSettings& payload, const StagedObject& object,
                     std::uint64_t completedBefore, Progress& progress, const CancellationFlag& cancel,
                     const ProgressCallback& onProgress)
{
    throwIfCancelled(cancel);
    std::ofstream staged(object.stagedPath, std::ios::binary | std::ios::trunc);
    if (!staged)
        throw std::runtime_error(object.messages->cannotCreate);

    progress.completedBytes = completedBefore;
    progress.statusCode = StatusDownloading;
    progress.statusText = object.statusText;
    progress.detailText = object.detailText;

    const auto received = http.download(
        payload.baseUrl, payload.allowLoopbackHttp, object.remotePath, object.size,
        [&](const std::uint8_t* data, std::uint32_t length) {
            if (!staged.write(reinterpret_cast<const char*>(data), length))
                throw std::runtime_error(object.messages->cannotWrite);
            progress.completedBytes += length;
            progress.transferredBytes += length;
            updateDownloadFraction(progress);
            onProgress(progress);
        },
        cancel);

    staged.close();
    if (!staged || received != object.size || hashFile(object.stagedPath, &cancel) != object.sha256)
        throw std::runtime_error(object.messages->failedVerification);
}

} // namespace

bool isVerifiedStagedFile(const std::filesystem::path& path, std::uint64_t size, const HexDigest& sha256,
                          const CancellationFlag& cancel)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error && status.type() != std::filesystem::file_type::not_found)
        throw std::filesystem::filesystem_error("status", path, error);
    if (!std::filesystem::is_regular_file(status))
        return false;
    return fileSizeChecked(path) == size && hashFile(path, &cancel) == sha256;
}

void createFoldersChecked(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        throw std::filesystem::filesystem_error("create_directories", folder, error);
}

void updateDownloadFraction(Progress& progress)
{
    progress.downloadFraction =
        progress.totalBytes == 0 ? 1.0 : double(progress.completedBytes) / double(progress.totalBytes);
}

void downloadStagedObject(UpdateHttpClient& http, const UpdateSettings& payload, const StagedObject& object,
                          Progress& progress, const CancellationFlag& cancel, const ProgressCallback& onProgress)
{
    const std::uint64_t completedBefore = progress.completedBytes;
    withDownloadRetries(cancel, [&] {
        downloadAttempt(http, payload, object, completedBefore, progress, cancel, onProgress);
    });
}

} // namespace Zelto
