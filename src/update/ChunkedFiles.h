#pragma once

#include "config/UpdateSettings.h"
#include "manifest/ChunkList.h"
#include "manifest/ReleaseManifest.h"
#include "update/Progress.h"

#include <cstdint>
#include <filesystem>
#include <vector>

// Chunked files of a format 3 release: each is assembled in the updater cache from the chunks
// its local copies still hold and byte ranges of the chunk store's packs, proven whole, and left
// at cacheFolder/download/<path> for the journaled install. Windows only.
namespace Zelto {

class UpdateHttpClient;

class ChunkedFileStager {
public:
    // needsDownload flags the release's files whose local copy failed verification.
    ChunkedFileStager(UpdateHttpClient& http, const UpdateSettings& settings, const ReleaseManifest& release,
                      const std::vector<std::uint8_t>& needsDownload, const std::filesystem::path& clientFolder,
                      const std::filesystem::path& cacheFolder, Progress& progress, const CancellationFlag& cancel,
                      const ProgressCallback& onProgress);

    bool empty() const { return files_.empty(); }

    // Fetches the chunk list of every file to stage, one after another, and checks each against
    // the manifest. Writes nothing: a refused list ends the run before anything is written.
    void fetchChunkLists();

    // Assembles every file to stage, one after another, and moves each into download/<path>.
    // Adds the bytes of the ranges it plans to the record's total.
    void stageAll();

private:
    struct FileToStage {
        const ManifestEntry* entry;
        const ManifestChunkedFile* chunked;
        ChunkList list; // once fetched and checked, until staged
    };

    void stage(FileToStage& file);

    UpdateHttpClient& http_;
    UpdateSettings store_;
    const std::filesystem::path& clientFolder_;
    const std::filesystem::path& cacheFolder_;
    Progress& progress_;
    const CancellationFlag& cancel_;
    const ProgressCallback& onProgress_;
    std::vector<FileToStage> files_;
    bool serverIgnoresRanges_ = false;
};

} // namespace Zelto
