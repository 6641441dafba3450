// Cuts SIZE MiB of pseudo-random bytes with ContentChunker, fed in 1 MiB blocks as a file is
// read, and hashes the same bytes with OpenSSL's SHA-256 and with sha256sum (over a copy in a
// file that the page cache holds), all in one run, and prints each throughput and the ratios.
// Chunking with the digest of every chunk is what publishing a chunked file adds to hashing it.
//   chunker_bench [--mib SIZE] [--rounds N] [--file PATH]   (driver: scripts/bench-chunker.sh)
#include "manifest/ContentChunker.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t blockSize = 1 << 20;

std::vector<std::uint8_t> randomBytes(std::size_t count)
{
    std::mt19937_64 generator(42);
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i + 8 <= count; i += 8) {
        const std::uint64_t word = generator();
        for (int b = 0; b < 8; ++b)
            bytes[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    return bytes;
}

// The best of several rounds, in seconds: the machine is shared, so the fastest round is the
// one least disturbed.
double bestSeconds(int rounds, const std::function<void()>& work)
{
    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

std::size_t chunkAll(const std::vector<std::uint8_t>& bytes)
{
    Zelto::ContentChunker chunker;
    std::vector<std::uint64_t> ends;
    for (std::size_t at = 0; at < bytes.size(); at += blockSize)
        chunker.feed(bytes.data() + at, std::min(blockSize, bytes.size() - at), ends);
    return ends.size() + (chunker.finish() ? 1 : 0);
}

struct Sha256 {
    Sha256() : context(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(context); }
    void update(const std::uint8_t* data, std::size_t length) { EVP_DigestUpdate(context, data, length); }
    void finish()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        EVP_DigestFinal_ex(context, digest, nullptr);
        EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    }
    EVP_MD_CTX* context;
};

void hashAll(const std::vector<std::uint8_t>& bytes)
{
    Sha256 sha;
    for (std::size_t at = 0; at < bytes.size(); at += blockSize)
        sha.update(bytes.data() + at, std::min(blockSize, bytes.size() - at));
    sha.finish();
}

// Cuts and hashes every chunk, as the publisher does for a chunked file.
void chunkAndHashChunks(const std::vector<std::uint8_t>& bytes)
{
    Zelto::ContentChunker chunker;
    Sha256 sha;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t taken = chunker.consume(bytes.data() + at, std::min(blockSize, bytes.size() - at));
        sha.update(bytes.data() + at, taken);
        if (chunker.chunkEnds())
            sha.finish();
        at += taken;
    }
    sha.finish();
}

void runSha256sum(const std::string& path)
{
    const std::string command = "sha256sum '" + path + "' > /dev/null";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("sha256sum failed");
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t mib = 1024;
    int rounds = 3;
    std::string path = "/dev/shm/zelto-chunker-bench.bin";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--mib")
            mib = std::stoul(argv[i + 1]);
        else if (option == "--rounds")
            rounds = std::stoi(argv[i + 1]);
        else if (option == "--file")
            path = argv[i + 1];
    }
    try {
        const auto bytes = randomBytes(mib << 20);
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            if (!out)
                throw std::runtime_error("cannot write " + path);
        }
        std::size_t chunks = 0;
        const double chunking = bestSeconds(rounds, [&] { chunks = chunkAll(bytes); });
        const double openssl = bestSeconds(rounds, [&] { hashAll(bytes); });
        const double sha256sum = bestSeconds(rounds, [&] { runSha256sum(path); });
        const double chunkDigests = bestSeconds(rounds, [&] { chunkAndHashChunks(bytes); });
        std::remove(path.c_str());

        const auto rate = [&](double seconds) { return static_cast<double>(bytes.size()) / seconds / 1e6; };
        std::printf("%zu MiB, %zu chunks, average chunk %.1f KiB, best of %d rounds\n", mib, chunks,
                    static_cast<double>(bytes.size()) / static_cast<double>(chunks) / 1024.0, rounds);
        std::printf("  chunking:                    %8.0f MB/s\n", rate(chunking));
        std::printf("  SHA-256 (OpenSSL):           %8.0f MB/s\n", rate(openssl));
        std::printf("  sha256sum (page cache):      %8.0f MB/s\n", rate(sha256sum));
        std::printf("  chunking + chunk digests:    %8.0f MB/s\n", rate(chunkDigests));
        std::printf("chunking time / SHA-256 time: %.3f (OpenSSL), %.3f (sha256sum)\n", chunking / openssl,
                    chunking / sha256sum);
        std::printf("chunking with chunk digests / sha256sum time: %.3f\n", chunkDigests / sha256sum);
    } catch (const std::exception& error) {
        std::remove(path.c_str());
        std::fprintf(stderr, "chunker_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
