#include "manifest/ManifestPath.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace Zelto {
namespace {

constexpr char accepted[] = "(accepted)";
constexpr char lengthOrRoot[] = "Invalid manifest path length or root.";
constexpr char notUtf8[] = "Manifest path is not valid UTF-8.";
constexpr char unsafeCharacters[] = "Manifest paths must be safe Windows filenames.";
constexpr char controlFile[] = "The manifest cannot replace launcher control files.";
constexpr char unsafeComponent[] = "Unsafe manifest path component.";
constexpr char deviceName[] = "Reserved Windows device name in manifest.";
constexpr char reservedName[] = "Reserved Windows filename in manifest.";

std::string verdict(const std::string& path, void (*check)(std::string_view) = checkManifestPath)
{
    try {
        check(path);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return accepted;
}

struct PathCase {
    const char* name;
    std::string path;
    const char* expected;
};

const std::string eAcute = "\xC3\xA9"; // two UTF-8 bytes, one character

const PathCase pathCases[] = {
    // Length and root
    {"one byte", "a", accepted},
    {"nested", "Data/Maps/a.bin", accepted},
    {"220 bytes", std::string(220, 'a'), accepted},
    {"221 bytes", std::string(221, 'a'), lengthOrRoot},
    {"220 bytes of two-byte characters", [] { std::string s; for (int i = 0; i < 110; ++i) s += eAcute; return s; }(), accepted},
    {"221 bytes counting UTF-8 bytes", [] { std::string s = "a"; for (int i = 0; i < 110; ++i) s += eAcute; return s; }(), lengthOrRoot},
    {"empty", "", lengthOrRoot},
    {"leading slash", "/a", lengthOrRoot},
    {"trailing slash", "a/", lengthOrRoot},
    {"slash alone", "/", lengthOrRoot},
    // Encoding
    {"overlong slash", "a\xC0\xAF" "b", notUtf8},
    {"truncated sequence", "a\xE2\x82", notUtf8},
    {"encoded surrogate", "\xED\xA0\x80", notUtf8},
    {"non-ASCII accepted", "Donn" + eAcute + "es/caf" + eAcute + ".txt", accepted},
    // Characters
    {"backslash between names", "a\\b", unsafeCharacters},
    {"tab", "a\tb", unsafeCharacters},
    {"carriage return", "a\r", unsafeCharacters},
    {"control byte", std::string("a\x01", 2), unsafeCharacters},
    {"NUL byte", std::string("a\0b", 3), unsafeCharacters},
    {"DEL", "a\x7F", unsafeCharacters},
    {"colon", "C:a", unsafeCharacters},
    {"asterisk", "a*", unsafeCharacters},
    {"question mark", "a?", unsafeCharacters},
    {"double quote", "a\"", unsafeCharacters},
    {"less-than", "a<", unsafeCharacters},
    {"greater-than", "a>", unsafeCharacters},
    {"vertical bar", "a|b", unsafeCharacters},
    {"percent sign", "%TEMP%/a", unsafeCharacters},
    // Launcher control files
    {"launcher executable", "ZeltoLauncher.EXE", controlFile},
    {"launcher configuration", "Launcher.ini", controlFile},
    {"configuration in a subfolder", "bin/launcher.ini", accepted},
    {"executable in a subfolder", "bin/zeltolauncher.exe", accepted},
    {"legacy update folder", ".Zelto-update/x", controlFile},
    {"any .zelto- prefix", ".zelto-", controlFile},
    {"short alias of the launcher executable", "ZELTOL~1.EXE", controlFile},
    {"short alias of the legacy update folder", "zelto-~2/x", controlFile},
    {"short alias of another executable", "QORHLA~1.EXE", accepted},
    {"short alias prefix with another extension", "ZELTOL~1.DLL", accepted},
    {"tilde name that is no alias", "ZELTOL~X.EXE", accepted},
    {"transfer temporary file", "data/x.zelto-transfer.tmp", controlFile},
    {"transfer temporary file alone", ".ZELTO-TRANSFER.TMP", controlFile},
    {".zelto- deeper down", "data/.zelto-update", accepted},
    // Components
    {"empty component", "a//b", unsafeComponent},
    {"dot component", "a/./b", unsafeComponent},
    {"dot-dot component", "a/../b", unsafeComponent},
    {"dot-dot alone", "..", unsafeComponent},
    {"dot alone", ".", unsafeComponent},
    {"hidden file", ".hidden", accepted},
    {"three dots", "...", unsafeComponent},
    {"trailing dot", "a./b", unsafeComponent},
    {"trailing space", "a /b", unsafeComponent},
    {"leading space", "a/ b", unsafeComponent},
    {"inner space", "a b/c d.txt", accepted},
    // Device names with superscript digits
    {"com superscript two", "com\xC2\xB2", deviceName},
    {"LPT superscript one with extension", "data/LPT\xC2\xB9.txt", deviceName},
    {"COM superscript three", "COM\xC2\xB3", deviceName},
    {"superscript four is no device", "com\xE2\x81\xB4", accepted},
    {"superscript two followed by more", "com\xC2\xB2x", accepted},
    // Reserved names
    {"CON", "CON", reservedName},
    {"con with extension", "con.txt", reservedName},
    {"Nul with extension", "data/Nul.dat", reservedName},
    {"CLOCK$", "CLOCK$", reservedName},
    {"conin$", "conin$", reservedName},
    {"CONOUT$ with extension", "x/CONOUT$.log", reservedName},
    {"PRN", "prn", reservedName},
    {"AUX", "Aux", reservedName},
    {"COM0", "COM0", reservedName},
    {"lpt9 with extension", "lpt9.x", reservedName},
    {"com1 with two extensions", "com1.tar.gz", reservedName},
    {"com10", "com10", accepted},
    {"com", "com", accepted},
    {"conx", "conx", accepted},
    {"console", "console", accepted},
    {"con_", "con_", accepted},
    {"aux2x", "aux2x", accepted},
    {"reserved word after a dot", "x.con", accepted},
    {"con with a blank before the extension", "con .txt", reservedName},
    {"com1 with a blank before the extension", "data/COM1 .log", reservedName},
    {"nul with blanks and dots before the extension", "nul . .dat", reservedName},
    {"superscript device with a blank", "com\xC2\xB9 .x", deviceName},
    {"reserved word then other text", "con x.txt", accepted},
    // Two rules broken at once: the earlier rule speaks
    {"root before encoding", "/\xC0\xAF", lengthOrRoot},
    {"encoding before characters", "\xFF:", notUtf8},
    {"characters before control files", "launcher.ini\x01", unsafeCharacters},
    {"characters before components", "a//b:", unsafeCharacters},
    {"characters before reserved names", "CON:", unsafeCharacters},
    {"control files before components", ".zelto-update/../x", controlFile},
    {"components left to right", "a/CON/..", reservedName},
    {"components left to right, unsafe first", "../CON", unsafeComponent},
    {"trailing dot before reserved name", "con./x", unsafeComponent},
    {"device before reserved name check of a later component", "com\xC2\xB9/aux", deviceName},
};

TEST(ManifestPath, RulesInOrder)
{
    for (const auto& c : pathCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verdict(c.path), c.expected);
    }
}

// A folder holds client files and is never one of the launcher's own files; only the rules on
// the first component, which hold for the launcher's folders, still refuse it.
const PathCase folderCases[] = {
    {"named like the launcher configuration", "Launcher.ini", accepted},
    {"named like the launcher executable", "ZeltoLauncher.EXE", accepted},
    {"named like a transfer temporary file", "data/x.zelto-transfer.tmp", accepted},
    {"legacy update folder", ".Zelto-update", controlFile},
    {"inside the legacy update folder", ".zelto-update/backup", controlFile},
    {"short alias of the launcher executable", "ZELTOL~1.EXE", controlFile},
    {"other rules as for files", "a/../b", unsafeComponent},
    {"reserved name", "data/CON", reservedName},
};

TEST(ManifestPath, FolderRulesAreThoseOfTheFoldersOfAcceptedPaths)
{
    for (const auto& c : folderCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verdict(c.path, checkManifestFolderPath), c.expected);
    }
    for (const auto& c : pathCases) {
        if (c.expected != std::string_view(accepted))
            continue;
        for (auto slash = c.path.find('/'); slash != std::string::npos; slash = c.path.find('/', slash + 1)) {
            SCOPED_TRACE(c.path.substr(0, slash));
            EXPECT_EQ(verdict(c.path.substr(0, slash), checkManifestFolderPath), accepted);
        }
    }
}

TEST(ManifestPath, ChecksOnlyTheGivenLength)
{
    const std::string path = "data/a.bin/..";
    EXPECT_NO_THROW(checkManifestPath(path.data(), 10));
    EXPECT_THROW(checkManifestPath(path.data(), path.size()), std::runtime_error);
}

} // namespace
} // namespace Zelto
