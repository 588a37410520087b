/*
 * Tests write_client_config, remove_client_config and the JSON helpers below them. Writing merges
 * one "orvyne" entry, shaped for each client, into every file that client reads. It creates
 * missing folders, sorts every object's keys and writes a fixed pretty-printed form. A file it
 * cannot parse, read or keep exactly is left byte for byte, with a message naming the path and the
 * problem. Removal takes out only an entry still naming our endpoint (or, for "claude-desktop",
 * our service executable), giving back the JSON value from before install. Tests that inject read
 * or write errors use their own TempDir and FakePlatform (t2, q), so the errors stay out of the
 * shared fixture.
 */
#include <functional>
#include <filesystem>

#include <gtest/gtest.h>

#include "installer/discovery/client_info.h"
#include "installer/discovery/locations.h"
#include "installer/install/config_writers.h"
#include "installer/install/config_writers_fixture.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvyne::installer {
namespace {

using nlohmann::json;
using test::FakePlatform;
using test::TempDir;

// The VS Code extensions need the transport named; they differ in its name.
std::string extension_entry(const std::string& type) {
    // Expected bytes with keys in sorted order (autoApprove, disabled, type, url), two-space
    // indent and a final newline; only the transport name differs between the two extension ids.
    return R"({
  "mcpServers": {
    "orvyne": {
      "autoApprove": [],
      "disabled": false,
      "type": ")" + type + R"(",
      "url": "http://127.0.0.1:37421/mcp"
    }
  }
}
)";
}
// The "cline" entry before and after replacing an earlier one.
const std::string kClineNineLines = extension_entry("streamableHttp");

// The shape used where the client needs the transport named "http".
const std::string kTypedHttp = R"({
  "mcpServers": {
    "orvyne": {
      "type": "http",
      "url": "http://127.0.0.1:37421/mcp"
    }
  }
}
)";

// The service path is encoded with json(exe).dump(), so backslashes and quotes in it come out
// escaped exactly as the writer escapes them.
std::string claude_desktop_bytes(const std::string& exe) {
    return "{\n"
           "  \"mcpServers\": {\n"
           "    \"orvyne\": {\n"
           "      \"args\": [\n"
           "        \"--stdio-mcp\",\n"
           "        \"http://127.0.0.1:37421/mcp\"\n"
           "      ],\n"
           "      \"command\": " + json(exe).dump() + "\n"
           "    }\n"
           "  }\n"
           "}\n";
}

// Every file a client reads gets the entry in the shape that client
// connects with.
TEST_F(ConfigWriters, MissingFileAndFoldersGiveExactlyTheEntry) {
    // Each case lists every file one client must get and its exact bytes; "claude-code" and
    // "continue" write two files each.
    struct File { std::string path; std::string bytes; };
    struct Case { const char* id; std::vector<File> files; };
    const std::vector<Case> cases{
        {"claude-code", {{"home/.claude/settings.json", kTypedHttp}, {"home/.claude.json", kTypedHttp}}},
        {"claude-desktop", {{"roaming/Claude/claude_desktop_config.json", claude_desktop_bytes(service_exe())}}},
        {"cursor", {{"home/.cursor/mcp.json", kUrlOnly}}},
        {"windsurf", {{"home/.codeium/windsurf/mcp_config.json", R"({
  "mcpServers": {
    "orvyne": {
      "serverUrl": "http://127.0.0.1:37421/mcp",
      "url": "http://127.0.0.1:37421/mcp"
    }
  }
}
)"}}},
        {"cline",
         {{"roaming/Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json",
           extension_entry("streamableHttp")}}},
        {"roo-code",
         {{"roaming/Code/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json",
           extension_entry("streamable-http")}}},
        {"continue", {{"home/.continue/config.json", R"({
  "experimental": {
    "modelContextProtocolServers": [
      {
        "transport": {
          "type": "streamableHttp",
          "url": "http://127.0.0.1:37421/mcp"
        }
      }
    ]
  }
}
)"},
                      {"home/.continue/mcpServers/orvyne.json", kTypedHttp}}},
    };
    // The tally of expected files across all cases is compared with all_files() at the end, so any
    // leftover temporary file or extra file fails the test.
    size_t files = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto r = write(c.id);
        ASSERT_TRUE(r) << r.error();
        // Success carries a list of warnings, which must be empty when everything was written.
        EXPECT_TRUE(r->empty());
        for (const auto& f : c.files) EXPECT_EQ(TempDir::read(t / f.path), f.bytes) << f.path;
        // A second run changes nothing.
        ASSERT_TRUE(write(c.id));
        for (const auto& f : c.files) EXPECT_EQ(TempDir::read(t / f.path), f.bytes) << f.path;
        files += c.files.size();
    }
    EXPECT_EQ(all_files().size(), files);  // no temporary files left behind
}

