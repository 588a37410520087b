/*
 * Checks on Windows that the config JSON reader and writer refuse paths that are not plain,
 * writable files. The cases are a device path, reserved device names used as file names, a named
 * pipe the test serves itself, and a file with the read-only attribute. Both calls give the same
 * text: the path, the problem, then "; left unchanged". A read-only file may still be read.
 * Afterwards the fixture's file listing shows that nothing else was written into the temporary
 * tree.
 */
#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "installer/install/config_writers.h"
#include "installer/install/config_writers_fixture.h"
#include "platform/windows/utf16.h"
#include "support/temp_dir.h"

namespace orvyne::installer {
namespace {

using test::TempDir;

// Devices, pipes and files the user marked read-only are neither read nor
// replaced, and the failure names the path.
TEST_F(ConfigWriters, FilesThatAreNotForUsAreLeftAlone) {
    p.sep = '\\';
    // The process id keeps this pipe name apart from the one any other process running the test
    // uses at the same time.
    const std::string pipe = "\\\\.\\pipe\\orvyne-config-" + std::to_string(GetCurrentProcessId());
    // One instance with zero buffer sizes. The server handle stays open until after the loop, so
    // the path exists as a pipe while the read and write are tried.
    HANDLE server = CreateNamedPipeW(win::to_wide(pipe).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0,
                                     0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const std::string read_only = t.write("home\\.cursor\\mcp.json", "{\"mine\": 1}");
    ASSERT_TRUE(SetFileAttributesW(win::to_wide(read_only).c_str(), FILE_ATTRIBUTE_READONLY));
    struct Case {
        std::string path;
        std::string problem;
    } cases[] = {
        {"\\\\.\\NUL", "is not a regular file"},
        {t / "home\\.cursor\\nul.json", "is not a regular file"},
        {t / "home\\.cursor\\con.json", "is not a regular file"},
        // Reading a pipe that nobody writes to would hang the install.
        {pipe, "is not a regular file"},
        {read_only, "is read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto read = read_config_json(p, c.path);
        auto written = write_config_json(p, c.path, nlohmann::json{{"mcpServers", nlohmann::json::object()}});
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), c.path + " " + c.problem + "; left unchanged");
        // A read-only file is still a regular file, so its read is not checked here; only the
        // write must be refused.
        if (c.path != read_only) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.path + " " + c.problem + "; left unchanged");
        }
    }
    CloseHandle(server);
    EXPECT_EQ(TempDir::read(read_only), "{\"mine\": 1}");
    // The listing holds the read-only file alone, so no replacement or side file was created next
    // to any path.
    EXPECT_EQ(all_files(), std::vector<std::string>{read_only});
}

}  // namespace
}  // namespace orvyne::installer
