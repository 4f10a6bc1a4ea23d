#pragma once

// Unicode-aware helpers over UTF-8 text: the track format separates words by any character of
// the Unicode White_Space property, not only ASCII space. Invalid UTF-8 bytes are never white
// space, so these helpers are safe on arbitrary bytes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunelet::text {

bool is_white_space(char32_t c);

// Length in bytes of the white space character that starts at `pos`, or 0 when the
// character there is not white space.
std::size_t white_space_at(std::string_view s, std::size_t pos);

// Length in bytes of the white space character that ends just before `end`, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end);

std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);
bool is_blank(std::string_view s);
bool contains_white_space(std::string_view s);

// Byte offset of the first white space character, or npos.
std::size_t find_white_space(std::string_view s);

// An iterator over the words of a text: maximal runs of characters that are not white space.
class Words {
public:
    Words() = default;
    explicit Words(std::string_view s) : rest_(s) {}

    std::optional<std::string_view> next();
    std::optional<std::string_view> peek() const;
    // The text after the words taken so far, starting at the next word (leading white space
    // removed).
    std::string_view remainder() const { return trim_start(rest_); }
    bool empty() const { return !peek().has_value(); }

private:
    std::string_view rest_;
};

std::vector<std::string_view> split_words(std::string_view s);

// Decodes the UTF-8 character at `pos`; invalid bytes decode to U+FFFD with length 1.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t &length);

bool is_valid_utf8(std::string_view s);

} // namespace tunelet::text
