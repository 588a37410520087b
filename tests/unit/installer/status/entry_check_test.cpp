/*
 * Checks check_file_entry, which reads one client configuration file through the platform and
 * reports a State, a detail text and a file_exists flag. Each case writes a file into a fresh
 * temporary folder, picks the entry shape of a known client id with shape_of, and compares the
 * state and the exact detail. The command-launched client's test shows that the wanted command
 * depends on the APPDATA folder the platform reports. The last test injects read errors through
 * FakePlatform and puts a folder where a file is expected.
 */
#include "installer/status/entry_check.h"

#include <gtest/gtest.h>

#include "installer/discovery/client_info.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvyne::installer {
namespace {

using State = EntryCheck::State;
using test::FakePlatform;
using test::TempDir;

// Takes the shape of one of a client's files from the client table. The id must be one find_client
// knows, and at() throws std::out_of_range when the client has fewer files than the index asks
// for.
const EntryShape& shape_of(std::string_view id, std::size_t file = 0) { return find_client(id)->files.at(file).shape; }

// Every state a client's file can be in, for each kind of entry.
TEST(EntryCheck, ReadsEachFileAsTheWritersDo) {
    // One row per file content, with the state and the exact detail text that check_file_entry
    // must report for it.
    struct Case {
        const char* name;
        std::string id;
        std::optional<std::string> content;  // nullopt: no file
        State state;
        std::string detail;
    } cases[] = {
        {"no file", "cursor", std::nullopt, State::absent, ""},
        {"empty file", "cursor", "", State::absent, ""},
        {"other servers only", "cursor", R"({"mcpServers":{"x":{"url":"http://a"}}})", State::absent, ""},
        {"current", "cursor", R"({"mcpServers":{"orvyne":{"url":"http://127.0.0.1:37421/mcp"}}})", State::current, ""},
        {"members the client adds stay current", "cursor",
         R"({"mcpServers":{"orvyne":{"url":"http://127.0.0.1:37421/mcp","timeout":60}}})", State::current, ""},
        {"other address", "cursor", R"({"mcpServers":{"orvyne":{"url":"http://localhost:37421/mcp"}}})",
         State::different, "entry points to http://localhost:37421/mcp"},
        {"no url", "cursor", R"({"mcpServers":{"orvyne":{"command":"x"}}})", State::different, "no \"url\""},
        {"not an object", "cursor", R"({"mcpServers":{"orvyne":"http://127.0.0.1:37421/mcp"}})", State::different,
         "the entry is a JSON string, not an object"},
        {"disabled", "cline",
         R"({"mcpServers":{"orvyne":{"autoApprove":[],"disabled":true,"type":"streamableHttp","url":"http://127.0.0.1:37421/mcp"}}})",
         State::different, "\"disabled\" is true, not false"},
        {"two differences", "claude-code", R"({"mcpServers":{"orvyne":{"type":"sse","url":"http://127.0.0.1:1/mcp"}}})",
         State::different, "\"type\" is \"sse\", not \"http\"; entry points to http://127.0.0.1:1/mcp"},
        {"comments", "cursor", "{ // mine\n}", State::unparsable, "is not valid JSON (line 1, column 3)"},
        {"array root", "cursor", "[]", State::unparsable, "holds a JSON array, not an object"},
        {"not utf-8", "cursor", "{\"a\":\"\xff\"}", State::unparsable, "is not UTF-8 text"},
        {"list element current", "continue",
         R"({"experimental":{"modelContextProtocolServers":[{"transport":{"type":"streamableHttp","url":"http://127.0.0.1:37421/mcp"}}]}})",
         State::current, ""},
        {"list element of another transport", "continue",
         R"({"experimental":{"modelContextProtocolServers":[{"transport":{"type":"sse","url":"http://127.0.0.1:37421/mcp"}}]}})",
         State::different, "\"transport\": \"type\" is \"sse\", not \"streamableHttp\""},
        {"list element twice", "continue",
         R"({"experimental":{"modelContextProtocolServers":[{"transport":{"type":"streamableHttp","url":"http://127.0.0.1:37421/mcp"}},{"transport":{"type":"streamableHttp","url":"http://127.0.0.1:37421/mcp"}}]}})",
         State::different, "2 servers with the endpoint's address"},
        {"list of other servers", "continue",
         R"({"experimental":{"modelContextProtocolServers":[{"transport":{"type":"sse","url":"http://localhost:37421/mcp"}}]}})",
         State::absent, ""},
    };
    // Each case gets its own folder and fake platform, so a file or an injected error from one
    // case cannot leak into the next.
    for (const auto& c : cases) {
        TempDir dir;
        FakePlatform fake;
        // The path is built even when no file is written, which is how the "no file" case is
        // checked.
        const std::string path = dir / "config.json";
        if (c.content) dir.write("config.json", *c.content);
        auto r = check_file_entry(fake, path, shape_of(c.id));
        EXPECT_EQ(r.state, c.state) << c.name << ": " << r.detail;
        EXPECT_EQ(r.detail, c.detail) << c.name;
        // An empty string still creates the file, so "empty file" is absent yet file_exists is
        // true; only nullopt leaves file_exists false.
        EXPECT_EQ(r.file_exists, c.content.has_value()) << c.name;
    }
}

// The wanted command for this client is the service path below APPDATA/Orvyne, so the same file is
// current or different depending on where the platform says the service is deployed.
TEST(EntryCheck, ClaudeDesktopsEntryNamesTheServiceOfThisProfile) {
    TempDir dir;
    FakePlatform fake;
    fake.home = dir.mkdir("home");
    fake.set_env("APPDATA", dir / "roaming");
    const std::string exe = dir / "roaming/Orvyne/orvyne-mcp-service";
    const std::string path = dir.write("c.json", R"({"mcpServers":{"orvyne":{"command":")" + exe +
                                                     R"(","args":["--stdio-mcp","http://127.0.0.1:37421/mcp"]}}})");
    EXPECT_EQ(check_file_entry(fake, path, shape_of("claude-desktop")).state, State::current);
    // Rewriting the file at the same path with another command makes the state different, and the
    // detail names the command the entry starts.
    dir.write("c.json", R"({"mcpServers":{"orvyne":{"command":"/old/orvyne-mcp-service","args":["--stdio-mcp","http://127.0.0.1:37421/mcp"]}}})");
    auto r = check_file_entry(fake, path, shape_of("claude-desktop"));
    EXPECT_EQ(r.state, State::different);
    EXPECT_EQ(r.detail, "entry starts /old/orvyne-mcp-service");
}

TEST(EntryCheck, AFileThatCannotBeReadIsSaidSo) {
    TempDir dir;
    FakePlatform fake;
    const std::string path = dir.write("config.json", "{}");
    // read_errors makes the fake platform fail the read of this path with the given message even
    // though the file exists on disk; the message follows "could not be read: " in the detail.
    fake.read_errors[path] = "Permission denied (os error 13)";
    auto r = check_file_entry(fake, path, shape_of("cursor"));
    EXPECT_EQ(r.state, State::unreadable);
    EXPECT_EQ(r.detail, "could not be read: Permission denied (os error 13)");
    // A folder at the path is reported as unreadable with "is a folder", not as absent, so a
    // folder is never taken for a missing file.
    auto folder = check_file_entry(fake, dir.mkdir("a-folder"), shape_of("cursor"));
    EXPECT_EQ(folder.state, State::unreadable);
    EXPECT_EQ(folder.detail, "is a folder");
}

}  // namespace
}  // namespace orvyne::installer
