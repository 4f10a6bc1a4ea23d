/*
 * Classifies and trims UTF-8 text by Unicode white space. decode_at decodes one character and
 * rejects truncated, overlong, surrogate and out-of-range sequences. white_space_at and
 * white_space_before measure a white space character forward or backward from a byte position, and
 * the trimming, searching and word iteration are built on those two. A byte that does not decode
 * counts as one non-white-space byte, so stray bytes stay inside words and never split them.
 */
#include "document/text.hpp"

namespace tunelet::text {

bool is_white_space(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Requires pos < s.size(). length is set to 1 before any failure return, so a caller that advances
// by length always moves forward at least one byte.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t &length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    length = 1;
    if (b0 < 0x80) {
        return b0;
    }
    std::size_t need = 0;
    char32_t c = 0;
    char32_t min = 0;
    // Lead bytes C0 and C1 could only begin overlong two-byte forms, and F5 and above would exceed
    // U+10FFFF, so the ranges leave them out.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0xFFFD;
    }
    // pos + need is the index of the last continuation byte. For size 3, pos 1 and need 2 it is 3,
    // past the end, so the sequence counts as truncated.
    if (pos + need >= s.size()) {
        return 0xFFFD;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // This catches overlong forms the lead-byte ranges let through, such as E0 80 80 decoding to
    // 0, which is below 0x800. It also catches surrogates and F4 sequences above U+10FFFF.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0xFFFD;
    }
    length = need + 1;
    return c;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        const auto b = static_cast<unsigned char>(s[pos]);
        if (b < 0x80) {
            ++pos;
            continue;
        }
        std::size_t length = 0;
        const char32_t c = decode_at(s, pos, length);
        // A real U+FFFD in the text (EF BF BD) decodes with length 3, so only the length-1 result
        // marks a bad byte.
        if (c == 0xFFFD && length == 1) {
            return false;
        }
        pos += length;
    }
    return true;
}

std::size_t white_space_at(std::string_view s, std::size_t pos) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
        return is_white_space(b) ? 1 : 0;
    }
    std::size_t length = 0;
    const char32_t c = decode_at(s, pos, length);
    // The length check stops an invalid byte, which reads as U+FFFD with length 1, from being
    // tested as a character.
    return (length > 1 || c != 0xFFFD) && is_white_space(c) ? length : 0;
}

std::size_t white_space_before(std::string_view s, std::size_t end) {
    if (end == 0) {
        return 0;
    }
    const auto last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) {
        return is_white_space(last) ? 1 : 0;
    }
    // Step back over continuation bytes to the lead byte (at most 3 of them).
    std::size_t start = end - 1;
    // The loop stops at a non-continuation byte, at the start of the text, or four bytes back,
    // which is the longest UTF-8 sequence.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
        --start;
    }
    std::size_t length = 0;
    const char32_t c = decode_at(s, start, length);
    // The character must end exactly at end and be valid. Otherwise the bytes before end are stray
    // continuations or garbage, and they are not white space.
    if (start + length != end || length == 1) {
        return 0;
    }
    return is_white_space(c) ? length : 0;
}

std::string_view trim_start(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t n = white_space_at(s, pos);
        if (n == 0) {
            break;
        }
        pos += n;
    }
    return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        const std::size_t n = white_space_before(s, end);
        if (n == 0) {
            break;
        }
        end -= n;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
    return trim_end(trim_start(s));
}

bool is_blank(std::string_view s) {
    return trim_start(s).empty();
}

std::size_t find_white_space(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        if (white_space_at(s, pos) != 0) {
            return pos;
        }
        // The loop steps over a whole character so that a continuation byte is never tested as the
        // start of one. A bad byte steps by 1.
        std::size_t length = 1;
        if (static_cast<unsigned char>(s[pos]) >= 0x80) {
            decode_at(s, pos, length);
        }
        pos += length;
    }
    return std::string_view::npos;
}

bool contains_white_space(std::string_view s) {
    return find_white_space(s) != std::string_view::npos;
}

std::optional<std::string_view> Words::next() {
    rest_ = trim_start(rest_);
    if (rest_.empty()) {
        return std::nullopt;
    }
    const std::size_t end = find_white_space(rest_);
    const std::string_view word = rest_.substr(0, end);
    // The separating white space is left in rest_, and the next call's trim_start removes it.
    rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end);
    return word;
}

std::optional<std::string_view> Words::peek() const {
    // Works on a copy, so this iterator does not advance. The cost is scanning the next word
    // twice.
    Words copy = *this;
    return copy.next();
}

// An empty or all-white-space text gives an empty vector.
std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> words;
    Words it(s);
    while (auto w = it.next()) {
        words.push_back(*w);
    }
    return words;
}

} // namespace tunelet::text
