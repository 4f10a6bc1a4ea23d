#include "player/status_line.hpp"

#include "player/display_text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tunelet::player {

namespace {

// The widest line that can be written without reaching the last column, where some terminals
// wrap (or hold a pending wrap that the clear-to-end then acts on).
std::string_view fit(std::string_view line, std::optional<std::size_t> columns) {
    if (!columns || *columns == 0) {
        return line;
    }
    return cut_to_columns(line, std::max<std::size_t>(*columns, 2) - 1);
}

} // namespace

std::string format_status_line(const StatusFields &fields) {
    return fmt::format("[{}/{}] {} \xC2\xB7 {} \xC2\xB7 {:.1f}s \xC2\xB7 speed {:.1f}\xC3\x97 "
                       "\xC2\xB7 volume {:.0f}%{}",
                       fields.document_index + 1, fields.document_count, fields.name, fields.state,
                       fields.position_seconds, fields.speed, fields.volume * 100.0f,
                       fields.suffix);
}

std::string format_status(const StatusFields &fields, std::string_view subtitle,
                          std::optional<std::size_t> columns) {
    const std::string name = printable_text(fields.name);
    StatusFields shown = fields;
    shown.name = name;
    const std::string line = format_status_line(shown);
    const std::string subtitle_line = printable_text(subtitle);

    std::string display = "\r";
    display += fit(line, columns);
    display += "\x1b[K\r\n";
    display += fit(subtitle_line, columns);
    display += "\x1b[K\x1b[1A";
    return display;
}

} // namespace tunelet::player
