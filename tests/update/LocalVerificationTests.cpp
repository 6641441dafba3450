#include "base/CheckedFileOps.h"
#include "base/UniqueHandle.h"
#include "update/FileStamp.h"
#include "manifest/Digest.h"
#include "update/InstallJournal.h"
#include "update/LocalVerification.h"
#include "update/UnchangedFiles.h"

#include "../support/FaultServer.h"
#include "../support/ScratchFolder.h"
#include "../support/SentenceOf.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Zelto {
namespace {

using TestSupport::ScratchFolder;

// SHA-256 of "hello" and of "HELLO".
constexpr char helloDigest[] = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
constexpr char upperHelloDigest[] = "3733cd977ff8eb18b987357e22ced99f46097f31ecb239e878ae63760e83e4d5";

ManifestEntry entry(std::string path, std::string digest = helloDigest, std::uint64_t size = 5)
{
    return {std::move(path), HexDigest(digest), size, {}, 0};
}

using TestSupport::sentenceOf;

void touchLastWriteTime(const std::filesystem::path& path)
{
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(10));
}

struct PassResult {
    std::vector<std::uint8_t> needsDownload;
    std::vector<VerifiedFileStamp> stamps;
    std::vector<std::wstring> statusTexts;
};

PassResult runPass(const std::filesystem::path& folder, const std::vector<ManifestEntry>& files,
                   const CancellationFlag& cancel, const std::function<void()>& afterEachFile = [] {})
{
    Progress progress;
    PassResult result;
    const ProgressCallback onProgress = [&](const Progress& p) {
        EXPECT_EQ(p.statusCode, StatusVerifying);
        result.statusTexts.push_back(p.statusText);
        afterEachFile();
    };
    VerificationPass pass(folder, files, cancel, progress, onProgress);
    pass.run();
    result.needsDownload = pass.needsDownload();
    result.stamps = pass.stamps();
    return result;
}

VerifiedFileStamp stampOf(const std::filesystem::path& file, const std::string& manifestPath)
{
    return takeFileStamp(file, manifestPath, volumeSerialNumberOf(file.parent_path()));
}

