// Fuzzes the configuration texts the launcher reads itself. utf8ProfileText takes a file as
// UTF-8 exactly when it carries the byte-order mark or holds non-ASCII text, and then gives back
// its bytes unchanged; profileString answers a key with a trimmed part of that text no longer
// than the service's buffer. EmbeddedConfiguration::parse accepts every valid UTF-8 text, fails
// only with its one sentence, and looks up values that lie trimmed within a single line.
#include "FuzzInvariants.h"

#include "config/EmbeddedConfiguration.h"
#include "config/Utf8ProfileText.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Zelto::Fuzz {
namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// Names the launcher reads, and others.
constexpr std::wstring_view sections[] = {L"Launcher", L"LAUNCHER", L"Links", L"", L" launcher "};
constexpr std::wstring_view keys[] = {L"BaseUrl", L"installdirectory", L"Manifest", L"", L"a"};

bool isAscii(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void requireProfileText(std::string_view bytes)
{
    const auto text = utf8ProfileText(bytes);
    const bool marked = bytes.starts_with(byteOrderMark);
    const std::string_view body = marked ? bytes.substr(byteOrderMark.size()) : bytes;
    const bool utf8 = (marked || !isAscii(bytes)) && decodeUtf8(body).has_value();
    require(text.has_value() == utf8, "a file is read as UTF-8 exactly when marked or non-ASCII, and valid");
    if (!text)
        return;
    require(toUtf8(*text) == body, "the UTF-8 text is the file's bytes after the mark");
    for (const auto section : sections)
        for (const auto key : keys)
            if (const auto value = profileString(*text, section, key)) {
                require(value->size() < profileResultCapacity, "a value fits the service's buffer");
                require(value->find_first_of(L"\n") == std::wstring::npos, "a value lies within one line");
                require(text->find(*value) != std::wstring::npos, "a value is part of the text");
            }
}

void requireEmbeddedConfiguration(std::string_view bytes)
{
    const auto configuration = acceptedOrRefused([&] { return EmbeddedConfiguration::parse(bytes); },
                                                 {"Invalid UTF-8 text."});
    const auto wide = decodeUtf8(bytes);
    require(configuration.has_value() || !wide, "every valid UTF-8 text is accepted");
    if (!configuration)
        return;
    constexpr std::wstring_view absent = L"\x1F absent";
    for (const auto section : sections)
        for (const auto key : keys) {
            const std::wstring value = configuration->lookup(section, key, absent);
            if (value == absent)
                continue;
            require(value.find(L'\n') == std::wstring::npos, "a value lies within one line");
            require(value.empty() || (value.front() != L' ' && value.front() != L'\t' && value.front() != L'\r' &&
                                      value.back() != L' ' && value.back() != L'\t' && value.back() != L'\r'),
                    "a value is trimmed");
            require(!wide || wide->find(value) != std::wstring::npos, "a value is part of the text");
        }
}

} // namespace
} // namespace Zelto::Fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Zelto::Fuzz::requireProfileText(bytes);
    Zelto::Fuzz::requireEmbeddedConfiguration(bytes);
    return 0;
}
