// The quick START decision on an unchanged installation: stamps every file of a format 1
// manifest once (as a finished run would have), then times one stamp pass alone and
// isClientUnchanged, which downloads only the manifest and re-reads every stamp once. No file
// content is read.
#include "manifest/Digest.h"
#include "manifest/ReleaseManifest.h"
#include "net/UpdateHttpClient.h"
#include "update/FileStamp.h"
#include "update/LocalVerification.h"
#include "update/StagedDownload.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fputs("usage: client_unchanged_bench CLIENT_FOLDER BASE_URL\n", stderr);
        return 2;
    }
    using namespace Zelto;
    UpdateSettings settings;
    settings.installationFolder = argv[1];
    settings.baseUrl = argv[2];
    settings.allowLoopbackHttp = true;
    CancellationFlag cancel{false};

    UpdateHttpClient http;
    const std::string manifest = downloadManifest(http, settings, cancel);
    const ReleaseManifest release = parseManifest(manifest);
    const std::uint32_t volumeSerialNumber = volumeSerialNumberOf(settings.installationFolder);
    std::vector<VerifiedFileStamp> stamps;
    for (const auto& file : release.files)
        stamps.push_back(takeFileStamp(joinManifestPath(settings.installationFolder, file.path), file.path,
                                       volumeSerialNumber));
    std::uint8_t digest[32];
    hashBytes(manifest.data(), manifest.size(), digest);

    Progress last;
    last.readyToStart = true;
    last.manifestDigest = digestToHex(digest);
    last.stamps = std::make_shared<const std::vector<VerifiedFileStamp>>(std::move(stamps));

    const auto recheckStart = std::chrono::steady_clock::now();
    recheckStamps(*last.stamps, settings.installationFolder, cancel);
    const std::chrono::duration<double> recheckSeconds = std::chrono::steady_clock::now() - recheckStart;
    std::printf("one stamp pass %.3f\n", recheckSeconds.count());

    const auto start = std::chrono::steady_clock::now();
    const bool unchanged = isClientUnchanged(settings, last, cancel);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("files %zu unchanged %d seconds %.3f\n", release.files.size(), unchanged ? 1 : 0, seconds.count());
    return unchanged ? 0 : 1;
}
