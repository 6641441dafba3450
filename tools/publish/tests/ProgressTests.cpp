// Progress of the long commands: drawn in place on a terminal, absent from pipes and with
// --quiet, and never in the way of the lines scripts read.
#include "PublishTestSupport.h"

#include "ProgressMeter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <pty.h>
#include <random>
#include <thread>
#include <unistd.h>

namespace Zelto::PublishTest {
namespace {

using Publish::humanBytes;

constexpr std::string_view eraseLine = "\r\x1b[K";

struct ProgressFixture : ::testing::Test {
    TempFolder temp;
    fs::path client = temp / "client";
    fs::path site = temp / "site";

    void SetUp() override
    {
        // Enough blocks for a few redraws, few enough bytes to stay quick under the sanitizers.
        std::mt19937 random(7);
        for (int i = 0; i < 12; ++i) {
            std::string content(1 << 20, '\0');
            for (char& c : content)
                c = static_cast<char>(random());
            writeFile(client / ("data/part" + std::to_string(i) + ".bin"), content);
        }
        writeFile(client / "QORH.exe", "game executable");
    }

    std::vector<std::string> release(std::string_view version, std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> arguments{"release", "--client", client.string(), "--version", std::string(version),
                                           "--key", testKey("release-signing").string(), "--site", site.string(),
                                           "--bundle-size", "4M"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    std::vector<std::string> verify(std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> arguments{"verify", "--site", site.string(), "--key",
                                           testKey("release-signing").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }
};

// The frames drawn on the terminal: the texts between carriage returns.
std::vector<std::string> framesOf(const std::string& terminal)
{
    std::vector<std::string> frames;
    std::size_t start = terminal.find('\r');
    while (start != std::string::npos) {
        const std::size_t next = terminal.find('\r', start + 1);
        frames.push_back(terminal.substr(start + 1, next == std::string::npos ? std::string::npos : next - start - 1));
        start = next;
    }
    return frames;
}

std::string lastLine(const std::string& text)
{
    const std::size_t end = text.size() - (text.ends_with('\n') ? 1 : 0);
    const std::size_t start = text.rfind('\n', end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

TEST_F(ProgressFixture, ATerminalSeesTheWorkMoveInPlaceAndThenAClearLine)
{
    const auto started = std::chrono::steady_clock::now();
    const ToolRun run = runToolWithErrorOn(ErrorStream::Terminal, release("1.0"));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(run.exitCode, 0) << run.err;

    EXPECT_EQ(run.err.find('\n'), std::string::npos) << "progress must be redrawn in place";
    EXPECT_TRUE(run.err.ends_with(eraseLine)) << run.err;
    const auto frames = framesOf(run.err);
    ASSERT_GE(frames.size(), 3u) << run.err;
    EXPECT_EQ(frames.front(), "Hashing and bundling: 0/13 files, 0 bytes of 12.0 MiB\x1b[K");
    EXPECT_NE(run.err.find("\rFlushing the release to disk and publishing it\x1b[K"), std::string::npos) << run.err;
    // At most four redraws a second, besides the first frame of each step and the final clear.
    EXPECT_LE(frames.size(), 3 + 1 + static_cast<std::size_t>(elapsed.count() * 4)) << run.err;
    EXPECT_TRUE(lastLine(run.out).starts_with("Published release 1.0: format 2, 13 files, ")) << run.out;

    const ToolRun checked = runToolWithErrorOn(ErrorStream::Terminal, verify());
    ASSERT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_TRUE(checked.err.starts_with("\rVerifying: 0/13 files, 0 bytes of 12.0 MiB\x1b[K")) << checked.err;
    EXPECT_TRUE(checked.err.ends_with(eraseLine));
    EXPECT_TRUE(checked.out.starts_with("Release 1.0 is sound")) << checked.out;
}

TEST_F(ProgressFixture, PipesAndQuietRunsGetOnlyTheFinalLines)
{
    const ToolRun piped = runToolWithErrorOn(ErrorStream::Pipe, release("1.0"));
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_TRUE(lastLine(piped.out).starts_with("Published release 1.0: ")) << piped.out;

    writeFile(client / "QORH.exe", "patched game executable");
    const ToolRun quiet = runToolWithErrorOn(ErrorStream::Terminal, release("1.1", {"--quiet"}));
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
    EXPECT_TRUE(fs::exists(site / "releases/1.1/manifest.sig"));

    EXPECT_EQ(runToolWithErrorOn(ErrorStream::Pipe, verify()).err, "");
    const ToolRun quietVerify = runToolWithErrorOn(ErrorStream::Terminal, verify({"--quiet"}));
    EXPECT_EQ(quietVerify.exitCode, 0);
    EXPECT_EQ(quietVerify.err + quietVerify.out, "");
}

TEST_F(ProgressFixture, AFailureClearsTheLineBeforeItIsPrinted)
{
    ASSERT_EQ(runTool(release("1.0")).exitCode, 0);
    for (const auto& entry : fs::directory_iterator(site / "releases/1.0/bundles"))
        fs::resize_file(entry.path(), fs::file_size(entry.path()) - 1);
    const ToolRun failed = runToolWithErrorOn(ErrorStream::Terminal, verify());
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(failed.err.starts_with("\rVerifying: 0/13 files")) << failed.err;
    EXPECT_NE(failed.err.find("\r\x1b[Kzelto-publish verify: "), std::string::npos) << failed.err;

    const ToolRun quiet = runToolWithErrorOn(ErrorStream::Terminal, verify({"--quiet"}));
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_TRUE(quiet.err.starts_with("zelto-publish verify: ")) << quiet.err;
}

TEST_F(ProgressFixture, TheLauncherCommandShowsItsWriteToo)
{
    const std::string image = fakePortableExecutable(0x8664, "QOR_ZELTO_LAUNCHER_BUILD_7" + std::string(1, '\0'));
    writeFile(temp / "ZeltoLauncher.exe", image + std::string(3 << 20, 'x'));
    const std::vector<std::string> arguments{"launcher", "--exe", (temp / "ZeltoLauncher.exe").string(), "--build", "7",
                                             "--key", testKey("release-signing").string(), "--site",
                                             (temp / "launcher-site").string()};
    const ToolRun run = runToolWithErrorOn(ErrorStream::Terminal, arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.err.starts_with("\rWriting the launcher build: 0/1 files, 0 bytes of 3.00 MiB\x1b[K")) << run.err;
    EXPECT_TRUE(run.err.ends_with(eraseLine));
    EXPECT_TRUE(run.out.starts_with("Published launcher build 7 ")) << run.out;
}

// What a meter draws, in this process, on a terminal of the given width standing in for
// standard error.
std::string drawnOnTerminal(unsigned short columns, const std::function<void(Publish::ProgressMeter&)>& work)
{
    int terminal = -1;
    int errorEnd = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (::openpty(&terminal, &errorEnd, nullptr, nullptr, &size) != 0)
        throw std::runtime_error("cannot open a pseudo-terminal");
    const int savedError = ::dup(STDERR_FILENO);
    ::dup2(errorEnd, STDERR_FILENO);
    {
        Publish::ProgressMeter meter(Publish::ProgressMeter::Mode::Terminal);
        work(meter);
    }
    ::dup2(savedError, STDERR_FILENO);
    ::close(savedError);
    ::close(errorEnd);
    ::fcntl(terminal, F_SETFL, O_NONBLOCK);
    std::string drawn;
    char buffer[4096];
    for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;)
        drawn.append(buffer, static_cast<std::size_t>(got));
    ::close(terminal);
    return drawn;
}

TEST(ProgressMeterLine, RateAndTimeLeftFollowOnceTheRateHasSettled)
{
    const std::string drawn = drawnOnTerminal(100, [](Publish::ProgressMeter& meter) {
        meter.begin("Verifying", 4, 4 << 20);
        meter.addBytes(1 << 20);
        meter.addFile(); // within the first quarter second: not drawn
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        meter.addBytes(1 << 20);
    });
    const auto frames = framesOf(drawn);
    ASSERT_EQ(frames.size(), 3u) << drawn;
    EXPECT_EQ(frames[0], "Verifying: 0/4 files, 0 bytes of 4.00 MiB\x1b[K");
    // The rate depends on the machine's pace; its shape does not.
    const std::string prefix = "Verifying: 1/4 files, 2.00 MiB of 4.00 MiB, ";
    EXPECT_TRUE(frames[1].starts_with(prefix)) << frames[1];
    const std::size_t rateEnd = frames[1].find("/s, ", prefix.size());
    EXPECT_NE(rateEnd, std::string::npos) << frames[1];
    EXPECT_TRUE(frames[1].ends_with(" s left\x1b[K")) << frames[1];
    EXPECT_EQ(frames[2], "\x1b[K");
}

TEST(ProgressMeterLine, NeverWiderThanTheTerminal)
{
    const std::string drawn = drawnOnTerminal(30, [](Publish::ProgressMeter& meter) {
        meter.begin("Hashing and bundling", 12'345, 9'040'000'000);
        meter.announce("Flushing the release to disk and publishing it");
    });
    EXPECT_EQ(drawn, "\rHashing and bundling: 0/12345\x1b[K\rFlushing the release to disk \x1b[K\r\x1b[K");
}

TEST(HumanBytes, ThreeSignificantFiguresInBinaryUnits)
{
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {0, "0 bytes"},          {1, "1 byte"},           {1023, "1023 bytes"},
        {1024, "1.00 KiB"},      {97'587, "95.3 KiB"},    {1'048'575, "1.00 MiB"},
        {64'172'032, "61.2 MiB"}, {851'443'712, "812 MiB"}, {9'040'000'000, "8.42 GiB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(humanBytes(bytes), text) << bytes;
}

} // namespace
} // namespace Zelto::PublishTest