// Each file of a client is needed: one that cannot be written fails the
// client, naming the file's problem, while the others are still written.
TEST_F(ConfigWriters, EveryFileOfAClientMustTakeTheEntry) {
    // broken gets a write error and written is the client's other file. The call fails with the
    // bare system text, yet the other file is still made and the broken one never appears.
    struct Case { const char* id; std::string broken; std::string written; };
    for (const auto& c : std::vector<Case>{
             {"claude-code", "home/.claude.json", "home/.claude/settings.json"},
             {"claude-code", "home/.claude/settings.json", "home/.claude.json"},
             {"continue", "home/.continue/mcpServers/orvyne.json", "home/.continue/config.json"},
             {"continue", "home/.continue/config.json", "home/.continue/mcpServers/orvyne.json"},
         }) {
        SCOPED_TRACE(c.broken);
        TempDir t2;
        FakePlatform q;
        q.home = t2.mkdir("home");
        q.set_env("APPDATA", t2 / "roaming");
        // write_errors is keyed by full path, so only the named file fails.
        q.write_errors[t2 / c.broken] = "Access is denied. (os error 5)";
        auto r = write_client_config(q, c.id, *q.home, t2 / "roaming");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Access is denied. (os error 5)");
        EXPECT_TRUE(std::filesystem::exists(t2 / c.written));
        EXPECT_FALSE(std::filesystem::exists(t2 / c.broken));
    }
}

TEST_F(ConfigWriters, EmptyOrNullFilesStartFromAnEmptyObject) {
    // Empty text, whitespace, a leading byte sequence alone, null with or without spacing, and
    // that sequence before {} must all end as exactly kUrlOnly.
    for (std::string before : {"", " \r\n\t\n", "\xEF\xBB\xBF", "null", " null\n", "\xEF\xBB\xBF{}"}) {
        t.write("home/.cursor/mcp.json", before);
        ASSERT_TRUE(write("cursor")) << before;
        EXPECT_EQ(TempDir::read(t / "home/.cursor/mcp.json"), kUrlOnly) << before;
    }
}

TEST_F(ConfigWriters, MergeKeepsEverythingElseAndSortsEveryObject) {
    t.write("home/.cursor/mcp.json", R"({"theme": "dark",
  "mcpServers": {"zeta": {"url": "z", "b": 1, "a": [{"y": 1, "x": 2}]}, "alpha": {"command": "a"}},
  "Zoo": true, "nested": {"b": 1e2, "a": "\u00fc/\u00e9 \/ \"q\" \\ \t \u0001", "c": {}, "d": []},
  "dup": 1, "dup": 2}
)");
    ASSERT_TRUE(write("cursor"));
    EXPECT_EQ(TempDir::read(t / "home/.cursor/mcp.json"), "{\n"
              "  \"Zoo\": true,\n"
              "  \"dup\": 2,\n"
              "  \"mcpServers\": {\n"
              "    \"alpha\": {\n"
              "      \"command\": \"a\"\n"
              "    },\n"
              "    \"orvyne\": {\n"
              "      \"url\": \"http://127.0.0.1:37421/mcp\"\n"
              "    },\n"
              "    \"zeta\": {\n"
              "      \"a\": [\n"
              "        {\n"
              "          \"x\": 2,\n"
              "          \"y\": 1\n"
              "        }\n"
              "      ],\n"
              "      \"b\": 1,\n"
              "      \"url\": \"z\"\n"
              "    }\n"
              "  },\n"
              "  \"nested\": {\n"
              "    \"a\": \"\xC3\xBC/\xC3\xA9 / \\\"q\\\" \\\\ \\t \\u0001\",\n"
              "    \"b\": 100.0,\n"
              "    \"c\": {},\n"
              "    \"d\": []\n"
              "  },\n"
              "  \"theme\": \"dark\"\n"
              "}\n");
}

