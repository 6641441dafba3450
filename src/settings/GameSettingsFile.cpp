#include "settings/GameSettingsFile.h"

#include "base/CheckedFileOps.h"
#include "base/FileSystemSafety.h"
#include "base/UniqueHandle.h"
#include "base/UserError.h"
#include "settings/GameSettingsText.h"

#include <windows.h>

#include <string>

namespace Zelto {

namespace fs = std::filesystem;

namespace {

fs::path withSuffix(fs::path path, const std::wstring& suffix)
{
    path += suffix;
    return path;
}

// A new file beside the settings file that holds the new text until it replaces the old one.
// Once created it is deleted again on every way out, unless kept.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    ~TemporaryFile()
    {
        if (created_)
            DeleteFileW(fileSystemPath(path_).c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const fs::path& path() const { return path_; }

    void writeFlushed(const std::string& text, DWORD attributes)
    {
        const UniqueFile file(CreateFileW(fileSystemPath(path_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          attributes, nullptr));
        if (!file)
            failWithLastError("Cannot create the game settings temporary file.", path_);
        created_ = true;
        DWORD written = 0;
        if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written != text.size() || !FlushFileBuffers(file.get()))
            failWithLastError("Cannot save the game settings.", path_);
    }

    void keep() { created_ = false; }

private:
    fs::path path_;
    bool created_ = false;
};

// The attributes the new file is made with: the player's (or the game's) choice to hide the file
// stays.
DWORD attributesForNewFile(DWORD old)
{
    const DWORD kept = old == INVALID_FILE_ATTRIBUTES ? 0 : old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    return kept ? kept : FILE_ATTRIBUTE_NORMAL;
}

// A read-only file was made so to keep it as it is, and Windows refuses to move another file over
// it; asking first keeps such a save from touching the backup as well.
void refuseReadOnly(const fs::path& path, DWORD attributes)
{
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        fail("Cannot replace the game settings file.", {ErrorCause::Source::LastError, ERROR_ACCESS_DENIED, path});
}

// CopyFileW gives the backup the settings file's attributes and refuses to overwrite a hidden,
// system or read-only file; a backup of a hidden or read-only settings file would otherwise
// block every later save, even after the player cleared the flag. attributes are the settings
// file's; it is not backed up when it does not exist.
void backUp(const fs::path& path, DWORD attributes)
{
    const fs::path backup = withSuffix(path, L".launcher.bak");
    if (isReparsePoint(backup))
        fail("The game settings backup cannot use a symbolic link.");
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    const DWORD previous = GetFileAttributesW(fileSystemPath(backup).c_str());
    constexpr DWORD refusedByCopy = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM;
    if (previous != INVALID_FILE_ATTRIBUTES && (previous & refusedByCopy) &&
        !SetFileAttributesW(fileSystemPath(backup).c_str(), FILE_ATTRIBUTE_NORMAL))
        failWithLastError("Cannot back up the game settings.", backup);
    if (!CopyFileW(fileSystemPath(path).c_str(), fileSystemPath(backup).c_str(), FALSE))
        failWithLastError("Cannot back up the game settings.", backup);
}

} // namespace

fs::path gameSettingsPath(const fs::path& installationFolder)
{
    const fs::path folder = installationFolder / L"user";
    const fs::path path = folder / L"SystemEnv.txt";
    if (isReparsePoint(folder) || isReparsePoint(path))
        fail("Game settings cannot use a symbolic link or junction.");
    return path;
}

GameSettings loadGameSettings(const UpdateSettings& installation)
{
    return parseGameSettings(readGameSettingsText(gameSettingsPath(installation.installationFolder)));
}

void saveGameSettings(const UpdateSettings& installation, const GameSettings& settings)
{
    const fs::path path = gameSettingsPath(installation.installationFolder);
    const std::string text = rewriteGameSettings(readGameSettingsText(path), settings);
    const DWORD attributes = GetFileAttributesW(fileSystemPath(path).c_str());
    refuseReadOnly(path, attributes);
    createDirectoriesChecked(path.parent_path());
    // Named by process id: a temporary file left by a crashed launcher never blocks this one.
    TemporaryFile temporary(withSuffix(path, L".launcher-" + std::to_wstring(GetCurrentProcessId()) + L".tmp"));
    temporary.writeFlushed(text, attributesForNewFile(attributes));
    backUp(path, attributes);
    if (!MoveFileExW(fileSystemPath(temporary.path()).c_str(), fileSystemPath(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail("Cannot replace the game settings file.");
    temporary.keep();
}

} // namespace Zelto
