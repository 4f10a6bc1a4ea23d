// Name lookups of the renderer: the first item of a name wins, also through the motif index.

#include "track/player/document_bank.hpp"

#include "render_rig.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tunelet::track::player {
namespace {

TEST(DocumentBank, MotifsByNameFirstWins) {
    std::string text = "# Motifs\n";
    for (int i = 0; i < 2000; ++i) {
        text += "## m" + std::to_string(i) + "\n0 " + std::to_string(i) + " 1\n";
    }
    text += "## m7\n0 99 1\n## twice\n0 1 1\n## twice\n0 2 1\n";
    const testing::Doc doc(text);
    const DocumentBank &bank = doc.bank();
    ASSERT_NE(bank.motif("m1999"), nullptr);
    EXPECT_EQ(bank.motif("m1999")->notes.front().pitch, 1999.0f);
    EXPECT_EQ(bank.motif("m7")->notes.front().pitch, 7.0f);
    EXPECT_EQ(bank.motif("twice")->notes.front().pitch, 1.0f);
    EXPECT_EQ(bank.motif("m2000"), nullptr);
    EXPECT_EQ(bank.motif(""), nullptr);
    // A copy of the bank looks up in the same document.
    const DocumentBank copy = bank;
    EXPECT_EQ(copy.motif("twice"), bank.motif("twice"));
}

} // namespace
} // namespace tunelet::track::player
