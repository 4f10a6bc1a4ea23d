/*
 * Tests the import layer: parse_imports reads @import lines from a header, resolve_import_path and
 * cache_key turn their text into paths and keys, and resolve_imports_with_strictness loads imports
 * depth first through a loader, merging their sections with first-wins names, alias renames and
 * wrapped errors. MemoryLoader serves documents from a map and records each request.
 */
#include "document/imports.hpp"

#include "document/section_list.hpp"
#include "support/temp_dir.hpp"
#include "support/test_sections.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tunelet::document {
namespace {
using fixtures::Item;
using fixtures::TestSections;

// Serves documents from memory and records what it was asked for.
struct MemoryLoader {
    std::map<std::filesystem::path, std::string> files;
    std::vector<std::pair<std::string, bool>> calls;

    // Records every request, found or not, with its refresh flag; a path not in the map yields
    // nullopt.
    std::optional<std::string> operator()(const std::filesystem::path &path, bool refresh) {
        calls.emplace_back(path.string(), refresh);
        auto found = files.find(path);
        if (found == files.end()) {
            return std::nullopt;
        }
        return found->second;
    }
};
static_assert(ImportLoader<MemoryLoader>);

struct Loaded {
    std::string error; // "ok" when resolution succeeded
    std::vector<std::string> names;
    std::vector<std::string> origins;
    std::vector<std::string> preamble;
    std::vector<std::pair<std::string, bool>> calls;
};

// The loader is taken by value, so each run starts its own call log; imports resolve against
// directory /m, and items keep an origin that is empty for the entry's own.
Loaded resolve(MemoryLoader loader, std::string_view entry, bool refresh = false,
               bool strict = false) {
    Loaded loaded;
    auto document = Document<TestSections>::parse_with(entry, strict);
    EXPECT_TRUE(document);
    auto resolved = resolve_imports_with_strictness(*document, std::filesystem::path("/m"), refresh,
                                                    strict, loader);
    loaded.error = resolved ? "ok" : to_string(resolved.error());
    for (const auto &item : document->sections.items.items) {
        loaded.names.push_back(item.name);
        loaded.origins.push_back(item.origin ? item.origin->string() : "");
    }
    loaded.preamble = document->sections.items.preamble;
    loaded.calls = loader.calls;
    return loaded;
}

using Names = std::vector<std::string>;
using Calls = std::vector<std::pair<std::string, bool>>;

TEST(ParseImports, LineGrammar) {
    struct Case {
        const char *line;
        std::vector<Import> expected;
    };
    // An import line starts exactly with '@import' and one space at column 0; later words may be
    // split by any white space. 'as' takes the next word, the last alias wins and a trailing bare
    // 'as' clears it; 'refresh' sets the flag and extra words are ignored; both keywords are
    // case-sensitive.
    const Case cases[] = {
        {"@import x.track", {{"x.track", std::nullopt, false}}},
        {"import x.track", {}},
        {" @import x.track", {}},
        {"@import\tx.track", {}},
        {"@importx.track", {}},
        {"@import", {}},
        {"@import ", {}},
        {"@import   ", {}},
        {"@import  \xC2\xA0x.track\xE3\x80\x80"
         "as\tk",
         {{"x.track", "k", false}}},
        {"@import a.track as", {{"a.track", std::nullopt, false}}},
        {"@import a.track as drums as kit", {{"a.track", "kit", false}}},
        {"@import a.track as drums as", {{"a.track", std::nullopt, false}}},
        {"@import a.track refresh extra", {{"a.track", std::nullopt, true}}},
        {"@import a.track as refresh", {{"a.track", "refresh", false}}},
        {"@import a.track AS k Refresh", {{"a.track", std::nullopt, false}}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parse_imports({c.line}), c.expected) << c.line;
    }
    // Non-import lines are skipped and the imports come back in order.
    EXPECT_EQ(parse_imports({"@import a", "", "@tempo 1", "@import b as x"}),
              (std::vector<Import>{{"a", std::nullopt, false}, {"b", "x", false}}));
}

TEST(ResolveImportPath, JoinsAgainstTheImportingDirectory) {
    struct Case {
        std::optional<std::filesystem::path> directory;
        const char *text;
        const char *expected;
    };
    // Relative text is joined to the directory without normalizing; absolute text, a missing
    // directory, or a ':' before the first '/' leaves the text as given; a URL directory is joined
    // with a single '/'.
    const Case cases[] = {
        {"/music", "lib/kit.track", "/music/lib/kit.track"},
        {"/music/lib", "../common.track", "/music/lib/../common.track"},
        {"/music", "./a//b.track", "/music/./a//b.track"},
        {"music", "a.track", "music/a.track"},
        {"/music", "/abs/x.track", "/abs/x.track"},
        {std::nullopt, "a.track", "a.track"},
        {"/music", "std:drums", "std:drums"},
        {"/music", "https://example.invalid/a.track", "https://example.invalid/a.track"},
        {"/music", "C:/x.track", "C:/x.track"},
        {"/music", "a:b/c.track", "a:b/c.track"},
        // Only a ':' before the first '/' counts.
        {"/music", "a/b:c.track", "/music/a/b:c.track"},
        {"https://example.invalid/lib//", "kit.track", "https://example.invalid/lib/kit.track"},
        {"https://example.invalid/lib", "../kit.track", "https://example.invalid/lib/../kit.track"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(resolve_import_path(c.directory, c.text).string(), c.expected) << c.text;
    }
    // is_url needs '://' after the scheme.
    EXPECT_TRUE(is_url("a://b"));
    EXPECT_FALSE(is_url("a:/b"));
}

TEST(CacheKey, OneKeyPerFile) {
    testing::TempDir dir;
    const auto file = dir.write("a.track", "");
    dir.write("sub/b.track", "");
    std::filesystem::create_symlink(file, dir.path() / "link.track");
    // A '..' path and a symlink to the same file share that file's absolute key.
    const auto key = cache_key(file);
    EXPECT_EQ(cache_key(dir.path() / "sub" / ".." / "a.track"), key);
    EXPECT_EQ(cache_key(dir.path() / "link.track"), key);
    EXPECT_TRUE(key.is_absolute());
    // Paths that do not resolve, and URLs, are their own keys.
    EXPECT_EQ(cache_key(dir.path() / "sub" / ".." / "missing.track"),
              dir.path() / "sub" / ".." / "missing.track");
    EXPECT_EQ(cache_key("https://example.invalid/../a"), "https://example.invalid/../a");
}

TEST(ResolveImports, DepthFirstOrderRefreshFlagsAndOrigins) {
    MemoryLoader loader;
    loader.files["/m/a"] = "@import c\n@import sub/d refresh\n# S\n## a1\n";
    loader.files["/m/c"] = "# S\n## c1\n## a1\n";
    loader.files["/m/sub/d"] = "@import e\n# S\n## d1\n";
    loader.files["/m/sub/e"] = "# S\n## e1\n";
    loader.files["/m/b"] = "# S\n## b1\n## main1\n";
    const std::string entry = "@import a\n@import missing\n@import b\n# S\n## main1\n";

    // Expected order: the entry's items, then a, then c, d and e nested under a, then b; c's a1
    // and b's main1 are dropped as taken, and the missing import is skipped without error.
    Loaded loaded = resolve(loader, entry);
    EXPECT_EQ(loaded.error, "ok");
    // An import, then its own imports, then the next import; first definition wins.
    EXPECT_EQ(loaded.names, (Names{"main1", "a1", "c1", "d1", "e1", "b1"}));
    EXPECT_EQ(loaded.origins, (Names{"", "/m/a", "/m/c", "/m/sub/d", "/m/sub/e", "/m/b"}));
    // The refresh on sub/d reaches only that load, not its nested import e, which resolves against
    // sub, the importing document's directory.
    EXPECT_EQ(loaded.calls, (Calls{{"/m/a", false},
                                   {"/m/c", false},
                                   {"/m/sub/d", true},
                                   {"/m/sub/e", false},
                                   {"/m/missing", false},
                                   {"/m/b", false}}));

    // The global flag reaches every import, nested ones included.
    loaded = resolve(loader, entry, true);
    for (const auto &[path, refresh] : loaded.calls) {
        EXPECT_TRUE(refresh) << path;
    }
}

TEST(ResolveImports, EachDocumentOnceAndCyclesEnd) {
    MemoryLoader loader;
    // a and b import each other and the entry document; b imports a once more with an alias.
    loader.files["/m/a"] = "@import b\n@import main\n# S\npre-a\n## a1\n";
    loader.files["/m/b"] = "@import a as x\n@import /m/a\n# S\n## b1\n";
    loader.files["/m/main"] = "@import a\n# S\npre-main\n## main1\n";
    // main imports a, a imports b and main, and b imports a twice, by alias and by absolute path;
    // a is still loaded once.
    Loaded loaded = resolve(loader, loader.files["/m/main"]);
    EXPECT_EQ(loaded.error, "ok");
    EXPECT_EQ(loaded.names, (Names{"main1", "a1", "b1"}));
    // The entry document is not in the visited set: it is read once more as an import, and
    // adds only its preamble again.
    EXPECT_EQ(loaded.calls, (Calls{{"/m/a", false}, {"/m/b", false}, {"/m/main", false}}));
    // a's preamble comes before those of its imports, here main's second copy.
    EXPECT_EQ(loaded.preamble, (Names{"pre-main", "pre-a", "pre-main"}));
}

TEST(ResolveImports, AliasQualifiesCollisionsAndTheirReferences) {
    MemoryLoader loader;
    // kit's drums and bass collide with the entry while lead and song do not; its lines reference
    // other items by name.
    loader.files["/m/kit"] = "# S\n## drums\nref bass\n## bass\n## lead\nref drums\nref lead\n"
                             "## song\nref drums\nref other\n";
    Loaded loaded = resolve(loader, "@import kit as kit\n# S\n## drums\n## bass\n## kit::bass\n");
    EXPECT_EQ(loaded.error, "ok");
    // kit::bass already exists, so the imported bass, renamed to it, is dropped.
    EXPECT_EQ(loaded.names, (Names{"drums", "bass", "kit::bass", "kit::drums", "lead", "song"}));

    auto document =
        Document<TestSections>::parse_with("@import kit as kit\n# S\n## drums\n## bass\n", false);
    ASSERT_TRUE(document);
    MemoryLoader again = loader;
    ASSERT_TRUE(resolve_imports_with_strictness(*document, std::filesystem::path("/m"), false,
                                                false, again));
    const auto &items = document->sections.items.items;
    ASSERT_EQ(items.size(), 6u);
    // Without kit::bass in the entry the renamed bass is kept, and references inside kit to its
    // renamed items follow the new names, while 'lead' and 'other' stay as written.
    EXPECT_EQ(items[2].value.lines, (Names{"ref kit::bass"}));
    EXPECT_EQ(items[4].value.lines, (Names{"ref kit::drums", "ref lead"}));
    EXPECT_EQ(items[5].value.lines, (Names{"ref kit::drums", "ref other"}));

    // Without an alias the colliding items are dropped and references stay.
    loaded = resolve(loader, "@import kit\n# S\n## drums\n");
    EXPECT_EQ(loaded.names, (Names{"drums", "bass", "lead", "song"}));
}

TEST(ResolveImports, ErrorsNameTheFailingDocumentOnce) {
    MemoryLoader loader;
    loader.files["/m/a"] = "@import deep/b\n# S\n## a1\n";
    loader.files["/m/deep/b"] = "@import c\n# S\n## b1\n";
    loader.files["/m/deep/c"] = "# S\n## c1\n\nok\nbad\n";
    loader.files["/m/after"] = "# S\n## z\n";
    Loaded loaded = resolve(loader, "@import a\n@import after\n# S\n## main\n");
    // The error names only the innermost failing document, with its own line number; deep/b's
    // import c resolves to deep/c.
    EXPECT_EQ(loaded.error, "in import /m/deep/c: line 5: bad line");
    // Imports after the failing one are not loaded.
    EXPECT_EQ(loaded.calls.back().first, "/m/deep/c");

    // A structural error from splitting is wrapped the same way.
    loader.files["/m/deep/c"] = "## orphan\n";
    EXPECT_EQ(resolve(loader, "@import a\n# S\n## main\n").error,
              "in import /m/deep/c: subheader without an enclosing header");
}

TEST(ResolveImports, StrictHeaders) {
    MemoryLoader loader;
    loader.files["/m/a"] = "stray words\n# S\n## a1\n";
    // Strictness reaches imported documents: the stray line in a fails only in strict mode.
    EXPECT_EQ(resolve(loader, "@import a\n# S\n## main\n", false, true).error,
              "in import /m/a: line outside any section: stray words");
    EXPECT_EQ(resolve(loader, "@import a\n# S\n## main\n", false, false).error, "ok");

    // The entry document's own header is checked before anything is loaded.
    auto document = Document<TestSections>::parse_with("junk\n@import a\n# S\n## m\n", false);
    ASSERT_TRUE(document);
    MemoryLoader untouched = loader;
    // No base directory is given; the entry's stray 'junk' fails before the loader is called.
    auto resolved =
        resolve_imports_with_strictness(*document, std::nullopt, false, true, untouched);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(to_string(resolved.error()), "line outside any section: junk");
    EXPECT_TRUE(untouched.calls.empty());
}

} // namespace
} // namespace tunelet::document
