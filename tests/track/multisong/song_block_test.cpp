/*
 * Tests the song block parser and the song values it builds. A helper splits text into body lines
 * and hands them to parse_song, so errors come out with line numbers counted from the first body
 * line. The tables check every directive's error message, the clause grammar of @jump and
 * @jump-at, and the fields each directive fills. Separate tests cover how references are renamed
 * and how Tempo::seconds_at turns beats into seconds.
 */
#include "track/multisong/block_parsers.hpp"
#include "track/multisong/song_block.hpp"

#include "document/document.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tunelet::song {
namespace {

// Splits the text with document::split_lines, so line numbers in errors follow the same splitting
// as whole documents.
Result<Song, document::ParseError> parse_text(std::string_view text) {
    std::vector<std::string> lines;
    for (std::string_view line : document::split_lines(text)) {
        lines.emplace_back(line);
    }
    return track::multisong::parse_song(lines);
}

std::string error_of(std::string_view text) {
    auto song = parse_text(text);
    return song ? std::string("ok") : document::to_string(song.error());
}

// Marks the test failed on a parse error but still returns a default Song, so the caller's checks
// run on a valid object.
Song parsed(std::string_view text) {
    auto song = parse_text(text);
    EXPECT_TRUE(song) << document::to_string(song.error());
    return song ? std::move(*song) : Song{};
}

// An empty body yields exactly Song{}, whose defaults are 120 bpm, a ratio of 1, 4/4 time, and no
// length, seed, tempo parameter or lists.
TEST(SongBlock, EmptyBlockHasEveryDefault) {
    const Song song = parsed("");
    EXPECT_EQ(song, Song{});
    EXPECT_EQ(song.bpm, 120.0f);
    EXPECT_EQ(song.tempo_ratio, 1.0f);
    EXPECT_EQ(song.signature, (Signature{4, 4}));
    EXPECT_FALSE(song.length || song.seed || song.tempo_param);
    EXPECT_TRUE(song.layers.empty() && song.jumps.empty() && song.jump_ats.empty() &&
                song.markers.empty() && song.params.empty());
}

TEST(SongBlock, DirectiveErrors) {
    struct Case {
        const char *text;
        const char *expected;
    };
    const Case cases[] = {
        {"tempo 120", "line 1: expected an '@' directive, got 'tempo'"},
        {"\n\n  x@tempo 1", "line 3: expected an '@' directive, got 'x@tempo'"},
        {"@import x", "line 1: '@import' belongs in the document header, not inside a song"},
        {"@import", "line 1: '@import' belongs in the document header, not inside a song"},
        {"@Tempo 90", "line 1: unknown global directive 'Tempo'"},
        {"@", "line 1: unknown global directive ''"},
        {"@layers a", "line 1: unknown global directive 'layers'"},
        // tempo
        {"@tempo", "line 1: @tempo needs a value or 'param <name>'"},
        {"@tempo fast", "line 1: invalid number for tempo: 'fast'"},
        {"@tempo 90 fast", "line 1: invalid number for end tempo: 'fast'"},
        {"@tempo param", "line 1: @tempo param needs a parameter name"},
        {"@tempo param x y", "line 1: invalid number for tempo scale: 'y'"},
        // param
        {"@param", "line 1: @param needs a name"},
        {"@param danger 0.5 extra", "line 1: @param takes only <name> [default]"},
        {"@param danger high", "line 1: invalid number for param default: 'high'"},
        // length: the whole argument text is one number
        {"@length", "line 1: invalid number for length: ''"},
        {"@length 4 8", "line 1: invalid number for length: '4 8'"},
        // seed
        {"@seed -1", "line 1: invalid seed '-1'"},
        {"@seed 1 2", "line 1: invalid seed '1 2'"},
        {"@seed 4294967296", "line 1: invalid seed '4294967296'"},
        {"@seed +", "line 1: invalid seed '+'"},
        {"@seed", "line 1: invalid seed ''"},
        {"@seed 1.0", "line 1: invalid seed '1.0'"},
        // marker
        {"@marker", "line 1: @marker needs a beat"},
        {"@marker intro", "line 1: invalid number for marker beat: 'intro'"},
        {"@marker 8", "line 1: @marker needs a name"},
        {"@marker 8 16",
         "line 1: marker name '16' is a number, which a jump target could not tell apart from a "
         "beat"},
        {"@marker 8 inf",
         "line 1: marker name 'inf' is a number, which a jump target could not tell apart from a "
         "beat"},
        {"@marker 8 NaN",
         "line 1: marker name 'NaN' is a number, which a jump target could not tell apart from a "
         "beat"},
        {"@marker 8 intro\n@marker 12 intro",
         "line 2: marker 'intro' is defined twice in this song"},
        // jump and jump-at, up to the target
        {"@jump", "line 1: @jump needs a target"},
        {"@jump-at", "line 1: @jump-at needs a beat or marker name"},
        {"@jump-at 16", "line 1: @jump-at needs a target"},
        // signature
        {"@signature", "line 1: @signature needs <beats_per_bar> [beat_unit]"},
        {"@signature 0", "line 1: invalid positive integer for beats_per_bar: '0'"},
        {"@signature 6 x", "line 1: invalid positive integer for beat_unit: 'x'"},
        {"@signature 6 8 2", "line 1: @signature takes only <beats_per_bar> [beat_unit]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(error_of(c.text), c.expected) << c.text;
    }
}

TEST(SongBlock, JumpClauseErrors) {
    struct Case {
        const char *text;
        const char *expected;
    };
    const Case cases[] = {
        {"@jump boss when", "line 1: invalid number for jump skip: 'when'"},
        {"@jump-at 4 boss when", "line 1: invalid number for jump-at skip: 'when'"},
        {"@jump boss tempo", "line 1: jump 'tempo' needs a value"},
        {"@jump-at x boss tempo", "line 1: jump-at 'tempo' needs a value"},
        {"@jump boss tempo fast", "line 1: invalid number for jump tempo: 'fast'"},
        // The carry labels do not follow the jump label.
        {"@jump-at 1 boss tempo *x", "line 1: invalid number for jump tempo carry factor: 'x'"},
        {"@jump boss tempo *", "line 1: invalid number for jump tempo carry factor: ''"},
        {"@jump boss tempo \xC3\x97", "line 1: invalid number for jump tempo carry factor: ''"},
        {"@jump boss via", "line 1: jump 'via' needs a motif name"},
        {"@jump boss via sting", "line 1: jump 'via' needs 'sound <name>'"},
        {"@jump-at 2 boss via sting", "line 1: jump-at 'via' needs 'sound <name>'"},
        {"@jump boss via sting with brass", "line 1: expected 'sound', got 'with'"},
        {"@jump boss via sting sound", "line 1: jump 'via sound' needs a sound name"},
        {"@jump-at 1 boss via sting sound", "line 1: jump-at 'via sound' needs a sound name"},
        // Clauses come in their fixed order only.
        {"@jump boss 4 5", "line 1: expected 'if', got '5'"},
        {"@jump boss via m sound s tempo 90", "line 1: expected 'if', got 'tempo'"},
        {"@jump boss tempo 90 4", "line 1: expected 'if', got '4'"},
        {"@jump boss if", "line 1: condition needs a source"},
        {"@jump boss if x", "line 1: condition needs a comparison"},
        {"@jump boss if x = 1", "line 1: unknown comparison '='"},
        {"@jump boss if x =< 1", "line 1: unknown comparison '=<'"},
        {"@jump boss if x >", "line 1: condition needs a value"},
        {"@jump boss if x > y", "line 1: invalid number for condition value: 'y'"},
        {"@jump boss if random < y", "line 1: invalid number for condition value: 'y'"},
        {"@jump boss if plays > 1.5", "line 1: plays condition needs a whole number, got '1.5'"},
        {"@jump boss if plays > -1", "line 1: plays condition needs a whole number, got '-1'"},
        {"@jump boss if plays > 4294967296",
         "line 1: plays condition needs a whole number, got '4294967296'"},
        {"@jump boss if x > 1 now", "line 1: extra tokens after condition"},
        {"@jump boss if plays > 1 now", "line 1: extra tokens after condition"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(error_of(c.text), c.expected) << c.text;
    }
}

// A Jump with only its target set, so each expected value below differs from it only in the
// clauses it names.
Jump jump_to(std::string target) {
    Jump jump;
    jump.target = std::move(target);
    return jump;
}

TEST(SongBlock, JumpClauses) {
    struct Case {
        const char *clauses;
        Jump expected;
    };
    using Source = ConditionSource;
    // Copies the base jump to 't' and applies one change, which keeps each table row to the fields
    // its clauses set.
    const auto with = [](auto change) {
        Jump jump = jump_to("t");
        change(jump);
        return jump;
    };
    const Case cases[] = {
        {"", jump_to("t")},
        {"4", with([](Jump &j) { j.skip = 4.0f; })},
        {"-0.5", with([](Jump &j) { j.skip = -0.5f; })},
        {"tempo 90", with([](Jump &j) { j.tempo.kind = JumpTempo::Set{90.0f}; })},
        {"tempo *0.5", with([](Jump &j) { j.tempo.kind = JumpTempo::Carry{0.5f}; })},
        {"tempo \xC3\x97"
         "2",
         with([](Jump &j) { j.tempo.kind = JumpTempo::Carry{2.0f}; })},
        {"via sting sound brass", with([](Jump &j) {
             j.transition = JumpTransition{"sting", "brass"};
         })},
        {"if danger < 0.3", with([](Jump &j) {
             j.condition = JumpCondition{{Source::Param{"danger"}}, Comparison::Less, 0.3f};
         })},
        {"if plays >= +2", with([](Jump &j) {
             j.condition = JumpCondition{{Source::Plays{}}, Comparison::GreaterOrEqual, 2.0f};
         })},
        {"if random <= 0.25", with([](Jump &j) {
             j.condition = JumpCondition{{Source::Random{}}, Comparison::LessOrEqual, 0.25f};
         })},
        {"if Plays > 1", with([](Jump &j) {
             j.condition = JumpCondition{{Source::Param{"Plays"}}, Comparison::Greater, 1.0f};
         })},
        {"if x == 1", with([](Jump &j) {
             j.condition = JumpCondition{{Source::Param{"x"}}, Comparison::Equal, 1.0f};
         })},
        {"if x != 1", with([](Jump &j) {
             j.condition = JumpCondition{{Source::Param{"x"}}, Comparison::NotEqual, 1.0f};
         })},
        {"if x > -1e3", with([](Jump &j) {
             j.condition = JumpCondition{{Source::Param{"x"}}, Comparison::Greater, -1000.0f};
         })},
        {"if plays > 4294967295", with([](Jump &j) {
             j.condition = JumpCondition{{Source::Plays{}}, Comparison::Greater, 4294967296.0f};
         })},
        {"8 tempo *1.5 via m sound s if plays == 0", with([](Jump &j) {
             j.skip = 8.0f;
             j.tempo.kind = JumpTempo::Carry{1.5f};
             j.transition = JumpTransition{"m", "s"};
             j.condition = JumpCondition{{Source::Plays{}}, Comparison::Equal, 0.0f};
         })},
        // Words are separated by any Unicode white space.
        {"\xE3\x80\x80"
         "2\xC2\xA0via\tm sound\xE2\x80\x83s",
         with([](Jump &j) {
             j.skip = 2.0f;
             j.transition = JumpTransition{"m", "s"};
         })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clauses);
        text::Words words(c.clauses);
        // Arguments are the word stream, the line number used in errors, the directive label used
        // in messages, and the target already read.
        auto jump = track::multisong::parse_jump_clauses(words, 7, "jump", "t");
        ASSERT_TRUE(jump) << track::format::to_string(jump.error());
        EXPECT_EQ(*jump, c.expected);
    }
    // Errors carry the line they were given.
    text::Words words("if x");
    auto failed = track::multisong::parse_jump_clauses(words, 7, "jump", "t");
    ASSERT_FALSE(failed);
    EXPECT_EQ(track::format::to_string(failed.error()), "line 7: condition needs a comparison");
}

TEST(SongBlock, JumpLinesFillTheirRecords) {
    // Each record keeps the body line of its directive, blank lines counted.
    const Song song = parsed("@jump boss\n"
                             "@jump-at 16 calm 4 tempo *0.5 via sting sound brass if danger < 0.3\n"
                             "\n"
                             "@jump-at drop loud if plays >= 2\n");
    ASSERT_EQ(song.jumps.size(), 1u);
    Jump boss = jump_to("boss");
    boss.line = 1;
    EXPECT_EQ(song.jumps[0], boss);
    ASSERT_EQ(song.jump_ats.size(), 2u);

    JumpAt calm;
    calm.target = "calm";
    calm.skip = 4.0f;
    calm.tempo.kind = JumpTempo::Carry{0.5f};
    calm.transition = JumpTransition{"sting", "brass"};
    calm.condition = JumpCondition{{ConditionSource::Param{"danger"}}, Comparison::Less, 0.3f};
    // A position that parses as a number becomes a Beat. Otherwise it becomes a Marker, as with
    // 'drop' below.
    calm.at.kind = JumpPosition::Beat{16.0f};
    calm.line = 2;
    EXPECT_EQ(song.jump_ats[0], calm);

    JumpAt loud;
    loud.target = "loud";
    loud.condition = JumpCondition{{ConditionSource::Plays{}}, Comparison::GreaterOrEqual, 2.0f};
    loud.at.kind = JumpPosition::Marker{"drop"};
    loud.line = 4;
    EXPECT_EQ(song.jump_ats[1], loud);
}

TEST(SongBlock, DirectivesSetTheirFields) {
    // Later @length and @param lines overwrite earlier ones. A bare @layer adds an empty name, and
    // words after the end tempo are ignored.
    const Song song = parsed("@layer\n"
                             "@layer strings  high \n"
                             "@tempo 90 180 ignored words\n"
                             "@length 64\n"
                             "@length 32\n"
                             "@seed +007\n"
                             "@signature 7\n"
                             "@param danger\n"
                             "@param calm 0.5\n"
                             "@param danger 0.25\n"
                             "@jump-at inf x\n");
    // Inner spacing in a layer name is kept and trailing space trimmed. layer_lines records each
    // layer's body line.
    EXPECT_EQ(song.layers, (std::vector<std::string>{"", "strings  high"}));
    EXPECT_EQ(song.layer_lines, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(song.bpm, 90.0f);
    // The ratio is end over start tempo: 180 / 90 = 2.
    EXPECT_EQ(song.tempo_ratio, 2.0f);
    EXPECT_EQ(song.length, 32.0f);
    EXPECT_EQ(song.seed, 7u);
    // With one argument, the beat unit keeps its default of 4.
    EXPECT_EQ(song.signature, (Signature{7, 4}));
    EXPECT_EQ(song.params, (decltype(song.params){{"calm", 0.5f}, {"danger", 0.25f}}));
    ASSERT_EQ(song.jump_ats.size(), 1u);
    // 'inf' reads as a number, so it becomes a Beat at infinity rather than a marker name.
    EXPECT_EQ(song.jump_ats[0].at, (JumpPosition{JumpPosition::Beat{INFINITY}}));

    EXPECT_EQ(parsed("@seed 0").seed, 0u);
    EXPECT_EQ(parsed("@seed 4294967295").seed, 4294967295u);
    // A leading '+' is accepted for both seeds and signatures.
    EXPECT_EQ(parsed("@signature +6 8").signature, (Signature{6, 8}));
    EXPECT_EQ(parsed("@tempo 1e3 2e3").tempo_ratio, 2.0f);
}

TEST(SongBlock, TempoAndTempoParam) {
    // A start tempo not above 0 has no ratio, and the second word is not even read.
    Song song = parsed("@tempo 0 fast");
    EXPECT_EQ(song.bpm, 0.0f);
    EXPECT_EQ(song.tempo_ratio, 1.0f);
    song = parsed("@tempo -5 fast");
    EXPECT_EQ(song.bpm, -5.0f);
    EXPECT_EQ(song.tempo_ratio, 1.0f);
    // NaN also fails the 'above 0' test, so 'fast' is never read and parsing succeeds.
    EXPECT_EQ(error_of("@tempo nan fast"), "ok");

    song = parsed("@tempo 90 135\n@tempo param intensity 2 more");
    // The scale defaults to 1 when absent. The third field matches the directive's line in both
    // cases here: 2 here and 1 below. Words after the scale are ignored, and the tempo param
    // leaves bpm and ratio from the earlier @tempo in place.
    EXPECT_EQ(song.tempo_param, (TempoParam{"intensity", 2.0f, 2}));
    EXPECT_EQ(song.bpm, 90.0f);
    EXPECT_EQ(song.tempo_ratio, 1.5f);

    // A later plain @tempo clears an earlier tempo param.
    song = parsed("@tempo param intensity\n@tempo 100");
    EXPECT_FALSE(song.tempo_param);
    EXPECT_EQ(song.bpm, 100.0f);
    EXPECT_EQ(parsed("@tempo param x").tempo_param, (TempoParam{"x", 1.0f, 1}));
}

TEST(SongBlock, MarkersSortStablyByBeat) {
    const Song song = parsed("@marker 8 intro\n"
                             "@marker 4 verse\n"
                             "@marker nan late\n"
                             "@marker 4 chorus\n"
                             "@marker -nan early\n"
                             "@marker 0 plus-zero\n"
                             "@marker -0 minus-zero\n"
                             "@marker -inf start\n"
                             "@marker inf end\n");
    std::vector<std::string> names;
    for (const Marker &marker : song.markers) {
        names.push_back(marker.name);
    }
    // The total order of floats: negative NaN first, -0 before +0, positive NaN last.
    EXPECT_EQ(names, (std::vector<std::string>{"early", "start", "minus-zero", "plus-zero", "verse",
                                               "chorus", "intro", "end", "late"}));
    // -0 and +0 compare equal as floats, so signbit tells which marker landed at index 2.
    EXPECT_EQ(song.markers[2].beat, 0.0f);
    EXPECT_TRUE(std::signbit(song.markers[2].beat));
}

TEST(SongBlock, ErrorsCountBlankLinesAndWhiteSpace) {
    // Lines count from the first body line, blank ones included; any Unicode white space
    // separates words and trims lines.
    EXPECT_EQ(error_of("@tempo 90\n\n   \n\xE3\x80\x80@seed\xC2\xA0x\xE2\x80\xA8"),
              "line 4: invalid seed 'x'");
    EXPECT_EQ(error_of("@tempo\xE2\x80\x83"
                       "90\xE3\x80\x80"
                       "fast"),
              "line 1: invalid number for end tempo: 'fast'");
    EXPECT_EQ(error_of("@layer\xC2\xA0"
                       "a"),
              "ok");
    EXPECT_EQ(parsed("@layer\xC2\xA0"
                     "a b\xE3\x80\x80")
                  .layers,
              std::vector<std::string>{"a b"});
}

TEST(SongBlock, DirectiveLineNumbersAreKept) {
    // The directive name is passed without '@', and the line number is supplied by the caller and
    // echoed in errors.
    auto directive = track::multisong::parse_song_directive("signature", "3 4 5", 12);
    ASSERT_FALSE(directive);
    EXPECT_EQ(track::format::to_string(directive.error()),
              "line 12: @signature takes only <beats_per_bar> [beat_unit]");
    // At this level '@import' is accepted as an Import kind. The refusal shown in the tables comes
    // from parse_song.
    directive = track::multisong::parse_song_directive("import", "anything at all", 3);
    ASSERT_TRUE(directive);
    EXPECT_TRUE(std::holds_alternative<track::multisong::SongDirective::Import>(directive->kind));
}

TEST(SongRename, RewritesReferencesButNotOwnNames) {
    // Renames apply to references only. Layers, jump targets and the motif and sound names of a
    // transition change, while marker names, parameter names and conditions keep their written
    // names. Names absent from the map, such as 'bass', 'calm' and 'lead', stay as written.
    const document::RenameMap renames{{"drums", "kit::drums"}, {"boss", "kit::boss"},
                                      {"sting", "kit::sting"}, {"brass", "kit::brass"},
                                      {"drop", "kit::drop"},   {"danger", "kit::danger"}};
    Song song = parsed("@layer drums\n@layer bass\n"
                       "@marker 4 drop\n@param danger 1\n"
                       "@jump boss via sting sound brass if danger > 0\n"
                       "@jump calm\n"
                       "@jump-at drop boss via sting sound lead\n");
    song.rename_references(renames);
    EXPECT_EQ(song.layers, (std::vector<std::string>{"kit::drums", "bass"}));
    EXPECT_EQ(song.jumps[0].target, "kit::boss");
    EXPECT_EQ(song.jumps[0].transition, (JumpTransition{"kit::sting", "kit::brass"}));
    EXPECT_EQ(song.jumps[0].condition->source.kind,
              (ConditionSource{ConditionSource::Param{"danger"}}.kind));
    EXPECT_EQ(song.jumps[1].target, "calm");
    EXPECT_EQ(song.jump_ats[0].target, "kit::boss");
    EXPECT_EQ(song.jump_ats[0].transition, (JumpTransition{"kit::sting", "lead"}));
    // A jump-at marker position is not renamed, and neither is the marker it points to.
    EXPECT_EQ(song.jump_ats[0].at.kind, (JumpPosition{JumpPosition::Marker{"drop"}}.kind));
    EXPECT_EQ(song.markers[0].name, "drop");
    EXPECT_EQ(song.params.count("danger"), 1u);
}

TEST(Tempo, SecondsAtFollowsTheTempoCurve) {
    struct Case {
        float bpm, ratio, span, beat;
        double exact; // the same curve in real arithmetic
    };
    // Worked example: at 120 bpm, bps is 2. A ratio of 1 gives 3 / 2 = 1.5 s. A ratio of 2 gives k
    // = 1, so beat 4 gives 8 / (2 × 1) × ln(1 + 4 / 8) = 4 ln 1.5.
    const Case cases[] = {
        {120.0f, 1.0f, 16.0f, 3.0f, 1.5},
        {90.0f, 1.0f, 0.0f, 7.0f, 7.0 / 1.5},
        {120.0f, 2.0f, 8.0f, 4.0f, 8.0 / 2.0 * std::log(1.5)},
        {120.0f, 2.0f, 8.0f, 8.0f, 8.0 / 2.0 * std::log(2.0)},
        {100.0f, 0.5f, 32.0f, 16.0f, 32.0 / (100.0 / 60.0 * -0.5) * std::log(0.75)},
        {100.0f, 0.5f, 32.0f, 32.0f, 32.0 / (100.0 / 60.0 * -0.5) * std::log(0.5)},
        {120.0f, 2.0f, 8.0f, 0.0f, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.bpm << " " << c.ratio << " " << c.span << " " << c.beat);
        const float got = Tempo{c.bpm, c.ratio, c.span}.seconds_at(c.beat);
        // The tolerance is relative for results above 1 s and absolute (1e-5) below.
        EXPECT_NEAR(got, c.exact, 1e-5 * std::max(1.0, c.exact));
        // And bit for bit the 32-bit evaluation of the formula.
        const float bps = c.bpm / 60.0f;
        const float k = c.ratio - 1.0f;
        // The expected value repeats the formula in float: |k| below 0.0001 uses beat / bps,
        // otherwise span / (bps × k) × log1p(beat × k / span).
        const float expected = std::fabs(k) < 0.0001f
                                   ? c.beat / bps
                                   : (c.span / (bps * k)) * std::log1p(c.beat * k / c.span);
        EXPECT_EQ(got, expected);
    }
}

TEST(Tempo, NearlyConstantTempoUsesTheConstantForm) {
    // The logarithmic form would give 7.9998 here.
    EXPECT_EQ((Tempo{120.0f, 1.00005f, 16.0f}.seconds_at(16.0f)), 8.0f);
    EXPECT_EQ((Tempo{120.0f, 0.99995f, 16.0f}.seconds_at(16.0f)), 8.0f);
    // Just past the threshold the curve bends.
    EXPECT_LT((Tempo{120.0f, 1.0002f, 16.0f}.seconds_at(16.0f)), 8.0f);
    EXPECT_GT((Tempo{120.0f, 0.9998f, 16.0f}.seconds_at(16.0f)), 8.0f);
}

} // namespace
} // namespace tunelet::song
