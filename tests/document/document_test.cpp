/*
 * Tests document splitting and parsing: split_document turns text into header lines and a tree of
 * sections and nested blocks with file line numbers, and Document::parse_with turns that tree into
 * typed sections, meta and unknown sections, with errors carrying file lines. Also covers
 * ParseError shifting, SectionList merging with first-wins names, and the Unicode-aware text
 * helpers.
 */
#include "document/document.hpp"
#include "document/section_list.hpp"
#include "document/text.hpp"
#include "support/test_sections.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tunelet::document {
namespace {

using fixtures::Item;
using fixtures::TestSections;

// Parses leniently and returns "ok" or the error's text, so a case can compare messages directly.
std::string error_text(std::string_view text) {
    auto doc = Document<TestSections>::parse_with(text, false);
    return doc ? std::string("ok") : to_string(doc.error());
}

TEST(SplitDocument, EmptyTextHasNothing) {
    auto split = split_document("");
    ASSERT_TRUE(split);
    EXPECT_TRUE(split->header_lines.empty());
    EXPECT_TRUE(split->sections.empty());
}

TEST(SplitDocument, HeaderLinesKeepBlanksAndOrder) {
    auto split = split_document("@import a.track\n\n  @import b.track\n");
    ASSERT_TRUE(split);
    EXPECT_EQ(split->header_lines,
              (std::vector<std::string>{"@import a.track", "", "  @import b.track"}));
    EXPECT_TRUE(split->sections.empty());
}

TEST(SplitDocument, HeaderNesting) {
    struct Case {
        const char *name;
        const char *text;
        bool ok;
    };
    // A header may go at most one level below the one above it but may climb any number of levels
    // at once; every failure gives the same message.
    const Case cases[] = {
        {"block before any section", "## a\n", false},
        {"two levels down at once", "# A\n### c\n", false},
        {"climb and descend one at a time", "# A\n## b\n### c\n## d\n### e\n#### f\n", true},
        {"section anywhere", "# A\n## b\n### c\n# B\n## x\n", true},
        {"deep then too deep", "# A\n## b\n### c\n##### e\n", false},
        {"leading space is content", " ## a\n# A\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto split = split_document(c.text);
        EXPECT_EQ(split.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(to_string(split.error()), "subheader without an enclosing header");
        }
    }
}

TEST(SplitDocument, TreeShape) {
    auto split = split_document("# A\n## b\n### c\n## d\n### e\n#### f\nx\n");
    ASSERT_TRUE(split);
    ASSERT_EQ(split->sections.size(), 1u);
    const auto &blocks = split->sections[0].blocks;
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].name, "b");
    ASSERT_EQ(blocks[0].children.size(), 1u);
    EXPECT_EQ(blocks[0].children[0].name, "c");
    EXPECT_EQ(blocks[1].name, "d");
    ASSERT_EQ(blocks[1].children.size(), 1u);
    ASSERT_EQ(blocks[1].children[0].children.size(), 1u);
    const Instance &f = blocks[1].children[0].children[0];
    EXPECT_EQ(f.name, "f");
    // A content line after a nested block belongs to that nested block.
    EXPECT_EQ(f.lines, std::vector<std::string>{"x"});
    EXPECT_EQ(f.first_line, 7u);
    EXPECT_EQ(f.header_line, 6u);
}

TEST(SplitDocument, HeaderNames) {
    // '#Songs' needs no space after the mark, and a bare '#' makes a section with an empty name
    // that still holds a block.
    auto split = split_document("#Songs\n#   A   \n#\n## Boss Fight\n#\xC2\xA0Wide\xE3\x80\x80\n");
    ASSERT_TRUE(split);
    ASSERT_EQ(split->sections.size(), 4u);
    EXPECT_EQ(split->sections[0].name, "Songs");
    EXPECT_EQ(split->sections[1].name, "A");
    EXPECT_EQ(split->sections[2].name, "");
    EXPECT_EQ(split->sections[2].blocks.at(0).name, "Boss Fight");
    // Unicode white space (no-break space, ideographic space) is trimmed too.
    EXPECT_EQ(split->sections[3].name, "Wide");
}