// The old entry's disabled flag and headers are dropped rather than merged, leaving only the fresh
// nine-line entry.
TEST_F(ConfigWriters, EarlierEntryIsReplacedWhole) {
    const std::string file = "roaming/Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json";
    t.write(file, R"({"mcpServers": {"orvyne": {"disabled": true, "headers": {"X": "y"}, "url": "http://old"}}})");
    ASSERT_TRUE(write("cline"));
    EXPECT_EQ(TempDir::read(t / file), kClineNineLines);
}

// A non-object mcpServers is replaced by an object holding our entry, while "a" stays. The
// expected text is "a" followed by kUrlOnly without its opening "{\n".
TEST_F(ConfigWriters, ServersMemberOfAnotherTypeIsReplaced) {
    for (std::string servers : {"[1, 2]", "\"text\"", "3", "true", "null"}) {
        t.write("home/.cursor/mcp.json", R"({"a": 1, "mcpServers": )" + servers + "}");
        ASSERT_TRUE(write("cursor")) << servers;
        EXPECT_EQ(TempDir::read(t / "home/.cursor/mcp.json"), "{\n  \"a\": 1,\n" + kUrlOnly.substr(2)) << servers;
    }
}

// run writes the given text, writes the "continue" client and returns the result parsed, so these
// tests compare JSON values, not bytes.
class ContinueWriter : public ConfigWriters {
protected:
    std::string file() const { return t / "home/.continue/config.json"; }
    json run(const std::string& before) {
        t.write("home/.continue/config.json", before);
        auto r = write("continue");
        EXPECT_TRUE(r) << r.error();
        return json::parse(TempDir::read(file()));
    }
};

const json kContinueEntry = json::parse(R"({"transport": {"type": "streamableHttp", "url": "http://127.0.0.1:37421/mcp"}})");

// Only an element whose transport is an object with url exactly our endpoint is taken out,
// whatever its type or extra members, as the sse element shows. A trailing slash, another host,
// other letter case, a bare string, a string transport or a top-level url all stay in place. Our
// fresh element is appended last.
TEST_F(ContinueWriter, OurElementMovesToTheEndAndLookAlikesStay) {
    auto after = run(R"({"models": [], "experimental": {"other": 1, "modelContextProtocolServers": [
        {"name": "a", "transport": {"type": "stdio", "command": "x"}},
        {"transport": {"type": "sse", "url": "http://127.0.0.1:37421/mcp", "extra": 1}},
        {"transport": {"url": "http://127.0.0.1:37421/mcp/"}},
        {"transport": {"url": "http://localhost:37421/mcp"}},
        {"transport": {"url": "HTTP://127.0.0.1:37421/MCP"}},
        "http://127.0.0.1:37421/mcp",
        {"transport": "http://127.0.0.1:37421/mcp"},
        {"url": "http://127.0.0.1:37421/mcp"},
        {"name": "b"}]}})");
    auto want = json::parse(R"({"models": [], "experimental": {"other": 1, "modelContextProtocolServers": [
        {"name": "a", "transport": {"type": "stdio", "command": "x"}},
        {"transport": {"url": "http://127.0.0.1:37421/mcp/"}},
        {"transport": {"url": "http://localhost:37421/mcp"}},
        {"transport": {"url": "HTTP://127.0.0.1:37421/MCP"}},
        "http://127.0.0.1:37421/mcp",
        {"transport": "http://127.0.0.1:37421/mcp"},
        {"url": "http://127.0.0.1:37421/mcp"},
        {"name": "b"}]}})");
    want["experimental"]["modelContextProtocolServers"].push_back(kContinueEntry);
    EXPECT_EQ(after, want);
}

// Three writes in all still leave one element of ours, after the user's own.
TEST_F(ContinueWriter, RepeatedRunsLeaveOneElement) {
    run(R"({"experimental": {"modelContextProtocolServers": [{"name": "a"}]}})");
    ASSERT_TRUE(write("continue"));
    ASSERT_TRUE(write("continue"));
    EXPECT_EQ(json::parse(TempDir::read(file())),
              json({{"experimental", {{"modelContextProtocolServers", {{{"name", "a"}}, kContinueEntry}}}}}));
}

// A non-array modelContextProtocolServers, or a non-object experimental, is replaced; siblings
// "keep" and "x" survive, and a null root is treated as an empty object.
TEST_F(ContinueWriter, ContainersOfTheWrongTypeAreReplaced) {
    struct Case { const char* before; json want; };
    const json only = json::array({kContinueEntry});
    for (const auto& c : std::vector<Case>{
             {R"({"experimental": {"keep": true, "modelContextProtocolServers": {"a": 1}}})",
              {{"experimental", {{"keep", true}, {"modelContextProtocolServers", only}}}}},
             {R"({"experimental": {"modelContextProtocolServers": null}})",
              {{"experimental", {{"modelContextProtocolServers", only}}}}},
             {R"({"experimental": "on", "x": 1})", {{"experimental", {{"modelContextProtocolServers", only}}}, {"x", 1}}},
             {R"({"experimental": [1]})", {{"experimental", {{"modelContextProtocolServers", only}}}}},
             {"null", {{"experimental", {{"modelContextProtocolServers", only}}}}},
         }) {
        EXPECT_EQ(run(c.before), c.want) << c.before;
    }
}

