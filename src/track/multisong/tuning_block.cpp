/*
 * Reads a tuning block line by line into one Tuning. A 'period' line sets the period from a ratio,
 * and an 'equal' line replaces the whole tuning with an equal division. Any other line appends its
 * words as ratios. parse_tuning skips blank lines and reports errors with 1-based line numbers. At
 * the end it makes sure the ratio list is not empty and starts at 1.
 */
#include "track/multisong/tuning_block.hpp"
#include "track/multisong/block_parsers.hpp"

#include "track/format/count.hpp"
#include "track/format/values.hpp"

#include <fmt/format.h>

#include <limits>

namespace tunelet::track::multisong {

using format::ParseError;

Result<void, ParseError> apply_tuning_line(song::Tuning &tuning, std::string_view line,
                                           std::size_t line_number) {
    text::Words words(line);
    const auto first = words.next();
    if (!first) {
        return unexpected(ParseError::at(line_number, "empty tuning line"));
    }
    if (*first == "period") {
        const auto word = words.next();
        if (!word) {
            return unexpected(ParseError::at(line_number, "period needs a ratio"));
        }
        auto period = format::parse_ratio(*word, line_number);
        if (!period) {
            return unexpected(std::move(period).error());
        }
        tuning.period = *period;
        return {};
    }
    if (*first == "equal") {
        const auto word = words.next();
        if (!word) {
            return unexpected(ParseError::at(line_number, "equal needs a step count"));
        }
        // The count is read against the full 64-bit range, so a large but valid number is refused
        // by the limit check below with its own message.
        const auto steps = format::read_count(*word, std::numeric_limits<std::uint64_t>::max());
        if (!steps) {
            return unexpected(
                ParseError::at(line_number, fmt::format("invalid step count '{}'", *word)));
        }
        if (*steps > song::k_max_equal_steps) {
            return unexpected(ParseError::at(
                line_number,
                fmt::format("equal step count '{}' is too large (at most {} steps per period)",
                            *word, song::k_max_equal_steps)));
        }
        // This replaces the whole tuning, so ratios and a period from earlier lines are lost.
        // Lines after it still apply.
        tuning = song::Tuning::equal(*steps);
        return {};
    }
    // A list of ratios; nothing is appended unless the whole line reads.
    std::vector<float> ratios;
    // The first word is reused as the first ratio, because it has already been taken from words.
    for (std::optional<std::string_view> word = first; word; word = words.next()) {
        auto ratio = format::parse_ratio(*word, line_number);
        if (!ratio) {
            return unexpected(std::move(ratio).error());
        }
        ratios.push_back(*ratio);
    }
    tuning.ratios.insert(tuning.ratios.end(), ratios.begin(), ratios.end());
    return {};
}

} // namespace tunelet::track::multisong

namespace tunelet::track::multisong {

using song::Tuning;

Result<Tuning, document::ParseError> parse_tuning(const std::vector<std::string> &lines) {
    Tuning tuning;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view trimmed = text::trim(lines[i]);
        if (trimmed.empty()) {
            continue;
        }
        // Line numbers count blank lines too, so 'i + 1' is the line's position in the block.
        if (auto applied = track::multisong::apply_tuning_line(tuning, trimmed, i + 1); !applied) {
            return unexpected(track::format::to_container(std::move(applied).error()));
        }
    }
    // A list that is still empty gets the single ratio 1.
    if (tuning.ratios.empty()) {
        tuning.ratios.push_back(1.0f);
    } else if (const float first = tuning.ratios.front(); first != 0.0f && first != 1.0f) {
        for (float &ratio : tuning.ratios) {
            ratio /= first;
        }
    }
    return tuning;
}

} // namespace tunelet::track::multisong
