#pragma once

// Text from documents (names, paths, the lines quoted in messages) printed on a terminal: control
// characters and escape sequences would move the cursor, clear the screen or set the window
// title, so they are shown escaped.

#include <string>
#include <string_view>

namespace tunelet::player {

// C0 and C1 control characters and DEL become "\xNN" (the byte, or the code point below 0x100);
// bytes that are not UTF-8 become "\xNN" too; a backslash stays as it is, and so does every
// other character, printable UTF-8 included.
std::string printable(std::string_view text);

} // namespace tunelet::player