// "vscode" has probe and config paths in the location tests, yet writing it is refused like the
// misspelled, padded and empty ids. No file is created for any of them.
TEST_F(ConfigWriters, UnknownIdFailsAndTouchesNothing) {
    for (const char* id : {"vscode", "Cursor", "cursor ", ""}) {
        auto r = write(id);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("Unknown client id: ") + id);
    }
    EXPECT_TRUE(all_files().empty());
}

// Claude Desktop: the traditional file and, when a packaged app is present,
// its file too; either success is enough.
TEST_F(ConfigWriters, ClaudeDesktopOutcomes) {
    const std::string trad_text = "Access is denied. (os error 5)";
    const std::string msix_text = "The process cannot access the file (os error 32)";
    // trad_fails and msix_fails inject write errors on the two paths, and packaged makes a
    // Packages/Claude_pzs8 folder for the search to find. error is the expected failure text and
    // warnings the expected success warnings.
    struct Case {
        const char* name;
        bool trad_fails;
        bool packaged;
        bool msix_fails;
        std::optional<std::string> error;
        std::vector<std::string> warnings = {};
    };
    // A write succeeds when either file is written; a packaged failure after a traditional success
    // becomes a warning. Both failing joins the texts as "traditional: ...; msix: ...", and with
    // no packaged app only the prefixed traditional text is returned.
    for (const auto& c : std::vector<Case>{
             {"both succeed", false, true, false, std::nullopt},
             {"traditional fails, packaged succeeds", true, true, false, std::nullopt},
             // The packaged app reads only its own copy: configured, but said.
             {"traditional succeeds, packaged fails", false, true, true, std::nullopt,
              {"packaged app: " + msix_text}},
             {"both fail", true, true, true, "traditional: " + trad_text + "; msix: " + msix_text},
             {"traditional fails, no packaged app", true, false, false, "traditional: " + trad_text},
             {"traditional succeeds, no packaged app", false, false, false, std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        TempDir t2;
        FakePlatform q;
        q.home = t2.mkdir("home");
        q.set_env("APPDATA", t2 / "roaming");
        q.set_env("LOCALAPPDATA", t2 / "local");
        const std::string trad = t2 / "roaming/Claude/claude_desktop_config.json";
        const std::string msix = t2 / "local/Packages/Claude_pzs8/LocalCache/Roaming/Claude/claude_desktop_config.json";
        if (c.packaged) t2.mkdir("local/Packages/Claude_pzs8");
        if (c.trad_fails) q.write_errors[trad] = trad_text;
        if (c.msix_fails) q.write_errors[msix] = msix_text;

        auto r = write_client_config(q, "claude-desktop", *q.home, t2 / "roaming");
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, c.warnings);
        }
        // The command points at roaming/Orvyne/orvyne-mcp-service, taken from the APPDATA set for
        // this platform.
        const std::string want = claude_desktop_bytes(t2 / "roaming/Orvyne/orvyne-mcp-service");
        if (!c.trad_fails) {
            EXPECT_EQ(TempDir::read(trad), want);
        }
        if (c.packaged && !c.msix_fails) {
            EXPECT_EQ(TempDir::read(msix), want);
        }
        // A packaged file exists only when it was written; a failed write leaves nothing behind.
        EXPECT_EQ(std::filesystem::exists(msix), c.packaged && !c.msix_fails);
    }
}

// write_claude_desktop_config takes the target path directly and builds the command from APPDATA
// at call time.
TEST_F(ConfigWriters, ClaudeDesktopCommandPathIsWrittenAsText) {
    // Non-ASCII unescaped, a backslash doubled as JSON requires.
    const std::string odd = t / "Jos\xC3\xA9\\Roaming";
    p.set_env("APPDATA", odd);
    ASSERT_TRUE(write_claude_desktop_config(p, t / "a.json"));
    EXPECT_NE(TempDir::read(t / "a.json").find("\"command\": " + json(odd + "/Orvyne/orvyne-mcp-service").dump()),
              std::string::npos);

    // With APPDATA gone the command path falls back to home, so resetting home next makes the
    // write fail with the home message.
    p.environment.erase("APPDATA");

    p.home.reset();
    auto r = write_claude_desktop_config(p, t / "c.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not determine home directory");
}

