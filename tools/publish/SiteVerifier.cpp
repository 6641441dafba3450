/*
 * Checks a published site the way its launchers would use it, from the signed text down to the
 * bytes of each object. verifySite first looks for launcher builds and, if it finds any, verifies
 * only those; otherwise it locates the current manifest and verifies that release. The manifest is
 * parsed before anything else, because it names the version folder and the size and digest that
 * each object is compared with. Objects are then hashed in parallel and reported to the progress
 * meter. The first mismatch is thrown as an exception naming the object, and success returns a
 * summary line.
 */
#include "SiteVerifier.h"

#include "ChunkStore.h"
#include "FileIo.h"
#include "LauncherBuild.h"
#include "LauncherRules.h"
#include "Parallel.h"
#include "ProgressMeter.h"
#include "Sha256.h"
#include "SiteWriter.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

namespace Zelto::Publish {

namespace fs = std::filesystem;

namespace {

// Every finding goes through here, so each message starts with the path of the object at fault.
[[noreturn]] void problem(const fs::path& object, const std::string& what)
{
    throw std::runtime_error(object.string() + ": " + what);
}

fs::path relativeObject(const fs::path& folder, std::string_view relative)
{
    return folder / fs::path(std::string(relative));
}

// Hands back the descriptor that was checked, positioned at the start, so callers hash the same
// file whose type and size were confirmed.
UniqueFd openPublishedObject(const fs::path& object, std::uint64_t size)
{
    // symlink_status does not follow links, so a link whose target is gone is not reported as
    // missing here but goes on to the open.
    if (!fs::exists(fs::symlink_status(object)))
        problem(object, "missing; launchers will fail to download it");
    UniqueFd fd = openForReading(object);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throwErrno("status", object);
    if (!S_ISREG(status.st_mode))
        problem(object, "not a regular file");
    if (static_cast<std::uint64_t>(status.st_size) != size)
        problem(object, "holds " + std::to_string(status.st_size) + " bytes where the manifest says " + std::to_string(size));
    return fd;
}

// Hashes the next size bytes of the stream into every given hash.
void hashRange(int fd, const fs::path& object, std::uint64_t size, std::vector<char>& buffer,
               std::initializer_list<Sha256*> hashes, ProgressMeter& progress)
{
    // Reads are capped at what is left, so the stream stops exactly at the end of the range and
    // the next call continues from there. With a 4-byte buffer, a range of 10 is read as 4, 4 and
    // 2; a range of 0 reads nothing.
    while (size > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
        const std::size_t got = readUpTo(fd, buffer.data(), want, object);
        if (got != want)
            problem(object, "ends early");
        for (Sha256* hash : hashes)
            hash->update(buffer.data(), got);
        progress.addBytes(got);
        size -= got;
    }
}

// Finishes the hash, so the caller cannot add to it afterwards. expected must be lowercase
// hexadecimal, as toHex writes it, because the texts are compared directly.
void requireDigest(const fs::path& object, Sha256& hash, std::string_view expected, std::string_view what)
{
    const Sha256Digest digest = hash.finish();
    if (toHex(digest) != expected)
        problem(object, std::string(what) + " does not match its SHA-256 in the manifest");
}

void verifySignatureFile(const fs::path& signatureFile, const RsaKey& key, std::string_view prefix,
                         std::string_view signedText)
{
    if (!fs::is_regular_file(fs::symlink_status(signatureFile)))
        problem(signatureFile, "missing; launchers will refuse the release");
    // The limit leaves room for one byte more than a signature, so a longer file is not cut down
    // to a length that passes.
    const std::string signature = readWholeFile(signatureFile, signatureLength + 1);
    if (signature.size() != signatureLength)
        problem(signatureFile, "is not exactly 256 bytes");
    // The prefix is signed along with the text, so a signature made for a manifest does not verify
    // as one for a launcher descriptor as long as the two prefixes differ.
    if (!key.verify({prefix, signedText}, std::span(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size())))
        problem(signatureFile, "the signature does not verify with this public key; launchers trusting it will refuse the release");
}

void verifySingleFiles(const ReleaseManifest& release, const fs::path& payload, ProgressMeter& progress)
{
    // Each file is an independent object here, so one hash per file is enough.
    forEachInParallel(release.files.size(), [&](std::size_t i, std::vector<char>& buffer) {
        const ManifestEntry& file = release.files[i];
        const fs::path object = relativeObject(payload / "files", file.path);
        const UniqueFd fd = openPublishedObject(object, file.size);
        Sha256 hash;
        hashRange(fd.get(), object, file.size, buffer, {&hash}, progress);
        requireDigest(object, hash, file.sha256.view(), "the file");
        progress.addFile();
    });
}

void verifyBundles(const ReleaseManifest& release, const fs::path& payload, ProgressMeter& progress)
{
    // Groups the files by bundle up front, so the threads below only read this table. Files
    // without a bundle, such as those stored as chunks, are left out.
    std::vector<std::vector<const ManifestEntry*>> members(release.bundles.size());
    for (const ManifestEntry& file : release.files)
        if (file.bundle)
            members[*file.bundle].push_back(&file);
    for (auto& list : members) {
        // Offset order is the order of the bytes in the bundle, which is then read once from start
        // to end. An empty file shares its offset with the file after it, and the smaller size
        // puts it first.
        std::sort(list.begin(), list.end(), [](const ManifestEntry* a, const ManifestEntry* b) {
            return a->offset != b->offset ? a->offset < b->offset : a->size < b->size;
        });
    }
    forEachInParallel(release.bundles.size(), [&](std::size_t i, std::vector<char>& buffer) {
        const ManifestBundle& bundle = release.bundles[i];
        const fs::path object = relativeObject(payload / "bundles", bundle.name);
        const UniqueFd fd = openPublishedObject(object, bundle.size);
        Sha256 bundleHash;
        for (const ManifestEntry* file : members[i]) {
            Sha256 fileHash;
            // One read feeds both hashes, so the file and the bundle around it are checked in a
            // single pass. The offset is not used for seeking: each file starts where the previous
            // one stopped.
            hashRange(fd.get(), object, file->size, buffer, {&fileHash, &bundleHash}, progress);
            requireDigest(object, fileHash, file->sha256.view(), "the bytes of " + std::string(file->path));
            progress.addFile();
        }
        requireDigest(object, bundleHash, bundle.sha256.view(), "the bundle");
    });
}

// Every pack a list names exists with its size and SHA-256, and every chunked file can be put
// together from its chunks as a launcher does: each chunk matches its digest where its list
// places it, and the chunks in order give the file's size and SHA-256.
std::string verifyChunkedFiles(const ReleaseManifest& release, const fs::path& store, ProgressMeter& progress)
{
    std::vector<ChunkList> lists;
    // Keyed by digest, so a pack named by several chunk lists is hashed only once.
    std::map<Sha256Digest, std::uint64_t> packs;
    std::uint64_t chunkedBytes = 0;
    for (const ManifestChunkedFile& chunked : release.chunkedFiles) {
        lists.push_back(readChunkList(store, release, chunked));
        for (const ChunkPack& pack : lists.back().packs)
            packs.emplace(pack.sha256, pack.size);
        chunkedBytes += release.files[chunked.file].size;
    }
    // The parallel loop works by index, which a map does not offer, so the packs are copied into a
    // vector.
    const std::vector<std::pair<Sha256Digest, std::uint64_t>> packList(packs.begin(), packs.end());
    std::uint64_t packBytes = 0;
    for (const auto& pack : packList)
        packBytes += pack.second;
    progress.begin("Verifying packs", packList.size(), packBytes);
    forEachInParallel(packList.size(), [&](std::size_t i, std::vector<char>& buffer) {
        const fs::path object = store / (toHex(packList[i].first) + std::string(packSuffix));
        const UniqueFd fd = openPublishedObject(object, packList[i].second);
        Sha256 hash;
        hashRange(fd.get(), object, packList[i].second, buffer, {&hash}, progress);
        // The pack's file name is made from the same digest, so this also shows that the object
        // carries the right name.
        if (hash.finish() != packList[i].first)
            problem(object, "does not match the SHA-256 its name and the chunk lists give");
        progress.addFile();
    });
    progress.begin("Verifying chunked files", lists.size(), chunkedBytes);
    forEachInParallel(lists.size(), [&](std::size_t i, std::vector<char>& buffer) {
        const ManifestEntry& file = release.files[release.chunkedFiles[i].file];
        // One slot per pack in the list, opened at first use and kept open until the file is done,
        // since several chunks may come from the same pack.
        std::vector<UniqueFd> opened(lists[i].packs.size());
        Sha256 whole;
        for (const FileChunk& chunk : lists[i].chunks) {
            const fs::path object = store / (toHex(lists[i].packs[chunk.pack].sha256) + std::string(packSuffix));
            UniqueFd& fd = opened[chunk.pack];
            if (!fd)
                fd = openForReading(object);
            // pread takes the position as an argument, so chunks can be read in file order
            // wherever they lie in their packs. A short read counts as a pack that ends early.
            if (::pread(fd.get(), buffer.data(), chunk.size, static_cast<off_t>(chunk.offset)) != chunk.size)
                problem(object, "ends early");
            whole.update(buffer.data(), chunk.size);
            // The packs already matched their own digests in the pass above, so a mismatch here
            // points to the offset, size or digest in the chunk list.
            if (Sha256::of({buffer.data(), chunk.size}) != chunk.sha256)
                problem(object, "a chunk of " + file.path + " at offset " + std::to_string(chunk.offset)
                                    + " does not match its SHA-256 in the chunk list");
            progress.addBytes(chunk.size);
        }
        // Matching chunks alone do not show that the list is complete and in order; a list that
        // swaps two chunks passes each chunk check and fails here.
        if (toHex(whole.finish()) != file.sha256.view())
            problem(store / (std::string(release.chunkedFiles[i].chunkList.view()) + std::string(chunkListSuffix)),
                    "the chunks of " + file.path + " do not make up the file the manifest describes");
        progress.addFile();
    });
    return ", " + std::to_string(lists.size()) + " chunked files in " + std::to_string(packList.size()) + " packs";
}

// flat means that the manifest and its payload lie directly in the site folder; otherwise the
// payload is in the release folder named by the version.
std::string verifyRelease(const fs::path& site, const fs::path& manifestFile, bool flat, const RsaKey& key,
                          ProgressMeter& progress)
{
    const std::string manifest = readWholeFile(manifestFile, maxManifestSize);
    ReleaseManifest release;
    // A refusal by the launcher's rules is rethrown with the manifest's path in front.
    try {
        release = parseAsLauncher(manifest);
    } catch (const std::runtime_error& refusal) {
        problem(manifestFile, std::string("launchers refuse it: ") + refusal.what());
    }
    const std::string version(release.version);
    const fs::path payload = flat ? site : site / "releases" / version;
    // The signature covers the manifest text exactly as read, so even a changed line ending makes
    // it fail. Its folder depends on the version, which is why parsing comes first.
    verifySignatureFile(payload / signatureFileName, key, manifestSignaturePrefix, manifest);
    const fs::path copy = payload / manifestFileName;
    // The release folder's own copy of the manifest is optional, but if present it must be
    // identical byte for byte. In a flat site this path is the current manifest itself.
    if (!flat && fs::exists(fs::symlink_status(copy)) && readWholeFile(copy, maxManifestSize) != manifest)
        problem(copy, "differs from the current manifest");
    std::uint64_t bytes = 0;
    for (const ManifestEntry& file : release.files)
        bytes += file.size;
    // The header starts with "ZELTO" and a tab, six characters, so index 6 holds the format digit.
    const char format = manifest.at(6);
    progress.begin("Verifying", release.files.size() - release.chunkedFiles.size(), bytes);
    // Format 1 stores separate files, while 2 and 3 use bundles. Format 3 may have no bundles at
    // all, in which case the bundle pass has nothing to do.
    if (format == '1')
        verifySingleFiles(release, payload, progress);
    else
        verifyBundles(release, payload, progress);
    std::string chunking;
    if (format == '3')
        chunking = verifyChunkedFiles(release, storeFolder(site, flat ? Layout::Flat : Layout::Releases), progress);
    return "Release " + version + " is sound: signature valid, format " + format + ", "
        + std::to_string(release.files.size()) + " files, " + std::to_string(release.bundles.size()) + " bundles"
        + chunking + ", " + std::to_string(bytes) + " bytes verified.";
}

// One machine's folder of a launcher site: its current build, signed, described and made for
// that machine (a launcher of the other machine never looks there, and this one refuses it).
std::string verifyLauncherBuild(const fs::path& folder, LauncherMachine machine, const RsaKey& key)
{
    const fs::path descriptorFile = folder / "current" / manifestFileName;
    const std::string descriptor = readWholeFile(descriptorFile, 4096);
    LauncherBuildRecord record;
    try {
        record = parseLauncherDescriptorText(descriptor);
    } catch (const std::runtime_error& refusal) {
        problem(descriptorFile, refusal.what());
    }
    // The build number in the current descriptor selects the release folder whose signature and
    // executable are checked.
    const fs::path release = folder / "releases" / std::to_string(record.build);
    verifySignatureFile(release / signatureFileName, key, launcherSignaturePrefix, descriptor);
    const fs::path executable = release / launcherExecutableName;
    // Called for its checks alone: the descriptor closes at once, and a missing or wrongly sized
    // executable is reported before the whole image is read.
    openPublishedObject(executable, record.size);
    const std::string image = readWholeFile(executable, maxLauncherSize);
    if (toHex(Sha256::of(image)) != record.digest)
        problem(executable, "does not match its SHA-256 in the descriptor");
    LauncherMachine imageMachine{};
    try {
        // The image has to agree with the build number from the descriptor, and the machine it was
        // made for is returned for the comparison below.
        imageMachine = checkLauncherExecutable(image, record.build);
    } catch (const std::runtime_error& refusal) {
        problem(executable, refusal.what());
    }
    if (imageMachine != machine)
        problem(executable, "an " + std::string(machineName(imageMachine)) + " build where " + std::string(machineName(machine))
                    + " launchers look; they refuse it (zelto-publish launcher puts each build in its machine's folder)");
    return "Launcher build " + std::to_string(record.build) + " is sound: " + std::string(machineName(machine))
        + ", signature valid, " + std::to_string(record.size) + " bytes verified.";
}

// Tells a launcher site from a client release by the first bytes of its current manifest. A
// missing file means no, not an error.
bool holdsLauncherDescriptor(const fs::path& folder)
{
    const fs::path current = folder / "current" / manifestFileName;
    return fs::is_regular_file(fs::symlink_status(current))
        && readWholeFile(current, maxManifestSize).starts_with(launcherDescriptorHeader);
}

// A launcher site holds a current build for x64 launchers, for x86 launchers or for both.
std::optional<std::string> verifyLauncherSite(const fs::path& site, const RsaKey& key)
{
    std::string summary;
    for (const LauncherMachine machine : {LauncherMachine::x64, LauncherMachine::x86}) {
        const fs::path folder = machineSiteFolder(site, machine);
        // A machine without a current build is skipped, so a site that serves only one of them
        // still passes.
        if (!holdsLauncherDescriptor(folder))
            continue;
        summary += (summary.empty() ? "" : "\n") + verifyLauncherBuild(folder, machine, key);
    }
    // No build for either machine means that this is not a launcher site, and verifySite goes on
    // to treat it as a client release.
    if (summary.empty())
        return std::nullopt;
    return summary;
}

} // namespace

// current/manifest.txt wins when both exist. The second member of the result tells the caller
// whether the layout is flat.
CurrentManifest currentManifest(const fs::path& site)
{
    const fs::path current = site / "current" / manifestFileName;
    if (fs::is_regular_file(fs::symlink_status(current)))
        return {current, false};
    const fs::path flat = site / manifestFileName;
    if (fs::is_regular_file(fs::symlink_status(flat)))
        return {flat, true};
    throw std::runtime_error(site.string() + " holds neither current/manifest.txt nor manifest.txt.");
}

std::string verifySite(const fs::path& site, const RsaKey& key, ProgressMeter& progress)
{
    // A launcher site keeps its descriptor under the same file name as a client manifest, so this
    // test has to come before the release check.
    if (auto launcherSummary = verifyLauncherSite(site, key))
        return *launcherSummary;
    const CurrentManifest current = currentManifest(site);
    return verifyRelease(site, current.file, current.flat, key, progress);
}

} // namespace Zelto::Publish
