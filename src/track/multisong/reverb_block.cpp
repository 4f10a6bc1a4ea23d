/*
 * Reads a reverb preset block of 'key value' lines into a ReverbPreset. room_size, decay and mix
 * are clamped to 0..1, and predelay to at least 0. Blank lines are skipped, line numbers count
 * from 1, and the first bad value or unknown key ends the parse.
 */
#include "song/reverb.hpp"
#include "track/multisong/block_parsers.hpp"

#include "track/format/parse_error.hpp"
#include "track/format/values.hpp"

#include <fmt/format.h>

#include <cmath>

namespace tunelet::track::multisong {

using song::ReverbPreset;

namespace {

// fmax/fmin rather than std::max/min so that a NaN lands on the bound instead of passing
// through into the effect.
float unit_range(float value) {
    return std::fmin(std::fmax(value, 0.0f), 1.0f);
}

} // namespace

Result<ReverbPreset, document::ParseError>
parse_reverb_preset(const std::vector<std::string> &lines) {
    using track::format::ParseError;
    ReverbPreset preset;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t line = i + 1;
        const std::string_view trimmed = text::trim(lines[i]);
        if (trimmed.empty()) {
            continue;
        }
        const std::size_t space = text::find_white_space(trimmed);
        const std::string_view key = trimmed.substr(0, space);
        // A key alone gets an empty value text. The value is read before the key is checked, so an
        // unknown key with a bad value reports the value.
        const std::string_view value_text = space == std::string_view::npos
                                                ? std::string_view{}
                                                : text::trim(trimmed.substr(space));
        const auto value = track::format::read_float(value_text);
        if (!value) {
            return unexpected(track::format::to_container(
                ParseError::at(line, fmt::format("invalid reverb value '{}'", value_text))));
        }
        if (key == "room_size") {
            preset.room_size = unit_range(*value);
        } else if (key == "decay") {
            preset.decay = unit_range(*value);
        } else if (key == "mix") {
            preset.mix = unit_range(*value);
        } else if (key == "predelay") {
            // fmax returns the non-NaN argument, so a NaN predelay becomes 0. Large values are not
            // capped.
            preset.predelay = std::fmax(*value, 0.0f);
        } else {
            return unexpected(track::format::to_container(
                ParseError::at(line, fmt::format("unknown reverb key '{}'", key))));
        }
    }
    return preset;
}

} // namespace tunelet::track::multisong
