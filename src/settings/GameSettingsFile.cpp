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

    void writeFlushed(const std::string& text)
    {
        const UniqueFile file(CreateFileW(fileSystemPath(path_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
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

void backUp(const fs::path& path)
{
    const fs::path backup = withSuffix(path, L".launcher.bak");
    if (isReparsePoint(backup))
        fail("The game settings backup cannot use a symbolic link.");
    if (GetFileAttributesW(fileSystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES &&
        !CopyFileW(fileSystemPath(path).c_str(), fileSystemPath(backup).c_str(), FALSE))
        fail("Cannot back up the game settings.");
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
    createDirectoriesChecked(path.parent_path());
    // Named by process id: a temporary file left by a crashed launcher never blocks this one.
    TemporaryFile temporary(withSuffix(path, L".launcher-" + std::to_wstring(GetCurrentProcessId()) + L".tmp"));
    temporary.writeFlushed(text);
    backUp(path);
    if (!MoveFileExW(fileSystemPath(temporary.path()).c_str(), fileSystemPath(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail("Cannot replace the game settings file.");
    temporary.keep();
}

} // namespace Zelto
