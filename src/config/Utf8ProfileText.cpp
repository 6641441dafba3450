#include "config/Utf8ProfileText.h"

#include "base/TextEncoding.h"

#include <algorithm>

namespace Zelto {
namespace {

constexpr std::string_view utf8ByteOrderMark = "\xEF\xBB\xBF";

bool isAscii(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The service's white space: ASCII white space and the DOS end-of-file mark (Ctrl+Z). Other
// spaces, such as U+00A0, belong to the value.
bool isProfileSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r') || c == 0x1A; }

std::wstring_view trimmed(std::wstring_view text)
{
    while (!text.empty() && isProfileSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isProfileSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

wchar_t asciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; }

bool sameName(std::wstring_view a, std::wstring_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return asciiLower(x) == asciiLower(y); });
}

// A line ends at the next line feed, or where there is none left, at the next carriage return.
class ProfileLines {
public:
    explicit ProfileLines(std::wstring_view text) : rest_(text) {}

    // The next line trimmed at both ends (empty ones skipped), or nullopt at the end.
    std::optional<std::wstring_view> next()
    {
        while (!rest_.empty()) {
            std::size_t end = rest_.find(L'\n');
            if (end == std::wstring_view::npos)
                end = std::min(rest_.find(L'\r'), rest_.size());
            const std::wstring_view line = trimmed(rest_.substr(0, end));
            rest_.remove_prefix(std::min(end + 1, rest_.size()));
            if (!line.empty())
                return line;
        }
        return std::nullopt;
    }

private:
    std::wstring_view rest_;
};

// A section header: "[" first and a "]" anywhere after it; the name lies between the "[" and the
// last "]", trimmed.
std::optional<std::wstring_view> sectionName(std::wstring_view line)
{
    const std::size_t close = line.rfind(L']');
    if (line.front() != L'[' || close == std::wstring_view::npos)
        return std::nullopt;
    return trimmed(line.substr(1, close - 1));
}

// The service's copy of a value into its buffer, quirks included: an opening quote is dropped
// when the value ends with the same quote, and the last unit copied is dropped with it only when
// the whole rest fitted.
std::wstring shapedResult(std::wstring_view value)
{
    bool quoted = false;
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') && value.back() == value.front()) {
        value.remove_prefix(1);
        quoted = true;
    }
    std::wstring result(value.substr(0, profileResultCapacity - 1));
    if (quoted && value.size() <= profileResultCapacity)
        result.pop_back();
    return result;
}

} // namespace

std::optional<std::wstring> utf8ProfileText(std::string_view fileBytes)
{
    const bool marked = fileBytes.starts_with(utf8ByteOrderMark);
    if (marked)
        fileBytes.remove_prefix(utf8ByteOrderMark.size());
    else if (isAscii(fileBytes))
        return std::nullopt;
    return decodeUtf8(fileBytes);
}

std::optional<std::wstring> profileString(std::wstring_view text, std::wstring_view section, std::wstring_view key)
{
    section = trimmed(section);
    key = trimmed(key);
    ProfileLines lines(text);
    bool inSection = section.empty(); // lines before the first header form a section without a name
    while (const auto line = lines.next()) {
        if (const auto name = sectionName(*line)) {
            if (inSection)
                return std::nullopt; // only the first section of that name counts
            inSection = sameName(*name, section);
            continue;
        }
        if (!inSection)
            continue;
        const std::size_t equals = line->find(L'=');
        if (!sameName(trimmed(line->substr(0, equals)), key))
            continue;
        if (equals == std::wstring_view::npos)
            return std::nullopt;
        return shapedResult(trimmed(line->substr(equals + 1)));
    }
    return std::nullopt;
}

} // namespace Zelto