// A file the writer cannot make sense of is the user's data: it stays byte
// for byte and the failure names the file and the problem.
TEST_F(ConfigWriters, UnusableFilesAreLeftUnchanged) {
    // The error is path, problem and "; left unchanged". Line and column are 1-based at the
    // offending character: in {"a": 1,} the closing brace is column 9. The parser is strict,
    // rejecting comments, trailing commas, single quotes, unquoted values, trailing text and an
    // escape it cannot accept. Further cases cover an out-of-range number, bytes that are not
    // UTF-8, non-object roots and nesting past 512 levels.
    struct Case { std::string before; std::string problem; };
    for (const auto& c : std::vector<Case>{
             {"{\n  // comment\n  \"a\": 1\n}\n", "is not valid JSON (line 2, column 3)"},
             {"{\"a\": 1,}", "is not valid JSON (line 1, column 9)"},
             {"{\n  \"mcpServers\": {},\n}\n", "is not valid JSON (line 3, column 1)"},
             {"\xEF\xBB\xBF{\"a\": [1,]}", "is not valid JSON (line 1, column 10)"},
             {"{\"caf\xC3\xA9\": x}", "is not valid JSON (line 1, column 10)"},
             {"{\"a\":", "is not valid JSON (line 1, column 6)"},
             {"{} x", "is not valid JSON (line 1, column 4)"},
             {"{\"a\": \"\\ud800\"}", "is not valid JSON (line 1, column 14)"},
             {"{'a': 1}", "is not valid JSON (line 1, column 2)"},
             {"{\"a\": 1e999}", "is not valid JSON (a number is out of range)"},
             {"\xFF\xFE{\0}", "is not UTF-8 text"},
             {"{\"a\": \"\xC3\"}", "is not UTF-8 text"},
             {"{\"a\": \"\xED\xA0\x80\"}", "is not UTF-8 text"},
             {"[]", "holds a JSON array, not an object"},
             {"{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}", "nests deeper than 512 levels"},
             {"\"text\"", "holds a JSON string, not an object"},
             {"42", "holds a JSON number, not an object"},
             {"true", "holds a JSON boolean, not an object"},
         }) {
        // Every case runs against both a plain-object client and "continue"; both must refuse and
        // leave the bytes.
        for (const char* id : {"cursor", "continue"}) {
            const std::string file = std::string(id) == "cursor" ? "home/.cursor/mcp.json" : "home/.continue/config.json";
            const std::string path = t.write(file, c.before);
            auto r = write(id);
            ASSERT_FALSE(r) << c.before;
            EXPECT_EQ(r.error(), path + " " + c.problem + "; left unchanged");
            EXPECT_EQ(TempDir::read(path), c.before);
        }
    }
}

// A read error gives "could not be read: <system text>". For "claude-desktop" the same message
// sits after "traditional: ", and no packaged folder exists here to add a second part.
TEST_F(ConfigWriters, UnreadableFileIsLeftUnchanged) {
    const std::string path = t.write("home/.cursor/mcp.json", "{\"mine\": 1}");
    p.read_errors[path] = "Permission denied (os error 13)";
    auto r = write("cursor");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), path + " could not be read: Permission denied (os error 13); left unchanged");
    EXPECT_EQ(TempDir::read(path), "{\"mine\": 1}");

    // The same for Claude Desktop, inside its combined message.
    const std::string trad = t.write("roaming/Claude/claude_desktop_config.json", "{oops");
    auto d = write("claude-desktop");
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "traditional: " + trad + " is not valid JSON (line 1, column 2); left unchanged");
}

// A file that another program writes at the moment of our read (it is there
// when we look right after) is read again, not reported.
TEST_F(ConfigWriters, FileThatAppearsAfterAFailedReadIsReadAgain) {
    // read_errors_once fails only the first read. The file is still there afterwards, so it is
    // read again and merged, keeping "mine".
    const std::string path = t.write("home/.cursor/mcp.json", "{\"mine\": 1}");
    p.read_errors_once[path] = "No such file or directory (os error 2)";
    auto r = write("cursor");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json::parse(TempDir::read(path))["mine"], 1);
}

// Writing back may spell a number another way, never give it another value:
// a file with a number that would change is left as it is.
TEST_F(ConfigWriters, NumbersThatWouldChangeValueLeaveTheFileUnchanged) {
    // A number is kept when writing it back gives the same value. Cases that are refused include
    // digits past what a double holds and integers just beyond the 64-bit signed and unsigned
    // ranges. -9223372036854775808 and 18446744073709551615 themselves are kept, as are 1.0E+2 and
    // 123.4500, whose values survive a change of spelling.
    struct Case {
        const char* number;
        bool kept;
    } cases[] = {
        {"123456789012345678901234567890", false},
        {"3.141592653589793238", false},
        {"-9223372036854775809", false},
        {"18446744073709551616", false},
        {"0.1000000000000000055511151231257827", false},
        {"1e2", true},
        {"1.0E+2", true},
        {"0.1", true},
        {"-0.0", true},
        {"2.5e-8", true},
        {"3.141592653589793", true},
        {"-9223372036854775808", true},
        {"18446744073709551615", true},
        {"123.4500", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const std::string bytes = std::string("{\"n\": [") + c.number + "]}";
        const std::string path = t.write("home/.cursor/mcp.json", bytes);
        auto r = write("cursor");
        if (c.kept) {
            ASSERT_TRUE(r) << r.error();
            // Kept numbers are compared as parsed values, since their spelling may change.
            EXPECT_EQ(json::parse(TempDir::read(path))["n"][0], json::parse(c.number));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), path + " holds numbers that cannot be kept exactly; left unchanged");
            EXPECT_EQ(TempDir::read(path), bytes);
        }
    }
}

