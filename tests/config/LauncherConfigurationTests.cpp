// The readers against this test program's own copy of the embedded configuration (resource
// 203, linked in from the launcher's resource script) and against real files.
#include "config/LauncherConfiguration.h"

#include "../support/ScratchFolder.h"
#include "BuildConstants.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Zelto {
namespace {

namespace fs = std::filesystem;
using TestSupport::ScratchFolder;

// Turns text into the bytes of a UTF-16 little-endian file: the mark FF FE, then each unit with
// its low byte first, so U+0417 is written as 17 04. A character beyond U+FFFF is already a
// surrogate pair in a Windows wide string and needs no special case.
std::string utf16File(std::wstring_view text)
{
    std::string bytes = "\xFF\xFE";
    for (const wchar_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// An empty path selects the embedded configuration. The fallback stands in for an absent key
// alone; a key that is present and empty, such as Discord, gives an empty string.
TEST(LauncherConfiguration, EmbeddedConfigurationAnswersWithoutAFile)
{
    const std::wstring host = BuildConstants::deploymentHost;
    EXPECT_EQ(readLauncherSetting({}, L"Launcher", L"BaseUrl", L"-"), L"http://" + host + L"/zelto-client/current/");
    EXPECT_EQ(readLauncherSetting({}, L"launcher", L"installedexecutable", L"-"), L"QORZelto.exe");
    EXPECT_EQ(readLauncherSetting({}, L"News", L"Date3", L"-"), L"18/11/2026");
    EXPECT_EQ(readLauncherSetting({}, L"Links", L"Discord", L"-"), L"") << "present and empty";
    EXPECT_EQ(readLauncherSetting({}, L"Launcher", L"NoSuchKey", L"fallback"), L"fallback");
}

TEST(LauncherConfiguration, ExternalFileFollowsTheProfileStringRules)
{
    const ScratchFolder scratch;
    // Values arrive trimmed and without their quotes. The embedded parser keeps quotes as part of
    // the value, so the same line can read differently in the two sources.
    const fs::path file = scratch.write("launcher.ini",
                                        "[launcher]\r\n"
                                        "  BaseUrl =   http://127.0.0.1:8080/current/   \r\n"
                                        "Manifest=\"quoted.txt\"\r\n"
                                        "InstalledExecutable=\r\n");
    const auto read = [&](const wchar_t* section, const wchar_t* key) {
        return readLauncherSetting(file, section, key, L"<default>");
    };
    EXPECT_EQ(read(L"Launcher", L"BaseUrl"), L"http://127.0.0.1:8080/current/");
    EXPECT_EQ(read(L"LAUNCHER", L"baseurl"), L"http://127.0.0.1:8080/current/");
    EXPECT_EQ(read(L"Launcher", L"Manifest"), L"quoted.txt") << "one pair of quotes removed";
    EXPECT_EQ(read(L"Launcher", L"InstalledExecutable"), L"") << "present and empty";
    EXPECT_EQ(read(L"Launcher", L"ClientExecutable"), L"<default>");
}

TEST(LauncherConfiguration, ExternalUtf16FileWithByteOrderMark)
{
    const ScratchFolder scratch;
    const fs::path file = scratch.write("launcher.ini", utf16File(L"[Event]\r\nTitle=\u0417\u0435\u043b\u044c\u0442\u043e\r\n"));
    EXPECT_EQ(readLauncherSetting(file, L"Event", L"Title", L""), L"\u0417\u0435\u043b\u044c\u0442\u043e");
}

TEST(LauncherConfiguration, ExternalFileIsReadAnewOnEveryLookup)
{
    const ScratchFolder scratch;
    const fs::path file = scratch.write("launcher.ini", "[Launcher]\r\nBaseUrl=first\r\n");
    EXPECT_EQ(readLauncherSetting(file, L"Launcher", L"BaseUrl", L""), L"first");
    // Overwrites the same path; a value remembered from the first lookup would still be "first".
    scratch.write("launcher.ini", "[Launcher]\r\nBaseUrl=second\r\n");
    EXPECT_EQ(readLauncherSetting(file, L"Launcher", L"BaseUrl", L""), L"second");
}

// Longer values are shortened, not refused: of 5000 units the first 4095 come back, with neither
// an error nor the default.
TEST(LauncherConfiguration, LongValuesAreCutAt4095Units)
{
    const ScratchFolder scratch;
    const fs::path file = scratch.write("launcher.ini", "[Event]\r\nDescription=" + std::string(5000, 'x') + "\r\n");
    EXPECT_EQ(readLauncherSetting(file, L"Event", L"Description", L""), std::wstring(4095, L'x'));
}

TEST(LauncherConfiguration, MissingFileGivesEveryDefault)
{
    const ScratchFolder scratch;
    EXPECT_EQ(readLauncherSetting(scratch.path() / "missing.ini", L"Launcher", L"Manifest", L"manifest.txt"),
              L"manifest.txt");
}

// Once a file is named, keys it leaves out take the defaults and not the embedded values. Here
// ClientExecutable and InstalledExecutable are missing, so the first becomes QORH.exe and the
// second stays empty.
TEST(LauncherConfiguration, UpdateSettingsFromAFileNeverMixInTheEmbeddedValues)
{
    const ScratchFolder scratch;
    const fs::path file = scratch.write("cfg/launcher.ini", utf16File(
        L"[Launcher]\r\n"
        L"InstallDirectory=client\r\n"
        L"BaseUrl=http://127.0.0.1/current/\r\n"
        L"ReleaseBaseUrl=http://127.0.0.1/releases/\r\n"
        L"LauncherUpdateUrl=http://127.0.0.1/launcher/\r\n"
        L"Manifest=\u00e9t\u00e9.txt\r\n"
        L"AllowLoopbackHttp=1\r\n"));
    const UpdateSettings settings = loadUpdateSettings(file, file.parent_path());
    EXPECT_EQ(settings.installationFolder, (file.parent_path() / L"client").wstring());
    EXPECT_EQ(settings.baseUrl, L"http://127.0.0.1/current/");
    EXPECT_EQ(settings.releaseBaseUrl, L"http://127.0.0.1/releases/");
    EXPECT_EQ(settings.launcherUpdateUrl, L"http://127.0.0.1/launcher/");
    EXPECT_EQ(settings.manifestName, "\xC3\xA9t\xC3\xA9.txt") << "UTF-16 to UTF-8";
    EXPECT_EQ(settings.clientExecutable, "QORH.exe");
    EXPECT_EQ(settings.installedExecutable, "") << "the embedded QORZelto.exe does not leak in";
    // With no installed name set, gameExecutable falls back to clientExecutable; the test of the
    // embedded settings shows the other branch.
    EXPECT_EQ(settings.gameExecutable(), "QORH.exe");
    EXPECT_TRUE(settings.allowLoopbackHttp);

    // This variant takes the installation folder from the caller, whatever InstallDirectory says.
    // Skip leaves launcherUpdateUrl empty although the file sets it, while BaseUrl is still read.
    const UpdateSettings headless = readUpdateSettings(file, L"C:\\Client", LauncherUpdateUrl::Skip);
    EXPECT_EQ(headless.installationFolder, L"C:\\Client");
    EXPECT_EQ(headless.launcherUpdateUrl, L"");
    EXPECT_EQ(headless.baseUrl, L"http://127.0.0.1/current/");
}

TEST(LauncherConfiguration, LoopbackSwitchIsExactlyOne)
{
    const ScratchFolder scratch;
    // The value is compared as text once the spaces around it are trimmed: " 1 " passes, while 01
    // is refused although it is the same number. An empty value leaves loopback HTTP off.
    const struct {
        const char* value;
        bool allowed;
    } cases[] = {{"1", true}, {" 1 ", true}, {"01", false}, {"yes", false}, {"true", false}, {"", false}, {"0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const fs::path file = scratch.write("launcher.ini", std::string("[Launcher]\r\nAllowLoopbackHttp=") + c.value + "\r\n");
        EXPECT_EQ(loadUpdateSettings(file, scratch.path()).allowLoopbackHttp, c.allowed);
    }
}

TEST(LauncherConfiguration, EmbeddedUpdateSettings)
{
    const UpdateSettings settings = loadUpdateSettings({}, L"C:\\Games\\Client");
    const std::wstring host = BuildConstants::deploymentHost;
    EXPECT_EQ(settings.installationFolder, L"C:\\Games\\Client") << "InstallDirectory \".\"";
    EXPECT_EQ(settings.releaseBaseUrl, L"http://" + host + L"/zelto-client/releases/");
    EXPECT_EQ(settings.launcherUpdateUrl, L"http://" + host + L"/zelto-launcher/");
    EXPECT_EQ(settings.manifestName, "manifest.txt");
    EXPECT_EQ(settings.gameExecutable(), "QORZelto.exe");
    EXPECT_FALSE(settings.allowLoopbackHttp);
}

// A default-constructed object already carries the defaults that a file without these keys yields,
// so a caller who fills in a few members gets the same names for the rest.
TEST(LauncherConfiguration, DefaultUpdateSettings)
{
    const UpdateSettings settings;
    EXPECT_EQ(settings.installationFolder, L"");
    EXPECT_EQ(settings.baseUrl, L"");
    EXPECT_EQ(settings.manifestName, "manifest.txt");
    EXPECT_EQ(settings.clientExecutable, "QORH.exe");
    EXPECT_EQ(settings.installedExecutable, "");
    EXPECT_FALSE(settings.allowLoopbackHttp);
}

// Installation folders written every way the configuration allows, resolved from a real
// configuration file in a base folder on drive C: or D:.
TEST(InstallationFolder, Resolution)
{
    const ScratchFolder scratch;
    // Rows such as \Games take their drive from this base, so they expect the scratch folder to be
    // on C:.
    const fs::path base = scratch.path() / L"cfg";
    // The test does not create this folder; it is just text that supplies a drive and the leading
    // folders.
    const fs::path baseOnD = L"D:\\zelto-resolution\\cfg";
    const struct {
        const wchar_t* value;
        fs::path base;
        std::wstring expected;
    } cases[] = {
        {L".", base, base.wstring()},
        {L"client", base, (base / L"client").wstring()},
        {L"client\\", base, (base / L"client\\").wstring()},
        {L"./a/../client//x/", base, (base / L"client\\x\\").wstring()},
        {L"..\\client", base, (scratch.path() / L"client").wstring()},
        {L"C:\\Games\\Client", base, L"C:\\Games\\Client"},
        {L"c:/games/client/", base, L"c:\\games\\client\\"},
        {L"\\Games", base, L"C:\\Games"},
        {L"/Games/Client", base, L"C:\\Games\\Client"},
        {L"\\Games", baseOnD, L"D:\\Games"},
        {L"D:Games", baseOnD, L"D:\\zelto-resolution\\cfg\\Games"},
        {L"D:Games", base, L"D:\\Games"},
        {L"\\\\server\\share\\Games", base, L"\\\\server\\share\\Games"},
        {L"//server/share/./Games/../Client/", base, L"\\\\server\\share\\Client\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fs::path(c.value).string() + " from " + c.base.string());
        // The base is handed over separately and differs from the folder of the file, so a result
        // built on the file's own location would fail the relative rows.
        const fs::path file = scratch.write("launcher.ini", "[Launcher]\r\nInstallDirectory=" + fs::path(c.value).string() + "\r\n");
        EXPECT_EQ(resolveInstallationFolder(file, c.base), c.expected);
    }
}

// UTF-8 files, read by the launcher's own reader, against every other encoding, read by the
// platform's profile-string service. The service itself is the reference for the rules: the same
// text in UTF-16 (which it reads well) must give what the UTF-8 reader gives.
std::string encoded(UINT codePage, std::wstring_view text)
{
    // The first call only measures and the second fills the string. The length is passed
    // explicitly, so the size counts no terminating null and none ends up in the file.
    const int size = WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(size, '\0');
    WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

std::string utf8NoMark(std::wstring_view text) { return encoded(CP_UTF8, text); }
std::string utf8WithMark(std::wstring_view text) { return "\xEF\xBB\xBF" + encoded(CP_UTF8, text); }
// Suits just texts whose letters exist in code page 1252; others would be replaced during the
// conversion.
std::string windows1252(std::wstring_view text) { return encoded(1252, text); }

struct Encoding {
    const char* name;
    // A plain function pointer, so the encoders can stand in a table; each takes the wide text and
    // returns the bytes of the whole file.
    std::string (*encode)(std::wstring_view);
};

// The last row relies on the platform's ANSI code page being 1252, because a file that is neither
// UTF-8 nor marked as UTF-16 is read in the ANSI code page.
const Encoding encodings[] = {
    {"UTF-8 without a byte-order mark", utf8NoMark},
    {"UTF-8 with a byte-order mark", utf8WithMark},
    {"UTF-16 LE with a byte-order mark", utf16File},
    {"Windows-1252", windows1252},
};

// What a player sees of a configuration: where the client goes, the event and a news title.
struct SeenSettings {
    std::wstring installationFolder;
    std::wstring baseUrl;
    std::wstring eventTitle;
    std::wstring newsTitle;

    friend bool operator==(const SeenSettings&, const SeenSettings&) = default;
};

// GoogleTest finds this function by its name and the namespace of its argument, and uses it in
// failure messages in place of a dump of raw bytes.
void PrintTo(const SeenSettings& s, std::ostream* out)
{
    *out << fs::path(s.installationFolder).string() << " | " << fs::path(s.eventTitle).string() << " | "
         << fs::path(s.newsTitle).string();
}

SeenSettings seenSettings(const fs::path& file)
{
    return {loadUpdateSettings(file, file.parent_path()).installationFolder,
            readLauncherSetting(file, L"Launcher", L"BaseUrl", L""), readLauncherSetting(file, L"Event", L"Title", L""),
            readLauncherSetting(file, L"News", L"Title1", L"")};
}

TEST(Utf8Configuration, TheSameConfigurationInEveryEncodingGivesTheSameSettings)
{
    const ScratchFolder scratch;
    // Begins with a section header, so a byte-order mark left in place would spoil that line and
    // lose the Launcher section. In Windows-1252 the F4 that ends the folder name is followed by a
    // backslash, which is no UTF-8 continuation byte, so that file cannot be mistaken for UTF-8.
    const std::wstring text = L"[Launcher]\r\n"
                              L"InstallDirectory=Jogos Zelt\u00f4\\client\r\n"
                              L"BaseUrl=http://127.0.0.1/current/\r\n"
                              L"[Event]\r\n"
                              L"Title=\u00c9v\u00e9nement sp\u00e9cial\r\n"
                              L"[News]\r\n"
                              L"Title1=Not\u00edcias da semana\r\n";
    const SeenSettings expected{(scratch.path() / L"Jogos Zelt\u00f4\\client").wstring(), L"http://127.0.0.1/current/",
                                L"\u00c9v\u00e9nement sp\u00e9cial", L"Not\u00edcias da semana"};
    for (const auto& encoding : encodings) {
        SCOPED_TRACE(encoding.name);
        EXPECT_EQ(seenSettings(scratch.write("launcher.ini", encoding.encode(text))), expected);
    }
}

TEST(Utf8Configuration, AnAnsiFileWithAByteThatIsNotUtf8IsReadAsBefore)
{
    // The first value alone would be valid UTF-8; the 0xF4 of the second makes the file ANSI, so
    // the platform reads both in the ANSI code page, as it always did.
    const ScratchFolder scratch;
    const fs::path file = scratch.write("launcher.ini", "[Event]\r\nTitle=Zelt\xC3\xB4\r\nDescription=Zelt\xF4\r\n");
    // C3 B4 is one letter in UTF-8 but two characters in code page 1252, which the expected text
    // presumes. The choice of encoding holds for the whole file, not for a single value.
    EXPECT_EQ(readLauncherSetting(file, L"Event", L"Title", L""), L"Zelt\u00c3\u00b4");
    EXPECT_EQ(readLauncherSetting(file, L"Event", L"Description", L""), L"Zelt\u00f4");
}

TEST(Utf8Configuration, APlainAsciiFileStaysWithThePlatform)
{
    const ScratchFolder scratch;
    // The spaces outside the quotes have to go before the quotes can be seen as a pair; what
    // remains is the bare address.
    const fs::path file = scratch.write("launcher.ini", "[Launcher]\r\nBaseUrl = \"http://127.0.0.1/\" \r\n");
    EXPECT_EQ(readLauncherSetting(file, L"launcher", L"baseurl", L""), L"http://127.0.0.1/");
}

TEST(Utf8Configuration, AUtf8FileIsReadAnewOnEveryLookup)
{
    const ScratchFolder scratch;
    const fs::path file = scratch.write("launcher.ini", utf8NoMark(L"[Event]\r\nTitle=premi\u00e8re\r\n"));
    EXPECT_EQ(readLauncherSetting(file, L"Event", L"Title", L""), L"premi\u00e8re");
    scratch.write("launcher.ini", utf8NoMark(L"[Event]\r\nTitle=seconde \u00e9dition\r\n"));
    EXPECT_EQ(readLauncherSetting(file, L"Event", L"Title", L""), L"seconde \u00e9dition");
    // The file is now plain ASCII, which goes to the platform's service, so the choice of reader
    // has to be made anew at each lookup, just like the value.
    scratch.write("launcher.ini", "[Event]\r\nTitle=plain\r\n");
    EXPECT_EQ(readLauncherSetting(file, L"Event", L"Title", L""), L"plain");
}

// Text that exercises every rule of the service. Its first line holds a non-ASCII character, so
// that its UTF-8 form is read by the launcher's reader.
std::wstring rulesText(std::wstring_view lineEnd)
{
    // Quote4094 and Quote4095 show whether quotes go before or after the cut at 4095 units: the
    // shorter value has 4096 units with its quotes and 4094 without. Long4095 just fits, Long4096
    // is one too long. Description holds 5000 letters of two UTF-8 bytes each, which separates a
    // limit in units from one in bytes. The no-break and ideographic spaces test what counts as a
    // blank, and the second Launcher section whether its keys are found.
    const std::vector<std::wstring> lines = {
        L"; Configura\u00e7\u00e3o do Zelt\u00f4",
        L"Orphan=before any section",
        L"[launcher]",
        L"  BaseUrl =   http://127.0.0.1:8080/current/   ",
        L"Manifest=\"quoted.txt\"",
        L"ClientExecutable='single.exe'",
        L"InstalledExecutable=",
        L"ReleaseBaseUrl=\"unbalanced",
        L"LauncherUpdateUrl=\"\"",
        L"AllowLoopbackHttp=\"",
        L"Mixed='a\"",
        L"Inner=a \"b\" c",
        L"Tab\t=\tvalue\t",
        L"Dup=first",
        L"Dup=second",
        L"NoEquals",
        L"NoEquals=later",
        L"A=b=c",
        L"Spaced Key = spaced value",
        L";BaseUrl=commented",
        L"[ Padded ]",
        L"Key=padded",
        L"[Event] ; comment after the header",
        L"Title=\u00c9v\u00e9nement \"sp\u00e9cial\"",
        L"Description=" + std::wstring(5000, L'\u00e9'),
        L"Quote4094=\"" + std::wstring(4094, L'x') + L"\"",
        L"Quote4095=\"" + std::wstring(4095, L'x') + L"\"",
        L"Long4095=" + std::wstring(4095, L'y'),
        L"Long4096=" + std::wstring(4096, L'y'),
        L"[Launcher]",
        L"Later=a second section of the same name",
        L"[News]",
        L"Title1=Not\u00edcias\u00a0",
        L"Date1=\u3000ideographic space",
        L"Ctrl=\x1A value \x1A",
        L"Surrogates=\U0001F600 \u4e2d\u6587",
        L"[]",
        L"Empty=empty section name",
    };
    std::wstring text;
    // The last line gets its line end too, so the text does not test a file that stops in the
    // middle of a line.
    for (const auto& line : lines)
        text += line + std::wstring(lineEnd);
    return text;
}

struct Lookup {
    const wchar_t* section;
    const wchar_t* key;
};

// No expected values are listed, since the service supplies them. Some names differ in case or
// carry blanks, ;BaseUrl asks for a commented line, and Links does not occur in the text, so the
// default is compared as well.
const Lookup rulesLookups[] = {
    {L"", L"Orphan"}, {L"launcher", L"BaseUrl"}, {L"LAUNCHER", L"baseurl"}, {L" Launcher ", L" BaseUrl "},
    {L"Launcher", L"Manifest"}, {L"Launcher", L"ClientExecutable"}, {L"Launcher", L"InstalledExecutable"},
    {L"Launcher", L"ReleaseBaseUrl"}, {L"Launcher", L"LauncherUpdateUrl"}, {L"Launcher", L"AllowLoopbackHttp"},
    {L"Launcher", L"Mixed"}, {L"Launcher", L"Inner"}, {L"Launcher", L"Tab"}, {L"Launcher", L"Dup"},
    {L"Launcher", L"NoEquals"}, {L"Launcher", L"A"}, {L"Launcher", L"Spaced Key"}, {L"Launcher", L"Later"},
    {L"Launcher", L";BaseUrl"}, {L"Padded", L"Key"}, {L" Padded ", L"Key"}, {L"Event", L"Title"},
    {L"Event", L"Description"}, {L"Event", L"Quote4094"}, {L"Event", L"Quote4095"}, {L"Event", L"Long4095"},
    {L"Event", L"Long4096"}, {L"News", L"Title1"}, {L"News", L"Date1"}, {L"News", L"Ctrl"}, {L"News", L"Surrogates"},
    {L"", L"Empty"}, {L"Links", L"Discord"},
};

// For each line end the UTF-16 file is written once as the reference. Both UTF-8 forms of the same
// text then go through the same lookups, and the two readers must agree, also on which keys are
// missing.
TEST(Utf8Configuration, TheUtf8ReaderFollowsTheServiceRuleByRule)
{
    const ScratchFolder scratch;
    for (const wchar_t* lineEnd : {L"\r\n", L"\n", L"\r"}) {
        // For CR alone lineEnd[1] is the terminating null, which tells it from CR LF.
        SCOPED_TRACE(lineEnd[0] == L'\r' ? (lineEnd[1] ? "CR LF" : "CR") : "LF");
        const std::wstring text = rulesText(lineEnd);
        // Has a file name of its own, so it stays in place while launcher.ini is rewritten for
        // each encoding.
        const fs::path reference = scratch.write("reference.ini", utf16File(text));
        for (const auto& encoding : {utf8NoMark, utf8WithMark}) {
            const fs::path file = scratch.write("launcher.ini", encoding(text));
            for (const auto& lookup : rulesLookups) {
                SCOPED_TRACE(fs::path(std::wstring(L"[") + lookup.section + L"] " + lookup.key).string());
                EXPECT_EQ(readLauncherSetting(file, lookup.section, lookup.key, L"<default>"),
                          readLauncherSetting(reference, lookup.section, lookup.key, L"<default>"));
            }
        }
    }
}

} // namespace
} // namespace Zelto
