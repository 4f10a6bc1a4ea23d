/*
 * Reads a snapshot block of '<param> <value>' lines into a map from name to value. Blank lines are
 * skipped and line numbers count from 1. A later line for the same parameter replaces the earlier
 * value, and the first malformed line ends the parse.
 */
#include "song/snapshot.hpp"
#include "track/multisong/block_parsers.hpp"

#include "track/format/values.hpp"

#include <fmt/format.h>

namespace tunelet::track::multisong {

using song::Snapshot;

Result<Snapshot, document::ParseError> parse_snapshot(const std::vector<std::string> &lines) {
    Snapshot snapshot;
    std::size_t line = 0;
    for (const std::string &raw : lines) {
        ++line;
        const std::string_view trimmed = text::trim(raw);
        if (trimmed.empty()) {
            continue;
        }
        const std::size_t space = text::find_white_space(trimmed);
        if (space == std::string_view::npos) {
            return unexpected(
                document::ParseError::at_line(line, "snapshot entry needs '<param> <value>'"));
        }
        // The value is all the text after the name, trimmed.
        const std::string_view rest = text::trim(trimmed.substr(space));
        const auto value = track::format::read_float(rest);
        // A parameter drives volumes and filters: it must be a finite number.
        if (!value || !std::isfinite(*value)) {
            return unexpected(document::ParseError::at_line(
                line, fmt::format("invalid snapshot value '{}'", rest)));
        }
        snapshot.values.insert_or_assign(std::string(trimmed.substr(0, space)), *value);
    }
    return snapshot;
}

} // namespace tunelet::track::multisong