// A failing write returns the system text alone, with no path, and the old bytes stay.
TEST_F(ConfigWriters, FailedWriteReportsTheSystemTextAndKeepsTheOldFile) {
    const std::string path = t.write("home/.cursor/mcp.json", "{\"mine\": 1}");
    p.write_errors[path] = "The process cannot access the file (os error 32)";
    auto r = write("cursor");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The process cannot access the file (os error 32)");
    EXPECT_EQ(TempDir::read(path), "{\"mine\": 1}");
}

// The system text differs by OS, so only the prefix "<folder> could not be created: " and the
// trailing " (os error N)" shape are checked.
TEST_F(ConfigWriters, FoldersInTheWayFailWithTheSystemText) {
    // A file where the parent folder should be.
    t.write("home/.codeium", "");
    auto r = write("windsurf");
    ASSERT_FALSE(r);
    const std::string folder_failure = t / "home/.codeium/windsurf" + " could not be created: ";
    EXPECT_TRUE(r.error().starts_with(folder_failure)) << r.error();
    EXPECT_TRUE(r.error().ends_with(")") && r.error().find(" (os error ") != std::string::npos) << r.error();

    // A folder where the file should be.
    t.mkdir("home/.cursor/mcp.json");
    auto f = write("cursor");
    ASSERT_FALSE(f);
    EXPECT_TRUE(f.error().ends_with(")") && f.error().find(" (os error ") != std::string::npos) << f.error();
    EXPECT_TRUE(std::filesystem::is_directory(t / "home/.cursor/mcp.json"));
}

// A missing file reads as an empty object. A null root comes back as null, and the writer then
// starts such a file from an empty object. The leading byte sequence and surrounding whitespace
// are accepted, and a duplicate key keeps its last value.
TEST(ReadConfigJson, GivesTheRootAsReadWithDuplicateKeysLastWins) {
    TempDir t;
    FakePlatform p;
    auto missing = read_config_json(p, t / "none.json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, json::object());
    auto null_root = read_config_json(p, t.write("n.json", "null"));
    ASSERT_TRUE(null_root);
    EXPECT_TRUE(null_root->is_null());
    auto dup = read_config_json(p, t.write("d.json", "\xEF\xBB\xBF {\"k\": 1, \"k\": {\"z\": 2}} \n"));
    ASSERT_TRUE(dup);
    EXPECT_EQ(*dup, json({{"k", {{"z", 2}}}}));
}

// Parents a/b/c are created, keys are sorted with "a" before "b", indent is two spaces, UTF-8 text
// is written raw and the file ends in a newline.
TEST(WriteConfigJson, CreatesParentsAndWritesTheExactForm) {
    TempDir t;
    FakePlatform p;
    const std::string path = t / "a/b/c/x.json";
    ASSERT_TRUE(write_config_json(p, path, json{{"b", json::array({1, "\xE2\x9C\x93"})}, {"a", nullptr}}));
    EXPECT_EQ(TempDir::read(path), "{\n  \"a\": null,\n  \"b\": [\n    1,\n    \"\xE2\x9C\x93\"\n  ]\n}\n");
}

}  // namespace
}  // namespace orvyne::installer

