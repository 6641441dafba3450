#pragma once

#include <map>
#include <string>
#include <string_view>

namespace Zelto {

// The launcher configuration compiled into the executable, parsed from its UTF-8 INI text.
// Section and key names match without regard to ASCII letter case; values are kept exactly as
// written between the trimmed ends of their line (no quotes or trailing comments removed).
class EmbeddedConfiguration {
public:
    // Fails with "Invalid UTF-8 text." when a section name, key or value is not valid UTF-8.
    static EmbeddedConfiguration parse(std::string_view text);

    // The value of section/key, or fallback when the text has no such key. A key present
    // with an empty value yields the empty string.
    std::wstring lookup(std::wstring_view section, std::wstring_view key,
                        std::wstring_view fallback) const;

private:
    std::map<std::wstring, std::wstring, std::less<>> values_; // "SECTION\nKEY" -> value
};

} // namespace Zelto
