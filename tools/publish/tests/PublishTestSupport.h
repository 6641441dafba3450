#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Zelto::PublishTest {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(std::string_view relative) const { return path_ / relative; }

private:
    fs::path path_;
};

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the built zelto-publish with the arguments and collects its exit code and output.
ToolRun runTool(const std::vector<std::string>& arguments);

// The same with standard error on a pseudo-terminal (columns wide) or on a pipe; standard
// output still goes to a file.
enum class ErrorStream { Terminal, Pipe };
ToolRun runToolWithErrorOn(ErrorStream stream, const std::vector<std::string>& arguments, unsigned columns = 120);

void writeFile(const fs::path& path, std::string_view bytes);
std::string readFile(const fs::path& path);

// Every regular file below the folder by relative path, with its content.
std::map<std::string, std::string> snapshot(const fs::path& folder);

// The first line of the text that starts with start, or "".
std::string lineStarting(const std::string& text, std::string_view start);

fs::path testKey(std::string_view name); // tests/keys/<name>.pem
std::string sha256Hex(std::string_view bytes);
std::string fromHexText(std::string_view hex);

// Independent check with OpenSSL: RSA PKCS#1 v1.5 SHA-256 over message under the key file.
bool signatureValid(const fs::path& keyFile, std::string_view message, std::string_view signature);

// A minimal PE image for the machine, carrying the given bytes after its headers.
std::string fakePortableExecutable(std::uint16_t machine, std::string_view payload);

inline constexpr std::string_view zeroDigest =
    "0000000000000000000000000000000000000000000000000000000000000000";

} // namespace Zelto::PublishTest
