#include "update/StagedDownload.h"

#include "base/CheckedFileOps.h"
#include "base/UserError.h"
#include "manifest/Digest.h"
#include "manifest/PublishedFormats.h"
#include "net/UpdateHttpClient.h"
#include "update/RetryPolicy.h"

#include <fstream>
#include <system_error>

namespace Zelto {
namespace {

void downloadAttempt(UpdateHttpClient& http, const UpdateSettings& payload, const StagedObject& object,
                     std::uint64_t completedBefore, SharedProgress& progress, const CancellationFlag& cancel)
{
    throwIfCancelled(cancel);
    std::ofstream staged(fileSystemPath(object.stagedPath), std::ios::binary | std::ios::trunc);
    if (!staged)
        fail(object.messages->cannotCreate, {.path = object.stagedPath});

    // The texts are set with every report, since another step may report its own in between,
    // unless that step holds them.
    const auto showObject = [&](Progress& record) {
        if (progress.textsHeld())
            return;
        record.statusCode = StatusDownloading;
        record.statusText = object.statusText;
        record.detailText = object.detailText;
    };
    progress.change([&](Progress& record) {
        record.completedBytes = completedBefore;
        showObject(record);
    });

    const auto received = http.download(
        payload.baseUrl, payload.allowLoopbackHttp, object.remotePath, object.size,
        [&](const std::uint8_t* data, std::uint32_t length) {
            if (!staged.write(reinterpret_cast<const char*>(data), length))
                fail(object.messages->cannotWrite, {.path = object.stagedPath});
            progress.report([&](Progress& record) {
                record.completedBytes += length;
                record.transferredBytes += length;
                updateDownloadFraction(record);
                showObject(record);
            });
        },
        cancel);

    staged.close();
    if (!staged || received != object.size || hashFile(object.stagedPath, &cancel) != object.sha256)
        fail(object.messages->failedVerification);
}

} // namespace

bool isVerifiedStagedFile(const std::filesystem::path& path, std::uint64_t size, const HexDigest& sha256,
                          const CancellationFlag& cancel)
{
    if (!isRegularFileChecked(path))
        return false;
    return fileSizeChecked(path) == size && hashFile(path, &cancel) == sha256;
}

void updateDownloadFraction(Progress& progress)
{
    progress.downloadFraction =
        progress.totalBytes == 0 ? 1.0 : double(progress.completedBytes) / double(progress.totalBytes);
}

void downloadStagedObject(UpdateHttpClient& http, const UpdateSettings& payload, const StagedObject& object,
                          SharedProgress& progress, const CancellationFlag& cancel)
{
    const std::uint64_t completedBefore = progress.change([](const Progress& record) { return record.completedBytes; });
    withDownloadRetries(cancel, [&] { downloadAttempt(http, payload, object, completedBefore, progress, cancel); });
}

std::string downloadToMemory(UpdateHttpClient& http, const UpdateSettings& settings, std::string_view relativePath,
                             std::uint64_t ceiling, const CancellationFlag& cancel)
{
    std::string bytes;
    http.download(settings.baseUrl, settings.allowLoopbackHttp, relativePath, ceiling,
                  [&](const std::uint8_t* data, std::uint32_t length) {
                      bytes.append(reinterpret_cast<const char*>(data), length);
                  },
                  cancel);
    return bytes;
}

std::string downloadManifest(UpdateHttpClient& http, const UpdateSettings& settings, const CancellationFlag& cancel)
{
    return downloadToMemory(http, settings, settings.manifestName, maxManifestSize, cancel);
}

} // namespace Zelto
