// The file calls on each operating system (these run under Wine too): the
// leftovers of killed runs removed while a live run's temporary stays, what a
// signal or console event does to the registered files, and a file written
// in place over a longer or shorter old one.
#include "tool_platform/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tool_platform/temporary_name.h"

namespace tarnpoll {
namespace {

namespace fs = std::filesystem;

// The name a run with process id pid would give a temporary of base.
std::string filled_temporary(const std::string& base, unsigned long pid) {
    std::string name = temporary_name(base, pid, 255);
    return name.replace(name.size() - temporary_random_part.size(), temporary_random_part.size(),
                        "a1B2c3");
}

struct scratch : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir =
            fs::temp_directory_path() /
            ("tarnpoll-files-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(path(name), std::ios::binary) << content;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir))
            found.insert(entry.path().filename().string());
        return found;
    }
};

using Files = scratch;

TEST_F(Files, LeftoversGoButALiveTemporaryStays) {
    write("g.kvt", "old\n");
    // Left by a run that was killed: the form of a temporary of g.kvt, no
    // lock on it. The other two are not temporaries of g.kvt.
    const std::string leftover = filled_temporary("g.kvt", 4242);
    write(leftover, "half");
    write(filled_temporary("h.kvt", 4242), "another file's");
    write(".g.kvt.4242.short", "not the form");

    std::string live;
    int error = 0;
    std::FILE* first = open_temporary_beside(path("g.kvt").c_str(), live, error);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_EQ(names().count(leftover), 0u);
    EXPECT_EQ(names().size(), 4u);  // g.kvt, the live one, the two others

    // A second writer of the same file, while the first is live.
    std::string second_path;
    std::FILE* second = open_temporary_beside(path("g.kvt").c_str(), second_path, error);
    ASSERT_NE(second, nullptr) << error;
    EXPECT_TRUE(fs::exists(live)) << "a live temporary is never taken for a leftover";
    EXPECT_NE(live, second_path);

    std::fputs("first\n", first);
    std::int64_t committed = 0;
    std::vector<std::string> folders;
    ASSERT_TRUE(put_temporary_in_place(first, live, path("g.kvt").c_str(), false, committed,
                                       folders, error));
    remove_temporary(second, second_path);
    EXPECT_EQ(read("g.kvt"), "first\n");
    EXPECT_EQ(names(), (std::set<std::string>{"g.kvt", filled_temporary("h.kvt", 4242),
                                              ".g.kvt.4242.short"}));
}

TEST_F(Files, ASignalRemovesTemporariesAndCutsAppendedFilesBack) {
    int error = 0;
    // A file of a loop after its first cycle, with part of the second.
    std::string temporary;
    std::FILE* looped = open_temporary_beside(path("all.txt").c_str(), temporary, error);
    ASSERT_NE(looped, nullptr) << error;
    std::fputs("cycle 1\n", looped);
    std::int64_t committed = 0;
    std::vector<std::string> folders;
    ASSERT_TRUE(put_temporary_in_place(looped, temporary, path("all.txt").c_str(), true, committed,
                                       folders, error));
    EXPECT_EQ(committed, 8);
    std::fputs("cycle 2\n", looped);
    ASSERT_TRUE(commit_appended(looped, committed, error));
    EXPECT_EQ(committed, 16);
    std::fputs("half of cycle 3", looped);
    std::fflush(looped);

    // A game's file being written.
    std::string game_temporary;
    std::FILE* game = open_temporary_beside(path("g.kvt").c_str(), game_temporary, error);
    ASSERT_NE(game, nullptr) << error;
    std::fputs("half a list", game);
    std::fflush(game);
    // And a file this run made where no temporary could go.
    in_place_file made;
    ASSERT_TRUE(open_in_place(made, path("new.kvt").c_str(), in_place_name::created, error))
        << error;

    clean_up_registered_files();
    EXPECT_EQ(read("all.txt"), "cycle 1\ncycle 2\n");
    // The process would end now and its files close (on Windows, a file
    // marked for deletion goes when its last handle does): closed here
    // without the calls that would remove them themselves.
    std::fclose(game);
    made.created.clear();
    drop_in_place(made);
    close_appended(looped);
    EXPECT_EQ(names(), std::set<std::string>{"all.txt"});
    EXPECT_EQ(read("all.txt"), "cycle 1\ncycle 2\n");
}

TEST_F(Files, WrittenInPlaceOverALongerOrShorterFile) {
    for (const std::string& old : {std::string(100000, 'o'), std::string("o\n")}) {
        SCOPED_TRACE(old.size());
        write("g.kvt", old);
        in_place_file file;
        int error = 0;
        ASSERT_TRUE(open_in_place(file, path("g.kvt").c_str(), in_place_name::existing, error))
            << error;
        const std::string fresh(5000, 'n');
        std::fputs(fresh.c_str(), file.spool);
        EXPECT_EQ(read("g.kvt"), old) << "the old content stays until the new one is whole";
        std::FILE* stream = nullptr;
        std::int64_t committed = 0;
        ASSERT_TRUE(write_in_place(file, true, stream, committed, error)) << error;
        EXPECT_EQ(read("g.kvt"), fresh);
        // Kept open, it takes more at its end; a failed part is cut back.
        std::fputs("more", stream);
        cut_back_appended(stream, committed);
        EXPECT_EQ(read("g.kvt"), fresh);
        EXPECT_EQ(names(), std::set<std::string>{"g.kvt"});
    }
}

}  // namespace
}  // namespace tarnpoll
