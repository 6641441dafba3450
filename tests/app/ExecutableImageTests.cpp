// What the built ZeltoLauncher.exe carries: its exported marker strings, the embedded
// configuration, the skin images and the icon, read from the file itself.
#include "BuildConstants.h"
#include "base/UniqueHandle.h"

#include "../support/HostPath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Zelto {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as stored. A file that cannot be opened gives an empty vector
// instead of an error, so tests that compare contents first assert that there are any.
std::vector<char> readBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path launcherPath()
{
    return TestSupport::hostPath(ZELTO_LAUNCHER_EXE);
}

// The executable as it lies in the file, with relative virtual addresses mapped to offsets.
class PortableExecutable {
public:
    // Checks each signature before using the fields behind it, then copies the export entry and
    // the section headers. IMAGE_NT_HEADERS has the layout of the architecture this test is built
    // for, so a launcher of the other width is rejected by its magic number.
    explicit PortableExecutable(std::vector<char> bytes) : bytes_(std::move(bytes))
    {
        const auto& dos = at<IMAGE_DOS_HEADER>(0);
        if (dos.e_magic != IMAGE_DOS_SIGNATURE)
            throw std::runtime_error("not an executable");
        const auto& nt = at<IMAGE_NT_HEADERS>(static_cast<size_t>(dos.e_lfanew));
        if (nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC)
            throw std::runtime_error("not an executable of this architecture");
        exportDirectory_ = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        // The section table follows the optional header, whose real length is recorded in the file
        // header. The offset is therefore built from that length and not from the size of the
        // structure.
        const size_t sectionTable = static_cast<size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS, OptionalHeader) +
                                    nt.FileHeader.SizeOfOptionalHeader;
        for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i)
            sections_.push_back(at<IMAGE_SECTION_HEADER>(sectionTable + i * sizeof(IMAGE_SECTION_HEADER)));
    }

    // The range is half open: a section at 0x1000 with virtual size 0x200 covers 0x1000 to 0x11FF,
    // and 0x1200 belongs to another section or to none.
    const IMAGE_SECTION_HEADER& sectionOf(DWORD rva) const
    {
        for (const auto& section : sections_) {
            if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.Misc.VirtualSize)
                return section;
        }
        throw std::runtime_error("address outside every section");
    }

    template <typename T>
    const T& atRva(DWORD rva) const
    {
        const auto& section = sectionOf(rva);
        // The distance from the section's start is the same in memory and in the file. Address
        // 0x1010 in a section placed at 0x1000 and stored at 0x400 is file offset 0x410.
        return at<T>(rva - section.VirtualAddress + section.PointerToRawData);
    }

    // Reads up to the first zero byte, so the text at this address has to be zero-terminated.
    std::string stringAt(DWORD rva) const { return &atRva<char>(rva); }

    const IMAGE_DATA_DIRECTORY& exportDirectory() const { return exportDirectory_; }

private:
    // The reference points into bytes_ and is valid only while this object lives. The size check
    // makes a short file throw instead of being read past its end.
    template <typename T>
    const T& at(size_t offset) const
    {
        if (offset + sizeof(T) > bytes_.size())
            throw std::runtime_error("truncated executable");
        return *reinterpret_cast<const T*>(bytes_.data() + offset);
    }

    std::vector<char> bytes_;
    IMAGE_DATA_DIRECTORY exportDirectory_{};
    std::vector<IMAGE_SECTION_HEADER> sections_;
};

TEST(ExecutableImage, ExportsTheFourMarkersAsReadOnlyData)
{
    const PortableExecutable image(readBytes(launcherPath()));
    ASSERT_NE(image.exportDirectory().VirtualAddress, 0u) << "no export table";
    const auto& exports = image.atRva<IMAGE_EXPORT_DIRECTORY>(image.exportDirectory().VirtualAddress);
    EXPECT_EQ(image.stringAt(exports.Name), "ZeltoLauncher.exe");

    std::map<std::string, std::string> markers;
    for (DWORD i = 0; i < exports.NumberOfNames; ++i) {
        // The three tables are plain arrays in the file, so a reference to the first element is
        // indexed like one. Name i gives an ordinal, and that ordinal, not i, selects the address.
        // The stored ordinals already count from zero, so the directory's base is not subtracted.
        const DWORD nameRva = (&image.atRva<DWORD>(exports.AddressOfNames))[i];
        const WORD ordinal = (&image.atRva<WORD>(exports.AddressOfNameOrdinals))[i];
        const DWORD dataRva = (&image.atRva<DWORD>(exports.AddressOfFunctions))[ordinal];
        const auto& section = image.sectionOf(dataRva);
        // The section's flags decide how the marker is mapped, so it has to lie in one that is
        // neither writable nor executable.
        EXPECT_EQ(section.Characteristics & IMAGE_SCN_MEM_WRITE, 0u) << image.stringAt(nameRva) << " is writable";
        EXPECT_EQ(section.Characteristics & IMAGE_SCN_MEM_EXECUTE, 0u) << image.stringAt(nameRva) << " is code";
        markers[image.stringAt(nameRva)] = image.stringAt(dataRva);
    }
    const std::map<std::string, std::string> expected = {
        {"ZeltoSignedReleaseMarker", "QOR_ZELTO_SIGNED_RELEASES_V1"},
        {"ZeltoEmbeddedLauncherMarker", "QOR_ZELTO_EMBEDDED_LAUNCHER_V1"},
        {"ZeltoHttpTransportMarker", "QOR_ZELTO_HTTP_TRANSPORT_V1"},
        {"ZeltoLauncherBuildMarker", "QOR_ZELTO_LAUNCHER_BUILD_" + std::to_string(BuildConstants::launcherBuild)},
    };
    // Comparing the whole map also catches an additional named export, not just a missing or
    // changed marker.
    EXPECT_EQ(markers, expected);
}

