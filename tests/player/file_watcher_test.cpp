/*
 * Runs FileWatcher against real files in a temporary folder. create() yields something that tests
 * true on success and otherwise carries error(). watch() takes the set of paths to follow. poll()
 * answers whether any of them changed since the previous poll. due() answers whether a reload
 * should start once changes have settled. The cases save the ways editors do (plain writes, a file
 * renamed over the original, delete then recreate) and check that other files in the same folders
 * stay silent and that each event is reported once.
 */
#include "player/file_watcher.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

namespace tunelet::player {
namespace {

using Clock = FileWatcher::Clock;

TEST(FileWatcher, SeesTheWaysEditorsSaveAndNothingElse) {
    testing::TempDir dir;
    const auto song = dir.write("song.track", "v1");
    const auto lib = dir.write("lib/drums.track", "v1");
    const auto other = dir.write("notes.txt", "x");
    auto watcher = FileWatcher::create();
    ASSERT_TRUE(watcher) << watcher.error();
    // The second path reaches drums.track through "lib/..", so the "imported document" case below
    // passes only if the watcher matches that spelling to the file written as lib/drums.track.
    ASSERT_TRUE(watcher->watch({song, dir.path() / "lib" / ".." / "lib" / "drums.track"}));
    // Nothing was written after watch(), so the first poll has nothing to report.
    EXPECT_FALSE(watcher->poll());

    struct Case {
        const char *name;
        std::function<void()> change;
        bool seen;
    };
    const Case cases[] = {
        {"a plain write", [&] { dir.write("song.track", "v2"); }, true},
        {"a write to an imported document", [&] { dir.write("lib/drums.track", "v2"); }, true},
        {"a new file renamed over it",
         [&] {
             dir.write("song.track.tmp", "v3");
             // After the rename, the watched path names a different file than it did at watch()
             // time, and poll must still notice.
             std::filesystem::rename(dir.path() / "song.track.tmp", song);
         },
         true},
        {"deleted", [&] { std::filesystem::remove(song); }, true},
        {"created again", [&] { dir.write("song.track", "v4"); }, true},
        {"another file of the folder", [&] { dir.write("notes.txt", "y"); }, false},
        {"a new file beside it", [&] { dir.write("lib/other.track", "z"); }, false},
    };
    // The cast only marks `other` as used; it was written so that the "another file of the folder"
    // case rewrites an existing neighbour instead of creating one.
    static_cast<void>(other);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_EQ(watcher->poll(), c.seen);
        // The second poll right after the first shows that poll consumes the event it reports.
        EXPECT_FALSE(watcher->poll()) << "each event is reported once";
    }
}

TEST(FileWatcher, AReloadIsDueOnceChangesHaveSettled) {
    testing::TempDir dir;
    const auto song = dir.write("song.track", "v1");
    auto watcher = FileWatcher::create();
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(watcher->watch({song}));
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(watcher->due(start + std::chrono::seconds(1))) << "nothing changed";

    dir.write("song.track", "v2");
    // poll takes the time of the change, so the settling wait runs from `start`.
    ASSERT_TRUE(watcher->poll(start));
    EXPECT_FALSE(watcher->due(start + std::chrono::milliseconds(60)));
    // A second save restarts the wait.
    dir.write("song.track", "v3");
    // The second save at 80 ms restarts the wait, so the checks at 150 ms (70 ms after it) and 180
    // ms (100 ms after it) bound the settling time between those two gaps.
    ASSERT_TRUE(watcher->poll(start + std::chrono::milliseconds(80)));
    EXPECT_FALSE(watcher->due(start + std::chrono::milliseconds(150)));
    EXPECT_TRUE(watcher->due(start + std::chrono::milliseconds(180)));
    // Once due has said yes, it stays false until the next change.
    EXPECT_FALSE(watcher->due(start + std::chrono::seconds(5))) << "one reload per change";
}

TEST(FileWatcher, WatchingAnotherSetForgetsTheFirst) {
    testing::TempDir dir;
    const auto a = dir.write("a/a.track", "1");
    const auto b = dir.write("b/b.track", "1");
    auto watcher = FileWatcher::create();
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(watcher->watch({a}));
    ASSERT_TRUE(watcher->watch({b}));
    dir.write("a/a.track", "2");
    // After the second watch(), a write to a/a.track is no longer reported.
    EXPECT_FALSE(watcher->poll());
    dir.write("b/b.track", "2");
    EXPECT_TRUE(watcher->poll());
}

} // namespace
} // namespace tunelet::player
