#include "InstallTestSupport.h"
#include "../support/HostPath.h"

#include "base/CheckedFileOps.h"
#include "base/TextEncoding.h"
#include "manifest/ReleaseManifest.h"
#include "update/InstallCleanup.h"
#include "update/InstallTransaction.h"
#include "update/RecoveryJournal.h"
#include "update/UpdaterCache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace Zelto {
namespace {

using namespace TestSupport;

constexpr char linkSentence[] = "Installation paths cannot contain symlinks or junctions.";

ReleaseManifest releaseWith(std::initializer_list<const char*> paths)
{
    ReleaseManifest release;
    for (const char* path : paths) {
        ManifestEntry entry;
        entry.path = path;
        release.files.push_back(entry);
    }
    return release;
}

// The sentence an install of every file of the release fails with ("" when it succeeds).
std::string installFailure(const fs::path& client, const fs::path& cache, const ReleaseManifest& release)
{
    CancellationFlag cancel{false};
    Progress progress;
    return sentenceOf(
        [&] { installStagedFiles(client, cache, release, release.files, cancel, progress, [](const Progress&) {}); });
}

// The fixture folder made by the test's setup step on the Linux side, seen through drive Z::
// client/data is a symbolic link to the folder elsewhere/, linked-client is one to client/, and
// link-holder/deep one to elsewhere/ by its absolute path.
fs::path symlinkFixture()
{
    const char* folder = std::getenv("ZELTO_SYMLINK_FIXTURE");
    if (!folder)
        throw std::runtime_error("ZELTO_SYMLINK_FIXTURE is not set");
    return hostPath(folder);
}

TEST(InstallSafety, AFolderLinkInsideTheClientIsRefusedBeforeAnythingIsTouched)
{
    const auto fixture = symlinkFixture();
    const auto client = fixture / L"client";
    const auto cache = updaterCacheFor(client);
    fs::remove_all(cache);
    writeFile(client / L"a.bin", "previous a");
    writeFile(cache / L"download" / L"a.bin", "new a");
    writeFile(cache / L"download" / L"data" / L"x.bin", "would land outside the client");
    const auto release = releaseWith({"a.bin", "data/x.bin"});
    const auto before = readFolderState(fixture / L"elsewhere");

    EXPECT_EQ(installFailure(client, cache, release), linkSentence);
    EXPECT_EQ(readFile(client / L"a.bin"), "previous a");
    EXPECT_EQ(readFolderState(fixture / L"elsewhere"), before);
    EXPECT_FALSE(fs::exists(cache / L"journal.txt"));
    EXPECT_FALSE(fs::exists(cache / L"journal.next"));

    // A journal naming a path through the link is refused at that entry, before it is touched.
    writeFile(fixture / L"elsewhere" / L"y.bin", "outside");
    writeFile(cache / L"journal.txt", "0\tdata/y.bin\n");
    EXPECT_EQ(sentenceOf([&] { recoverInterruptedUpdate(client); }), linkSentence);
    EXPECT_EQ(readFile(fixture / L"elsewhere" / L"y.bin"), "outside");
    fs::remove(fixture / L"elsewhere" / L"y.bin");
    fs::remove(client / L"a.bin");
    fs::remove_all(cache);
}

// A link inside the staged copy of a new folder keeps that folder from going into place whole,
// and the file moves refuse it as ever.
TEST(InstallSafety, AFolderLinkInsideAStagedNewFolderIsRefusedAndNeverReachesTheClient)
{
    const auto fixture = symlinkFixture();
    const auto client = fixture / L"fresh-client";
    const auto cache = updaterCacheFor(client);
    const auto stagedPack = cache / L"download" / L"pack";
    fs::create_directories(client);
    fs::create_directories(stagedPack.parent_path());
    // Wine renames the target of a link handed to MoveFileExW, and deletes no Unix link: the
    // folder holding the link is moved in, and back out again into the fixture, which its setup
    // step removes.
    ASSERT_TRUE(MoveFileExW((fixture / L"link-holder").c_str(), stagedPack.c_str(), 0)) << "error " << GetLastError();
    struct LinkHolderReturned {
        const fs::path& from;
        fs::path to;
        ~LinkHolderReturned() { MoveFileExW(from.c_str(), to.c_str(), 0); }
    } returned{stagedPack, fixture / L"link-holder"};
    writeFile(stagedPack / L"x.bin", "new x");
    writeFile(fixture / L"elsewhere" / L"y.bin", "outside");
    const auto release = releaseWith({"pack/x.bin", "pack/deep/y.bin"});

    EXPECT_EQ(installFailure(client, cache, release), linkSentence);
    EXPECT_TRUE(readFolderState(client).empty());
    EXPECT_FALSE(fs::exists(client / L"pack"));
    EXPECT_EQ(readFile(fixture / L"elsewhere" / L"y.bin"), "outside");
    EXPECT_FALSE(fs::exists(cache / L"journal.txt"));
    fs::remove(fixture / L"elsewhere" / L"y.bin");
}

TEST(InstallSafety, AClientFolderReachedThroughALinkIsNotRecovered)
{
    const auto linked = symlinkFixture() / L"linked-client";
    EXPECT_EQ(sentenceOf([&] { recoverInterruptedUpdate(linked); }), linkSentence);
}

class CleanupTest : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(cache); }

    DriveScratchFolder scratch{L"C:"};
    fs::path client = scratch.path() / L"client";
    fs::path cache = updaterCacheFor(client);
};

