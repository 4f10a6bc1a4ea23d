#include "track/player/placed_notes.hpp"

#include "track/player/pitch.hpp"

#include "render_rig.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tunelet::track::player {
namespace {

using testing::Doc;

std::vector<PlacedNote> flatten(const Doc &doc, std::string_view layer) {
    std::vector<PlacedNote> out;
    auto done = flatten_into(out, doc.layer(layer), doc.bank());
    EXPECT_TRUE(done) << to_string(done.error());
    return out;
}

std::string flatten_error(const Doc &doc, std::string_view layer) {
    std::vector<PlacedNote> out;
    auto done = flatten_into(out, doc.layer(layer), doc.bank());
    return done ? std::string("ok") : to_string(done.error());
}

const char *const k_arrangement = R"(# Layers
## main
@root 330
lead 2 0 1
lead 0 5 1
motif hook 8 bell transpose 2
  note 1 pitch 9
  note 2 skip
  note 1 pitch 100
motif hook 12 bell tuning just
  trim 1 1
motif hook 40 bell tuning nope
subtrack part 16 transpose 12
subtrack part 32 organ tuning just
  trim 1 5
## part
@root 220
@tuning just
@pan 1
pad 0 0 1
pad 1 2 1
motif hook 4 flute transpose 1
# Motifs
## hook
0 0 1
1 2 1
0.5 4 1
# Tunings
## just
1 9/8 5/4 4/3 3/2 5/3 15/8
)";

TEST(Flatten, OwnNotesThenMotifsThenSubtracksDepthFirst) {
    const Doc doc(k_arrangement);
    const song::Tuning *just = doc.bank().tuning("just");
    const song::Tuning *equal = &default_tuning();
    struct Expected {
        const char *sound;
        float start;
        float pitch;
        const song::Tuning *tuning;
        float root;
    };
    const std::vector<Expected> expected = {
        // own notes, sorted by start; the layer's own tuning is the default one
        {"lead", 0, 5, equal, 330},
        {"lead", 2, 0, equal, 330},
        // the first override of an index wins; a skipped note is gone
        {"bell", 8, 2, equal, 330},
        {"bell", 9, 11, equal, 330},
        // a tuning the document has brings the placing layer's root
        {"bell", 13, 2, just, 330},
        // an unknown tuning keeps the carried one
        {"bell", 40, 0, equal, 330},
        {"bell", 41, 2, equal, 330},
        {"bell", 40.5, 4, equal, 330},
        // a subtrack without tuning carries the top layer's tuning and root, not its own
        {"pad", 16, 12, equal, 330},
        {"pad", 17, 14, equal, 330},
        // a motif inside it adds its start and transposition to the carried ones
        {"flute", 20, 13, equal, 330},
        {"flute", 21, 15, equal, 330},
        {"flute", 20.5, 17, equal, 330},
        // the target replaces the sound of the placed layer's own notes; the trim keeps note 1
        // only; a found tuning brings the sub-layer's root
        {"organ", 33, 2, just, 220},
        // the motif instance's own sound still wins inside the subtrack
        {"flute", 36, 1, just, 220},
        {"flute", 37, 3, just, 220},
        {"flute", 36.5, 5, just, 220},
    };
    const auto placed = flatten(doc, "main");
    ASSERT_EQ(placed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(placed[i].note.sound, expected[i].sound);
        EXPECT_EQ(placed[i].note.start, expected[i].start);
        EXPECT_EQ(placed[i].note.pitch, expected[i].pitch);
        EXPECT_EQ(placed[i].voicing.tuning, expected[i].tuning);
        EXPECT_EQ(placed[i].voicing.root, expected[i].root);
    }
}

TEST(Flatten, TopLayerTuningAndOverridesOfTheTrajectory) {
    const Doc doc(R"(# Layers
## top
@tuning just
@root 100
motif m 0 lead
  note 0 duration 4 glide 3
  note 1 start 7 volume 0.25
# Motifs
## m
0 0 2
1 2 1 glide 1
# Tunings
## just
1 9/8
)");
    const auto placed = flatten(doc, "top");
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].voicing.tuning, doc.bank().tuning("just"));
    EXPECT_EQ(placed[0].voicing.root, 100.0f);
    EXPECT_EQ(placed[0].note.duration(), 4.0f);
    EXPECT_EQ(placed[0].note.last_segment.delta, 3.0f);
    EXPECT_EQ(placed[1].note.start, 7.0f);
    EXPECT_EQ(placed[1].note.volume, 0.25f);
    EXPECT_EQ(placed[1].note.last_segment.delta, 1.0f) << "the note's own glide stays";
}