namespace orvyne::installer {
namespace {

// Install then uninstall brings every file back to what it meant before: the
// same JSON value, whatever else it held; a file that had no entry of ours is
// not rewritten, and the block file that was ours alone is gone. Containers
// stay (clients make them themselves), so one made by the install stays
// behind empty.
TEST_F(ConfigWriters, RemovalRestoresWhatEachFileMeant) {
    // before is the file's content ahead of install. The two "continue" cases cover a look-alike
    // element that must survive and an empty array that must come back empty.
    struct Case { const char* id; std::string file; std::string before; };
    const std::vector<Case> cases{
        {"claude-code", "home/.claude.json",
         R"({"numStartups": 12, "projects": {"/w": {"mcpServers": {"p": {"command": "x"}}}}, "mcpServers": {}})"},
        {"claude-code", "home/.claude/settings.json", R"j({"permissions": {"allow": ["Bash(ls)"]}, "mcpServers": {}})j"},
        {"claude-desktop", "roaming/Claude/claude_desktop_config.json",
         R"({"mcpServers": {"fs": {"command": "npx", "args": ["-y", "fs"]}}, "globalShortcut": "Ctrl+Space"})"},
        {"cursor", "home/.cursor/mcp.json", R"({"mcpServers": {"gh": {"url": "https://gh.example/mcp"}}})"},
        {"windsurf", "home/.codeium/windsurf/mcp_config.json", R"({"mcpServers": {"orvyne-old": {"serverUrl": "x"}}})"},
        {"cline", "roaming/Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json",
         R"({"mcpServers": {"a": {"type": "stdio", "command": "a", "disabled": true}}})"},
        {"roo-code", "roaming/Code/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json",
         R"({"mcpServers": {}})"},
        {"continue", "home/.continue/config.json",
         R"({"models": [{"title": "m"}], "experimental": {"modelContextProtocolServers": [
             {"transport": {"type": "sse", "url": "http://127.0.0.1:37421/mcp/"}}]}})"},
        {"continue", "home/.continue/config.json", R"({"experimental": {"modelContextProtocolServers": []}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.before);
        TempDir t2;
        FakePlatform q;
        q.home = t2.mkdir("home");
        q.set_env("APPDATA", t2 / "roaming");
        q.set_env("LOCALAPPDATA", t2 / "local");
        t2.write(c.file, c.before);
        ASSERT_TRUE(write_client_config(q, c.id, *q.home, t2 / "roaming"));
        // Install must have changed the value; otherwise restoring it would prove nothing.
        ASSERT_NE(json::parse(TempDir::read(t2 / c.file)), json::parse(c.before));

        auto r = remove_client_config(q, c.id, *q.home, t2 / "roaming");
        ASSERT_TRUE(r) << r.error();
        // true means removal found and took out an entry of ours.
        EXPECT_TRUE(*r);
        EXPECT_EQ(json::parse(TempDir::read(t2 / c.file)), json::parse(c.before));
        // The block file that a "continue" install writes must be deleted by removal; for the
        // other clients it never existed.
        EXPECT_FALSE(std::filesystem::exists(t2 / "home/.continue/mcpServers/orvyne.json"));

        // Nothing of ours is left: the second removal finds nothing and
        // writes nothing.
        const std::string after = TempDir::read(t2 / c.file);
        q.calls.clear();
        // A second removal reports false and leaves the bytes the first one wrote.
        r = remove_client_config(q, c.id, *q.home, t2 / "roaming");
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(*r);
        EXPECT_EQ(TempDir::read(t2 / c.file), after);
    }
}

// A file without our entry keeps its exact bytes, spacing and 1e2 included, even where a rewrite
// would spell things differently.
TEST_F(ConfigWriters, RemovalTouchesNoFileWithoutOurEntry) {
    const std::string odd = "{ \"mcpServers\" : {\"x\": {\"url\": \"u\"}},\n  \"b\": 1e2 }\n";
    struct Case { const char* id; std::string file; std::string bytes; };
    for (const auto& c : std::vector<Case>{
             {"cursor", "home/.cursor/mcp.json", odd},
             {"windsurf", "home/.codeium/windsurf/mcp_config.json", "{\"mcpServers\": []}"},
             {"continue", "home/.continue/config.json", "{\"experimental\": {\"modelContextProtocolServers\": {}}}"},
             // Somebody else's block file with our name but another server.
             {"continue", "home/.continue/mcpServers/orvyne.json", "{\"mcpServers\": {\"mine\": {}}}"},
         }) {
        SCOPED_TRACE(c.bytes);
        t.write(c.file, c.bytes);
        auto r = remove_client_config(p, c.id, home, roaming);
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(*r);
        EXPECT_EQ(TempDir::read(t / c.file), c.bytes);
        // Each case removes its file so the next starts from an empty home.
        std::filesystem::remove(t / c.file);
    }
    // No file at all: nothing is created.
    for (const auto& client : client_catalogue()) {
        auto r = remove_client_config(p, client.id, home, roaming);
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(*r);
    }
    EXPECT_TRUE(all_files().empty());
}

// An "orvyne" entry that no longer names our endpoint (Claude Desktop: no
// longer starts our service) was made the user's own: uninstall leaves it.
TEST_F(ConfigWriters, RemovalLeavesEntriesChangedByHand) {
    // The same helper the writer uses gives the service path that counts as ours.
    auto exe = service_executable_path(p);
    ASSERT_TRUE(exe);
    // ours means the entry still matches what install writes. Such an entry is removed and "other"
    // is kept. Any other entry fails with kChangedByHand and leaves the bytes, an empty object or
    // a string included.
    struct Case {
        const char* id;
        std::string file;
        json entry;
        bool ours;
    } cases[] = {
        {"cursor", "home/.cursor/mcp.json", {{"url", "http://127.0.0.1:37421/mcp"}}, true},
        {"cursor", "home/.cursor/mcp.json", {{"url", "https://my.server.example/mcp"}}, false},
        {"cursor", "home/.cursor/mcp.json", json::object(), false},
        {"cursor", "home/.cursor/mcp.json", "text", false},
        {"windsurf", "home/.codeium/windsurf/mcp_config.json", {{"serverUrl", "http://127.0.0.1:37421/mcp"}}, true},
        {"windsurf", "home/.codeium/windsurf/mcp_config.json", {{"serverUrl", "http://127.0.0.1:9/mcp"}}, false},
        {"claude-desktop", "roaming/Claude/claude_desktop_config.json",
         {{"command", *exe}, {"args", {"--stdio-mcp", "http://127.0.0.1:37421/mcp"}}}, true},
        {"claude-desktop", "roaming/Claude/claude_desktop_config.json",
         {{"command", "/usr/bin/my-bridge"}, {"args", {"--stdio-mcp", "http://127.0.0.1:37421/mcp"}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.entry.dump());
        // Every case puts a second server beside ours, so a successful removal must take out only
        // "orvyne".
        const std::string bytes = json{{"mcpServers", {{"orvyne", c.entry}, {"other", {{"url", "u"}}}}}}.dump();
        const std::string path = t.write(c.file, bytes);
        auto r = remove_client_config(p, c.id, home, roaming);
        if (c.ours) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_TRUE(*r);
            EXPECT_FALSE(json::parse(TempDir::read(path))["mcpServers"].contains("orvyne"));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), kChangedByHand);
            EXPECT_EQ(TempDir::read(path), bytes);
        }
        std::filesystem::remove(path);
    }
}

