#pragma once

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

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

// The keys of a manifest's file paths, or of its bundle names. They are collected in manifest
// order and sorted once when the first question is asked: at 1,200,000 paths one sort of a
// vector takes less time and a third of the memory of an ordered set.
class ManifestKeySet {
public:
    void reserve(std::size_t count) { keys_.reserve(count); }

    // Adds the key of name. Keys of ASCII names view the name, which must outlive the set;
    // other keys are copied. Fails like comparisonKey.
    void add(std::string_view name);

    // Whether two names have equal keys.
    bool hasDuplicate();

    // Whether some key, cut before one of its "/", is also a key: a file used as a folder.
    // Meaningful only when there is no duplicate.
    bool anyKeyIsLeadingPartOfAnother();

private:
    void sortOnce();

    std::pmr::monotonic_buffer_resource copiedKeys_;
    std::vector<std::string_view> keys_;
    bool sorted_ = true;
};

} // namespace Zelto
