/*
 * Tests how sounds, wave tables and other named sections are looked up through a DocumentBank
 * built over a parsed document's sections. Each test parses one text, builds a bank over it and
 * checks several things: when a name repeats, the first section wins; built-in instruments and
 * waveforms are found when the document has no section of that name; names are matched case for
 * case; and failures come back as PlayerError messages that name what is unknown.
 */
#include "track/player/sound_resolution.hpp"

#include "song/instruments.hpp"

#include <gtest/gtest.h>

namespace tunelet::track::player {
namespace {

// A parse error records a test failure but still returns an empty document, so the test goes on
// and fails on its own checks instead of reading a missing value.
multisong::TrackDocument parse(std::string_view text) {
    auto document = multisong::TrackDocument::parse_with(text, false);
    EXPECT_TRUE(document) << document::to_string(document.error());
    return document ? std::move(*document) : multisong::TrackDocument{};
}

// Gives the text a test can compare: "ok" on success, otherwise the error's message.
template <class T> std::string error_of(const Result<T, PlayerError> &result) {
    return result ? std::string("ok") : to_string(result.error());
}

// The text repeats the names lead and ramp, refers to a sound line and a wave that do not exist,
// and has a wave with no vertices; the tests below rely on each of these cases.
const char *const k_document = R"(# Sounds
## lead
saw 1
@volume 0.3
## lead
sine 1
## pulse
square 1 duty 0.25
missing 1 duty 0.5
## drawn
wave ramp 1
wave@2 sine 0.5
wave nothing 1
## broken
sine 1
wave missing 1
saw 1
# Waves
## ramp
0 -1 linear
1 1
## sine
0.5 0.25
## nothing
## ramp
0 0
)";

TEST(SoundResolution, SoundsByName) {
    const auto document = parse(k_document);
    const DocumentBank bank(document.sections);

    auto lead = resolve_sound(bank, "lead");
    ASSERT_TRUE(lead);
    EXPECT_EQ(lead->harmonics.at(0).name, "saw") << "the first sound of a name wins";
    EXPECT_EQ(lead->volume, 0.3f);

    auto builtin = resolve_sound(bank, "triangle");
    ASSERT_TRUE(builtin);
    EXPECT_EQ(*builtin, *song::default_instrument("triangle"));

    // Lookup is exact: "Lead" does not find lead, and "square" is not resolved as a built-in sound
    // here, unlike "triangle".
    EXPECT_EQ(error_of(resolve_sound(bank, "Lead")), "unknown sound 'Lead'");
    EXPECT_EQ(error_of(resolve_sound(bank, "square")), "unknown sound 'square'");
}

TEST(SoundResolution, Tables) {
    const auto document = parse(k_document);
    const DocumentBank bank(document.sections);

    auto pulse = resolve_waves(bank, *bank.sound("pulse"));
    ASSERT_TRUE(pulse) << error_of(pulse);
    ASSERT_EQ(pulse->size(), 2u);
    EXPECT_EQ((*pulse)[0], synth::pulse_table(0.25f));
    EXPECT_EQ((*pulse)[1], synth::pulse_table(0.5f)) << "a pulse never looks its name up";

    auto drawn = resolve_waves(bank, *bank.sound("drawn"));
    ASSERT_TRUE(drawn) << error_of(drawn);
    ASSERT_EQ(drawn->size(), 3u);
    const auto &ramp = (*drawn)[0];
    ASSERT_EQ(ramp.size(), 256u);
    EXPECT_EQ(ramp[0], -1.0f);
    // The first ramp runs linearly from -1 at position 0 to 1 at position 1 over 256 samples, so
    // sample 128, halfway along, is 0.
    EXPECT_EQ(ramp[128], 0.0f);
    EXPECT_EQ((*drawn)[1], synth::WaveTable(256, 0.25f)) << "a document wave hides a shape";
    EXPECT_TRUE((*drawn)[2].empty()) << "a wave without vertices reads as silence";

    auto builtin = resolve_table(bank, "hill");
    ASSERT_TRUE(builtin);
    EXPECT_EQ(*builtin, *synth::standard_waveform("hill", 256));

    EXPECT_EQ(error_of(resolve_table(bank, "tri")), "unknown wave 'tri'");
    EXPECT_EQ(error_of(resolve_waves(bank, *bank.sound("broken"))), "unknown wave 'missing'");
}

TEST(DocumentBank, FirstOfEachName) {
    const auto document = parse("# Tunings\n## t\nequal 5\n## t\n\n# Reverb\n## hall\nmix 1\n"
                                "## hall\nmix 0\n# Layers\n## l\n# Motifs\n## m\n");
    const DocumentBank bank(document.sections);
    ASSERT_NE(bank.tuning("t"), nullptr);
    EXPECT_EQ(bank.tuning("t")->ratios.size(), 5u);
    ASSERT_NE(bank.reverb_preset("hall"), nullptr);
    EXPECT_EQ(bank.reverb_preset("hall")->mix, 1.0f);
    EXPECT_NE(bank.layer("l"), nullptr);
    EXPECT_NE(bank.motif("m"), nullptr);
    EXPECT_EQ(bank.sound("l"), nullptr);
    EXPECT_EQ(bank.wave("t"), nullptr);
    EXPECT_EQ(bank.motif("M"), nullptr);
}

} // namespace
} // namespace tunelet::track::player
