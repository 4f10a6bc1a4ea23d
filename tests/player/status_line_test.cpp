/*
 * Pins the exact text of the player's status display. format_status_line renders the one-line
 * summary from StatusFields. format_status joins it with the subtitle into two lines. Each line
 * ends in \x1b[K to clear what was left on it, and \x1b[1A moves the cursor back up so the next
 * call overwrites both. Lines are cut short of the terminal's last column, and control bytes from
 * document text are replaced with U+FFFD.
 */
#include "player/status_line.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tunelet::player {
namespace {

// Fills StatusFields; the index counts from 0 and is shown plus one, so index 0 of 2 reads [1/2].
StatusFields fields(std::string_view name, std::string_view state, float position, float speed,
                    float volume, std::size_t index = 0, std::size_t count = 2) {
    StatusFields f;
    f.document_index = index;
    f.document_count = count;
    f.name = name;
    f.state = state;
    f.position_seconds = position;
    f.speed = speed;
    f.volume = volume;
    return f;
}

TEST(StatusLine, ExactText) {
    struct Case {
        const char *name;
        StatusFields fields;
        std::string expected;
    };
    // Worked numbers: 12.34 s shows as 12.3 and 59.96 rounds up to 60.0. Float drift such as
    // 1.3000002 and 0.70000005 shows as 1.3 and 70%. paused is padded to the seven columns of
    // playing. Volume is a percentage, so 2.5 gives 250%.
    const Case cases[] = {
        {"the usual line", fields("intro", k_state_playing, 12.34f, 1.0f, 1.0f),
         "[1/2] intro · playing · 12.3s · speed 1.0× · "
         "volume 100%"},
        {"paused keeps seven columns", fields("intro", k_state_paused, 0.0f, 1.0f, 1.0f, 1, 3),
         "[2/3] intro · paused  · 0.0s · speed 1.0× · "
         "volume 100%"},
        {"steps accumulate in float", fields("a", k_state_playing, 59.96f, 1.3000002f, 0.70000005f),
         "[1/2] a · playing · 60.0s · speed 1.3× · "
         "volume 70%"},
        {"floors", fields("a", k_state_playing, 0.04f, 0.1f, 0.0f),
         "[1/2] a · playing · 0.0s · speed 0.1× · "
         "volume 0%"},
        {"loud and fast", fields("a", k_state_playing, 3600.0f, 12.5f, 2.5f),
         "[1/2] a · playing · 3600.0s · speed 12.5× · "
         "volume 250%"},
        {"infinite speed",
         fields("a", k_state_playing, 1.0f, std::numeric_limits<float>::infinity(), 1.0f),
         "[1/2] a · playing · 1.0s · speed inf× · "
         "volume 100%"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_status_line(c.fields), c.expected);
    }
}

TEST(StatusDisplay, BothLinesClearedThenCursorBackUp) {
    const std::string line = "[1/2] intro · playing · 12.3s · speed "
                             "1.0× · volume 100%";
    const auto f = fields("intro", k_state_playing, 12.34f, 1.0f, 1.0f);
    EXPECT_EQ(format_status(f, "Hello there", std::nullopt),
              "\r" + line + "\x1b[K\r\nHello there\x1b[K\x1b[1A");
    // No subtitle: the second line is only cleared.
    EXPECT_EQ(format_status(f, "", std::nullopt), "\r" + line + "\x1b[K\r\n\x1b[K\x1b[1A");
    // A width of 0 is a terminal that does not know its size.
    EXPECT_EQ(format_status(f, "", 0), "\r" + line + "\x1b[K\r\n\x1b[K\x1b[1A");
}

TEST(StatusDisplay, DocumentTextCannotDriveTheTerminal) {
    const auto f = fields("evil\x1b]0;title\x07\r\n", k_state_playing, 1.0f, 1.0f, 1.0f);
    const std::string display = format_status(f,
                                              "sub\x1b[2J\x9b"
                                              "31m\ttitle",
                                              std::nullopt);
    // U+FFFD stands in for each control byte, tab included, and for the lone 0x9b byte; on the
    // display nothing is written as a \x escape.
    const std::string fffd = "�";
    EXPECT_EQ(display, "\r[1/2] evil" + fffd + "]0;title" + fffd + fffd + fffd +
                           " · playing · 1.0s · speed 1.0× · "
                           "volume 100%\x1b[K\r\nsub" +
                           fffd + "[2J" + fffd + "31m" + fffd + "title\x1b[K\x1b[1A");
}

TEST(StatusDisplay, LinesCutShortOfTheLastColumn) {
    // [1/2] a song with a is 19 columns. The subtitle's characters are two columns wide each, so
    // nine of them fill 18 and a tenth would reach 20.
    const auto f = fields("a song with a long name", k_state_playing, 1.0f, 1.0f, 1.0f);
    // 20 columns: 19 written, so the cursor never reaches the last column.
    EXPECT_EQ(format_status(f,
                            "歌詞です。"
                            "長い行です",
                            20),
              "\r[1/2] a song with a\x1b[K\r\n"
              "歌詞です。"
              "長い行で\x1b[K\x1b[1A");
    // A wide name cut between its characters, never inside one.
    const auto wide = fields("曲曲曲", k_state_playing, 1.0f, 1.0f, 1.0f);
    // Width 11 leaves 10 columns: [1/2] and its space take 6 and each 曲 takes two, so two fit and
    // the third would need 12.
    EXPECT_EQ(format_status(wide, "", 11), "\r[1/2] 曲曲\x1b[K\r\n\x1b[K\x1b[1A");
    // Wide enough: nothing cut.
    const std::string whole = format_status(f, "", std::nullopt);
    EXPECT_EQ(format_status(f, "", 200), whole);
}

TEST(KeyHelp, ExactText) {
    // The help line ends in \r\n, like the display's own line breaks.
    EXPECT_EQ(k_key_help, "Space pause · Enter next · q/Esc quit · "
                          "←/→ seek · [/] speed · "
                          "↑/↓ volume\r\n");
}

} // namespace
} // namespace tunelet::player
