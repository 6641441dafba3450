/*
 * Cuts large files into chunks and writes those the site lacks into new packs, followed by one
 * chunk list per distinct content. The work takes two passes over the source: cutFiles hashes and
 * cuts, then writeChunkedPayload plans the packs and reads the needed chunks again. The ChunkIndex
 * links the steps, as planning gives each new chunk its location and writing fills in each pack's
 * digest. Lists are composed last because they quote those digests. A source file found to differ
 * from what was recorded stops the publication.
 */
#include "ChunkedPayload.h"

#include "FileIo.h"
#include "Parallel.h"
#include "ProgressMeter.h"
#include "manifest/ContentChunker.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace Zelto::Publish {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwChanged(const ClientFile& file)
{
    throw std::runtime_error(file.source.string() + " changed while it was being published. Publish again once "
                             "the client folder is stable.");
}

// Compares the opened descriptor, not the path, so a file swapped in after the check cannot be the
// one read. Only type and size are tested here; an edit that keeps the size has to be caught by
// the chunk hashes in writePack.
UniqueFd openUnchanged(const ClientFile& file)
{
    UniqueFd in = openForReading(file.source, FinalLink::Refuse);
    struct stat status {};
    if (::fstat(in.get(), &status) != 0)
        throwErrno("status", file.source);
    if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) != file.size)
        throwChanged(file);
    return in;
}

// One pass over the file: the chunker takes each block piece by piece, and every piece goes to
// the whole file's hash and to the current chunk's hash while it is still in the cache.
std::vector<CutChunk> cutFile(ClientFile& file, std::vector<char>& buffer, ProgressMeter& progress)
{
    const UniqueFd in = openUnchanged(file);
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<CutChunk> chunks;
    chunks.reserve(static_cast<std::size_t>(file.size / normalChunkSize + 1));
    ContentChunker chunker;
    Sha256 whole;
    Sha256 chunk;
    std::uint64_t position = 0;
    std::uint64_t chunkStart = 0;
    // The chunk runs from chunkStart up to position, so position must already include its last
    // byte. The next chunk starts where this one ended, which leaves neither gap nor overlap.
    const auto closeChunk = [&] {
        chunks.push_back({chunk.finish(), static_cast<std::uint32_t>(position - chunkStart), chunkStart});
        chunk.restart();
        chunkStart = position;
    };
    for (;;) {
        const std::size_t got = readUpTo(in.get(), buffer.data(), buffer.size(), file.source);
        if (got == 0)
            break;
        // Growth is noticed before the extra bytes are hashed; a file that shrank is caught after
        // the loop, when position falls short of the size.
        if (position + got > file.size)
            throwChanged(file);
        const auto* data = reinterpret_cast<const std::uint8_t*>(buffer.data());
        // The chunker may take less than it is offered, stopping at a chunk's end, so one block
        // can finish several chunks and a chunk can span several blocks.
        for (std::size_t used = 0; used < got;) {
            const std::size_t taken = chunker.consume(data + used, got - used);
            whole.update(data + used, taken);
            chunk.update(data + used, taken);
            used += taken;
            position += taken;
            if (chunker.chunkEnds())
                closeChunk();
        }
        progress.addBytes(got);
    }
    if (position != file.size)
        throwChanged(file);
    // The bytes after the last cut form a final chunk of their own; without this step the list
    // would not cover the end of the file.
    if (chunker.finish())
        closeChunk();
    file.digest = toHex(whole.finish());
    progress.addFile();
    return chunks;
}

// One chunk to be copied into a pack. The offset inside chunk is its place in the source file; its
// place in the pack is the sum of the sizes before it.
struct PackExtent {
    std::size_t file = 0; // index in the cut files
    CutChunk chunk;
};

struct PlannedPack {
    std::uint32_t number = 0; // in the index
    std::uint64_t size = 0;
    std::vector<PackExtent> extents;
};

// Every chunk the index lacks, once, in file order, cut into packs of at most packCloseSize
// (a pack holds at least one chunk). The index learns where each will lie.
std::vector<PlannedPack> planPacks(const std::vector<CutFile>& files, ChunkIndex& index)
{
    std::vector<PlannedPack> packs;
    for (std::size_t f = 0; f < files.size(); ++f) {
        for (const CutChunk& chunk : files[f].chunks) {
            // Chunks planned earlier in this loop are in the index as well, so content repeated
            // within a file or between files is stored once.
            if (index.find(chunk.digest))
                continue;
            // The limit is 67,108,864 bytes: with 67,000,000 in the pack, a chunk of 200,000 would
            // reach 67,200,000, so it opens a new pack at offset 0.
            if (packs.empty() || packs.back().size + chunk.size > packCloseSize)
                packs.push_back({index.addNewPack(), 0, {}});
            PlannedPack& pack = packs.back();
            // The pack's size before the addition is the chunk's offset, so the size may grow only
            // after this line, and extents must be written in exactly this order.
            index.addChunk(chunk.digest, {pack.number, chunk.size, pack.size});
            pack.extents.push_back({f, chunk});
            pack.size += chunk.size;
        }
    }
    return packs;
}

