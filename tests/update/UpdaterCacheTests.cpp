/*
 * Pins down how a client folder maps to its cache folder: the path is made absolute and
 * normalised, upper-cased and hashed, and the digest names a folder under the user's local
 * application data. Most tests compare only that name, so they need no real client folder. The
 * mapping must stay stable, because a changed digest would lead an existing client to a different
 * cache.
 */
#include "update/UpdaterCache.h"

#include "../support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <regex>

namespace Zelto {
namespace {

namespace fs = std::filesystem;

std::wstring identityOf(const fs::path& folder)
{
    return updaterCacheFor(folder).filename().wstring();
}

TEST(UpdaterCache, SpellingsOfOneFolderShareOneCache)
{
    const std::wstring identity = identityOf(L"C:\\Games\\Client");
    // The spellings vary letter case, trailing and doubled separators, forward slashes, and dot
    // segments, which must all be resolved before hashing.
    for (const wchar_t* spelling : {L"c:\\games\\client\\", L"C:\\Games\\.\\Client\\", L"C:/Games//Client",
                                    L"C:\\Games\\Other\\..\\Client", L"C:\\GAMES\\CLIENT\\\\"}) {
        SCOPED_TRACE(fs::path(spelling).string());
        EXPECT_EQ(identityOf(spelling), identity);
    }
}

TEST(UpdaterCache, DifferentFoldersHaveDifferentCaches)
{
    const std::wstring identity = identityOf(L"C:\\Games\\Client");
    EXPECT_NE(identityOf(L"D:\\Games\\Client"), identity);
    // A shared prefix is not enough: a sibling with a longer name and the parent folder each get
    // their own cache.
    EXPECT_NE(identityOf(L"C:\\Games\\Client2"), identity);
    EXPECT_NE(identityOf(L"C:\\Games"), identity);
}

TEST(UpdaterCache, IdentityIsTheDigestOfTheUpperCasedUtf16Path)
{
    // SHA-256 of "C:\GAMES\CLIENT" and of "C:\" as UTF-16LE, computed independently.
    EXPECT_EQ(identityOf(L"c:\\games\\client\\"), L"e45480180d2bf800217afd032029ac9ee408f37cde0323d8080a4e2b2aef447a");
    EXPECT_EQ(identityOf(L"C:\\"), L"a1730f0bc862f2cfb273e8919582ef1ebabd2949aef0c0cea47a82d2c91de7ed")
        << "a drive root keeps its backslash";
}

TEST(UpdaterCache, UpperCasingIsNotOnlyAscii)
{
    EXPECT_EQ(identityOf(L"C:\\Jeux\\\u00e9t\u00e9"), identityOf(L"C:\\JEUX\\\u00c9T\u00c9"));
    EXPECT_EQ(identityOf(L"\\\\server\\share\\Games\\"), identityOf(L"\\\\SERVER\\SHARE\\games"))
        << "UNC paths keep their server and share";
    // With a single leading backslash the path is rooted on the current drive, not on a server, so
    // collapsing the doubled one would mix up two folders.
    EXPECT_NE(identityOf(L"\\\\server\\share\\Games"), identityOf(L"\\server\\share\\Games"));
}

TEST(UpdaterCache, RelativeFoldersAreTakenFromTheCurrentFolder)
{
    EXPECT_EQ(identityOf(L"client"), identityOf(fs::current_path() / L"client"));
}

TEST(UpdaterCache, LivesInLocalApplicationData)
{
    const fs::path cache = updaterCacheFor(L"C:\\Games\\Client");
    const char* localAppData = std::getenv("LOCALAPPDATA");
    ASSERT_NE(localAppData, nullptr);
    EXPECT_EQ(cache.parent_path(), fs::path(localAppData) / L"QORZelto" / L"Updater");
    // A SHA-256 digest has 32 bytes, hence 64 lower-case hex digits.
    EXPECT_TRUE(std::regex_match(cache.filename().string(), std::regex("[0-9a-f]{64}")));
}

TEST(UpdaterCache, CreatesNothing)
{
    const TestSupport::ScratchFolder scratch;
    const fs::path client = scratch.path() / L"never-seen-client";
    const fs::path cache = updaterCacheFor(client);
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_FALSE(fs::exists(client));
}

TEST(UpdaterCache, AFolderThatCannotBeMadeAbsoluteFailsNamingTheOperation)
{
    // Only a filesystem_error is caught, so an exception of another type fails the test too.
    try {
        updaterCacheFor(L"");
        FAIL() << "an empty folder was given a cache";
    } catch (const fs::filesystem_error& error) {
        EXPECT_NE(std::string(error.what()).find("absolute"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace Zelto
