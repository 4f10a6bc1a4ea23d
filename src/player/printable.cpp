/*
 * Escapes text for the terminal one character at a time. ASCII C0 controls and DEL, bytes that do
 * not start a well-formed UTF-8 sequence, and the two-byte forms of U+0080 to U+009F each become
 * "\xNN". sequence_length decides how many bytes form one valid character.
 */
#include "player/printable.hpp"

#include <fmt/format.h>

namespace tunelet::player {

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t sequence_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out as leads because they could only start overlong encodings.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 needs a second byte of A0 or above, or the encoding is overlong; ED stops at 9F,
        // which excludes the surrogates.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 below 90 would be overlong, and F4 above 8F would pass U+10FFFF; leads from F5 up
        // fall to the else branch.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size check comes first, so a sequence cut off at the end of the text never reads past
    // it.
    if (at + length > text.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

} // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // For example, "\tA" becomes "\x09A" and the text "é" stays as it is.
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F) {
                out += fmt::format("\\x{:02x}", lead);
            } else {
                out += static_cast<char>(lead);
            }
            ++at;
            continue;
        }
        const std::size_t length = sequence_length(text, at);
        if (length == 0) {
            // Only the bad lead byte is escaped, and decoding resumes at the next byte: a lone FF
            // gives "\xff".
            out += fmt::format("\\x{:02x}", lead);
            ++at;
            continue;
        }
        // U+0080 to U+009F, the C1 controls (CSI among them), are C2 80 to C2 9F.
        const auto second = static_cast<unsigned char>(text[at + 1]);
        if (lead == 0xC2 && second <= 0x9F) {
            // The code point itself is printed, so C2 85 becomes "\x85".
            out += fmt::format("\\x{:02x}", second);
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

} // namespace tunelet::player
