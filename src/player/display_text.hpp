#pragma once

// Text from documents on its way to the terminal: made harmless and cut to the screen's width.

#include <cstddef>
#include <string>
#include <string_view>

namespace tunelet::player {

// `text` with every control character (C0, DEL, C1) and every invalid UTF-8 sequence shown as
// U+FFFD, so that a song name or a subtitle can never move the cursor, clear the screen or
// send the terminal an escape sequence.
std::string printable_text(std::string_view text);

// Terminal columns of one code point: 2 for the wide and full-width East Asian characters and
// the emoji shown wide, 1 otherwise. Erring on the wide side only ever cuts a line early.
std::size_t columns_of(char32_t code_point);

// The longest prefix of `text` (valid UTF-8) that fits in `columns` terminal columns, never
// splitting a code point.
std::string_view cut_to_columns(std::string_view text, std::size_t columns);

} // namespace tunelet::player
