#pragma once

// The grammar of a sound block: harmonic lines and "@" directives.

#include "song/sound.hpp"
#include "track/format/parse_error.hpp"
#include "track/format/values.hpp"

#include <cstddef>
#include <string_view>

namespace tunelet::track::multisong {

// Applies one "@name arguments" line. A directive that fails leaves the sound unchanged.
Result<void, format::ParseError> apply_sound_directive(song::Sound &sound, std::string_view name,
                                                       std::string_view arguments,
                                                       std::size_t line);

// Applies one harmonic line ("sine 1", "saw@2 0.5", "square 0.3 duty 0.25", "wave w 1").
Result<void, format::ParseError> apply_harmonic_line(song::Sound &sound, std::string_view text,
                                                     std::size_t line);

// The "vibrato" and "tremolo" arguments: rate, depth and an optional shape. `first` is the
// rate word; `directive` names the directive in messages.
Result<song::Lfo, format::ParseError> parse_lfo(std::string_view first, text::Words &words,
                                                std::string_view directive, std::size_t line);

} // namespace tunelet::track::multisong
