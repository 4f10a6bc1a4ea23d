/*
 * Decodes UTF-8 by hand, both to make document text printable and to measure it in terminal
 * columns. decode_one strictly reads one code point at a time. printable_text uses it to replace
 * control characters and invalid bytes, and cut_to_columns uses it together with columns_of, which
 * looks a code point up in a sorted table of ranges, to find the prefix that fits a width.
 */
#include "player/display_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>

namespace tunelet::player {

namespace {

// Written by printable_text in place of each control character and each byte that starts no valid
// sequence.
constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

// length is the number of input bytes the code point took, from 1 to 4.
struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// One code point at the start of `text`; none for a byte that does not begin a valid sequence
// (overlong forms, surrogates and values beyond U+10FFFF included).
std::optional<Decoded> decode_one(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    // The text must not be empty: the first byte is read unchecked, and both callers loop only
    // while bytes remain.
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return Decoded{lead, 1};
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // The lead byte's high bits give the sequence length and its low bits start the value; minimum
    // is the smallest value that needs that length.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text is invalid.
    if (text.size() < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // For example, the bytes C0 80 decode to 0, which is below the two-byte minimum of 0x80, so
    // this overlong form is rejected.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    return Decoded{value, length};
}

bool is_control(char32_t c) {
    // The check works on decoded code points, so a validly encoded C1 character is replaced just
    // as a raw control byte is.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

struct Range {
    char32_t first;
    char32_t last;
};

// East Asian Wide and Fullwidth blocks and the emoji that terminals draw two columns wide,
// merged into generous ranges, in ascending order.
constexpr std::array k_wide = {
    Range{0x1100, 0x115F},   Range{0x231A, 0x231B},   Range{0x2329, 0x232A},
    Range{0x23E9, 0x23EC},   Range{0x23F0, 0x23F0},   Range{0x23F3, 0x23F3},
    Range{0x25FD, 0x25FE},   Range{0x2614, 0x2615},   Range{0x2648, 0x2653},
    Range{0x267F, 0x267F},   Range{0x2693, 0x2693},   Range{0x26A1, 0x26A1},
    Range{0x26AA, 0x26AB},   Range{0x26BD, 0x26BE},   Range{0x26C4, 0x26C5},
    Range{0x26CE, 0x26CE},   Range{0x26D4, 0x26D4},   Range{0x26EA, 0x26EA},
    Range{0x26F2, 0x26F3},   Range{0x26F5, 0x26F5},   Range{0x26FA, 0x26FA},
    Range{0x26FD, 0x26FD},   Range{0x2705, 0x2705},   Range{0x270A, 0x270B},
    Range{0x2728, 0x2728},   Range{0x274C, 0x274C},   Range{0x274E, 0x274E},
    Range{0x2753, 0x2755},   Range{0x2757, 0x2757},   Range{0x2795, 0x2797},
    Range{0x27B0, 0x27B0},   Range{0x27BF, 0x27BF},   Range{0x2B1B, 0x2B1C},
    Range{0x2B50, 0x2B50},   Range{0x2B55, 0x2B55},   Range{0x2E80, 0x303E},
    Range{0x3041, 0x33FF},   Range{0x3400, 0x4DBF},   Range{0x4E00, 0xA4CF},
    Range{0xA960, 0xA97F},   Range{0xAC00, 0xD7A3},   Range{0xF900, 0xFAFF},
    Range{0xFE10, 0xFE19},   Range{0xFE30, 0xFE6F},   Range{0xFF00, 0xFF60},
    Range{0xFFE0, 0xFFE6},   Range{0x16FE0, 0x16FE4}, Range{0x17000, 0x18CFF},
    Range{0x1AFF0, 0x1B2FF}, Range{0x1F004, 0x1F004}, Range{0x1F0CF, 0x1F0CF},
    Range{0x1F18E, 0x1F18E}, Range{0x1F191, 0x1F19A}, Range{0x1F200, 0x1F2FF},
    Range{0x1F300, 0x1F64F}, Range{0x1F680, 0x1F6FF}, Range{0x1F7E0, 0x1F7EB},
    Range{0x1F90C, 0x1F9FF}, Range{0x1FA70, 0x1FAFF}, Range{0x20000, 0x3FFFD},
};

} // namespace

std::string printable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto decoded = decode_one(text);
        // Only one byte is skipped, so decoding resumes at the next byte: E2 82 41 becomes two
        // replacements followed by A.
        if (!decoded) {
            out += k_replacement;
            text.remove_prefix(1);
            continue;
        }
        if (is_control(decoded->code_point)) {
            out += k_replacement;
        } else {
            // A valid sequence that is not a control character is copied as its original bytes.
            out += text.substr(0, decoded->length);
        }
        text.remove_prefix(decoded->length);
    }
    return out;
}

std::size_t columns_of(char32_t code_point) {
    // upper_bound finds the first range that starts after the code point, so the range just before
    // it is the only one that can hold it; this needs k_wide ascending and without overlaps. For
    // example, 0x3000 lands before the range starting at 0x3041, and 0x3000 <= 0x303E, so it is 2
    // columns wide.
    const auto after =
        std::upper_bound(k_wide.begin(), k_wide.end(), code_point,
                         [](char32_t value, const Range &range) { return value < range.first; });
    // The code point lies below the first range, so it is narrow.
    if (after == k_wide.begin()) {
        return 1;
    }
    return code_point <= std::prev(after)->last ? 2 : 1;
}

std::string_view cut_to_columns(std::string_view text, std::size_t columns) {
    std::size_t used = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto decoded = decode_one(text.substr(at));
        // A byte that starts no valid sequence is counted as one replacement character, one column
        // wide, and is skipped on its own.
        const char32_t code_point = decoded ? decoded->code_point : U'\uFFFD';
        const std::size_t length = decoded ? decoded->length : 1;
        used += columns_of(code_point);
        // A character that would overflow the width is left out whole. With 3 columns, "a" and a
        // wide character fill 3, and a following "b" would make 4, so the cut falls before it;
        // with 0 columns the result is empty.
        if (used > columns) {
            break;
        }
        at += length;
    }
    return text.substr(0, at);
}

} // namespace tunelet::player