TEST(SplitDocument, BlankEdgesShiftTheFirstLine) {
    std::string text = "# S\n";
    for (int line = 2; line < 10; ++line) {
        text += "\n";
    }
    text += "## b\n\n\nx\n\ny\n\n\n"; // header on line 10, x on 13, y on 15
    auto split = split_document(text);
    ASSERT_TRUE(split);
    const Instance &b = split->sections[0].blocks.at(0);
    // Blank lines at a block's edges are dropped and first_line moves to the first kept line;
    // blanks inside are kept.
    EXPECT_EQ(b.first_line, 13u);
    EXPECT_EQ(b.header_line, 10u);
    EXPECT_EQ(b.lines, (std::vector<std::string>{"x", "", "y"}));
    // The blank lines between '# S' and '## b' leave the section itself with no lines.
    EXPECT_TRUE(split->sections[0].lines.empty());

    auto all_blank = split_document("# S\n## b\n \n\t\n");
    ASSERT_TRUE(all_blank);
    // Lines of only spaces and tabs count as blank too.
    EXPECT_TRUE(all_blank->sections[0].blocks.at(0).lines.empty());
}

TEST(SplitDocument, CrLfSplitsLikeLf) {
    const std::string lf = "@import x\n# S\n pre\n## b\n\nline one\nline two\n";
    std::string crlf;
    // Builds the same text with every LF replaced by CR LF.
    for (char c : lf) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    auto a = split_document(lf);
    auto b = split_document(crlf);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->header_lines, b->header_lines);
    EXPECT_EQ(a->sections[0].lines, b->sections[0].lines);
    EXPECT_EQ(a->sections[0].blocks[0].lines, b->sections[0].blocks[0].lines);
    EXPECT_EQ(a->sections[0].blocks[0].first_line, b->sections[0].blocks[0].first_line);
    // A lone CR is kept: only CR LF ends a line.
    EXPECT_EQ(split_lines("a\rb\r\n"), (std::vector<std::string_view>{"a\rb"}));
    EXPECT_EQ(split_lines("a\n\nb"), (std::vector<std::string_view>{"a", "", "b"}));
}

TEST(SplitDocument, DeepNestingAndHugeLines) {
    // Thousands of nested levels must neither recurse per level nor take quadratic time.
    std::string text;
    const int depth = 3000;
    for (int k = 1; k <= depth; ++k) {
        // Each header is one level deeper than the last, so all 3000 levels are valid; a 1 MiB
        // line and a line holding a NUL byte follow as plain content.
        text += std::string(static_cast<std::size_t>(k), '#') + " n\nbody\n";
    }
    text += std::string(1 << 20, 'x') + "\n";
    text += std::string(1, '\0') + "\n";
    auto split = split_document(text);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->sections.size(), 1u);
    // A jump from one level straight to 100000 is rejected.
    auto too_deep = split_document("# A\n" + std::string(100000, '#') + "\n");
    EXPECT_FALSE(too_deep);
}

TEST(ParseWith, StrictRejectsStrayHeaderText) {
    // Lenient parsing ignores stray text before the first section; strict parsing allows the
    // @import line but reports the stray one, trimmed.
    auto lax = Document<TestSections>::parse_with("hello\n# S\n", false);
    EXPECT_TRUE(lax);
    auto strict = Document<TestSections>::parse_with("@import a\n  hello world \n# S\n", true);
    ASSERT_FALSE(strict);
    EXPECT_EQ(to_string(strict.error()), "line outside any section: hello world");
}

TEST(ParseWith, ErrorsAreShiftedToFileLines) {
    EXPECT_EQ(error_text("# S\n## a\nok\n## b\n\n\nok\nbad\n"), "line 8: bad line");
    EXPECT_EQ(error_text("# Other\n## a\nbad\n"), "ok");
}

