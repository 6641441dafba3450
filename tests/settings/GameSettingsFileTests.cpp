/*
 * Runs loading and saving of the game settings against real files, to show what a save leaves on
 * disk when it succeeds and when it is refused. The fixture tests work in a scratch installation,
 * plant a settings file, a backup or an obstacle where they need one, then compare file bytes,
 * folder listings and attributes. The link tests instead use folders prepared by the build, which
 * must stay unchanged because they outlive a test. Refusals are compared by their exact message,
 * so rewording one breaks a test here.
 */
#include "settings/GameSettingsFile.h"

#include "../support/HostPath.h"
#include "../update/InstallTestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>
#include <stdexcept>

namespace Zelto {
namespace {

using namespace TestSupport;

constexpr char linkRefused[] = "Game settings cannot use a symbolic link or junction.";
constexpr char backupLinkRefused[] = "The game settings backup cannot use a symbolic link.";

// Holds what a save must not lose: a leading comment, the unknown key GAMMA, the unknown section
// CHAT and CR LF line ends. Only two of the seven keys the launcher writes are present, so a save
// must also add the other five.
constexpr char gameWritten[] = "; written by the game\r\n"
                               "[GRAPHIC]\r\n"
                               "VIDEO_WIDTH = 1600 ; from the options screen\r\n"
                               "GAMMA = 1.1;\r\n"
                               "[SOUND]\r\n"
                               "MAIN_VOLUME = 0.75;\r\n"
                               "[CHAT]\r\n"
                               "FILTER = on;\r\n";

// Made on the Linux side by the build, where Wine reports a folder link as a reparse point:
// linked-user/user links to elsewhere/, and linked-backup/user holds SystemEnv.txt beside a
// SystemEnv.txt.launcher.bak that links to a folder.
fs::path linkFixture()
{
    const char* folder = std::getenv("ZELTO_SETTINGS_LINK_FIXTURE");
    if (!folder)
        throw std::runtime_error("ZELTO_SETTINGS_LINK_FIXTURE is not set");
    return hostPath(folder);
}

std::set<std::wstring> namesIn(const fs::path& folder)
{
    // A set makes the comparison independent of the order in which the directory is listed.
    // Subfolders are named but not entered, and a folder that does not exist makes the iterator
    // throw.
    std::set<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().wstring());
    return names;
}

class GameSettingsFileTest : public ::testing::Test {
protected:
    GameSettingsFileTest() { installation.installationFolder = (scratch.path() / L"QOR Zelto").wstring(); }

    fs::path userFolder() const { return fs::path(installation.installationFolder) / L"user"; }
    fs::path settingsFile() const { return userFolder() / L"SystemEnv.txt"; }
    fs::path backupFile() const { return userFolder() / L"SystemEnv.txt.launcher.bak"; }
    // Has to match the name the save builds from its process identifier: the failure test puts a
    // folder there to block the save, and checks that no file of that name remains after another
    // failure.
    fs::path temporaryFile() const
    {
        return userFolder() / (L"SystemEnv.txt.launcher-" + std::to_wstring(GetCurrentProcessId()) + L".tmp");
    }

