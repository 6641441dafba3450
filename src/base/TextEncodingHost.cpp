// Native equivalents of the platform's text services, for the host build (sanitizers, fuzzing,
// the operators' tool).
#include "base/TextEncoding.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace Zelto {
namespace {

// Appends one code point as one or two UTF-16 units. The caller must pass at most U+10FFFF, since
// a larger value would push the first unit out of the high-surrogate range. Surrogate values are
// not checked here: decodeUtf8 has already refused them.
void appendUtf16(std::wstring& out, char32_t codePoint)
{
    if (codePoint < 0x10000) {
        out.push_back(static_cast<wchar_t>(codePoint));
        return;
    }
    // Removing 0x10000 leaves 20 bits, ten for each half. U+1F600 gives 0xF600: the top bits 0x3D
    // make 0xD83D and the low bits 0x200 make 0xDE00.
    codePoint -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (codePoint >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF)));
}

// Appends one code point in the shortest UTF-8 form, which strict decoders such as decodeUtf8
// require. It would encode a surrogate as three bytes without complaint, so toUtf8 replaces
// unpaired ones before calling.
void appendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        // Each later byte carries six bits under the 0x80 mark. U+20AC has 2, 0x02 and 0x2C as its
        // parts and becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// The platform's invariant upper-casing (LCMapStringEx, LCMAP_UPPERCASE, empty locale name)
// as Wine 8 implements it, read off for every code point: runs of code points first..last,
// every step-th of which maps to itself plus delta. UpperCaseTableTests compares it with the
// platform under Wine. Windows' own table can differ for letters of recent Unicode versions
// and outside the Basic Multilingual Plane; it never maps a letter to a different length.
struct UpperCaseRun {
    // Both ends belong to the run; a run for a single code point has first equal to last.
    char32_t first;
    char32_t last;
    // Signed, because capitals mostly lie below their small letters but not always: 0x61 - 32 is
    // 0x41, while 0xFF + 121 is 0x178.
    std::int32_t delta;
    // Must not be zero, as upperCase divides by it. A step of 2 serves blocks where capital and
    // small letters alternate.
    std::uint32_t step;
};