TEST(ParseWith, ItemsKnowTheirFileLines) {
    auto doc = Document<TestSections>::parse_with("# S\n## a\n\n\nx\n\ny\n## b\n", false);
    ASSERT_TRUE(doc);
    const auto &items = doc->sections.items.items;
    ASSERT_EQ(items.size(), 2u);
    // line is the block's header line and first_line its first kept body line; file_line(n) for n
    // of 1 or more is first_line + n − 1, counting inner blank lines.
    EXPECT_EQ(items[0].line, 2u);
    EXPECT_EQ(items[0].first_line, 5u);
    // Body line 3 of a (y) is file line 7; body line 0 stands for the block itself.
    EXPECT_EQ(items[0].file_line(3), 7u);
    EXPECT_EQ(items[0].file_line(0), 2u);
    // An empty block still has its header line.
    EXPECT_EQ(items[1].line, 8u);
    EXPECT_EQ(items[1].file_line(0), 8u);
}

TEST(ParseWith, UnknownSectionsAndMeta) {
    auto doc = Document<TestSections>::parse_with(
        "# Meta\n@title First\n# X\n## q\n# Meta\n@title  Night Run \n@author A. B.\n"
        "## Tags\n ambient \n\nloop\n## Description\none\n\ntwo\n# S\n## a\n",
        false);
    // Meta sections merge, the later @title replacing the earlier one and values trimmed; Tags
    // keeps each non-blank trimmed line, and Description joins its lines with newlines, keeping
    // the inner blank one.
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->meta.title, "Night Run");
    EXPECT_EQ(doc->meta.author, "A. B.");
    EXPECT_EQ(doc->meta.tags, (std::vector<std::string>{"ambient", "loop"}));
    EXPECT_EQ(doc->meta.description, "one\n\ntwo");
    // Section X is kept as an unknown section rather than rejected.
    ASSERT_EQ(doc->unknown_sections.size(), 1u);
    EXPECT_EQ(doc->unknown_sections[0].name, "X");
    EXPECT_EQ(doc->sections.items.items.size(), 1u);
}