TEST(FileStamp, DescribesTheFileAsItsHandleDoesAndStaysEqualWhileNothingChanges)
{
    ScratchFolder folder;
    const auto file = folder.write("a.bin", "hello");
    const auto first = stampOf(file, "dir/a.bin");
    EXPECT_EQ(first.path, "dir/a.bin");
    EXPECT_EQ(first.size, 5u);
    EXPECT_NE(first.lastWriteTime, 0u);
    EXPECT_EQ(stampOf(file, "dir/a.bin"), first);

    UniqueFile handle(CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    ASSERT_TRUE(GetFileInformationByHandle(handle.get(), &information));
    EXPECT_EQ(first.fileIndex, (std::uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow);
    EXPECT_EQ(first.size, (std::uint64_t(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
    EXPECT_EQ(first.volumeSerialNumber, information.dwVolumeSerialNumber);
    FILE_BASIC_INFO basic{};
    ASSERT_TRUE(GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof basic));
    EXPECT_EQ(first.lastWriteTime, std::uint64_t(basic.LastWriteTime.QuadPart));
    EXPECT_EQ(first.changeTime, std::uint64_t(basic.ChangeTime.QuadPart));
}

TEST(FileStamp, EachDriveHasItsOwnVolumeSerialNumber)
{
    ScratchFolder onC;
    EXPECT_NE(volumeSerialNumberOf(L"D:\\"), volumeSerialNumberOf(onC.path()));
    EXPECT_THROW(volumeSerialNumberOf(onC.path() / "missing"), std::filesystem::filesystem_error);
}

TEST(FileStamp, TouchingTheWriteTimeOrReplacingByACopyChangesTheStamp)
{
    ScratchFolder folder;
    const auto file = folder.write("a.bin", "hello");
    const auto before = stampOf(file, "a.bin");
    touchLastWriteTime(file);
    EXPECT_NE(stampOf(file, "a.bin"), before);

    const auto touched = stampOf(file, "a.bin");
    const auto copy = folder.write("copy.bin", "hello");
    std::filesystem::last_write_time(copy, std::filesystem::last_write_time(file));
    ASSERT_TRUE(MoveFileExW(copy.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
    const auto replaced = stampOf(file, "a.bin");
    EXPECT_NE(replaced.fileIndex, touched.fileIndex) << "an identical copy is another file";
}

// A file held for hashing stays the file at its path, and every change made to it through
// another handle shows both through the held handle and at the path.
TEST(FileStamp, AFileHeldForHashingCannotBeReplacedAndShowsEveryChange)
{
    struct Case {
        const char* change;
        std::function<void(HANDLE)> apply;
    };
    const std::vector<Case> cases{
        {"last write time touched", [](HANDLE other) {
             FILETIME later{};
             GetSystemTimeAsFileTime(&later);
             later.dwHighDateTime += 1;
             ASSERT_TRUE(SetFileTime(other, nullptr, nullptr, &later));
         }},
        {"a byte appended", [](HANDLE other) {
             DWORD written = 0;
             ASSERT_NE(SetFilePointer(other, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
             ASSERT_TRUE(WriteFile(other, "!", 1, &written, nullptr));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        ScratchFolder folder;
        const auto file = folder.write("a.bin", "hello");
        const auto copy = folder.write("copy.bin", "hello");
        UniqueFile held = openForStampedReading(file);
        ASSERT_TRUE(held);
        const auto first = stampOfOpenFile(held.get(), file, "a.bin", volumeSerialNumberOf(folder.path()));
        ASSERT_TRUE(first);
        EXPECT_EQ(*first, stampOf(file, "a.bin"));
        EXPECT_TRUE(pathShowsStamp(file, *first));
        EXPECT_FALSE(MoveFileExW(copy.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
        EXPECT_FALSE(MoveFileW(file.c_str(), (folder.path() / "aside.bin").c_str()));

        UniqueFile other(CreateFileW(file.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(other);
        c.apply(other.get());
        other.reset();
        EXPECT_NE(stampOfOpenFile(held.get(), file, "a.bin", first->volumeSerialNumber), first);
        EXPECT_FALSE(pathShowsStamp(file, *first));
    }
}

// Also beyond the platform's path limit, where the path must be converted in its long form.
TEST(FileStamp, ThePathQueryAcceptsOnlyAnUnchangedFile)
{
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> change;
        bool shows;
    };
    const std::vector<Case> cases{
        {"unchanged", [](const std::filesystem::path&) {}, true},
        {"touched", touchLastWriteTime, false},
        {"removed", [](const std::filesystem::path& file) { removeChecked(file); }, false},
        {"a folder in its place", [](const std::filesystem::path& file) {
             removeChecked(file);
             createDirectoriesChecked(file);
         }, false},
    };
    const std::string longFolder(150, 'f');
    for (const std::string& relative : {std::string("dir/a.bin"), longFolder + "/" + longFolder + "/a.bin"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at a path of " + std::to_string(relative.size()) + " characters");
            ScratchFolder folder;
            const auto file = joinManifestPath(folder.path(), relative);
            createDirectoriesChecked(file.parent_path());
            std::ofstream(fileSystemPath(file), std::ios::binary) << "hello";
            const auto stamp = stampOf(file, relative);
            c.change(fileSystemPath(file));
            EXPECT_EQ(pathShowsStamp(file, stamp), c.shows);
            removeTreeIgnoringErrors(folder.path());
        }
    }
}

TEST(FileStamp, MissingFilesAndFoldersAreNotStamped)
{
    ScratchFolder folder;
    std::filesystem::create_directories(folder.path() / "dir");
    EXPECT_EQ(sentenceOf([&] { stampOf(folder.path() / "missing", "missing"); }),
              cannotInspectVerifiedFileMessage);
    const auto folderFailure = sentenceOf([&] { stampOf(folder.path() / "dir", "dir"); });
    EXPECT_TRUE(folderFailure == cannotInspectVerifiedFileMessage || folderFailure == verifiedFileRedirectedMessage)
        << folderFailure;
}

// Many folders, so that they are proven on several threads.
TEST(StampsProvenUnchanged, ProvesOnlyFilesThatStillMatchTheirStamps)
{
    ScratchFolder folder;
    std::vector<VerifiedFileStamp> stamps;
    auto add = [&](const std::string& path) {
        stamps.push_back(stampOf(folder.write(path, "hello"), path));
        return stamps.size() - 1;
    };
    for (int i = 0; i < 20; ++i)
        add("mod" + std::to_string(i) + "/same.bin");
    folder.write("sub/not-in-the-release.txt", "x");
    const auto same = add("sub/same.bin");
    const auto touched = add("sub/touched.bin");
    const auto removed = add("sub/removed.bin");
    const auto otherFile = add("sub/other-file.bin");
    const auto folderRemoved = add("gone/a.bin");
    const auto otherVolume = add("sub/other-volume.bin");
    stamps.push_back({});

    touchLastWriteTime(folder.path() / "sub/touched.bin");
    std::filesystem::remove(folder.path() / "sub/removed.bin");
    ++stamps[otherFile].fileIndex; // same size and times, yet the listing shows another file
    std::filesystem::remove_all(folder.path() / "gone");
    ++stamps[otherVolume].volumeSerialNumber;

    CheckedFolders folders;
    const auto proven = stampsProvenUnchanged(stamps, folder.path(), volumeSerialNumberOf(folder.path()), folders);
    ASSERT_EQ(proven.size(), stamps.size());
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(proven[i], 1) << stamps[i].path;
    EXPECT_EQ(proven[same], 1);
    for (const auto unproven : {touched, removed, otherFile, folderRemoved, otherVolume, stamps.size() - 1})
        EXPECT_EQ(proven[unproven], 0) << stamps[unproven].path;
}

// The listing matches names exactly; a name whose case differs on disk is left to the stamp,
// which opens the path as Windows resolves it.
TEST(StampsProvenUnchanged, ANameInAnotherCaseIsLeftToTheStamp)
{
    ScratchFolder folder;
    const auto file = folder.write("Data/Upper.BIN", "hello");
    const std::vector<VerifiedFileStamp> stamps{stampOf(file, "Data/upper.bin")};
    CheckedFolders folders;
    CancellationFlag cancel{false};
    EXPECT_EQ(stampsProvenUnchanged(stamps, folder.path(), stamps[0].volumeSerialNumber, folders),
              std::vector<std::uint8_t>{0});
    EXPECT_TRUE(recheckStamps(stamps, folder.path(), cancel));
}

// A writer keeps moving the file's write time forward, its content left right, for as long as
// the comparison runs: the hash of a file this large outlasts many of its touches, and the stamp
// after the hash must see them.
TEST(CompareBetweenStamps, AFileTouchedWhileItIsHashedNeverMatches)
{
    ScratchFolder folder;
    const std::string content(64 << 20, 'z');
    const auto file = folder.write("big.bin", content);
    std::uint8_t digest[32];
    ASSERT_TRUE(hashBytes(content.data(), content.size(), digest));
    const auto big = entry("big.bin", digestToHex(digest), content.size());
    const auto volumeSerialNumber = volumeSerialNumberOf(folder.path());
    CheckedFolders folders;
    CancellationFlag cancel{false};
    ASSERT_EQ(compareBetweenStamps(file, big, volumeSerialNumber, folders, cancel).outcome,
              StampedComparison::matches);

    UniqueFile writer(CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer);
    std::atomic<bool> compared{false};
    std::atomic<int> touches{0};
    std::thread toucher([&] {
        ULARGE_INTEGER time{};
        GetSystemTimeAsFileTime(reinterpret_cast<FILETIME*>(&time));
        while (!compared) {
            time.QuadPart += 10'000'000;
            const FILETIME later{time.LowPart, time.HighPart};
            SetFileTime(writer.get(), nullptr, nullptr, &later);
            ++touches;
        }
    });
    while (touches == 0)
        std::this_thread::yield();
    const auto touchesBefore = touches.load();
    const auto comparison = compareBetweenStamps(file, big, volumeSerialNumber, folders, cancel);
    const auto touchesDuring = touches.load() - touchesBefore;
    compared = true;
    toucher.join();
    ASSERT_GT(touchesDuring, 1) << "the writer must have run while the file was hashed";
    EXPECT_EQ(comparison.outcome, StampedComparison::differs);
}

TEST(VerificationPass, MarksMissingChangedAndResizedFilesAndStampsVerifiedOnes)
{
    ScratchFolder folder;
    folder.write("same.bin", "hello");
    folder.write("sub/dir/same.bin", "hello");
    folder.write("changed.bin", "HELLO");
    folder.write("longer.bin", "hello!");
    const std::vector<ManifestEntry> files{entry("same.bin"), entry("changed.bin"), entry("missing.bin"),
                                           entry("longer.bin"), entry("sub/dir/same.bin")};
    CancellationFlag cancel{false};
    const auto result = runPass(folder.path(), files, cancel);

    EXPECT_EQ(result.needsDownload, (std::vector<std::uint8_t>{0, 1, 1, 1, 0}));
    EXPECT_EQ(result.stamps[0], stampOf(folder.path() / "same.bin", "same.bin"));
    EXPECT_EQ(result.stamps[4].path, "sub/dir/same.bin");
    EXPECT_EQ(result.stamps[1], VerifiedFileStamp{}) << "no stamp for a file to download";
    EXPECT_EQ(result.statusTexts, (std::vector<std::wstring>{
                                      L"Verifying client files (1 / 5)...", L"Verifying client files (2 / 5)...",
                                      L"Verifying client files (3 / 5)...", L"Verifying client files (4 / 5)...",
                                      L"Verifying client files (5 / 5)..."}));
}

TEST(VerificationPass, ManyFilesRunInParallelAndCountUpByOne)
{
    ScratchFolder folder;
    std::vector<ManifestEntry> files;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        folder.write(name, i % 3 ? "hello" : "HELLO");
        files.push_back(entry(name));
    }
    CancellationFlag cancel{false};
    const auto result = runPass(folder.path(), files, cancel);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(result.needsDownload[i], i % 3 ? 0 : 1) << i;
    ASSERT_EQ(result.statusTexts.size(), 40u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(result.statusTexts[i], L"Verifying client files (" + std::to_wstring(i + 1) + L" / 40)...");
}

TEST(VerificationPass, AFolderInPlaceOfAFileEndsThePass)
{
    ScratchFolder folder;
    std::filesystem::create_directories(folder.path() / "data.bin");
    CancellationFlag cancel{false};
    EXPECT_EQ(sentenceOf([&] { runPass(folder.path(), {entry("data.bin")}, cancel); }), directoryConflictMessage);
}

TEST(VerificationPass, CancellationEndsThePass)
{
    ScratchFolder folder;
    folder.write("a.bin", "hello");
    CancellationFlag cancel{true};
    EXPECT_EQ(sentenceOf([&] { runPass(folder.path(), {entry("a.bin")}, cancel); }), cancelledMessage);
}

TEST(VerificationPass, TheDigestDecidesNotTheSize)
{
    ScratchFolder folder;
    folder.write("a.bin", "HELLO");
    CancellationFlag cancel{false};
    EXPECT_EQ(runPass(folder.path(), {entry("a.bin", upperHelloDigest)}, cancel).needsDownload[0], 0);
    EXPECT_EQ(runPass(folder.path(), {entry("a.bin", helloDigest)}, cancel).needsDownload[0], 1);
}

TEST(RecheckStamps, TrueUntilAFileIsTouchedReplacedOrRemoved)
{
    ScratchFolder folder;
    folder.write("a.bin", "hello");
    folder.write("b.bin", "hello");
    CancellationFlag cancel{false};
    const auto stamps = runPass(folder.path(), {entry("a.bin"), entry("b.bin")}, cancel).stamps;
    EXPECT_TRUE(recheckStamps(stamps, folder.path(), cancel));
    EXPECT_TRUE(recheckStamps({}, folder.path(), cancel));

    touchLastWriteTime(folder.path() / "b.bin");
    EXPECT_FALSE(recheckStamps(stamps, folder.path(), cancel));
    std::filesystem::remove(folder.path() / "b.bin");
    EXPECT_FALSE(recheckStamps(stamps, folder.path(), cancel));
}

// The pass clears each folder once and holds it until it ends: a folder that was cleared for one
// file cannot be swapped for a link before the next file below it is opened.
TEST(VerificationPass, AClearedFolderCannotBeMovedAsideDuringThePass)
{
    ScratchFolder folder;
    folder.write("data/a.bin", "hello");
    folder.write("data/b.bin", "hello");
    const auto data = folder.path() / "data";
    const auto aside = folder.path() / "data-aside";
    std::vector<bool> moved;
    CancellationFlag cancel{false};
    const auto result = runPass(folder.path(), {entry("data/a.bin"), entry("data/b.bin")}, cancel, [&] {
        moved.push_back(MoveFileW(data.c_str(), aside.c_str()) != FALSE);
    });
    EXPECT_EQ(moved, (std::vector<bool>{false, false}));
    EXPECT_EQ(result.needsDownload, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_TRUE(MoveFileW(data.c_str(), aside.c_str())) << "the folder is released when the pass ends";
}

TEST(RecheckStamps, ALongListIsFalseWhenAnyOneFileChanged)
{
    ScratchFolder folder;
    std::vector<ManifestEntry> files;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin";
        folder.write(name, "hello");
        files.push_back(entry(name));
    }
    CancellationFlag cancel{false};
    for (const int changed : {0, 17, 39}) {
        SCOPED_TRACE(files[changed].path);
        const auto stamps = runPass(folder.path(), files, cancel).stamps;
        EXPECT_TRUE(recheckStamps(stamps, folder.path(), cancel));
        touchLastWriteTime(folder.path() / files[changed].path);
        EXPECT_FALSE(recheckStamps(stamps, folder.path(), cancel));
    }
}

TEST(RecheckStamps, CancellationIsNotSwallowed)
{
    ScratchFolder folder;
    folder.write("a.bin", "hello");
    CancellationFlag cancel{false};
    const auto stamps = runPass(folder.path(), {entry("a.bin")}, cancel).stamps;
    cancel = true;
    EXPECT_EQ(sentenceOf([&] { recheckStamps(stamps, folder.path(), cancel); }), cancelledMessage);
}

TEST(IsClientUnchanged, FalseWithoutAReadyResultAndWithoutAskingTheServer)
{
    ScratchFolder folder;
    folder.write("a.bin", "hello");
    CancellationFlag cancel{false};
    UpdateSettings settings;
    settings.installationFolder = folder.path().wstring();
    // An address nothing answers on: a download attempt would fail, not return false.
    settings.baseUrl = L"http://127.0.0.1:9/";
    settings.allowLoopbackHttp = true;

    Progress last;
    last.readyToStart = true;
    EXPECT_FALSE(isClientUnchanged(settings, last, cancel)) << "no stamp list";

    last.stamps = std::make_shared<const std::vector<VerifiedFileStamp>>(
        runPass(folder.path(), {entry("a.bin")}, cancel).stamps);
    last.readyToStart = false;
    EXPECT_FALSE(isClientUnchanged(settings, last, cancel)) << "not ready";
}

// A client of 20 verified files (enough for the parallel loop) and the manifest the server
// publishes for it.
class IsClientUnchangedAgainstAServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_.reset();
        std::vector<ManifestEntry> files;
        for (int i = 0; i < 20; ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            folder_.write(name, "hello");
            files.push_back(entry(name));
        }
        settings_.installationFolder = folder_.path().wstring();
        settings_.baseUrl = server_.url();
        settings_.allowLoopbackHttp = true;
        last_.readyToStart = true;
        last_.stamps = std::make_shared<const std::vector<VerifiedFileStamp>>(
            runPass(folder_.path(), files, cancel_).stamps);
        std::uint8_t digest[32];
        ASSERT_TRUE(hashBytes(manifest_.data(), manifest_.size(), digest));
        last_.manifestDigest = digestToHex(digest);
    }

    void serveManifest(std::string_view text, std::string_view extra = "") const
    {
        server_.script("/manifest.txt", R"([{"text": ")" + std::string(text) + '"' + std::string(extra) + "}]");
    }

    std::size_t manifestRequests() const
    {
        std::size_t count = 0;
        for (const auto& request : server_.log().requests)
            count += request.line.starts_with("GET /manifest.txt ");
        return count;
    }

    const std::string manifest_ = "release 1";
    Testing::FaultServer server_;
    ScratchFolder folder_;
    UpdateSettings settings_;
    Progress last_;
    CancellationFlag cancel_{false};
};

TEST_F(IsClientUnchangedAgainstAServer, TrueOnlyForTheSameFilesAndTheSameManifest)
{
    serveManifest(manifest_);
    EXPECT_TRUE(isClientUnchanged(settings_, last_, cancel_));

    serveManifest("release 2");
    EXPECT_FALSE(isClientUnchanged(settings_, last_, cancel_)) << "a new manifest";

    touchLastWriteTime(folder_.path() / "f13.bin");
    serveManifest(manifest_);
    EXPECT_FALSE(isClientUnchanged(settings_, last_, cancel_)) << "a changed file";
    EXPECT_EQ(manifestRequests(), 3u);
}

TEST_F(IsClientUnchangedAgainstAServer, CatchesAFileChangedWhileTheManifestDownloads)
{
    serveManifest(manifest_, R"(, "hold": "headers")");
    std::optional<bool> unchanged;
    std::string failure;
    std::thread check([&] {
        try {
            unchanged = isClientUnchanged(settings_, last_, cancel_);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    });
    for (int waited = 0; manifestRequests() == 0 && waited < 3000; ++waited)
        Sleep(10);
    touchLastWriteTime(folder_.path() / "f7.bin");
    server_.release();
    check.join();
    ASSERT_TRUE(unchanged.has_value()) << failure;
    EXPECT_FALSE(*unchanged);
}

TEST_F(IsClientUnchangedAgainstAServer, FalseWhileAJournalIsPendingWithoutAskingTheServer)
{
    folder_.write(std::filesystem::path(legacyUpdateFolderName) / CacheEntry::journal, "");
    serveManifest(manifest_);
    EXPECT_FALSE(isClientUnchanged(settings_, last_, cancel_));
    EXPECT_EQ(manifestRequests(), 0u);
}

} // namespace
} // namespace Zelto
