#include "manifest/ManifestPath.h"

#include "base/TextEncoding.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace Zelto {
namespace {

[[noreturn]] void refuse(const char* sentence)
{
    throw std::runtime_error(sentence);
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when text, with ASCII letters lower-cased, equals lower (already lower case).
bool equalsLowered(std::string_view text, std::string_view lower)
{
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) { return asciiLower(a) == b; });
}

bool startsWithLowered(std::string_view text, std::string_view lower)
{
    return text.size() >= lower.size() && equalsLowered(text.substr(0, lower.size()), lower);
}

bool endsWithLowered(std::string_view text, std::string_view lower)
{
    return text.size() >= lower.size() && equalsLowered(text.substr(text.size() - lower.size()), lower);
}

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII text is always valid UTF-8; only other text needs the platform's strict decoder.
bool isValidUtf8(std::string_view text)
{
    return isAscii(text) || decodeUtf8(text).has_value();
}

// Control characters, DEL and the characters that Windows file names or URLs cannot carry. A
// table, because every byte of up to 1,200,000 paths is looked up.
constexpr std::array<bool, 256> forbiddenBytes = [] {
    std::array<bool, 256> forbidden{};
    for (std::size_t byte = 0; byte < 0x20; ++byte)
        forbidden[byte] = true;
    forbidden[0x7F] = true;
    for (const char c : std::string_view("\\:*?\"<>|%"))
        forbidden[static_cast<unsigned char>(c)] = true;
    return forbidden;
}();

bool isForbiddenByte(char c)
{
    return forbiddenBytes[static_cast<unsigned char>(c)];
}

bool isLauncherControlFile(std::string_view path)
{
    return equalsLowered(path, "zeltolauncher.exe") || equalsLowered(path, "launcher.ini") ||
           startsWithLowered(path, ".zelto-") || endsWithLowered(path, ".zelto-transfer.tmp");
}

// COM and LPT followed by a superscript one, two or three: four UTF-16 units.
bool isSuperscriptDeviceStem(std::string_view stem)
{
    if (stem.size() < 4 || !(startsWithLowered(stem, "com") || startsWithLowered(stem, "lpt")))
        return false;
    const auto wide = decodeUtf8(stem);
    if (!wide || wide->size() != 4)
        return false;
    const wchar_t last = (*wide)[3];
    return last == 0x00B9 || last == 0x00B2 || last == 0x00B3;
}

bool isReservedStem(std::string_view stem)
{
    static constexpr std::array<std::string_view, 7> reserved = {"con", "prn", "aux", "nul", "clock$", "conin$",
                                                                 "conout$"};
    if (std::any_of(reserved.begin(), reserved.end(), [&](std::string_view name) { return equalsLowered(stem, name); }))
        return true;
    return stem.size() == 4 && (startsWithLowered(stem, "com") || startsWithLowered(stem, "lpt")) &&
           stem[3] >= '0' && stem[3] <= '9';
}

void checkComponent(std::string_view component)
{
    if (component.empty() || component == "." || component == "..")
        refuse("Unsafe manifest path component.");
    if (component.back() == '.' || component.back() == ' ' || component.front() == ' ')
        refuse("Unsafe manifest path component.");
    const std::string_view stem = component.substr(0, component.find('.'));
    if (isSuperscriptDeviceStem(stem))
        refuse("Reserved Windows device name in manifest.");
    if (isReservedStem(stem))
        refuse("Reserved Windows filename in manifest.");
}

} // namespace

void checkManifestPath(const char* bytes, std::size_t length)
{
    if (length == 0 || length > maxManifestPathLength || bytes[0] == '/' || bytes[length - 1] == '/')
        refuse("Invalid manifest path length or root.");
    const std::string_view path(bytes, length);
    if (!isValidUtf8(path))
        refuse("Manifest path is not valid UTF-8.");
    if (std::any_of(path.begin(), path.end(), isForbiddenByte))
        refuse("Manifest paths must be safe Windows filenames.");
    if (isLauncherControlFile(path))
        refuse("The manifest cannot replace launcher control files.");
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        checkComponent(path.substr(start, end - start));
        if (end == std::string_view::npos)
            return;
        start = end + 1;
    }
}

} // namespace Zelto