TEST(Flatten, TrimsBeyondTheNotesKeepNothing) {
    const Doc doc(R"(# Layers
## top
motif m 0 lead
  trim 5 2
motif m 10 lead
  trim 1 18446744073709551615
# Motifs
## m
0 0 1
1 2 1
2 4 1
)");
    const auto placed = flatten(doc, "top");
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].note.start, 11.0f);
    EXPECT_EQ(placed[1].note.start, 12.0f);
}

TEST(Flatten, Errors) {
    const Doc doc(R"(# Layers
## self
sine 0 0 1
subtrack self 4
## a
subtrack b 0
## b
subtrack a 0
## lost
subtrack ghost 0
## nested
subtrack motifless 2
## motifless
motif nowhere 0 sine
## twice
subtrack leaf 0
subtrack leaf 4
## leaf
sine 0 0 1
)");
    struct Case {
        const char *layer;
        const char *expected;
    };
    const Case cases[] = {
        {"self", "cyclic subtrack 'self'"},
        // The top layer is not on the chain: the cycle is found one level down.
        {"a", "cyclic subtrack 'b'"},
        {"lost", "unknown layer 'ghost'"},
        {"nested", "unknown motif 'nowhere'"},
        {"twice", "ok"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(flatten_error(doc, c.layer), c.expected) << c.layer;
    }
}

// Layer i places layer i+1 one beat later, thousands of layers deep.
std::string chain_document(int depth) {
    std::string text = "# Layers\n";
    for (int i = 0; i < depth; ++i) {
        text += "## l" + std::to_string(i) + "\nsine 0 0 1\n";
        if (i + 1 < depth) {
            text += "subtrack l" + std::to_string(i + 1) + " 1\n";
        }
    }
    return text;
}

TEST(Flatten, DeepSubtrackChainsNeedNoDeepStack) {
    constexpr int depth = 5000;
    const Doc doc(chain_document(depth));
    const auto placed = flatten(doc, "l0");
    ASSERT_EQ(placed.size(), static_cast<std::size_t>(depth));
    EXPECT_EQ(placed.back().note.start, static_cast<float>(depth - 1));
}

TEST(Flatten, MultiplyingSubtracksAreRefused) {
    // Each layer places the next twice: 2^40 notes.
    std::string text = "# Layers\n";
    for (int i = 0; i < 40; ++i) {
        text += "## x" + std::to_string(i) + "\nsine 0 0 1\n";
        text += "subtrack x" + std::to_string(i + 1) + " 0\nsubtrack x" + std::to_string(i + 1) +
                " 1\n";
    }
    text += "## x40\nsine 0 0 1\n";
    const Doc doc(text);
    EXPECT_EQ(flatten_error(doc, "x0"), "layer 'x0' places more than 500000 notes and instances");
    // The same holds for instances that place nothing at all.
    std::string empty = "# Layers\n";
    for (int i = 0; i < 40; ++i) {
        empty += "## e" + std::to_string(i) + "\nsubtrack e" + std::to_string(i + 1) +
                 " 0\nsubtrack e" + std::to_string(i + 1) + " 0\n";
    }
    empty += "## e40\n";
    const Doc empty_doc(empty);
    EXPECT_EQ(flatten_error(empty_doc, "e0"),
              "layer 'e0' places more than 500000 notes and instances");
}

TEST(PushPlacedNotes, ShiftsReplacesAndKeepsVoicing) {
    std::vector<song::Note> notes(3);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        notes[i].sound = "own";
        notes[i].start = static_cast<float>(i);
        notes[i].pitch = 0.5f;
        notes[i].last_segment.length = 1.0f;
    }
    std::vector<song::NoteOverride> overrides(2);
    overrides[0].index = 2;
    overrides[0].pitch = 4.0f;
    overrides[1].index = 0;
    overrides[1].skip = true;
    const Placement placement{song::Trim{0, 3}, overrides};
    const std::string sound = "other";
    const song::Tuning tuning = song::Tuning::equal(5);
    std::vector<PlacedNote> out;
    push_placed_notes(out, notes, &placement, &sound, 10.0f, -1.0f, Voicing{&tuning, 50.0f});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].note.sound, "other");
    EXPECT_EQ(out[0].note.start, 11.0f);
    EXPECT_EQ(out[0].note.pitch, -0.5f);
    EXPECT_EQ(out[1].note.pitch, 3.0f) << "the override sets the pitch, the transposition adds";
    EXPECT_EQ(out[1].voicing.tuning, &tuning);
    EXPECT_EQ(out[1].voicing.root, 50.0f);

    out.clear();
    push_placed_notes(out, notes, nullptr, nullptr, 0.0f, 0.0f, Voicing{&tuning, 50.0f});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].note, notes[2]) << "no placement: unchanged copies";
}

} // namespace
} // namespace tunelet::track::player
