#include "base/FileSystemSafety.h"

#include "../support/HostPath.h"
#include "../support/ScratchFolder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

// The build creates, beside this test, a folder "real" holding inner/file.txt and a Unix
// symlink "link" to it; Wine reports such a folder link as a reparse point.
namespace Zelto {
namespace {

constexpr char refused[] = "Installation paths cannot contain symlinks or junctions.";

std::filesystem::path reparseFixture()
{
    return TestSupport::hostPath(ZELTO_REPARSE_FIXTURE_DIR);
}

std::string refusal(const std::filesystem::path& path)
{
    try {
        refuseReparsePoints(path);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(accepted)";
}

TEST(RefuseReparsePoints, FixtureLinkIsAReparsePointUnderWine)
{
    const DWORD attributes = GetFileAttributesW((reparseFixture() / L"link").c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST(RefuseReparsePoints, RefusesEveryPathThroughAFolderLink)
{
    const auto root = reparseFixture();
    const struct {
        const char* name;
        std::filesystem::path path;
        bool accepted;
    } cases[] = {
        {"ordinary file", root / L"real" / L"inner" / L"file.txt", true},
        {"ordinary folder with trailing separator", root / L"real" / L"inner" / L"", true},
        {"deeper folders not created yet", root / L"real" / L"not" / L"yet" / L"there.bin", true},
        {"the link itself", root / L"link", false},
        {"file below the link", root / L"link" / L"inner" / L"file.txt", false},
        {"missing file below the link", root / L"link" / L"missing" / L"x.bin", false},
        {"dot-dot leading into the link", root / L"real" / L".." / L"link" / L"inner", false},
        {"dot-dot leading out of the link", root / L"link" / L".." / L"real" / L"inner", true},
        {"beyond 260 characters below the link", root / L"link" / std::wstring(150, L'x') / std::wstring(150, L'y'),
         false},
        {"beyond 260 characters below the real folder",
         root / L"real" / std::wstring(150, L'x') / std::wstring(150, L'y'), true},
        {"folder on another drive", L"D:\\", true},
        // Wine reports Unix mount points as reparse points, "/" (the root of drive Z:) included.
        {"drive root that Wine reports as a reparse point", TestSupport::hostPath("/"), true},
        {"mount point below the drive root", TestSupport::hostPath("/dev/shm/x"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(c.path), c.accepted ? "(accepted)" : refused);
    }
}

TEST(RefuseReparsePoints, ResolvesRelativePathsAgainstTheCurrentFolder)
{
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(reparseFixture());
    const std::string throughLink = refusal(L"link\\inner\\file.txt");
    const std::string ordinary = refusal(L"real\\inner\\file.txt");
    std::filesystem::current_path(previous);
    EXPECT_EQ(throughLink, refused);
    EXPECT_EQ(ordinary, "(accepted)");
}

TEST(RefuseReparsePoints, AcceptsOrdinaryFoldersOnTheSystemDrive)
{
    TestSupport::ScratchFolder scratch;
    const auto file = scratch.write(L"Data/a.bin", "a");
    EXPECT_EQ(refusal(file), "(accepted)");
    EXPECT_EQ(refusal(scratch.path() / L"Data" / L"new" / L"b.bin"), "(accepted)");
}

TEST(RefuseReparsePoints, PathThatCannotBeMadeAbsoluteIsAFileSystemError)
{
    try {
        refuseReparsePoints(L"");
        FAIL() << "empty path accepted";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_NE(std::string(error.what()).find("absolute"), std::string::npos) << error.what();
    }
}

template <typename Query>
std::string outcome(const Query& query, const char* yes, const char* no)
{
    try {
        return query() ? yes : no;
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

// Each row asks about the folders above the path, then about the path itself, both through one
// pass: what the earlier rows cleared stays cleared.
TEST(CheckedFolders, ClearsTheFoldersAboveAPathOnceAndRefusesLinks)
{
    const auto root = reparseFixture();
    CheckedFolders folders;
    const struct {
        const char* name;
        std::filesystem::path path;
        std::string above;
        std::string atPath;
    } cases[] = {
        {"ordinary file", root / L"real" / L"inner" / L"file.txt", "(cleared)", "(may be there)"},
        {"missing file, the same folders again", root / L"real" / L"inner" / L"other.txt", "(cleared)",
         "(nothing there)"},
        {"existing folder", root / L"real" / L"inner", "(cleared)", "(may be there)"},
        {"file below the link", root / L"link" / L"inner" / L"file.txt", refused, refused},
        {"folder link as the last part", root / L"link", "(cleared)", refused},
        {"missing folder", root / L"real" / L"not" / L"there.bin", "(nothing there)", "(nothing there)"},
        {"a file in place of a folder", root / L"real" / L"inner" / L"file.txt" / L"x.bin", "(nothing there)",
         "(nothing there)"},
        {"dot-dot leading into the link", root / L"real" / L".." / L"link" / L"inner" / L"x", refused, refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome([&] { return folders.refuseReparsePointsAbove(c.path); }, "(cleared)", "(nothing there)"),
                  c.above);
        EXPECT_EQ(outcome([&] { return folders.refuseReparsePoints(c.path); }, "(may be there)", "(nothing there)"),
                  c.atPath);
    }
}

// A pass that remembers missing folders answers from its first look; one that does not (the
// passes that create folders) sees a folder made meanwhile, and clears it.
TEST(CheckedFolders, RemembersAMissingFolderOnlyWhenAskedTo)
{
    for (const auto missing : {MissingFolders::remembered, MissingFolders::askedAgain}) {
        const bool remembered = missing == MissingFolders::remembered;
        SCOPED_TRACE(remembered ? "remembered" : "asked again");
        TestSupport::ScratchFolder scratch;
        const auto deeper = scratch.path() / L"Data" / L"Deeper";
        CheckedFolders folders(missing);
        EXPECT_FALSE(folders.refuseReparsePointsAbove(deeper / L"a.bin"));
        scratch.write(L"Data/Deeper/a.bin", "a");
        EXPECT_EQ(folders.refuseReparsePoints(deeper / L"a.bin"), !remembered);
        EXPECT_EQ(MoveFileW(deeper.c_str(), (scratch.path() / L"Aside").c_str()) != 0, remembered)
            << "only a folder the pass cleared is held in place";
    }
}

TEST(CheckedFolders, AClearedFolderStaysInPlaceUntilThePassEnds)
{
    TestSupport::ScratchFolder scratch;
    const auto file = scratch.write(L"Data/Deeper/a.bin", "a");
    const auto aside = scratch.path() / L"Aside";
    {
        CheckedFolders folders;
        ASSERT_TRUE(folders.refuseReparsePointsAbove(file));
        EXPECT_FALSE(MoveFileW((scratch.path() / L"Data").c_str(), aside.c_str()));
        EXPECT_FALSE(MoveFileW((scratch.path() / L"Data" / L"Deeper").c_str(), aside.c_str()));
    }
    EXPECT_TRUE(MoveFileW((scratch.path() / L"Data").c_str(), aside.c_str()));
}

TEST(OnDifferentVolumes, ComparesRootNamesIgnoringCase)
{
    const struct {
        const wchar_t* a;
        const wchar_t* b;
        bool different;
    } cases[] = {
        {L"C:\\Game", L"c:\\other", false},
        {L"C:\\Game", L"D:\\Cache", true},
        {L"C:\\Game\\Data\\a.bin", L"C:\\Game\\b.bin", false},
        {L"\\\\server\\share1\\a", L"\\\\SERVER\\share2\\b", false},
        {L"\\\\server\\share\\a", L"\\\\other\\share\\a", true},
        {L"\\\\server\\share\\a", L"C:\\share\\a", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::filesystem::path(c.a).string() + " vs " + std::filesystem::path(c.b).string());
        EXPECT_EQ(onDifferentVolumes(c.a, c.b), c.different);
    }
}

TEST(OnDifferentVolumes, RelativePathsLieOnTheCurrentFoldersVolume)
{
    TestSupport::ScratchFolder scratch;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(scratch.path());
    const bool sameAsScratch = onDifferentVolumes(L"Data\\a.bin", scratch.path());
    const bool differentFromD = onDifferentVolumes(L"Data\\a.bin", L"D:\\x");
    std::filesystem::current_path(previous);
    EXPECT_FALSE(sameAsScratch);
    EXPECT_EQ(differentFromD, scratch.path().root_name() != L"D:");
}

} // namespace
} // namespace Zelto
