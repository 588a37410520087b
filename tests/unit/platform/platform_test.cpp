/*
 * Tests the portable side of the platform layer: how join_path places separators, the " (os error
 * N)" suffix that os_error_text appends, and what the system_platform() file calls return on
 * success and on error. Each filesystem test works only inside its own TempDir.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace orvyne {
namespace {

using test::TempDir;

TEST(JoinPath, NeverDoublesTheSeparator) {
    struct Case { const char* base; const char* piece; char sep; const char* want; };
    // A trailing separator on the base is not repeated, and an empty base yields the piece alone.
    for (auto c : {Case{"/home/a", ".cursor", '/', "/home/a/.cursor"},
                   Case{"/home/a/", ".cursor", '/', "/home/a/.cursor"},
                   Case{"C:\\Users\\a", "AppData", '\\', "C:\\Users\\a\\AppData"},
                   Case{"C:\\Users\\a\\", "AppData", '\\', "C:\\Users\\a\\AppData"},
                   Case{"", "x", '/', "x"}}) {
        EXPECT_EQ(join_path(c.base, c.piece, c.sep), c.want) << c.base;
    }
}

TEST(OsErrorText, EndsWithTheCodeInParentheses) {
    // The message itself is the system's own wording.
    std::string text = os_error_text(2);
    // Thirteen is the length of the expected suffix; checking the size first keeps substr from
    // throwing on a shorter text.
    ASSERT_GT(text.size(), 13u);
    EXPECT_EQ(text.substr(text.size() - 13), " (os error 2)");
}

TEST(SystemPlatform, WriteIntoAFolderPathFails) {
    TempDir t;
    auto r = system_platform().write_file(t.mkdir("dir"), "x");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("os error"), std::string::npos);
}

TEST(SystemPlatform, CreateDirsAndListAndMetadata) {
    TempDir t;
    auto& p = system_platform();
    ASSERT_TRUE(p.create_dirs(t / "a/b/c").ok());
    // Creating folders that already exist still succeeds; a path that names a file, below, does
    // not.
    ASSERT_TRUE(p.create_dirs(t / "a/b/c").ok());
    auto file = t.write("a/f", "x");
    EXPECT_FALSE(p.create_dirs(file).ok());
    auto names = p.list_dir(t / "a");
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(names->size(), 2u);
    EXPECT_TRUE(p.metadata(t / "a/b")->is_dir);
    EXPECT_TRUE(p.metadata(file)->is_file);
    EXPECT_FALSE(p.metadata(t / "missing").ok());
    EXPECT_FALSE(p.list_dir(t / "missing").ok());
    auto content = p.read_file(file);
    ASSERT_TRUE(content.ok());
    EXPECT_EQ(*content, "x");
    // A limit of the caller's holds as the default one does.
    auto ten = t.write("ten", "0123456789");
    // The ten-byte file fails a limit of 9 and passes a limit of exactly 10.
    EXPECT_FALSE(p.read_file(ten, 9).ok());
    EXPECT_EQ(*p.read_file(ten, 10), "0123456789");
}

}  // namespace
}  // namespace orvyne
