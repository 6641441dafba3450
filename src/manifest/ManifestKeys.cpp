/*
 * Builds case-insensitive keys for names and answers two questions about a set of them: whether
 * two are equal, and whether one is a parent folder of another. Keys are gathered unsorted, and
 * the first question sorts them with keyLess; both answers then rely on related keys lying close
 * together.
 */
#include "manifest/ManifestKeys.h"

#include "base/TextEncoding.h"
#include "base/UserError.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Zelto {
namespace {

unsigned char asciiUpper(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'a' && byte <= 'z') ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Counts the leading bytes equal after ASCII upper-casing: "Data/a" and "data/B" share 5, and
// keyLess then compares 'A' with 'B'.
std::size_t commonKeyPrefix(std::string_view a, std::string_view b)
{
    const std::size_t limit = std::min(a.size(), b.size());
    std::size_t i = 0;
    for (;;) {
        // Names of one manifest mostly agree in case: skip identical bytes eight at a time.
        while (i + 8 <= limit) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, a.data() + i, 8);
            std::memcpy(&y, b.data() + i, 8);
            if (x != y)
                break;
            i += 8;
        }
        while (i < limit && a[i] == b[i])
            ++i;
        if (i == limit || asciiUpper(a[i]) != asciiUpper(b[i]))
            return i;
        ++i;
    }
}

// Orders keys by their ASCII upper-casing.
bool keyLess(std::string_view a, std::string_view b) noexcept
{
    const std::size_t common = commonKeyPrefix(a, b);
    if (common < a.size() && common < b.size())
        return asciiUpper(a[common]) < asciiUpper(b[common]);
    return a.size() < b.size();
}

} // namespace

std::string_view comparisonKey(std::string_view name, std::string& storage)
{
    // storage stays untouched here, which is how ManifestKeySet::add knows that the key views the
    // name itself.
    if (isAscii(name))
        return name;
    const auto wide = decodeUtf8(name);
    if (!wide)
        fail("Manifest path is not valid UTF-8.");
    const auto upper = upperCaseInvariant(*wide);
    if (!upper || upper->empty())
        fail("Cannot normalize manifest filenames.");
    storage = toUtf8(*upper);
    return storage;
}

void ManifestKeySet::add(std::string_view name)
{
    std::string storage;
    std::string_view key = comparisonKey(name, storage);
    if (!storage.empty()) {
        // storage ends with this call, so the key is copied into the arena, whose blocks do not
        // move as it grows.
        auto* stored = static_cast<char*>(copiedKeys_.allocate(storage.size(), 1));
        std::memcpy(stored, storage.data(), storage.size());
        key = std::string_view(stored, storage.size());
    }
    keys_.push_back(key);
    sorted_ = false;
}

void ManifestKeySet::sortOnce()
{
    if (!sorted_)
        std::sort(keys_.begin(), keys_.end(), keyLess);
    sorted_ = true;
}

bool ManifestKeySet::hasDuplicate()
{
    sortOnce();
    // Sorted neighbours are never in descending order, so "not less" means equal.
    return std::adjacent_find(keys_.begin(), keys_.end(), [](std::string_view a, std::string_view b) {
               return !keyLess(a, b);
           }) != keys_.end();
}

// In key order the keys that start with a given key follow it directly. The stack holds the
// earlier keys that the current key starts with, shortest first: one pass, whatever the depth
// of the paths.
bool ManifestKeySet::anyKeyIsLeadingPartOfAnother()
{
    sortOnce();
    std::vector<std::string_view> prefixes;
    for (const std::string_view key : keys_) {
        // For DATA, DATA-X, DATA/A: at DATA/A the stack holds DATA and DATA-X; DATA-X shares only
        // 4 of its 6 bytes and is popped, and DATA is followed by '/', so the answer is true.
        while (!prefixes.empty() && commonKeyPrefix(prefixes.back(), key) != prefixes.back().size())
            prefixes.pop_back();
        for (const std::string_view prefix : prefixes)
            if (key[prefix.size()] == '/')
                return true;
        prefixes.push_back(key);
    }
    return false;
}

} // namespace Zelto
