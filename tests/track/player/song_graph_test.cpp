#include "track/player/song_graph.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tunelet::track::player {
namespace {

// Two songs that use every clause, a loop in the mix, a jump to a song that does not exist and a
// name that needs quoting.
constexpr const char *k_document = "# Songs\n"
                                   "## calm\n"
                                   "@length 8\n"
                                   "@layer l\n"
                                   "@marker 4 turn\n"
                                   "@jump-at turn say\"hi\"\\o/ 2 tempo *0.5 via sting sound bell "
                                   "if danger >= 0.7\n"
                                   "@jump-at 6 gone\n"
                                   "@jump calm 2\n"
                                   "## say\"hi\"\\o/\n"
                                   "@layer l\n"
                                   "@jump calm tempo 140 if plays > 1\n"
                                   "@jump say\"hi\"\\o/\n"
                                   "## unloved\n"
                                   "@jump calm 9\n" // beyond calm's end: an ordinary jump
                                   "# Layers\n## l\nsine 0 0 4\n";

constexpr const char *k_graph =
    "digraph songs {\n"
    "    s0 [label=\"calm\", peripheries=2];\n"
    "    s1 [label=\"say\\\"hi\\\"\\\\o/\"];\n"
    "    s2 [label=\"unloved\"];\n"
    "    s0 -> s0 [label=\"loop from beat 2\", style=bold];\n"
    "    s0 -> s1 [label=\"at marker turn\\nskip 2\\ntempo *0.5\\nvia sting sound bell\\nif "
    "danger >= 0.7\", style=dashed];\n"
    "    s0 -> m0 [label=\"at beat 6\", style=dashed];\n"
    "    s1 -> s0 [label=\"tempo 140\\nif plays > 1\"];\n"
    "    s1 -> s1;\n"
    "    s2 -> s0 [label=\"skip 9\"];\n"
    "    m0 [label=\"gone\", style=dashed, color=red, fontcolor=red];\n"
    "}\n";

multisong::SongProgram load(const testing::TempDir &dir, const std::string &text) {
    auto program = multisong::SongProgram::load(dir.write("graph.track", text), false);
    EXPECT_TRUE(program) << document::to_string(program.error());
    return program ? std::move(*program) : multisong::SongProgram{};
}

TEST(SongGraph, DotQuote) {
    const std::pair<const char *, const char *> cases[] = {
        {"", "\"\""},
        {"calm", "\"calm\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        // A backslash would start an escape: \N names the node, \n breaks the line.
        {"a\\N\\", "\"a\\\\N\\\\\""},
        {"tab\there\rcr\x7f", "\"tab here cr \""},
        {"käfer", "\"käfer\""}, // UTF-8 passes through
    };
    for (const auto &[text, quoted] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(dot_quote(text), quoted);
    }
}

TEST(SongGraph, NodesAndEdges) {
    testing::TempDir dir;
    EXPECT_EQ(song_graph_dot(load(dir, k_document)), k_graph);

    // A self-jump is a loop only when it is the song's one unconditional jump at its own tempo
    // and lands before the end.
    const auto graph_of_self_jump = [&](const std::string &jump) {
        return song_graph_dot(load(dir, "# Songs\n## a\n@layer l\n" + jump +
                                            "\n# Layers\n## l\n"
                                            "sine 0 0 4\n"));
    };
    const std::string head = "digraph songs {\n    s0 [label=\"a\", peripheries=2];\n";
    EXPECT_EQ(graph_of_self_jump("@jump a"),
              head + "    s0 -> s0 [label=\"loop\", style=bold];\n}\n");
    EXPECT_EQ(graph_of_self_jump("@jump a 4"), head + "    s0 -> s0 [label=\"skip 4\"];\n}\n");
    EXPECT_EQ(graph_of_self_jump("@jump a tempo *1"),
              head + "    s0 -> s0 [label=\"tempo *1\"];\n}\n");
    EXPECT_EQ(graph_of_self_jump("@jump a if random < 0.5"),
              head + "    s0 -> s0 [label=\"if random < 0.5\"];\n}\n");
}

TEST(SongGraph, DotDrawsIt) {
    if (std::system("command -v dot >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "graphviz's dot is not installed";
    }
    testing::TempDir dir;
    const auto dot_file = dir.write("graph.dot", song_graph_dot(load(dir, k_document)));
    const auto svg_file = dir.path() / "graph.svg";
    const std::string command =
        "dot -Tsvg '" + dot_file.string() + "' -o '" + svg_file.string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(svg_file);
    std::stringstream svg;
    svg << in.rdbuf();
    // Graphviz names each node and edge in a <title>; the labels come out unescaped.
    for (const char *expected :
         {"<title>s0</title>", "<title>m0</title>", "<title>s0&#45;&gt;s1</title>",
          "<title>s2&#45;&gt;s0</title>", ">say&quot;hi&quot;\\o/<", ">via sting sound bell<"}) {
        EXPECT_NE(svg.str().find(expected), std::string::npos) << expected;
    }
}

} // namespace
} // namespace tunelet::track::player
