/*
 * Gives the tests temporary folders, runs of the tool named by the ZELTO_PUBLISH environment
 * variable, file access, and digest and signature checks made with OpenSSL. Both ways of running
 * the tool go through one spawn helper, send standard output to a file in a temporary folder and
 * read it back once the child has been reaped. They differ in standard error: one sends it to a
 * second file, the other drains a pipe or pseudo-terminal while the child still runs. Setup
 * failures such as an unset variable or an unreadable file throw, which keeps them apart from the
 * exit codes under test.
 */
#include "PublishTestSupport.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <pty.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Zelto::PublishTest {

// The process id separates test processes running side by side, the random number separates
// folders within one process. create_directories accepts a folder that already exists, so
// freshness rests on the name alone.
TempFolder::TempFolder()
{
    std::random_device random;
    path_ = fs::temp_directory_path() / ("zelto-publish-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    fs::create_directories(path_);
}

TempFolder::~TempFolder()
{
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the process. remove_all deletes symbolic links themselves and not their targets,
    // so a test may link to a system folder.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

namespace {

// Starts zelto-publish with standard input from /dev/null and standard output into outFile;
// errorStream adds what standard error gets.
pid_t startTool(const std::vector<std::string>& arguments, const fs::path& outFile,
                const std::function<void(posix_spawn_file_actions_t*)>& errorStream)
{
    const char* tool = std::getenv("ZELTO_PUBLISH");
    if (!tool)
        throw std::runtime_error("ZELTO_PUBLISH is not set");
    std::vector<std::string> all{tool};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of all, which therefore must not change until posix_spawn has
    // returned.
    for (auto& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as input, a read in the tool meets end of file instead of waiting on the
    // terminal of the test run.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    errorStream(&actions);
    pid_t child = 0;
    // posix_spawn returns an error number instead of setting errno, and does not search PATH. The
    // actions are destroyed before the result is checked, so the throwing path releases them too.
    const int spawned = posix_spawn(&child, tool, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start zelto-publish");
    return child;
}

int exitCodeOf(pid_t child)
{
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives 128 plus the signal number, as in a shell: SIGSEGV (11)
    // becomes 139, which no test can confuse with the tool's own 1 or 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

// Both streams go to files, so the tool cannot stall on a full pipe and it is fine to wait for its
// end before reading anything.
ToolRun runTool(const std::vector<std::string>& arguments)
{
    TempFolder capture;
    const fs::path errFile = capture / "err";
    const pid_t child = startTool(arguments, capture / "out", [&](posix_spawn_file_actions_t* actions) {
        posix_spawn_file_actions_addopen(actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    });
    ToolRun run;
    run.exitCode = exitCodeOf(child);
    run.out = readFile(capture / "out");
    run.err = readFile(errFile);
    return run;
}

ToolRun runToolWithErrorOn(ErrorStream stream, const std::vector<std::string>& arguments, unsigned columns)
{
    int reader = -1;
    int writer = -1;
    if (stream == ErrorStream::Terminal) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        // openpty puts the controlling side in reader and the terminal side in writer. The size is
        // set at creation, so the tool finds the requested width from its first query.
        if (::openpty(&reader, &writer, nullptr, nullptr, &size) != 0)
            throw std::runtime_error("cannot open a pseudo-terminal");
    } else {
        int ends[2];
        if (::pipe(ends) != 0)
            throw std::runtime_error("cannot open a pipe");
        reader = ends[0];
        writer = ends[1];
    }
    TempFolder capture;
    pid_t child = -1;
    // startTool can throw before a child exists; both descriptors are plain integers and would
    // leak without this handler.
    try {
        child = startTool(arguments, capture / "out", [&](posix_spawn_file_actions_t* actions) {
            posix_spawn_file_actions_adddup2(actions, writer, STDERR_FILENO);
            posix_spawn_file_actions_addclose(actions, reader);
        });
    } catch (...) {
        ::close(reader);
        ::close(writer);
        throw;
    }
    ::close(writer);
    // The parent's copy of writer has to be closed by now: while it stayed open, the loop below
    // would never see the end of the stream.
    ToolRun run;
    // Read until the tool's end closes it: end of file on a pipe, EIO on a terminal.
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(reader, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        run.err.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(reader);
    // Reaping comes after draining. A pipe or terminal buffers only a limited amount, so waiting
    // first could leave the tool blocked in a write and this process blocked in waitpid.
    run.exitCode = exitCodeOf(child);
    run.out = readFile(capture / "out");
    return run;
}

void writeFile(const fs::path& path, std::string_view bytes)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One check covers a failed open as well, since writing to a stream that did not open leaves
    // it in a failed state.
    if (!stream)
        throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw std::runtime_error("cannot read " + path.string());
    // istreambuf_iterator takes raw bytes without skipping white space; an empty file gives an
    // empty string.
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

// A missing folder gives an empty map. An empty subfolder appears under its path plus a slash,
// such as "releases/1/", so comparing snapshots also reveals stray empty folders.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    if (!fs::exists(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string relative = entry.path().lexically_relative(folder).generic_string();
        if (entry.is_regular_file())
            files[relative] = readFile(entry.path());
        else if (entry.is_directory() && fs::is_empty(entry.path()))
            files[relative + "/"] = "";
    }
    return files;
}

std::string lineStarting(const std::string& text, std::string_view start)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(start))
            return line;
    return "";
}

fs::path testKey(std::string_view name)
{
    return fs::path(ZELTO_TEST_DATA_DIR) / "keys" / (std::string(name) + ".pem");
}

std::string sha256Hex(std::string_view bytes)
{
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char alphabet[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        // High half first, in lower case: the byte 0xAB becomes "ab", and 32 bytes become 64
        // digits.
        hex += alphabet[digest[i] >> 4];
        hex += alphabet[digest[i] & 15];
    }
    return hex;
}

std::string fromHexText(std::string_view hex)
{
    std::string bytes;
    // Takes two digits at a time in either case; an odd last digit is dropped, so "abc" gives the
    // single byte 0xAB. Writing i + 1 < size avoids an underflow on empty text.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

bool signatureValid(const fs::path& keyFile, std::string_view message, std::string_view signature)
{
    const std::string pem = readFile(keyFile);
    // The BIO reads pem's memory in place, so pem must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                            EVP_PKEY_free);
    if (!key) {
        // The first attempt has consumed its BIO, so trying the text as a public key needs a fresh
        // one.
        std::unique_ptr<BIO, decltype(&BIO_free)> again(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
        key.reset(PEM_read_bio_PUBKEY(again.get(), nullptr, nullptr, nullptr));
    }
    if (!key)
        throw std::runtime_error("cannot load " + keyFile.string());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // OpenSSL returns 1 only for success; comparing with 1 turns both a mismatch and a negative
    // error code into false. The padding stays at OpenSSL's default for the key type.
    return EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1
        && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::string fakePortableExecutable(std::uint16_t machine, std::string_view payload)
{
    std::string image(128, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image[60] = 64; // PE header offset
    // The explicit length keeps the two zero bytes, at which a plain C string would end.
    image.replace(64, 4, std::string("PE\0\0", 4));
    // The machine is stored low byte first: 0x8664 becomes 0x64 at offset 68 and 0x86 at 69. The
    // payload starts at offset 128.
    image[68] = static_cast<char>(machine & 0xFF);
    image[69] = static_cast<char>(machine >> 8);
    return image + std::string(payload);
}

} // namespace Zelto::PublishTest
