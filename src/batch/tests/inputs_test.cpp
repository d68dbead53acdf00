/*
 * Tests how command-line paths become the list of files a batch converts, and how that list is
 * split into shards. A table of file names fixes how a name splits at its last dot and which
 * lower-cased extensions count as supported. collect_input_files runs against real temporary
 * folders that hold links, hidden names, duplicates, devices and unreadable folders. Its optional
 * callback gets one path and one reason for each input it drops. The shard tests check that
 * consecutive parts tile the list and that merging refuses summaries whose headers differ.
 */
#include "batch/inputs.h"
#include "batch/shards.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_dir.h"

namespace batch {
namespace {

using testing::TempDir;
using testing::write_text;

// Each case gives the expected lower-cased extension, stem and support. When everything before the
// last dot is dots, as in ".jpg" or "..jpg", the name has no extension. "a..fff" keeps the earlier
// dot in its stem "a.".
TEST(FileNames, ExtensionAndStem) {
    struct Case {
        const char* name;
        const char* ext;
        const char* stem;
        bool supported;
    };
    const Case cases[] = {
        {"photo.JPG", ".jpg", "photo", true},
        {"site.a.jpg", ".jpg", "site.a", true},
        {".jpg", "", ".jpg", false},  // only a leading dot: no extension
        {"..jpg", "", "..jpg", false},
        {"a..fff", ".fff", "a.", true},
        {"notes.txt", ".txt", "notes", false},
        {"noext", "", "noext", false},
        {"IMG.RJPG", ".rjpg", "IMG", true},
        {"scan.TiFf", ".tiff", "scan", true},
    };
    // Each check streams the name, so a failing case says which one it was.
    for (const auto& c : cases) {
        EXPECT_EQ(lower_extension(c.name), c.ext) << c.name;
        EXPECT_EQ(file_stem(c.name), c.stem) << c.name;
        EXPECT_EQ(has_supported_extension(c.name), c.supported) << c.name;
    }
    EXPECT_EQ(path_basename("/a/b/c.jpg"), "c.jpg");
    EXPECT_EQ(path_basename("c.jpg"), "c.jpg");
}

TEST(AbsolutePath, NormalisedAsText) {
    const std::string cwd = std::filesystem::current_path().string();
    // Folding happens on the text alone, since /a/b/c do not exist: "." and "b/.." drop out and
    // the trailing slash goes. A relative name gets the working directory in front, and the root
    // stays "/".
    EXPECT_EQ(absolute_path_text("/a/./b/../c/"), "/a/c");
    EXPECT_EQ(absolute_path_text("x.jpg"), cwd + "/x.jpg");
    EXPECT_EQ(absolute_path_text("/"), "/");
}

TEST(CollectInputFiles, FolderEntriesSortedFilteredAndDeduplicated) {
    TempDir dir;
    const auto in = dir / "in";
    std::filesystem::create_directories(in / "sub");
    for (const char* name : {"b.jpg", "B.png", "a.FFF", ".hidden.jpg", "notes.txt", "c.tif", "\xc3\xa9t\xc3\xa9.jpg",
                             "with space.jpeg"}) {
        write_text(in / name, "x");
    }
    write_text(in / "sub" / "deep.jpg", "x");
    std::filesystem::create_directory(in / "folder.jpg");        // a folder with a supported name
    std::filesystem::create_symlink(in / "b.jpg", in / "link.jpg");  // links are followed
    std::filesystem::create_symlink(in / "gone", in / "dangling.jpg");
    const std::string base = in.string() + "/";
    // b.jpg appears directly, inside the folder and through "sub/..", and the folder is given
    // twice, once with a trailing slash. Each file must appear once, at its first position, so
    // duplicates are matched after normalising the path.
    const auto files = collect_input_files({(in / "b.jpg").string(), in.string(), (in / "notes.txt").string(),
                                            (in / ".hidden.jpg").string(), base + "sub/../b.jpg",
                                            (in / "missing.jpg").string(), in.string() + "/"});
    // Folder entries come in byte order, with upper case before lower and the UTF-8 name last. The
    // hidden file, notes.txt, the subfolder, the folder named folder.jpg and the dangling link are
    // left out, and the link to b.jpg keeps its own name. With no callback given, missing.jpg just
    // drops out.
    const std::vector<std::string> expected = {
        base + "b.jpg",           base + "B.png",      base + "a.FFF",     base + "c.tif",
        base + "link.jpg",        base + "with space.jpeg", base + "\xc3\xa9t\xc3\xa9.jpg",
        base + "notes.txt",       base + ".hidden.jpg",  // named directly: taken whatever they are
    };
    EXPECT_EQ(files, expected);
}

TEST(CollectInputFiles, RecursiveDescendsInSortedOrderPastHiddenFoldersAndLoops) {
    TempDir dir;
    const auto in = dir / "in";
    for (const char* folder : {"in/b", "in/b/deep", "in/.cache", "in/a"}) std::filesystem::create_directories(dir / folder);
    for (const char* file : {"in/z.jpg", "in/b/deep/x.fff", "in/b/y.png", "in/.cache/h.jpg", "in/a/w.jpg", "in/a.jpg"}) {
        write_text(dir / file, "x");
    }
    // The link from in/b/loop back to in would send a walk that follows it round the tree again
    // and again.
    std::filesystem::create_directory_symlink(in, in / "b" / "loop");
    const std::string base = in.string() + "/";
    // Each folder's entries are sorted by name, and a subfolder is walked where its name falls. So
    // "a/w.jpg" comes before "a.jpg", because "a" sorts before "a.jpg". The hidden .cache folder
    // is skipped and the loop is not entered.
    EXPECT_EQ(collect_input_files({in.string()}, {}, true),
              (std::vector<std::string>{base + "a/w.jpg", base + "a.jpg", base + "b/deep/x.fff", base + "b/y.png",
                                        base + "z.jpg"}));
    // Without recursion only the top-level files are taken.
    EXPECT_EQ(collect_input_files({in.string()}), (std::vector<std::string>{base + "a.jpg", base + "z.jpg"}));
}

// A mistyped path or a device is dropped with a reason, never in silence.
TEST(CollectInputFiles, MissingAndSpecialPathsAreReported) {
    TempDir dir;
    write_text(dir / "ok.jpg", "x");
    std::vector<std::string> reports;
    // The missing path is reported with errno-style text naming it, and /dev/null as neither a
    // file nor a folder. ok.jpg still comes through.
    const auto files = collect_input_files(
        {(dir / "mistyped.jpg").string(), "/dev/null", (dir / "ok.jpg").string()},
        [&](const std::string& path, const std::string& why) { reports.push_back(path + " | " + why); });
    EXPECT_EQ(files, std::vector<std::string>{(dir / "ok.jpg").string()});
    const std::string missing = (dir / "mistyped.jpg").string();
    EXPECT_EQ(reports, (std::vector<std::string>{
                           missing + " | Cannot read input: [Errno 2] No such file or directory: '" + missing + "'",
                           "/dev/null | Input is neither a file nor a folder: /dev/null"}));
}

TEST(CollectInputFiles, UnreadableFolderIsReportedAndDropped) {
    // Root ignores permission bits, so the locked folder would be read and the test would prove
    // nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    TempDir dir;
    std::filesystem::create_directory(dir / "locked");
    write_text(dir / "locked" / "a.jpg", "x");
    write_text(dir / "ok.jpg", "x");
    ::chmod((dir / "locked").c_str(), 0);
    std::vector<std::string> reports;
    // The locked folder is dropped as a whole with a single report carrying the errno 13 text, and
    // collection goes on to ok.jpg.
    const auto files = collect_input_files({(dir / "locked").string(), (dir / "ok.jpg").string()},
                                           [&](const std::string& path, const std::string& why) {
                                               reports.push_back(path + " | " + why);
                                           });
    EXPECT_EQ(files, std::vector<std::string>{(dir / "ok.jpg").string()});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("[Errno 13] Permission denied"), std::string::npos) << reports[0];
}

}  // namespace
}  // namespace batch