// Maps the launcher as data, so none of its code runs, and hands out copies of its resources. Each
// test asserts module_ first, because a null module would make FindResourceW search the test
// program instead.
class LauncherResources : public ::testing::Test {
protected:
    // A missing resource gives an empty vector. The locked memory belongs to the module and is not
    // freed, and the returned copy does not depend on it.
    std::vector<char> resource(const wchar_t* type, WORD id) const
    {
        const HRSRC found = FindResourceW(module_.get(), MAKEINTRESOURCEW(id), type);
        if (!found)
            return {};
        const auto* data = static_cast<const char*>(LockResource(LoadResource(module_.get(), found)));
        return {data, data + SizeofResource(module_.get(), found)};
    }

    const UniqueModule module_{LoadLibraryExW(launcherPath().c_str(), nullptr,
                                              LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)};
};

TEST_F(LauncherResources, EmbeddedConfigurationIsTheConfigurationTextByteForByte)
{
    ASSERT_TRUE(module_);
    const std::vector<char> embedded = resource(RT_RCDATA, 203);
    const std::vector<char> text = readBytes(TestSupport::hostPath(ZELTO_TEST_BUILD_DIR "/generated/launcher.ini"));
    // Without this check a missing file and a missing resource would both be empty and compare
    // equal.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(embedded, text);

    const std::string content(embedded.begin(), embedded.end());
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test that does not scan the rest.
    EXPECT_EQ(content.rfind("[Launcher]\r\n; Explicit HTTP deployment. Patch signatures remain mandatory.\r\n", 0), 0u);
    for (size_t i = content.find('\n'); i != std::string::npos; i = content.find('\n', i + 1))
        ASSERT_EQ(content[i - 1], '\r') << "bare line feed at " << i;
}

TEST_F(LauncherResources, SkinImagesAreTheCommittedPngsByteForByte)
{
    ASSERT_TRUE(module_);
    for (const auto& [id, name] : {std::pair<WORD, const char*>{201, "skin-reference.png"}, {202, "skin-alpha.png"}}) {
        const std::vector<char> committed =
            readBytes(TestSupport::hostPath(std::string(ZELTO_TEST_DATA_DIR "/../resources/") + name));
        // An unreadable file would otherwise equal a missing resource, as both are empty.
        ASSERT_FALSE(committed.empty()) << name;
        EXPECT_EQ(resource(RT_RCDATA, id), committed) << name;
    }
}

#pragma pack(push, 2)
// An entry takes 14 bytes in the resource. With default alignment the DWORD would round the
// structure up to 16, and every entry after the first would be read from the wrong place.
struct IconGroupEntry {
    BYTE width;
    BYTE height;
    BYTE colourCount;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    WORD id;
};
// Takes 6 bytes, and count tells how many entries follow directly behind it.
struct IconGroupHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
#pragma pack(pop)

// PNG stores integers with the high byte first: 00 00 01 00 is 256. Reading through unsigned char
// keeps bytes from 0x80 upwards from being sign-extended.
std::uint32_t bigEndian32(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

TEST_F(LauncherResources, IconGroupHoldsSevenPngImages)
{
    ASSERT_TRUE(module_);
    const std::vector<char> group = resource(RT_GROUP_ICON, 101);
    ASSERT_GE(group.size(), sizeof(IconGroupHeader));
    IconGroupHeader header;
    std::memcpy(&header, group.data(), sizeof(header));
    EXPECT_EQ(header.type, 1u);
    ASSERT_EQ(header.count, 7u);
    // The header's 6 bytes and seven entries of 14 make 104, so the copies in the loop stay inside
    // the data and nothing trails it.
    ASSERT_EQ(group.size(), sizeof(header) + 7 * sizeof(IconGroupEntry));

    std::vector<unsigned> sizes;
    for (WORD i = 0; i < header.count; ++i) {
        IconGroupEntry entry;
        std::memcpy(&entry, group.data() + sizeof(header) + i * sizeof(entry), sizeof(entry));
        // The width is a single byte, which cannot hold 256; the icon format writes 0 for it.
        const unsigned size = entry.width == 0 ? 256 : entry.width;
        sizes.push_back(size);
        SCOPED_TRACE(size);
        EXPECT_EQ(entry.bitCount, 32u);
        const std::vector<char> image = resource(RT_ICON, entry.id);
        ASSERT_EQ(image.size(), entry.bytes);
        ASSERT_GE(image.size(), 24u);
        // The 8-byte signature is followed by a 4-byte chunk length, which puts the chunk name at
        // offset 12, the width at 16 and the height at 20.
        EXPECT_EQ(std::string(image.data(), 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(std::string(image.data() + 12, 4), "IHDR");
        EXPECT_EQ(bigEndian32(image.data() + 16), size);
        EXPECT_EQ(bigEndian32(image.data() + 20), size);
        EXPECT_EQ(image[25], 6) << "RGBA";
    }
    EXPECT_EQ(sizes, (std::vector<unsigned>{16, 24, 32, 48, 64, 128, 256}));

    // Goes beyond the byte checks by having the system choose and decode an image from the group.
    // The icon is not loaded as shared, so it has to be destroyed here.
    const auto icon = LoadImageW(module_.get(), MAKEINTRESOURCEW(101), IMAGE_ICON, 32, 32, 0);
    EXPECT_NE(icon, nullptr) << "the system cannot make an icon of it";
    if (icon)
        DestroyIcon(static_cast<HICON>(icon));
}

} // namespace
} // namespace Zelto
