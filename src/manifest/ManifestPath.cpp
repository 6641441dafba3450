#include "manifest/ManifestPath.h"

#include "base/AsciiCase.h"
#include "base/TextEncoding.h"
#include "base/UserError.h"

#include <algorithm>
#include <array>

namespace Zelto {
namespace {

bool startsWithLowered(std::string_view text, std::string_view lower)
{
    return text.size() >= lower.size() && equalsIgnoringAsciiCase(text.substr(0, lower.size()), lower);
}

bool endsWithLowered(std::string_view text, std::string_view lower)
{
    return text.size() >= lower.size() && equalsIgnoringAsciiCase(text.substr(text.size() - lower.size()), lower);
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

// A generated 8.3 alias ("ZELTOL~1.EXE") opens the long-named file it stands for. Only the
// launcher's own names with more than eight characters get one: "launcher.ini" is a valid 8.3
// name already, and a ".zelto-" name's alias drops the dot ("ZELTO-~1").
bool isShortAliasOfControlFile(std::string_view path)
{
    path = path.substr(0, path.find('/'));
    const std::size_t tilde = path.find('~');
    if (tilde == 0 || tilde > 6 || tilde == std::string_view::npos)
        return false;
    const std::size_t dot = std::min(path.find('.', tilde), path.size());
    const std::string_view number = path.substr(tilde + 1, dot - tilde - 1);
    if (number.empty() || dot > 8 || number.front() == '0' ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const std::string_view prefix = path.substr(0, tilde);
    const std::string_view extension = path.substr(std::min(dot + 1, path.size()));
    const auto abbreviates = [&](std::string_view longName) { return equalsIgnoringAsciiCase(prefix, longName.substr(0, tilde)); };
    return (abbreviates("zeltol") && equalsIgnoringAsciiCase(extension, "exe")) || abbreviates("zelto-");
}

// The rules on the first component hold for a folder as for a file.
bool isInLauncherControlFolder(std::string_view path)
{
    return startsWithLowered(path, ".zelto-") || isShortAliasOfControlFile(path);
}

bool isLauncherControlFile(std::string_view path)
{
    return equalsIgnoringAsciiCase(path, "zeltolauncher.exe") || equalsIgnoringAsciiCase(path, "launcher.ini") ||
           endsWithLowered(path, ".zelto-transfer.tmp") || isInLauncherControlFolder(path);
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
    if (std::any_of(reserved.begin(), reserved.end(), [&](std::string_view name) { return equalsIgnoringAsciiCase(stem, name); }))
        return true;
    return stem.size() == 4 && (startsWithLowered(stem, "com") || startsWithLowered(stem, "lpt")) &&
           stem[3] >= '0' && stem[3] <= '9';
}

// Windows drops trailing blanks and dots before it matches a device name: "con .txt" opens CON.
std::string_view withoutTrailingBlanksAndDots(std::string_view stem)
{
    const std::size_t last = stem.find_last_not_of(" .");
    return last == std::string_view::npos ? std::string_view() : stem.substr(0, last + 1);
}

void checkComponent(std::string_view component)
{
    if (component.empty() || component == "." || component == "..")
        fail("Unsafe manifest path component.");
    if (component.back() == '.' || component.back() == ' ' || component.front() == ' ')
        fail("Unsafe manifest path component.");
    const std::string_view stem = withoutTrailingBlanksAndDots(component.substr(0, component.find('.')));
    if (isSuperscriptDeviceStem(stem))
        fail("Reserved Windows device name in manifest.");
    if (isReservedStem(stem))
        fail("Reserved Windows filename in manifest.");
}

void checkPath(std::string_view path, bool (*isControlFile)(std::string_view))
{
    if (path.empty() || path.size() > maxManifestPathLength || path.front() == '/' || path.back() == '/')
        fail("Invalid manifest path length or root.");
    if (!isValidUtf8(path))
        fail("Manifest path is not valid UTF-8.");
    if (std::any_of(path.begin(), path.end(), isForbiddenByte))
        fail("Manifest paths must be safe Windows filenames.");
    if (isControlFile(path))
        fail("The manifest cannot replace launcher control files.");
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        checkComponent(path.substr(start, end - start));
        if (end == std::string_view::npos)
            return;
        start = end + 1;
    }
}

} // namespace

void checkManifestPath(const char* bytes, std::size_t length)
{
    checkPath(std::string_view(bytes, length), isLauncherControlFile);
}

void checkManifestFolderPath(std::string_view folder)
{
    checkPath(folder, isInLauncherControlFolder);
}

} // namespace Zelto