// Runs must stay in ascending order and must not overlap, because upperCase finds them by binary
// search on last. Code points in no run map to themselves. Runs that start below 0x10000 must also
// map below it, since upperCaseInvariant stores their result in a single unit.
constexpr UpperCaseRun upperCaseRuns[] = {
    {0x61, 0x7A, -32, 1}, {0xE0, 0xF6, -32, 1}, {0xF8, 0xFE, -32, 1}, {0xFF, 0xFF, 121, 1},
    {0x101, 0x12F, -1, 2}, {0x133, 0x137, -1, 2}, {0x13A, 0x148, -1, 2}, {0x14B, 0x177, -1, 2},
    {0x17A, 0x17E, -1, 2}, {0x180, 0x180, 195, 1}, {0x183, 0x185, -1, 2}, {0x188, 0x188, -1, 1},
    {0x18C, 0x18C, -1, 1}, {0x192, 0x192, -1, 1}, {0x195, 0x195, 97, 1}, {0x199, 0x199, -1, 1},
    {0x19A, 0x19A, 163, 1}, {0x19E, 0x19E, 130, 1}, {0x1A1, 0x1A5, -1, 2}, {0x1A8, 0x1A8, -1, 1},
    {0x1AD, 0x1AD, -1, 1}, {0x1B0, 0x1B0, -1, 1}, {0x1B4, 0x1B6, -1, 2}, {0x1B9, 0x1B9, -1, 1},
    {0x1BD, 0x1BD, -1, 1}, {0x1BF, 0x1BF, 56, 1}, {0x1C6, 0x1C6, -2, 1}, {0x1C9, 0x1C9, -2, 1},
    {0x1CC, 0x1CC, -2, 1}, {0x1CE, 0x1DC, -1, 2}, {0x1DD, 0x1DD, -79, 1}, {0x1DF, 0x1EF, -1, 2},
    {0x1F3, 0x1F3, -2, 1}, {0x1F5, 0x1F5, -1, 1}, {0x1F9, 0x21F, -1, 2}, {0x223, 0x233, -1, 2},
    {0x23C, 0x23C, -1, 1}, {0x23F, 0x240, 10815, 1}, {0x242, 0x242, -1, 1}, {0x247, 0x24F, -1, 2},
    {0x250, 0x250, 10783, 1}, {0x251, 0x251, 10780, 1}, {0x252, 0x252, 10782, 1},
    {0x253, 0x253, -210, 1}, {0x254, 0x254, -206, 1}, {0x256, 0x257, -205, 1},
    {0x259, 0x259, -202, 1}, {0x25B, 0x25B, -203, 1}, {0x25C, 0x25C, 42319, 1},
    {0x260, 0x260, -205, 1}, {0x261, 0x261, 42315, 1}, {0x263, 0x263, -207, 1},
    {0x265, 0x265, 42280, 1}, {0x266, 0x266, 42308, 1}, {0x268, 0x268, -209, 1},
    {0x269, 0x269, -211, 1}, {0x26A, 0x26A, 42308, 1}, {0x26B, 0x26B, 10743, 1},
    {0x26C, 0x26C, 42305, 1}, {0x26F, 0x26F, -211, 1}, {0x271, 0x271, 10749, 1},
    {0x272, 0x272, -213, 1}, {0x275, 0x275, -214, 1}, {0x27D, 0x27D, 10727, 1},
    {0x280, 0x280, -218, 1}, {0x282, 0x282, 42307, 1}, {0x283, 0x283, -218, 1},
    {0x287, 0x287, 42282, 1}, {0x288, 0x288, -218, 1}, {0x289, 0x289, -69, 1},
    {0x28A, 0x28B, -217, 1}, {0x28C, 0x28C, -71, 1}, {0x292, 0x292, -219, 1},
    {0x29D, 0x29D, 42261, 1}, {0x29E, 0x29E, 42258, 1}, {0x371, 0x373, -1, 2},
    {0x377, 0x377, -1, 1}, {0x37B, 0x37D, 130, 1}, {0x3AC, 0x3AC, -38, 1}, {0x3AD, 0x3AF, -37, 1},
    {0x3B1, 0x3C1, -32, 1}, {0x3C3, 0x3CB, -32, 1}, {0x3CC, 0x3CC, -64, 1}, {0x3CD, 0x3CE, -63, 1},
    {0x3D7, 0x3D7, -8, 1}, {0x3D9, 0x3EF, -1, 2}, {0x3F2, 0x3F2, 7, 1}, {0x3F3, 0x3F3, -116, 1},
    {0x3F8, 0x3F8, -1, 1}, {0x3FB, 0x3FB, -1, 1}, {0x430, 0x44F, -32, 1}, {0x450, 0x45F, -80, 1},
    {0x461, 0x481, -1, 2}, {0x48B, 0x4BF, -1, 2}, {0x4C2, 0x4CE, -1, 2}, {0x4CF, 0x4CF, -15, 1},
    {0x4D1, 0x52F, -1, 2}, {0x561, 0x586, -48, 1}, {0x10D0, 0x10FA, 3008, 1},
    {0x10FD, 0x10FF, 3008, 1}, {0x13F8, 0x13FD, -8, 1}, {0x1D79, 0x1D79, 35332, 1},
    {0x1D7D, 0x1D7D, 3814, 1}, {0x1D8E, 0x1D8E, 35384, 1}, {0x1E01, 0x1E95, -1, 2},
    {0x1EA1, 0x1EFF, -1, 2}, {0x1F00, 0x1F07, 8, 1}, {0x1F10, 0x1F15, 8, 1},
    {0x1F20, 0x1F27, 8, 1}, {0x1F30, 0x1F37, 8, 1}, {0x1F40, 0x1F45, 8, 1}, {0x1F51, 0x1F57, 8, 2},
    {0x1F60, 0x1F67, 8, 1}, {0x1F70, 0x1F71, 74, 1}, {0x1F72, 0x1F75, 86, 1},
    {0x1F76, 0x1F77, 100, 1}, {0x1F78, 0x1F79, 128, 1}, {0x1F7A, 0x1F7B, 112, 1},
    {0x1F7C, 0x1F7D, 126, 1}, {0x1F80, 0x1F87, 8, 1}, {0x1F90, 0x1F97, 8, 1},
    {0x1FA0, 0x1FA7, 8, 1}, {0x1FB0, 0x1FB1, 8, 1}, {0x1FB3, 0x1FB3, 9, 1}, {0x1FC3, 0x1FC3, 9, 1},
    {0x1FD0, 0x1FD1, 8, 1}, {0x1FE0, 0x1FE1, 8, 1}, {0x1FE5, 0x1FE5, 7, 1}, {0x1FF3, 0x1FF3, 9, 1},
    {0x214E, 0x214E, -28, 1}, {0x2170, 0x217F, -16, 1}, {0x2184, 0x2184, -1, 1},
    {0x24D0, 0x24E9, -26, 1}, {0x2C30, 0x2C5F, -48, 1}, {0x2C61, 0x2C61, -1, 1},
    {0x2C65, 0x2C65, -10795, 1}, {0x2C66, 0x2C66, -10792, 1}, {0x2C68, 0x2C6C, -1, 2},
    {0x2C73, 0x2C73, -1, 1}, {0x2C76, 0x2C76, -1, 1}, {0x2C81, 0x2CE3, -1, 2},
    {0x2CEC, 0x2CEE, -1, 2}, {0x2CF3, 0x2CF3, -1, 1}, {0x2D00, 0x2D25, -7264, 1},
    {0x2D27, 0x2D27, -7264, 1}, {0x2D2D, 0x2D2D, -7264, 1}, {0xA641, 0xA66D, -1, 2},
    {0xA681, 0xA69B, -1, 2}, {0xA723, 0xA72F, -1, 2}, {0xA733, 0xA76F, -1, 2},
    {0xA77A, 0xA77C, -1, 2}, {0xA77F, 0xA787, -1, 2}, {0xA78C, 0xA78C, -1, 1},
    {0xA791, 0xA793, -1, 2}, {0xA794, 0xA794, 48, 1}, {0xA797, 0xA7A9, -1, 2},
    {0xA7B5, 0xA7C3, -1, 2}, {0xA7C8, 0xA7CA, -1, 2}, {0xA7D1, 0xA7D1, -1, 1},
    {0xA7D7, 0xA7D9, -1, 2}, {0xA7F6, 0xA7F6, -1, 1}, {0xAB53, 0xAB53, -928, 1},
    {0xAB70, 0xABBF, -38864, 1}, {0xFF41, 0xFF5A, -32, 1}, {0x10428, 0x1044F, -40, 1},
    {0x104D8, 0x104FB, -40, 1}, {0x10597, 0x105A1, -39, 1}, {0x105A3, 0x105B1, -39, 1},
    {0x105B3, 0x105B9, -39, 1}, {0x105BB, 0x105BC, -39, 1}, {0x10CC0, 0x10CF2, -64, 1},
    {0x118C0, 0x118DF, -32, 1}, {0x16E60, 0x16E7F, -32, 1}, {0x1E922, 0x1E943, -34, 1},
};

