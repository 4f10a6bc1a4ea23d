#pragma once

// Key events from the bytes a terminal in raw mode sends.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tunelet::player {

enum class KeyCode : std::uint8_t {
    character, // one byte, in `Key::byte` (control bytes other than CR, LF and ESC included)
    enter,     // carriage return or line feed
    escape,    // Esc on its own
    up,
    down,
    left,
    right,
    unknown, // an escape sequence that names no key of ours
};

struct Key {
    KeyCode code = KeyCode::unknown;
    char byte = 0;

    bool operator==(const Key &) const = default;
};

inline constexpr Key character_key(char byte) {
    return Key{KeyCode::character, byte};
}
inline constexpr Key key_of(KeyCode code) {
    return Key{code, 0};
}

struct DecodedKeys {
    std::vector<Key> keys;
    // The start of an escape sequence cut off at the end of `bytes`: hand it back with the next
    // bytes that arrive.
    std::string rest;
};

// Decodes `bytes` (the rest of the previous call first). An ESC at the very end may begin an
// arrow key's sequence whose other bytes have not arrived yet, so it is kept in `rest`, unless
// `at_end` says that no more bytes followed in time: then it is the Esc key, and a sequence cut
// short is an unknown key. Arrows come as ESC [ A..D or ESC O A..D; ESC followed by any other
// byte (Alt with a key) is an unknown key; other escape sequences are read to their end and
// yield one unknown key.
DecodedKeys decode_keys(std::string_view bytes, bool at_end);

} // namespace tunelet::player