void writePack(const PlannedPack& pack, const std::vector<CutFile>& files, const fs::path& folder, std::size_t ordinal,
               std::vector<char>& buffer, ChunkIndex& index, ProgressMeter& progress)
{
    // The final name is the digest of the whole content, known only after the last write. The
    // ordinal keeps the temporary names of parallel writers apart.
    const fs::path partial = folder / (".partial-" + std::to_string(ordinal));
    Sha256 packHash;
    Sha256 chunkHash;
    {
        const UniqueFd out = createNewFile(partial);
        UniqueFd in;
        // No extent has this index, so the first one opens its file. Extents follow file order, so
        // each source file is opened at most once per pack.
        std::size_t open = files.size();
        for (const PackExtent& extent : pack.extents) {
            const ClientFile& file = files[extent.file].file;
            if (open != extent.file) {
                in = openUnchanged(file);
                open = extent.file;
            }
            const ssize_t got = ::pread(in.get(), buffer.data(), extent.chunk.size, static_cast<off_t>(extent.chunk.offset));
            if (got < 0)
                throwErrno("read", file.source);
            if (static_cast<std::size_t>(got) != extent.chunk.size)
                throwChanged(file);
            chunkHash.update(buffer.data(), extent.chunk.size);
            // This is the second read of the source. Hashing again proves that the bytes going
            // into the pack are the ones the index and the chunk lists describe, even if the file
            // was edited without changing its size.
            if (chunkHash.finish() != extent.chunk.digest)
                throwChanged(file);
            chunkHash.restart();
            packHash.update(buffer.data(), extent.chunk.size);
            writeAll(out.get(), buffer.data(), extent.chunk.size, partial);
            progress.addBytes(extent.chunk.size);
        }
    }
    const ChunkPack written{packHash.finish(), pack.size};
    // The inner block has closed the output by now, so the pack takes its final name only when
    // every extent has been written.
    fs::rename(partial, folder / (toHex(written.sha256) + std::string(packSuffix)));
    // Writers run in parallel, but each one sets a different entry, and planPacks has already
    // added all the entries, so the index's vector does not move meanwhile.
    index.completePack(pack.number, written);
    progress.addFile();
}

// The list's text: its header, the packs in the order the chunks first name them, then the
// chunks in file order.
std::string composeChunkList(const CutFile& file, const ChunkIndex& index)
{
    std::unordered_map<std::uint32_t, std::uint32_t> listed;
    std::string packs;
    std::string chunks;
    // A chunk line has 70 characters besides its three numbers (the letter, four tabs, 64 hex
    // digits and the line end), so 100 leaves 30 for them.
    chunks.reserve(file.chunks.size() * 100);
    for (const CutChunk& chunk : file.chunks) {
        const ChunkIndex::Location* location = index.find(chunk.digest);
        if (!location)
            throw std::logic_error("a chunk without a pack");
        // Packs are renumbered from 0 for this list, since index numbers mean nothing outside this
        // run. Chunks lying in index packs 7, 7 and 3 get the list numbers 0, 0 and 1.
        const auto [entry, added] = listed.emplace(location->pack, static_cast<std::uint32_t>(listed.size()));
        if (added) {
            const ChunkPack& pack = index.pack(location->pack);
            packs += "P\t" + toHex(pack.sha256) + "\t" + std::to_string(pack.size) + "\n";
        }
        chunks += "C\t" + toHex(chunk.digest) + "\t" + std::to_string(chunk.size) + "\t" + std::to_string(entry->second)
            + "\t" + std::to_string(location->offset) + "\n";
    }
    return std::string(chunkListHeader) + "\n" + packs + chunks;
}

} // namespace

std::vector<CutFile> cutFiles(std::vector<ClientFile> files, ProgressMeter& progress)
{
    std::uint64_t bytes = 0;
    for (const ClientFile& file : files)
        bytes += file.size;
    progress.begin("Cutting and hashing large files", files.size(), bytes);
    std::vector<CutFile> cut(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        cut[i].file = std::move(files[i]);
    // The vector has its final length before the tasks start, and each task changes only its own
    // element.
    forEachInParallel(cut.size(), [&](std::size_t i, std::vector<char>& buffer) {
        cut[i].chunks = cutFile(cut[i].file, buffer, progress);
    });
    return cut;
}

PackSummary writeChunkedPayload(std::vector<CutFile>& files, ChunkIndex& index, const fs::path& staging,
                                ProgressMeter& progress)
{
    const fs::path folder = staging / storeFolderName;
    fs::create_directories(folder);
    const std::vector<PlannedPack> packs = planPacks(files, index);
    PackSummary summary{packs.size(), 0};
    for (const PlannedPack& pack : packs)
        summary.newBytes += pack.size;
    progress.begin("Writing new packs", packs.size(), summary.newBytes);
    forEachInParallel(packs.size(), [&](std::size_t i, std::vector<char>& buffer) {
        writePack(packs[i], files, folder, i, buffer, index, progress);
    });

    std::unordered_set<std::string> written;
    for (CutFile& cut : files) {
        const std::string list = composeChunkList(cut, index);
        try {
            // The parsed result is dropped; parsing serves to find a list that launchers would
            // refuse before its digest is recorded for the manifest.
            parseChunkList(list, cut.file.size);
        } catch (const std::runtime_error& refusal) {
            throw std::runtime_error("The chunk list of " + cut.file.path + " would be refused by the launcher; nothing "
                                     "was published: " + refusal.what());
        }
        cut.file.chunkList = toHex(Sha256::of(list));
        cut.file.chunkListSize = list.size();
        // Files with equal content produce the same list and so the same name. The list is written
        // once, while each file still records its digest and size.
        if (written.insert(cut.file.chunkList).second) {
            const fs::path object = folder / (cut.file.chunkList + std::string(chunkListSuffix));
            const UniqueFd out = createNewFile(object);
            writeAll(out.get(), list.data(), list.size(), object);
        }
    }
    return summary;
}

} // namespace Zelto::Publish