// Maps one code point through the table and returns it unchanged when no run applies. No run
// covers the surrogate range, which is why an unpaired surrogate passes through intact.
char32_t upperCase(char32_t c)
{
    // Finds the first run whose last is not below c, the only one that can contain it. For 0xF7
    // that is the run starting at 0xF8, so the check on first then rejects it.
    const auto* run = std::lower_bound(std::begin(upperCaseRuns), std::end(upperCaseRuns), c,
                                       [](const UpperCaseRun& r, char32_t value) { return r.last < value; });
    // The remainder test skips the capitals inside an alternating run: in the run from 0x101 with
    // step 2, 0x101 becomes 0x100, but 0x102 is at offset 1 and stays.
    if (run == std::end(upperCaseRuns) || c < run->first || (c - run->first) % run->step != 0)
        return c;
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + run->delta);
}

} // namespace

// Decodes one sequence per pass and gives up at the first bad one, so a caller gets the whole text
// or nothing, not a decoded prefix.
std::optional<std::wstring> decodeUtf8(std::string_view utf8)
{
    std::wstring out;
    // Enough for any input: sequences of one to three bytes give one unit and four bytes give two,
    // so units never outnumber bytes.
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<std::uint8_t>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        size_t length;
        char32_t codePoint;
        // The smallest code point that needs this length; anything below it is an overlong form.
        char32_t minimum;
        // C0 and C1 could only start overlong forms, 80 to BF are continuation bytes and F5
        // upwards would exceed U+10FFFF, so all of these end in the final else.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2; codePoint = lead & 0x1F; minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3; codePoint = lead & 0x0F; minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4; codePoint = lead & 0x07; minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        // Written as a subtraction from the size, which cannot wrap because i is below it. It
        // keeps the reads at i + k inside the view.
        if (utf8.size() - i < length)
            return std::nullopt;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(utf8[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below 0x800; ED A0 80
        // gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return std::nullopt;
        appendUtf16(out, codePoint);
        i += length;
    }
    return out;
}

std::string toUtf8(std::wstring_view utf16)
{
    std::string out;
    // Only a starting size, exact for ASCII; a single unit can need three bytes, and the string
    // then grows.
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        // wchar_t can be wider than 16 bits in a native build, so only the low 16 bits are taken
        // as the unit.
        const char32_t unit = static_cast<char32_t>(utf16[i]) & 0xFFFF;
        // A high surrogate at the very end has no partner to read, so the bounds test must come
        // before the look at the next unit.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size()) {
            const char32_t low = static_cast<char32_t>(utf16[i + 1]) & 0xFFFF;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Reverses the split in appendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200,
                // which is U+1F600.
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                // Steps over the low half, which would otherwise come round again as an unpaired
                // surrogate.
                ++i;
                continue;
            }
        }
        // Reached by ordinary units, a low surrogate without a high one before it, and a high one
        // without a low one after it. Only the one unit is replaced: D800 0041 becomes U+FFFD
        // followed by A.
        appendUtf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? char32_t{0xFFFD} : unit);
    }
    return out;
}

// Surrogate pairs are mapped as the code point they encode; an unpaired surrogate stays.
std::optional<std::wstring> upperCaseInvariant(std::wstring_view text)
{
    std::wstring upper;
    upper.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = static_cast<char32_t>(text[i]) & 0xFFFF;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
            const char32_t low = static_cast<char32_t>(text[i + 1]) & 0xFFFF;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // The pair has to be joined before the lookup, because the table is keyed by code
                // point and neither half would match a run.
                appendUtf16(upper, upperCase(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                ++i;
                continue;
            }
        }
        // One unit is enough, since runs below 0x10000 also map below it.
        upper.push_back(static_cast<wchar_t>(upperCase(unit)));
    }
    return upper;
}

} // namespace Zelto