namespace batch {
namespace {

TEST(Shards, ConsecutivePartsCoverEveryFileOnce) {
    // The cases include more parts than files, no files at all, and a single part.
    const std::pair<std::size_t, int> cases[] = {{10, 3}, {2, 5}, {0, 2}, {300, 3}, {7, 1}};
    for (const auto& [count, parts] : cases) {
        std::size_t next = 0;
        for (int k = 1; k <= parts; ++k) {
            const auto [first, last] = shard_range(count, k, parts);
            EXPECT_EQ(first, next) << count << " in " << parts;
            // No part is larger than count / parts + 1, so 10 files in 3 parts allow at most 4 in
            // each part.
            EXPECT_LE(last - first, count / static_cast<std::size_t>(parts) + 1);
            next = last;
        }
        // The last part ends exactly at count, so the parts together cover every index once.
        EXPECT_EQ(next, count);
    }
}

TEST(Shards, MergeRefusesSummariesWithOtherColumns) {
    TempDir dir;
    // The two headers differ only in the unit of the temperature column: °C, written as UTF-8
    // bytes, and K.
    write_text(dir / "summary_1_shard1of2.csv", "filename,min_temp (\xC2\xB0" "C)\r\na.jpg,1.0\r\n");
    write_text(dir / "summary_1_shard2of2.csv", "filename,min_temp (K)\r\nb.jpg,274.2\r\n");
    // The shards are given out of order. The merge must throw, and it must leave no partial
    // all.csv behind.
    EXPECT_THROW(merge_summaries({(dir / "summary_1_shard2of2.csv").string(), (dir / "summary_1_shard1of2.csv").string()},
                                 (dir / "all.csv").string()),
                 std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "all.csv"));
}

}  // namespace
}  // namespace batch
