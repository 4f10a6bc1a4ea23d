#include "player/keys.hpp"

#include <cstddef>
#include <optional>

namespace tunelet::player {

namespace {

constexpr char k_escape = '\x1b';

// A control sequence longer than this is garbage: it is dropped rather than kept waiting for
// its final byte, which would hold back every key typed after it.
constexpr std::size_t k_longest_sequence = 32;

bool is_csi_body(unsigned char byte) {
    return byte >= 0x20 && byte <= 0x3F;
}
bool is_final(unsigned char byte) {
    return byte >= 0x40 && byte <= 0x7E;
}

std::optional<KeyCode> arrow(char final_byte) {
    switch (final_byte) {
    case 'A':
        return KeyCode::up;
    case 'B':
        return KeyCode::down;
    case 'C':
        return KeyCode::right;
    case 'D':
        return KeyCode::left;
    default:
        return std::nullopt;
    }
}

} // namespace

DecodedKeys decode_keys(std::string_view bytes, bool at_end) {
    DecodedKeys out;
    std::size_t at = 0;
    const auto keep_rest = [&] {
        if (at_end) {
            out.keys.push_back(key_of(at + 1 == bytes.size() ? KeyCode::escape : KeyCode::unknown));
        } else {
            out.rest = std::string(bytes.substr(at));
        }
        at = bytes.size();
    };
    while (at < bytes.size()) {
        const char byte = bytes[at];
        if (byte == '\r' || byte == '\n') {
            out.keys.push_back(key_of(KeyCode::enter));
            ++at;
            continue;
        }
        if (byte != k_escape) {
            out.keys.push_back(character_key(byte));
            ++at;
            continue;
        }
        if (at + 1 == bytes.size()) {
            keep_rest();
            continue;
        }
        const char second = bytes[at + 1];
        if (second == k_escape) {
            // Esc pressed twice: the first one stands alone.
            out.keys.push_back(key_of(KeyCode::escape));
            ++at;
            continue;
        }
        if (second == 'O') {
            if (at + 2 == bytes.size()) {
                keep_rest();
                continue;
            }
            if (!is_final(static_cast<unsigned char>(bytes[at + 2]))) {
                // Alt with O, then a key of its own.
                out.keys.push_back(key_of(KeyCode::unknown));
                at += 2;
                continue;
            }
            out.keys.push_back(key_of(arrow(bytes[at + 2]).value_or(KeyCode::unknown)));
            at += 3;
            continue;
        }
        if (second != '[') {
            out.keys.push_back(key_of(KeyCode::unknown));
            at += 2;
            continue;
        }
        std::size_t end = at + 2;
        while (end < bytes.size() && is_csi_body(static_cast<unsigned char>(bytes[end]))) {
            ++end;
        }
        const bool too_long = end - at > k_longest_sequence;
        if (end == bytes.size()) {
            if (too_long) {
                out.keys.push_back(key_of(KeyCode::unknown));
                at = end;
            } else {
                keep_rest();
            }
            continue;
        }
        const auto final_byte = static_cast<unsigned char>(bytes[end]);
        if (!is_final(final_byte)) {
            // Cut off by a byte that cannot be in a sequence: drop what came so far and decode
            // that byte afresh.
            out.keys.push_back(key_of(KeyCode::unknown));
            at = end;
            continue;
        }
        const bool bare = end == at + 2;
        out.keys.push_back(
            key_of(bare ? arrow(bytes[end]).value_or(KeyCode::unknown) : KeyCode::unknown));
        at = end + 1;
    }
    return out;
}

} // namespace tunelet::player