TEST_F(ConfigWriters, RemovalFailuresLeaveTheFileAndNameIt) {
    const std::string path = t.write("home/.cursor/mcp.json", "{\"mcpServers\": {\"orvyne\": {}},");
    auto r = remove_client_config(p, "cursor", home, roaming);
    ASSERT_FALSE(r);
    // The text ends right after the comma at column 30, so the error points at column 31, past the
    // end of input.
    EXPECT_EQ(r.error(), path + " is not valid JSON (line 1, column 31); left unchanged");
    EXPECT_EQ(TempDir::read(path), "{\"mcpServers\": {\"orvyne\": {}},");

    t.write("home/.cursor/mcp.json", "{\"mcpServers\": {\"orvyne\": {\"url\": \"http://127.0.0.1:37421/mcp\"}}}");
    p.write_errors[path] = "Access is denied. (os error 5)";
    r = remove_client_config(p, "cursor", home, roaming);
    ASSERT_FALSE(r);
    // A failing write during removal returns the bare system text, as writing does.
    EXPECT_EQ(r.error(), "Access is denied. (os error 5)");

    r = remove_client_config(p, "vscode", home, roaming);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Unknown client id: vscode");
}

// The packaged app's copy goes too, and one that cannot be read does not
// keep the traditional file from being cleaned.
TEST_F(ConfigWriters, RemovalCoversThePackagedCopy) {
    // With a package folder present, install writes both copies. Removal empties both to
    // {"mcpServers": {}}, keeping the container.
    t.mkdir("local/Packages/Claude_pzs8");
    ASSERT_TRUE(write("claude-desktop"));
    const std::string trad = t / "roaming/Claude/claude_desktop_config.json";
    const std::string msix = t / "local/Packages/Claude_pzs8/LocalCache/Roaming/Claude/claude_desktop_config.json";
    ASSERT_TRUE(json::parse(TempDir::read(msix))["mcpServers"].contains("orvyne"));
    auto r = remove_client_config(p, "claude-desktop", home, roaming);
    ASSERT_TRUE(r) << r.error();
    const std::string emptied = "{\n  \"mcpServers\": {}\n}\n";
    EXPECT_EQ(TempDir::read(trad), emptied);
    EXPECT_EQ(TempDir::read(msix), emptied);

    ASSERT_TRUE(write("claude-desktop"));
    // The second install puts our entry back in both files. The packaged copy's read error then
    // fails the call with that copy's message, yet the traditional file is still emptied.
    p.read_errors[msix] = "Access is denied. (os error 5)";
    r = remove_client_config(p, "claude-desktop", home, roaming);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), msix + " could not be read: Access is denied. (os error 5); left unchanged");
    EXPECT_EQ(TempDir::read(trad), emptied);
}

}  // namespace
}  // namespace orvyne::installer
