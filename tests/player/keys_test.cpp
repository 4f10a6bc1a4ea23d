/*
 * Runs decode_keys, which turns a byte string into keys plus `rest`, the unfinished escape
 * sequence at its tail. The at_end flag says whether more bytes may follow: when false the tail is
 * held back, and when true it is decoded as it stands. The tests feed whole reads, sequences split
 * across reads by carrying `rest` into the next call, and tails cut off at the end. A final test
 * checks that an endless sequence is not held without bound.
 */
#include "player/keys.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tunelet::player {

// Defined in Key's namespace so that googletest finds it through argument-dependent lookup and
// prints keys readably in failures.
void PrintTo(const Key &key, std::ostream *out) {
    *out << "Key{" << static_cast<int>(key.code) << ", " << static_cast<int>(key.byte) << "}";
}

namespace {

constexpr Key k_up = key_of(KeyCode::up);
constexpr Key k_down = key_of(KeyCode::down);
constexpr Key k_left = key_of(KeyCode::left);
constexpr Key k_right = key_of(KeyCode::right);
constexpr Key k_esc = key_of(KeyCode::escape);
constexpr Key k_enter = key_of(KeyCode::enter);
constexpr Key k_unknown = key_of(KeyCode::unknown);

TEST(DecodeKeys, WholeReads) {
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<Key> keys;
    };
    // Sequences with modifiers, function keys, Alt combinations and SS3 keys each collapse into
    // one unknown key that consumes the whole sequence. A control byte inside a sequence ends it
    // as unknown and is then decoded on its own.
    const Case cases[] = {
        {"characters",
         " q[]Q",
         {character_key(' '), character_key('q'), character_key('['), character_key(']'),
          character_key('Q')}},
        {"carriage return and line feed are both Enter", "\r\n", {k_enter, k_enter}},
        {"Ctrl-C is a byte of its own", "\x03", {character_key('\x03')}},
        {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {k_up, k_down, k_right, k_left}},
        {"application-mode arrows", "\x1bOA\x1bOD", {k_up, k_left}},
        {"keys around a sequence", "]\x1b[Cq", {character_key(']'), k_right, character_key('q')}},
        {"Esc, then an arrow", "\x1b\x1b[A", {k_esc, k_up}},
        {"modified arrow is no arrow", "\x1b[1;5A", {k_unknown}},
        {"function key", "\x1b[15~q", {k_unknown, character_key('q')}},
        {"Alt with a key", "\x1bq", {k_unknown}},
        {"Alt with O, then Enter", "\x1bO\r", {k_unknown, k_enter}},
        {"SS3 function key", "\x1bOP", {k_unknown}},
        {"sequence broken by a control byte",
         "\x1b[1\rq",
         {k_unknown, k_enter, character_key('q')}},
        {"garbage sequence of 40 bytes",
         "\x1b[" + std::string(40, '1') + "Aq",
         {k_unknown, character_key('q')}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A complete sequence decodes the same whether or not more bytes may come, and leaves
        // nothing behind.
        for (const bool at_end : {false, true}) {
            const DecodedKeys decoded = decode_keys(c.bytes, at_end);
            EXPECT_EQ(decoded.keys, c.keys);
            EXPECT_EQ(decoded.rest, "");
        }
    }
}

TEST(DecodeKeys, SequencesSplitAcrossReads) {
    struct Case {
        const char *name;
        std::vector<std::string> reads;
        std::vector<Key> keys;
    };
    const Case cases[] = {
        {"ESC | [A", {"\x1b", "[A"}, {k_up}},
        {"ESC [ | B", {"\x1b[", "B"}, {k_down}},
        {"q ESC | [ | D", {"q\x1b", "[", "D"}, {character_key('q'), k_left}},
        {"ESC O | C", {"\x1bO", "C"}, {k_right}},
        {"ESC [ 1 ; | 5 A", {"\x1b[1;", "5A"}, {k_unknown}},
        {"ESC | ESC", {"\x1b", "\x1b"}, {k_esc}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Key> keys;
        std::string rest;
        for (const std::string &read : c.reads) {
            // The held-back tail is put in front of the next read, as a reader does, and at_end
            // stays false throughout. So in "ESC | ESC" the second ESC is still waiting in `rest`
            // and only the first one becomes a key.
            DecodedKeys decoded = decode_keys(rest + read, false);
            keys.insert(keys.end(), decoded.keys.begin(), decoded.keys.end());
            rest = std::move(decoded.rest);
        }
        EXPECT_EQ(keys, c.keys);
    }
}

TEST(DecodeKeys, WhatIsLeftWhenNothingFollows) {
    struct Case {
        const char *name;
        std::string bytes;
        std::string rest;
        std::vector<Key> keys_at_end;
    };
    // With more bytes possibly on their way, the start of a sequence waits; once none followed
    // in time, a lone ESC is the Esc key and a cut-off sequence is nothing we know.
    const Case cases[] = {
        {"lone ESC", "\x1b", "\x1b", {k_esc}},
        {"ESC [", "\x1b[", "\x1b[", {k_unknown}},
        {"ESC O", "\x1bO", "\x1bO", {k_unknown}},
        {"ESC [ 1 ;", "\x1b[1;", "\x1b[1;", {k_unknown}},
        {"q then ESC", "q\x1b", "\x1b", {character_key('q'), k_esc}},
        {"Esc twice", "\x1b\x1b", "\x1b", {k_esc, k_esc}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // With at_end false only the tail is held back; for "q then ESC" the q is already a key
        // and just the ESC waits.
        const DecodedKeys waiting = decode_keys(c.bytes, false);
        EXPECT_EQ(waiting.rest, c.rest);
        const DecodedKeys at_end = decode_keys(c.bytes, true);
        EXPECT_EQ(at_end.keys, c.keys_at_end);
        EXPECT_EQ(at_end.rest, "");
        // What waited, decoded at the end, gives the same keys as decoding it all at the end.
        std::vector<Key> keys = waiting.keys;
        const DecodedKeys rest = decode_keys(waiting.rest, true);
        keys.insert(keys.end(), rest.keys.begin(), rest.keys.end());
        EXPECT_EQ(keys, c.keys_at_end);
    }
}

TEST(DecodeKeys, EndlessSequenceIsNotKeptForever) {
    // 100 semicolons with no final byte still give one unknown key and an empty rest although
    // at_end is false, so the decoder gives up on the sequence instead of holding it.
    const DecodedKeys decoded = decode_keys("\x1b[" + std::string(100, ';'), false);
    EXPECT_EQ(decoded.rest, "");
    EXPECT_EQ(decoded.keys, std::vector<Key>{k_unknown});
}

} // namespace
} // namespace tunelet::player
