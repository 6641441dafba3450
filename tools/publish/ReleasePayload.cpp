/*
 * Turns a planned list of client files into a release payload and into the manifest text that
 * describes it. buildPayload totals the planned sizes for the progress meter, then copies the
 * files in parallel, each to its own path or appended to its bundle; both ways go through
 * copyHashed, which stores the digest in the file's entry. composeManifest only formats what the
 * entries hold, so the final manifest has to be composed after buildPayload, while
 * fillPlaceholders allows a trial one before it. The worker threads share the vectors without a
 * lock, which relies on no two bundles covering the same file.
 */
#include "ReleasePayload.h"

#include "FileIo.h"
#include "Parallel.h"
#include "ProgressMeter.h"
#include "Sha256.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace Zelto::Publish {

namespace fs = std::filesystem;

namespace {

// Fields are written as they are, without escaping, so none may hold a tab or a line feed. The
// views are used only during the call, which lets callers pass temporaries such as std::to_string
// results.
void appendRecord(std::string& manifest, std::initializer_list<std::string_view> fields)
{
    bool first = true;
    for (const std::string_view field : fields) {
        if (!first)
            manifest += '\t';
        manifest += field;
        first = false;
    }
    manifest += '\n';
}

[[noreturn]] void throwChanged(const ClientFile& file)
{
    throw std::runtime_error(file.source.string() + " changed while it was being published. Publish again once "
                             "the client folder is stable.");
}

// Streams one client file into out, hashing it (and feeding extra, the bundle's hash, if any).
void copyHashed(ClientFile& file, int out, const fs::path& outPath, std::vector<char>& buffer, Sha256* extra,
                ProgressMeter& progress)
{
    const UniqueFd in = openForReading(file.source, FinalLink::Refuse);
    // The status comes from the open descriptor, not from the path, so it describes the very file
    // that is read below.
    struct stat status {};
    if (::fstat(in.get(), &status) != 0)
        throwErrno("status", file.source);
    if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) != file.size)
        throwChanged(file);
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 hash;
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t got = readUpTo(in.get(), buffer.data(), buffer.size(), file.source);
        if (got == 0)
            break;
        total += got;
        // Checked before the write, so a file that grows never puts more than its planned bytes
        // into out. In a bundle, surplus bytes would shift the offset of every later file.
        if (total > file.size)
            throwChanged(file);
        hash.update(buffer.data(), got);
        if (extra)
            extra->update(buffer.data(), got);
        writeAll(out, buffer.data(), got, outPath);
        progress.addBytes(got);
    }
    // A file that shrank ends the loop early without an error and is caught here.
    if (total != file.size)
        throwChanged(file);
    const Sha256Digest digest = hash.finish();
    file.digest = toHex(digest);
    progress.addFile();
}

void buildSingleFiles(std::vector<ClientFile>& files, const fs::path& staging, ProgressMeter& progress)
{
    const fs::path root = staging / "files";
    fs::create_directories(root);
    for (const ClientFile& file : files)
        fs::create_directories((root / file.path).parent_path());
    forEachInParallel(files.size(), [&](std::size_t i, std::vector<char>& buffer) {
        const fs::path target = root / files[i].path;
        const UniqueFd out = createNewFile(target);
        copyHashed(files[i], out.get(), target, buffer, nullptr, progress);
    });
}

void buildBundles(std::vector<ClientFile>& files, std::vector<PlannedBundle>& bundles, const fs::path& staging,
                  ProgressMeter& progress)
{
    const fs::path root = staging / "bundles";
    fs::create_directories(root);
    // Largest first, so the threads finish together.
    std::vector<std::size_t> order(bundles.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // order holds plan positions, and bundles of equal size keep their plan order: sizes 5, 9, 9
    // give 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return bundles[a].size > bundles[b].size; });
    forEachInParallel(order.size(), [&](std::size_t k, std::vector<char>& buffer) {
        PlannedBundle& bundle = bundles[order[k]];
        // The final name is computed after the contents are hashed, so the bytes first go to a
        // name made unique by the plan position. The inner block closes the file before the
        // rename.
        const fs::path partial = root / (".partial-" + std::to_string(order[k]));
        {
            const UniqueFd out = createNewFile(partial);
            Sha256 bundleHash;
            for (std::size_t i = bundle.first; i < bundle.first + bundle.count; ++i)
                copyHashed(files[i], out.get(), partial, buffer, &bundleHash, progress);
            bundle.digest = toHex(bundleHash.finish());
        }
        bundle.name = bundleName(files, bundle);
        fs::rename(partial, root / bundle.name);
    });
}

} // namespace

std::string composeManifest(std::string_view version, const std::vector<ClientFile>& files,
                            const std::vector<PlannedBundle>* bundles, const std::vector<ClientFile>* chunkedFiles)
{
    // Chunked files must come with a bundles vector, even an empty one, because a null bundles
    // returns before any "L" record is written.
    const std::string_view header = chunkedFiles ? "ZELTO\t3\t" : bundles ? "ZELTO\t2\t" : "ZELTO\t1\t";
    std::string manifest = std::string(header) + std::string(version) + "\n";
    if (!bundles) {
        for (const ClientFile& file : files)
            appendRecord(manifest, {file.digest, std::to_string(file.size), file.path});
        return manifest;
    }
    for (const PlannedBundle& bundle : *bundles) {
        appendRecord(manifest, {"B", bundle.digest, std::to_string(bundle.size), bundle.name});
        // Offsets restart at 0 in each bundle and add up in the order in which buildBundles
        // appends the files: sizes 10, 0, 5 give offsets 0, 10, 10.
        std::uint64_t offset = 0;
        for (std::size_t i = bundle.first; i < bundle.first + bundle.count; ++i) {
            const ClientFile& file = files[i];
            appendRecord(manifest, {"F", file.digest, std::to_string(file.size), file.path, bundle.name, std::to_string(offset)});
            offset += file.size;
        }
    }
    if (chunkedFiles) {
        for (const ClientFile& file : *chunkedFiles)
            appendRecord(manifest, {"L", file.digest, std::to_string(file.size), file.path, file.chunkList,
                                    std::to_string(file.chunkListSize)});
    }
    return manifest;
}

void fillPlaceholders(std::vector<ClientFile>& files, std::vector<PlannedBundle>* bundles,
                      std::vector<ClientFile>* chunkedFiles)
{
    for (ClientFile& file : files)
        file.digest.assign(64, '0');
    if (chunkedFiles) {
        for (ClientFile& file : *chunkedFiles) {
            file.digest.assign(64, '0');
            file.chunkList.assign(64, '0');
            file.chunkListSize = 1;
        }
    }
    if (!bundles)
        return;
    for (std::size_t i = 0; i < bundles->size(); ++i) {
        // Padding to 32 characters keeps the length fixed and the names distinct: bundle 12
        // becomes 30 zeros, "12" and ".bin".
        std::string number = std::to_string(i);
        (*bundles)[i].digest.assign(64, '0');
        (*bundles)[i].name = std::string(32 - number.size(), '0') + number + ".bin";
    }
}

void buildPayload(std::vector<ClientFile>& files, std::vector<PlannedBundle>* bundles, const fs::path& staging,
                  ProgressMeter& progress)
{
    std::uint64_t bytes = 0;
    for (const ClientFile& file : files)
        bytes += file.size;
    progress.begin(bundles ? "Hashing and bundling" : "Hashing and copying", files.size(), bytes);
    if (bundles)
        buildBundles(files, *bundles, staging, progress);
    else
        buildSingleFiles(files, staging, progress);
}

} // namespace Zelto::Publish
