#pragma once

#include <memory_resource>
#include <set>
#include <string>
#include <string_view>

// Case-insensitive comparison keys of manifest paths and bundle names, for the parser.
namespace Zelto {

// A name's key is its invariant upper-casing, held as UTF-8. Keys are compared after ASCII
// upper-casing: a pure ASCII name is then its own key (the invariant upper-casing of ASCII is
// ASCII upper-casing, so no platform call is needed), and on any other name, stored already
// upper case, the ASCII upper-casing changes nothing. Equal keys mean equal upper-cased
// UTF-16 names; "/" is never changed by upper-casing, so the key of a leading part of a path
// is the leading part of its key.
//
// Returns the key, viewing name itself or storage. Fails with "Manifest path is not valid
// UTF-8." or "Cannot normalize manifest filenames.".
std::string_view comparisonKey(std::string_view name, std::string& storage);

// An ordered set of keys.
class ManifestKeySet {
public:
    // Keys of non-ASCII names are copied into arena; ASCII names are viewed, so they must
    // outlive the set.
    explicit ManifestKeySet(std::pmr::memory_resource* arena);

    // Adds the key of name; false when an equal key is already there.
    bool insert(std::string_view name);

    // Whether some key, cut before one of its "/", is also a key: a file used as a folder.
    bool anyKeyIsLeadingPartOfAnother() const;

private:
    struct Less {
        bool operator()(std::string_view a, std::string_view b) const noexcept;
    };

    std::pmr::memory_resource* arena_;
    std::pmr::set<std::string_view, Less> keys_;
};

} // namespace Zelto