    DriveScratchFolder scratch{L"C:"};
    UpdateSettings installation;
};

TEST_F(GameSettingsFileTest, TheFirstSaveCreatesTheFileAndTheSecondKeepsABackup)
{
    EXPECT_EQ(loadGameSettings(installation), GameSettings{}) << "a missing file reads as the defaults";
    EXPECT_FALSE(fs::exists(userFolder())) << "reading creates nothing";

    saveGameSettings(installation, GameSettings{});
    EXPECT_EQ(readFile(settingsFile()), "[GRAPHIC]\nVIDEO_HEIGHT = 720;\nVIDEO_WIDTH = 1280;\nWINDOW_MODE = true;\n"
                                        "[SOUND]\nBACK_VOLUME = 0.50;\nEFFECT_VOLUME = 1.00;\nENV_VOLUME = 1.00;\n"
                                        "MAIN_VOLUME = 1.00;\n");
    EXPECT_EQ(namesIn(userFolder()), std::set<std::wstring>{L"SystemEnv.txt"}) << "no backup of a file that was not there";

    const std::string first = readFile(settingsFile());
    // The values run width, height, windowed, then master, music, effects and environment volume,
    // which is a different order from the file's key lines.
    const GameSettings changed{1920, 1080, false, 40, 0, 100, 5};
    saveGameSettings(installation, changed);
    EXPECT_EQ(loadGameSettings(installation), changed);
    EXPECT_EQ(readFile(backupFile()), first);
    EXPECT_EQ(namesIn(userFolder()), (std::set<std::wstring>{L"SystemEnv.txt", L"SystemEnv.txt.launcher.bak"}));
}

TEST_F(GameSettingsFileTest, ASaveKeepsTheGamesOwnLines)
{
    writeFile(settingsFile(), gameWritten);
    const GameSettings loaded = loadGameSettings(installation);
    EXPECT_EQ(loaded.width, 1600);
    EXPECT_EQ(loaded.masterVolume, 75);

    GameSettings changed = loaded;
    changed.height = 900;
    saveGameSettings(installation, changed);
    // Known lines are rewritten where they stand, which drops the comment after 1600, and missing
    // keys go to the end of their section. VIDEO_HEIGHT = 900 therefore follows GAMMA, and CHAT
    // stays as it was.
    EXPECT_EQ(readFile(settingsFile()), "; written by the game\r\n"
                                        "[GRAPHIC]\r\n"
                                        "VIDEO_WIDTH = 1600;\r\n"
                                        "GAMMA = 1.1;\r\n"
                                        "VIDEO_HEIGHT = 900;\r\n"
                                        "WINDOW_MODE = true;\r\n"
                                        "[SOUND]\r\n"
                                        "MAIN_VOLUME = 0.75;\r\n"
                                        "BACK_VOLUME = 0.50;\r\n"
                                        "EFFECT_VOLUME = 1.00;\r\n"
                                        "ENV_VOLUME = 1.00;\r\n"
                                        "[CHAT]\r\n"
                                        "FILTER = on;\r\n");
    EXPECT_EQ(readFile(backupFile()), gameWritten);
}

// Four saves fail in turn: on a held file, on a blocked temporary name and on two invalid
// settings. The original text is compared again at the end, so none of them may have touched it.
TEST_F(GameSettingsFileTest, AFailedSaveLeavesTheFileAsItWasAndNoTemporaryFile)
{
    writeFile(settingsFile(), gameWritten);
    GameSettings changed;
    changed.width = 2560;
    changed.height = 1440;

    {
        // A client holding the file open without delete sharing blocks the replacement.
        const HeldFile game(settingsFile());
        EXPECT_EQ(sentenceOf([&] { saveGameSettings(installation, changed); }),
                  "Cannot replace the game settings file.");
    }
    EXPECT_EQ(readFile(settingsFile()), gameWritten);
    EXPECT_FALSE(fs::exists(temporaryFile()));

    // A folder in the temporary file's place is not this save's to delete.
    fs::remove(backupFile());
    fs::create_directory(temporaryFile());
    EXPECT_EQ(sentenceOf([&] { saveGameSettings(installation, changed); }),
              "Cannot create the game settings temporary file.");
    EXPECT_TRUE(fs::is_directory(temporaryFile()));
    fs::remove(temporaryFile());

    const struct {
        const char* name;
        GameSettings settings;
        const char* sentence;
    } refused[] = {
        {"volume above 100", GameSettings{1280, 720, true, 250, 50, 100, 100}, "Sound volumes must be between 0 and 100."},
        {"resolution too small", GameSettings{800, 600, true, 100, 50, 100, 100}, "Choose a valid game resolution."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sentenceOf([&] { saveGameSettings(installation, c.settings); }), c.sentence);
    }
    // The backup was removed after the first failure, so this listing shows that the later ones
    // left neither a backup nor a temporary file.
    EXPECT_EQ(namesIn(userFolder()), std::set<std::wstring>{L"SystemEnv.txt"});
    EXPECT_EQ(readFile(settingsFile()), gameWritten);
}

TEST_F(GameSettingsFileTest, AFileItCannotReadIsNeitherLoadedNorOverwritten)
{
    // The length is given because the text holds zero bytes; without it the string would end after
    // FF FE 5B.
    const std::string utf16("\xFF\xFE[\0G\0", 6);
    writeFile(settingsFile(), utf16);
    EXPECT_EQ(sentenceOf([&] { loadGameSettings(installation); }), "Unsupported game settings encoding.");
    // Valid defaults are passed, so the refusal comes from the file on disk: a save reads the old
    // text first and does not replace what it cannot understand.
    EXPECT_EQ(sentenceOf([&] { saveGameSettings(installation, GameSettings{}); }), "Unsupported game settings encoding.");
    EXPECT_EQ(readFile(settingsFile()), utf16);
    EXPECT_EQ(namesIn(userFolder()), std::set<std::wstring>{L"SystemEnv.txt"});
}

DWORD attributesOf(const fs::path& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without this check a missing file would appear
    // to carry any flag asked about.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        throw std::runtime_error("no attributes for " + path.string());
    return attributes;
}

void setAttributes(const fs::path& path, DWORD attributes)
{
    // FILE_ATTRIBUTE_NORMAL stands for the absence of other flags and may not be read back, so it
    // is left out of the comparison. The others are read back, so that a test cannot go on with a
    // flag the file system did not keep.
    const DWORD flags = attributes & ~FILE_ATTRIBUTE_NORMAL;
    if (!SetFileAttributesW(path.c_str(), attributes) || (attributesOf(path) & flags) != flags)
        throw std::runtime_error("cannot set the attributes of " + path.string());
}

// Clears the flags the tests set, so that the scratch folder can be removed.
class PlainAtEnd {
public:
    explicit PlainAtEnd(std::initializer_list<fs::path> paths) : paths_(paths) {}
    // Runs at the end of the test body, before the fixture removes the scratch folder, and also
    // when a fatal assertion or an exception ends the test early. Failures are ignored because a
    // listed file, such as the backup, may not exist.
    ~PlainAtEnd()
    {
        for (const auto& path : paths_)
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    PlainAtEnd(const PlainAtEnd&) = delete;
    PlainAtEnd& operator=(const PlainAtEnd&) = delete;

private:
    std::vector<fs::path> paths_;
};

constexpr DWORD hiddenReadOnly = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;

// Windows refuses to copy over a hidden or read-only file and gives a copy its source's
// attributes; Wine does neither, so the attributes the save leaves are what these check.
TEST_F(GameSettingsFileTest, AHiddenOrReadOnlyBackupIsOverwrittenAndLosesThoseFlags)
{
    const PlainAtEnd plain{settingsFile(), backupFile()};
    writeFile(settingsFile(), gameWritten);
    writeFile(backupFile(), "an older backup");
    setAttributes(backupFile(), hiddenReadOnly);

    GameSettings changed;
    changed.width = 1920;
    changed.height = 1080;
    saveGameSettings(installation, changed);
    EXPECT_EQ(readFile(backupFile()), gameWritten);
    EXPECT_EQ(attributesOf(backupFile()) & hiddenReadOnly, 0u) << "the backup takes the plain file's attributes";
    EXPECT_EQ(loadGameSettings(installation), changed);
}

TEST_F(GameSettingsFileTest, AHiddenFileStaysHiddenAndItsBackupNeverBlocksASave)
{
    const PlainAtEnd plain{settingsFile(), backupFile()};
    writeFile(settingsFile(), gameWritten);
    setAttributes(settingsFile(), FILE_ATTRIBUTE_HIDDEN);
    // What a save of a hidden file leaves on Windows: a hidden backup.
    writeFile(backupFile(), "an older backup");
    setAttributes(backupFile(), FILE_ATTRIBUTE_HIDDEN);

    const GameSettings changed{1920, 1080, false, 40, 0, 100, 5};
    saveGameSettings(installation, changed);
    EXPECT_EQ(readFile(backupFile()), gameWritten);
    EXPECT_TRUE(attributesOf(settingsFile()) & FILE_ATTRIBUTE_HIDDEN) << "the new file is hidden like the old one";
    EXPECT_FALSE(attributesOf(settingsFile()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(loadGameSettings(installation), changed);

    // The second save meets a backup that the first may have left hidden, since the settings file
    // it was copied from is hidden; it must still overwrite it.
    saveGameSettings(installation, GameSettings{});
    EXPECT_EQ(loadGameSettings(installation), GameSettings{});
    EXPECT_EQ(namesIn(userFolder()), (std::set<std::wstring>{L"SystemEnv.txt", L"SystemEnv.txt.launcher.bak"}));
}

TEST_F(GameSettingsFileTest, AReadOnlyFileIsNotReplacedAndSavesOnceThePlayerClearsTheFlag)
{
    const PlainAtEnd plain{settingsFile(), backupFile()};
    writeFile(settingsFile(), gameWritten);
    setAttributes(settingsFile(), FILE_ATTRIBUTE_READONLY);
    GameSettings changed;
    changed.windowed = false;
    EXPECT_EQ(sentenceOf([&] { saveGameSettings(installation, changed); }), "Cannot replace the game settings file.");
    EXPECT_EQ(readFile(settingsFile()), gameWritten);
    EXPECT_TRUE(attributesOf(settingsFile()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(namesIn(userFolder()), std::set<std::wstring>{L"SystemEnv.txt"}) << "no backup, no temporary file";

    // What a save of a read-only file left before: a read-only backup.
    writeFile(backupFile(), "an older backup");
    setAttributes(backupFile(), FILE_ATTRIBUTE_READONLY);
    // FILE_ATTRIBUTE_NORMAL replaces the whole set of attributes and so clears the read-only flag.
    // The backup stays read-only, and must not stop this save.
    setAttributes(settingsFile(), FILE_ATTRIBUTE_NORMAL);
    saveGameSettings(installation, changed);
    EXPECT_EQ(loadGameSettings(installation), changed);
    EXPECT_EQ(readFile(backupFile()), gameWritten);
}

TEST(GameSettingsLinks, AUserFolderThatIsALinkIsRefused)
{
    const fs::path installation = linkFixture() / L"linked-user";
    const DWORD attributes = GetFileAttributesW((installation / L"user").c_str());
    // Both checks concern the fixture, not the code under test: if the link were missing or
    // reported as a plain folder, the refusals below would say nothing about links.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(attributes & FILE_ATTRIBUTE_REPARSE_POINT) << "the fixture's folder link is a reparse point";

    UpdateSettings settings;
    settings.installationFolder = installation.wstring();
    EXPECT_EQ(sentenceOf([&] { gameSettingsPath(installation); }), linkRefused);
    EXPECT_EQ(sentenceOf([&] { loadGameSettings(settings); }), linkRefused);
    EXPECT_EQ(sentenceOf([&] { saveGameSettings(settings, GameSettings{}); }), linkRefused);
    EXPECT_EQ(namesIn(linkFixture() / L"elsewhere"), std::set<std::wstring>{L"SystemEnv.txt"});
    EXPECT_EQ(readFile(linkFixture() / L"elsewhere" / L"SystemEnv.txt"), "[GRAPHIC]\n");
}

TEST(GameSettingsLinks, ABackupThatIsALinkIsRefused)
{
    UpdateSettings settings;
    settings.installationFolder = (linkFixture() / L"linked-backup").wstring();
    const fs::path user = linkFixture() / L"linked-backup" / L"user";
    EXPECT_EQ(sentenceOf([&] { saveGameSettings(settings, GameSettings{}); }), backupLinkRefused);
    // The refusal must come before the settings file is replaced, and the empty target folder
    // shows that nothing was written through the link.
    EXPECT_EQ(readFile(user / L"SystemEnv.txt"), "[GRAPHIC]\n");
    EXPECT_EQ(namesIn(user), (std::set<std::wstring>{L"SystemEnv.txt", L"SystemEnv.txt.launcher.bak"}));
    EXPECT_TRUE(namesIn(linkFixture() / L"elsewhere-backup").empty());
}

} // namespace
} // namespace Zelto