TEST_F(CleanupTest, ObsoleteLauncherFilesAreRetiredOnlyWhenTheReleaseLeftThemBehind)
{
    struct Case {
        const char* name;
        ReleaseManifest release;
        bool retires;
    };
    const Case cases[] = {
        {"new executables, no old settings", releaseWith({"QORH.exe", "data.bin"}), true},
        {"letter case does not matter", releaseWith({"qorzelto.EXE"}), true},
        {"old hook settings still shipped", releaseWith({"QORH.exe", "QorHook.ini"}), false},
        {"old client settings still shipped", releaseWith({"QORZelto.exe", "CLIENTCFG.xml"}), false},
        {"no game executable", releaseWith({"data.bin"}), false},
        {"executable only inside a folder", releaseWith({"bin/QORH.exe"}), false},
    };
    const FolderState oldLauncherFiles = {
        {L"launcher.ini", "ini"},     {L"qorhook.ini", "hook"},
        {L"clientcfg.xml", "cfg"},    {L"launcher.log", "log"},
        {L"assets\\reference-atlas.png", "atlas"},
        {L"assets\\launcher-alpha.png", "alpha"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(client);
        fs::remove_all(cache);
        for (const auto& [path, content] : oldLauncherFiles)
            writeFile(client / path, content);
        writeFile(client / L"QORH.exe", "game");

        retireObsoleteLauncherFiles(client, cache, c.release);

        if (c.retires) {
            EXPECT_EQ(readFolderState(client), (FolderState{{L"QORH.exe", "game"}}));
            EXPECT_EQ(readFolderState(cache / L"retired"), oldLauncherFiles);
            EXPECT_FALSE(fs::exists(client / L"assets")) << "the emptied assets folder goes too";
        } else {
            EXPECT_EQ(readFolderState(client).size(), oldLauncherFiles.size() + 1);
            EXPECT_FALSE(fs::exists(cache / L"retired"));
        }
    }
}

TEST_F(CleanupTest, RetiringKeepsAnAssetsFolderThatStillHoldsOtherFiles)
{
    writeFile(client / L"assets" / L"launcher-alpha.png", "alpha");
    writeFile(client / L"assets" / L"game-owned.png", "keep");
    retireObsoleteLauncherFiles(client, cache, releaseWith({"QORH.exe"}));
    EXPECT_EQ(readFolderState(client), (FolderState{{L"assets\\game-owned.png", "keep"}}));
}

TEST_F(CleanupTest, RetiringKeepsShippedAndLiveFilesAndEveryEarlierRetiredCopy)
{
    const auto release = releaseWith({"QORH.exe", "assets/reference-atlas.png"});
    const std::vector<fs::path> live = {client / L"LAUNCHER.INI", client / L"launcher.log"};
    for (const char* round : {"first", "second"}) {
        writeFile(client / L"launcher.ini", "live settings");
        writeFile(client / L"launcher.log", "live log");
        writeFile(client / L"assets" / L"reference-atlas.png", "shipped atlas");
        writeFile(client / L"qorhook.ini", std::string(round) + " hook");
        retireObsoleteLauncherFiles(client, cache, release, live);
    }
    EXPECT_EQ(readFolderState(client), (FolderState{{L"launcher.ini", "live settings"},
                                                    {L"launcher.log", "live log"},
                                                    {L"assets\\reference-atlas.png", "shipped atlas"}}));
    EXPECT_EQ(readFolderState(cache / L"retired"),
              (FolderState{{L"qorhook.ini", "first hook"}, {L"qorhook (2).ini", "second hook"}}));
}

TEST_F(CleanupTest, AFolderNamedLikeAnObsoleteFileStopsTheRetirement)
{
    writeFile(client / L"launcher.ini", "ini");
    fs::create_directories(client / L"launcher.log");
    EXPECT_EQ(sentenceOf([&] { retireObsoleteLauncherFiles(client, cache, releaseWith({"QORH.exe"})); }),
              "An obsolete launcher file conflicts with a directory. Preserve it and contact support.");
    EXPECT_TRUE(fs::is_directory(client / L"launcher.log"));
}

TEST_F(CleanupTest, TheInstallRetiresObsoleteFilesOnceTheNewFilesAreInPlace)
{
    writeFile(client / L"launcher.ini", "old launcher settings");
    writeFile(cache / L"download" / L"QORH.exe", "game");
    auto release = releaseWith({"QORH.exe"});
    CancellationFlag cancel{false};
    Progress progress;
    installStagedFiles(client, cache, release, release.files, cancel, progress, [](const Progress&) {});
    EXPECT_EQ(readFolderState(client), (FolderState{{L"QORH.exe", "game"}}));
    EXPECT_EQ(readFile(cache / L"retired" / L"launcher.ini"), "old launcher settings");
}

TEST_F(CleanupTest, TheSupersededClientExecutableGoesOnlyAfterANameChangeAndWhenNotRunning)
{
    const std::string clientName = "ZeltoOldClient" + std::to_string(GetCurrentProcessId()) + ".exe";
    struct Case {
        const char* name;
        std::string installedName;
        bool removed;
    };
    const Case cases[] = {
        {"name changed", "QORZelto.exe", true},
        {"same name in another letter case", "zeltooldclient" + std::to_string(GetCurrentProcessId()) + ".EXE", false},
        {"no installed name", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(client / toWide(clientName), "old client");
        UpdateSettings settings;
        settings.installationFolder = client.wstring();
        settings.clientExecutable = clientName;
        settings.installedExecutable = c.installedName;
        removeSupersededClientExecutable(settings, client);
        EXPECT_EQ(fs::exists(client / toWide(clientName)), !c.removed);
    }

    UpdateSettings settings;
    settings.installationFolder = client.wstring();
    settings.clientExecutable = clientName;
    settings.installedExecutable = "QORZelto.exe";
    const RunningCopy running(client / toWide(clientName));
    EXPECT_NO_THROW(removeSupersededClientExecutable(settings, client));
    EXPECT_TRUE(fs::exists(client / toWide(clientName))) << "it still runs";
}

} // namespace
} // namespace Zelto
