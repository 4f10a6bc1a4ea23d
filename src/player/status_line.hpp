#pragma once

// The two-line status display of the terminal loop, as exact text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tunelet::player {

// Written once, right after the terminal enters raw mode.
inline constexpr std::string_view k_key_help =
    "Space pause \xC2\xB7 Enter next \xC2\xB7 q/Esc quit \xC2\xB7 \xE2\x86\x90/\xE2\x86\x92 seek "
    "\xC2\xB7 [/] speed \xC2\xB7 \xE2\x86\x91/\xE2\x86\x93 volume\r\n";
// The keys of live parameters, on a line of their own after the key help.
inline constexpr std::string_view k_parameter_key_help =
    "Tab parameter \xC2\xB7 +/- change \xC2\xB7 1-9 snapshot \xC2\xB7 0 clear\r\n";

inline constexpr std::string_view k_state_playing = "playing";
// A trailing blank, so that both words take seven columns.
inline constexpr std::string_view k_state_paused = "paused ";

struct StatusFields {
    std::size_t document_index = 0; // zero-based
    std::size_t document_count = 0;
    std::string_view name;
    std::string_view state;
    float position_seconds = 0.0f;
    float speed = 1.0f;
    float volume = 1.0f;
    // Appended to the status line as it is (the selected parameter, when there is one).
    std::string_view suffix;
};

// "[1/2] intro · playing · 12.3s · speed 1.0× · volume 100%", the name as given.
std::string format_status_line(const StatusFields &fields);

// The whole display, written in one piece at every tick: the status line and the subtitle, each
// cleared to its end, then the cursor back up on the status line so that the next tick draws
// over both. The name and the subtitle come from documents and are made printable first. With
// `columns` (the terminal's width), each line is cut short of the last column: a line that
// wrapped would push the cursor-up redraw one line off and scroll copies down the screen.
std::string format_status(const StatusFields &fields, std::string_view subtitle,
                          std::optional<std::size_t> columns);

} // namespace tunelet::player
