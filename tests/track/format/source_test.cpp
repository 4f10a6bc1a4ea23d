// Document sources that must be refused without hanging or reading them whole: pipes, devices,
// directories and files beyond the size bound, whether named as the entry or as an import.

#include "track/format/source.hpp"
#include "track/multisong/program.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace tunelet::track::format {
namespace {

std::string read_text(const std::filesystem::path &path) {
    auto text = read_source(path);
    return text ? "ok: " + *text : to_string(text.error());
}

TEST(ReadSource, RefusesWhatIsNotABoundedRegularFile) {
    tunelet::testing::TempDir dir;
    const auto fifo = dir.path() / "pipe.track";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Sparse: the size is all that is looked at.
    const auto big = dir.write("big.track", "");
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(k_max_document_bytes + 1)), 0);
    const auto fits = dir.write("fits.track", "# Songs\n");
    const auto subdir = dir.path() / "sub.track";
    std::filesystem::create_directory(subdir);

    struct Case {
        std::filesystem::path path;
        std::string expected;
    };
    const Case cases[] = {
        {fifo, "import '" + fifo.string() + "': read error: not a regular file"},
        {"/dev/zero", "import '/dev/zero': read error: not a regular file"},
        {subdir, "import '" + subdir.string() + "': read error: Is a directory"},
        {big, "import '" + big.string() + "': read error: the document is larger than 256 MB"},
        {fits, "ok: # Songs\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(read_text(c.path), c.expected);
    }
}

TEST(ReadSource, ImportsOfPipesDevicesAndHugeFilesAreSkipped) {
    tunelet::testing::TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.track").c_str(), 0600), 0);
    const auto big = dir.write("big.track", "");
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(k_max_document_bytes + 1)), 0);
    const auto main = dir.write("main.track", "@import pipe.track\n@import /dev/zero\n"
                                              "@import big.track\n# Songs\n## a\n");
    auto program = multisong::SongProgram::load(main, false);
    ASSERT_TRUE(program) << document::to_string(program.error());
    EXPECT_EQ(program->entry, "a");
    EXPECT_EQ(program->sources, std::vector<std::filesystem::path>{main});
}

} // namespace
} // namespace tunelet::track::format
