#pragma once

#include "base/TextEncoding.h"
#include "manifest/ManifestPath.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Checks the fuzz targets make on what the parsers accept. A broken invariant aborts, which
// libFuzzer reports as a crash with the input that caused it.
namespace Zelto::Fuzz {

[[noreturn]] inline void violated(const char* invariant)
{
    std::fprintf(stderr, "invariant broken: %s\n", invariant);
    std::abort();
}

inline void require(bool holds, const char* invariant)
{
    if (!holds)
        violated(invariant);
}

inline void requireOneOf(std::string_view message, std::initializer_list<std::string_view> sentences)
{
    if (std::find(sentences.begin(), sentences.end(), message) == sentences.end()) {
        std::fprintf(stderr, "unexpected message: %.*s\n", static_cast<int>(message.size()), message.data());
        violated("failures carry one of the documented sentences");
    }
}

// The parse's result, or nullopt when it failed with one of the sentences; any other failure
// is a broken invariant (and an exception of another type escapes, which libFuzzer reports).
template <typename Parse>
auto acceptedOrRefused(Parse&& parse, std::initializer_list<std::string_view> sentences)
    -> std::optional<decltype(parse())>
{
    try {
        return parse();
    } catch (const std::runtime_error& error) {
        requireOneOf(error.what(), sentences);
        return std::nullopt;
    }
}

inline bool isLowerHexText(std::string_view text, std::size_t length)
{
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

inline constexpr std::initializer_list<std::string_view> pathSentences = {
    "Invalid manifest path length or root.",
    "Manifest path is not valid UTF-8.",
    "Manifest paths must be safe Windows filenames.",
    "The manifest cannot replace launcher control files.",
    "Unsafe manifest path component.",
    "Reserved Windows device name in manifest.",
    "Reserved Windows filename in manifest.",
};

// What an accepted path guarantees, restated independently of the rules' code: it stays inside
// the folder it is joined to, names no stream, device or drive, and is valid UTF-8.
inline void requireSafePath(std::string_view path)
{
    require(!path.empty() && path.size() <= maxManifestPathLength, "accepted paths are 1 to 220 bytes");
    require(decodeUtf8(path).has_value(), "accepted paths are valid UTF-8");
    require(path.find_first_of("\\:*?\"<>|%") == std::string_view::npos, "accepted paths hold no forbidden character");
    require(std::none_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
            "accepted paths hold no control byte");
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        const std::string_view component = path.substr(start, end - start);
        require(!component.empty() && component != "." && component != "..", "accepted paths have no empty, . or .. part");
        require(component.back() != '.' && component.back() != ' ' && component.front() != ' ',
                "accepted components neither end in a dot or space nor begin with a space");
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

} // namespace Zelto::Fuzz
