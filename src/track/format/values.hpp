#pragma once

// The value readers every section grammar shares, so that bad values are reported with the
// same words everywhere. The records they read (curves, envelopes, arpeggios) are base's.

#include "base/curve.hpp"
#include "base/result.hpp"
#include "document/text.hpp"
#include "track/format/parse_error.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunelet::track::format {

using base::Arpeggio;
using base::Curve;
using base::Envelope;
using base::WavePoint;

template <class T> using ValueResult = Result<T, ParseError>;

// A float word: optional sign, then digits with an optional fraction and exponent, or one of
// inf, infinity, nan in any letter case; nothing else. Rounded to the nearest 32-bit float; too
// large a value becomes an infinity.
std::optional<float> read_float(std::string_view word);

ValueResult<bool> parse_bool(std::string_view word, std::string_view label, std::size_t line);
ValueResult<float> parse_float(std::string_view word, std::string_view label, std::size_t line);
ValueResult<float> parse_next_float(text::Words &words, std::string_view label, std::size_t line);
ValueResult<float> take_float(text::Words &words, std::string_view label,
                              std::string_view effect_name, std::size_t line);
// The same readers for values that reach the audio as gains, parameters or effect settings:
// an infinity, a NaN or a value beyond the 32-bit range is not a number there and fails with
// the same message.
ValueResult<float> parse_finite_float(std::string_view word, std::string_view label,
                                      std::size_t line);
ValueResult<float> parse_next_finite_float(text::Words &words, std::string_view label,
                                           std::size_t line);
ValueResult<float> take_finite_float(text::Words &words, std::string_view label,
                                     std::string_view effect_name, std::size_t line);
ValueResult<std::uint32_t> parse_positive(std::string_view word, std::string_view label,
                                          std::size_t line);
ValueResult<float> parse_ratio(std::string_view word, std::size_t line);
ValueResult<Curve> parse_curve(std::string_view word, std::size_t line);
std::optional<Curve> curve_keyword(std::string_view word);
// Consumes the next word only when it is a curve keyword.
std::optional<Curve> curve_token(text::Words &words);
ValueResult<Envelope> parse_envelope(std::string_view duration,
                                     std::optional<std::string_view> curve, std::size_t line);
// The directive texts of a line: each '@' followed by an ASCII letter starts one.
std::vector<std::string_view> split_directives(std::string_view line);
// A directive text's keyword (up to the first white space) and its trimmed argument text.
std::pair<std::string_view, std::string_view> split_keyword(std::string_view directive);
// `first` is the first word without its opening double quote.
ValueResult<std::string> read_quoted(std::string_view first, text::Words &words, std::size_t line);
// The caller has made sure that the first offset word exists.
ValueResult<Arpeggio> parse_arpeggio(std::string_view first, text::Words &words, std::size_t line);

} // namespace tunelet::track::format
