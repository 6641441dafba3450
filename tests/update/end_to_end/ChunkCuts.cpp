// Prints where the launcher's content-defined chunker cuts a file: the end offset of each chunk,
// one a line. The chunked end-to-end tests publish their packs and chunk lists with it, so that
// their sites are cut exactly as the launcher cuts local copies.
#include "manifest/ContentChunker.h"

#include <cstdio>
#include <fstream>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2)
        return 2;
    std::ifstream file(argv[1], std::ios::binary);
    if (!file)
        return 1;
    Zelto::ContentChunker chunker;
    std::vector<std::uint64_t> ends;
    std::vector<char> block(1 << 20);
    while (file.read(block.data(), std::streamsize(block.size())) || file.gcount() > 0)
        chunker.feed(reinterpret_cast<const std::uint8_t*>(block.data()), std::size_t(file.gcount()), ends);
    if (const auto last = chunker.finish())
        ends.push_back(*last);
    for (const auto end : ends)
        std::printf("%llu\n", static_cast<unsigned long long>(end));
    return 0;
}
