#include "base/CheckedFileOps.h"

#include "../support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The checked operations at the lengths the updater cache reaches: a manifest path of 220
// bytes below a cache folder is well beyond the 260 characters that Windows refuses in short
// form. (Wine accepts either form; the launcher's end-to-end runs record short-form long paths.)
namespace Zelto {
namespace {

namespace fs = std::filesystem;

using TestSupport::ScratchFolder;

// A folder below base whose path is about length characters long, in elements of 50.
fs::path deepFolder(const fs::path& base, std::size_t length)
{
    fs::path folder = base;
    for (char name = 'a'; folder.native().size() < length; ++name)
        folder /= std::string(50, name);
    return folder;
}

void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream(fileSystemPath(path), std::ios::binary) << content;
}

TEST(CheckedFileOps, WorkBeyondThePlatformPathLimit)
{
    const ScratchFolder scratch;
    const fs::path folder = deepFolder(scratch.path(), 320);
    const fs::path file = folder / "file.bin";
    ASSERT_GT(file.native().size(), 320u);

    createDirectoriesChecked(folder);
    EXPECT_TRUE(isFolderChecked(folder));
    EXPECT_FALSE(isRegularFileChecked(folder));
    writeFile(file, "twelve bytes");
    EXPECT_TRUE(existsChecked(file));
    EXPECT_TRUE(isRegularFileChecked(file));
    EXPECT_FALSE(isFolderChecked(file));
    EXPECT_EQ(fileSizeChecked(file), 12u);

    copyFileChecked(file, folder / "copy.bin");
    auto entries = folderEntriesChecked(folder);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<fs::path>{folder / "copy.bin", folder / "file.bin"}));
    EXPECT_GT(availableSpaceChecked(folder), 0u);

    // Read-only, as game folders copied from discs often are.
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    removeChecked(file);
    EXPECT_FALSE(existsChecked(file));
    removeChecked(file); // nothing there is not an error

    removeTreeIgnoringErrors(scratch.path() / std::string(50, 'a'));
    EXPECT_FALSE(existsChecked(scratch.path() / std::string(50, 'a')));
    EXPECT_TRUE(isFolderChecked(scratch.path()));
}

// A copy of a read-only game file (copied from a disc, say) over a read-only copy of an earlier
// run: Windows would refuse to replace the old copy, and a read-only new one could not be
// flushed.
TEST(CheckedFileOps, ACopyIsWritableWhateverItsSourceAndWhatItReplaces)
{
    const ScratchFolder scratch;
    const fs::path source = scratch.path() / "source.bin";
    const fs::path copy = scratch.path() / "copy.bin";
    writeFile(source, "the new content");
    writeFile(copy, "an earlier copy of it");
    for (const auto& file : {source, copy})
        fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);

    copyFileChecked(source, copy);
    EXPECT_EQ(fileSizeChecked(copy), 15u);
    EXPECT_NE(fs::status(copy).permissions() & fs::perms::owner_write, fs::perms::none) << "the copy is read-only";
    EXPECT_EQ(fs::status(source).permissions() & fs::perms::owner_write, fs::perms::none) << "the source changed";
    removeChecked(source); // read-only files would outlast the scratch folder under Windows
    removeChecked(copy);
}

TEST(CheckedFileOps, RefuseWhatIsInTheWay)
{
    const ScratchFolder scratch;
    const fs::path file = scratch.path() / "file";
    writeFile(file, "x");

    EXPECT_THROW(createDirectoriesChecked(file / "below"), fs::filesystem_error);
    EXPECT_THROW(createDirectoriesChecked(file), fs::filesystem_error);
    EXPECT_THROW(fileSizeChecked(scratch.path()), fs::filesystem_error);
    EXPECT_THROW(fileSizeChecked(scratch.path() / "missing"), fs::filesystem_error);
    EXPECT_THROW(folderEntriesChecked(scratch.path() / "missing"), fs::filesystem_error);
    EXPECT_FALSE(existsChecked(scratch.path() / "missing" / "deeper"));
    EXPECT_FALSE(isRegularFileChecked(scratch.path() / "missing"));
    EXPECT_FALSE(isFolderChecked(scratch.path() / "missing"));

    // An existing folder, with or without a trailing separator, is no error.
    createDirectoriesChecked(scratch.path());
    createDirectoriesChecked(scratch.path() / "");
    EXPECT_TRUE(folderEntriesChecked(scratch.path()) == std::vector<fs::path>{file});
}

#ifdef _WIN32
TEST(CheckedFileOps, FileSystemPathIsTheExtendedFormOfTheNormalAbsolutePath)
{
    const fs::path current = fs::current_path();
    const struct {
        std::wstring path;
        std::wstring expected;
    } cases[] = {
        {L"C:\\Games\\.\\Client\\..\\Other", L"\\\\?\\C:\\Games\\Other"},
        {L"C:/Games//Client/", L"\\\\?\\C:\\Games\\Client\\"},
        {L"\\\\server\\share\\Games\\x", L"\\\\?\\UNC\\server\\share\\Games\\x"},
        {L"\\\\?\\C:\\Games\\x", L"\\\\?\\C:\\Games\\x"},
        {L"relative\\file", L"\\\\?\\" + (current / L"relative\\file").native()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fs::path(c.path).string());
        EXPECT_EQ(fileSystemPath(c.path).native(), c.expected);
    }
}
#endif

} // namespace
} // namespace Zelto