TEST(Meta, Errors) {
    struct Case {
        const char *text;
        const char *expected;
    };
    // Each case is one bad Meta section; the message quotes the directive, line or subsection it
    // failed on.
    const Case cases[] = {
        {"# Meta\n@title\n", "meta '@title' needs a value"},
        {"# Meta\n@\n", "meta '@' needs a value"},
        {"# Meta\n@year 1999\n", "unknown meta directive '@year'"},
        {"# Meta\n@ text\n", "unknown meta directive '@'"},
        {"# Meta\nNight Run\n", "expected a '@directive value' line, got 'Night Run'"},
        {"# Meta\n## Credits\n", "unknown meta subsection '## Credits'"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(error_text(c.text), c.expected) << c.text;
    }
}

TEST(ParseError, Shifted) {
    const ParseError at = ParseError::at_line(3, "boom");
    EXPECT_EQ(to_string(at.shifted(21)), "line 23: boom");
    const ParseError other{LineOutsideSection{"x"}};
    EXPECT_EQ(to_string(other.shifted(21)), "line outside any section: x");
    // Wrapping an error that already names an import keeps only the inner document's name.
    const ParseError nested =
        ParseError::in_import("b.track", ParseError::in_import("c.track", at));
    EXPECT_EQ(to_string(nested), "in import c.track: line 3: boom");
}

TEST(SectionList, MergeFirstWins) {
    SectionList<Item> entry;
    entry.preamble = {"p1"};
    entry.items.push_back({"drums", Item{{"entry"}}, std::nullopt});
    entry.items.push_back({"verse", Item{{"entry verse 1"}}, std::nullopt});
    entry.items.push_back({"verse", Item{{"entry verse 2"}}, std::nullopt});
    SectionList<Item> imported;
    imported.preamble = {"p2"};
    imported.items.push_back({"drums", Item{{"import"}}, std::nullopt});
    imported.items.push_back({"bass", Item{{"import bass 1"}}, std::nullopt});
    imported.items.push_back({"bass", Item{{"import bass 2"}}, std::nullopt});
    entry.merge_first_wins(std::move(imported));
    // Preambles are concatenated, the entry's first.
    EXPECT_EQ(entry.preamble, (std::vector<std::string>{"p1", "p2"}));
    // Names already in the entry win, and the entry's own duplicate verse stays; of the imported
    // items only the first of each new name is appended.
    ASSERT_EQ(entry.items.size(), 4u);
    EXPECT_EQ(entry.find("drums")->lines[0], "entry");
    EXPECT_EQ(entry.find("verse")->lines[0], "entry verse 1");
    EXPECT_EQ(entry.items[3].name, "bass");
    EXPECT_EQ(entry.items[3].value.lines[0], "import bass 1");
}

TEST(SectionList, MergesSeeNamesAddedOrChangedBetweenThem) {
    const auto list_of = [](std::vector<std::string> names) {
        SectionList<Item> list;
        for (std::string &name : names) {
            list.items.push_back({std::move(name), Item{}, std::nullopt});
        }
        return list;
    };
    const auto names_of = [](const SectionList<Item> &list) {
        std::vector<std::string> names;
        for (const auto &item : list.items) {
            names.push_back(item.name);
        }
        return names;
    };
    // Each merge must judge names against the list as it stands at that moment, after appends,
    // renames or clears made since the last merge.
    SectionList<Item> entry = list_of({"a"});
    entry.merge_first_wins(list_of({"a", "b"}));
    // Appended directly after a merge: the next merge must still see it.
    entry.items.push_back({"c", Item{}, std::nullopt});
    entry.merge_first_wins(list_of({"c", "d"}));
    EXPECT_EQ(names_of(entry), (std::vector<std::string>{"a", "b", "c", "d"}));
    // After a rename the old name is free and the new one taken.
    entry.apply_renames({{"a", "x::a"}});
    // After the rename, the imported 'a' is new and appended, while 'x::a' is taken and dropped.
    entry.merge_first_wins(list_of({"a", "x::a"}));
    EXPECT_EQ(names_of(entry), (std::vector<std::string>{"x::a", "b", "c", "d", "a"}));
    // collisions lists the incoming names already taken in the existing list, each paired with its
    // name qualified by the alias; 'e' is free and left out.
    EXPECT_EQ(
        SectionList<Item>::collisions(list_of({"x::a", "e", "b"}), entry, "k"),
        (std::vector<std::pair<std::string, std::string>>{{"x::a", "k::x::a"}, {"b", "k::b"}}));
    // A list that shrank is looked at afresh.
    entry.items.clear();
    entry.merge_first_wins(list_of({"b"}));
    EXPECT_EQ(names_of(entry), (std::vector<std::string>{"b"}));
}

TEST(Text, UnicodeWhiteSpace) {
    // trim and split_words treat multibyte Unicode white space like ASCII spaces and tabs.
    EXPECT_EQ(text::trim("\xE2\x80\x83 a b\xE2\x80\xA9\t"), "a b");
    EXPECT_EQ(text::split_words("a\xC2\x85"
                                "b\xE2\x81\x9F"
                                "c  d"),
              (std::vector<std::string_view>{"a", "b", "c", "d"}));
    // A lone continuation byte or a truncated sequence is not white space.
    EXPECT_EQ(text::trim("\x80 x \xE2\x80"), "\x80 x \xE2\x80");
    EXPECT_TRUE(text::is_blank(" \t\xE3\x80\x80"));
    // is_valid_utf8 rejects these malformed sequences and accepts well-formed multibyte text.
    EXPECT_FALSE(text::is_valid_utf8("\xC0\xAF"));
    EXPECT_FALSE(text::is_valid_utf8("\xED\xA0\x80"));
    EXPECT_TRUE(text::is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x8E\xB5"));
}

} // namespace
} // namespace tunelet::document
