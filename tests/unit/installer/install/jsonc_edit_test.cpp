/*
 * Tests the comment-tolerant JSON editor. upsert_member splices one named member into a container
 * object in the file's text, and remove_member takes it out again; both report whether the text
 * changed. Table cases pin the exact output bytes for hand-written layouts, and a seeded generator
 * checks the same round trip over 500 random layouts by comparing parsed values. Further tests
 * cover files that hold no value, replacing an entry already present, removals that must keep or
 * skip entries, refusal messages with positions, and reading values through parse and to_json.
 * Every insert is also checked for idempotence, and every removal for giving back the original
 * bytes.
 */
#include "installer/install/jsonc_edit.h"

#include <random>

#include <gtest/gtest.h>

namespace orvyne::installer::jsonc {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The value for entries that carry a type field. ordered_json keeps insertion order, so type comes
// before url in every expected output that uses it.
const ordered_json kHttp = {{"type", "http"}, {"url", "http://127.0.0.1:37421/mcp"}};
const ordered_json kUrl = {{"url", "http://127.0.0.1:37421/mcp"}};
// Each place names the top-level container key and the member key inside it. All three share the
// member key, so only the container differs between them.
constexpr MemberPlace kServers{"servers", "orvyne"};
constexpr MemberPlace kMcpServers{"mcpServers", "orvyne"};
constexpr MemberPlace kZed{"context_servers", "orvyne"};

// Removal predicate: an entry is ours only when it is an object whose url equals the one we write.
// A non-object or a missing url gives false, so an entry whose url was edited by hand is kept.
bool has_our_url(const json& v) { return v.is_object() && v.value("url", "") == "http://127.0.0.1:37421/mcp"; }

// Runs upsert_member and returns the resulting text, or the input itself when the outcome is
// unchanged, so callers can compare bytes in either case. On error the expectation fails and an
// empty string comes back.
std::string upsert(std::string_view text, MemberPlace place, const ordered_json& value, bool trailing = true) {
    auto r = upsert_member(text, place, value, trailing);
    EXPECT_TRUE(r) << r.error();
    if (!r) return "";
    return r->outcome == EditOutcome::changed ? r->text : std::string(text);
}

// Real files as clients and people write them: the entry goes in with the
// file's own indentation and line breaks, everything else stays byte for
// byte, and taking it out again gives back the file as it was.
TEST(JsoncEdit, InsertKeepsTheFileAndRemovalGivesItBack) {
    struct Case {
        const char* name;
        MemberPlace place;
        ordered_json value;
        std::string before;
        std::string after;
        // Defaults to true; only the case for a client that refuses trailing commas sets it to
        // false.
        bool trailing_commas = true;
    };
    // Each after string is the exact expected output. The new member takes the indent of its
    // siblings, or one unit deeper than the container, and uses the file's own line break. A comma
    // goes after the previous member, ahead of any comment that follows it; in the first case "}
    // // gh" becomes "}, // gh". A missing container is created at the end of the root, after a
    // trailing comma if the file has one.
    const std::vector<Case> cases{
        {"VS Code: tabs, comments on their own lines and after values", kServers, kHttp,
         "{\n\t// My servers\n\t\"servers\": {\n\t\t\"github\": {\n\t\t\t\"type\": \"http\",\n"
         "\t\t\t\"url\": \"https://api.githubcopilot.com/mcp/\"\n\t\t} // gh\n\t},\n\t\"inputs\": []\n}\n",
         "{\n\t// My servers\n\t\"servers\": {\n\t\t\"github\": {\n\t\t\t\"type\": \"http\",\n"
         "\t\t\t\"url\": \"https://api.githubcopilot.com/mcp/\"\n\t\t}, // gh\n"
         "\t\t\"orvyne\": {\n\t\t\t\"type\": \"http\",\n\t\t\t\"url\": \"http://127.0.0.1:37421/mcp\"\n\t\t}\n"
         "\t},\n\t\"inputs\": []\n}\n"},
        {"Zed: leading comments, no container, trailing commas", kZed, kUrl,
         "// Zed settings\n//\n// See the docs.\n{\n  \"ui_font_size\": 16,\n  \"theme\": {\n"
         "    \"mode\": \"system\",\n    \"dark\": \"One Dark\",\n  },\n}\n",
         "// Zed settings\n//\n// See the docs.\n{\n  \"ui_font_size\": 16,\n  \"theme\": {\n"
         "    \"mode\": \"system\",\n    \"dark\": \"One Dark\",\n  },\n"
         "  \"context_servers\": {\n    \"orvyne\": {\n      \"url\": \"http://127.0.0.1:37421/mcp\"\n    }\n  "
         "},\n}\n"},
        {"CRLF line breaks and four spaces", kMcpServers, kUrl,
         "{\r\n    \"mcpServers\": {\r\n        \"a\": {\"command\": \"x\"}\r\n    }\r\n}\r\n",
         "{\r\n    \"mcpServers\": {\r\n        \"a\": {\"command\": \"x\"},\r\n        \"orvyne\": {\r\n"
         "            \"url\": \"http://127.0.0.1:37421/mcp\"\r\n        }\r\n    }\r\n}\r\n"},
        {"LM Studio's file: an empty container", kMcpServers, kUrl, "{\n  \"mcpServers\": {}\n}\n",
         "{\n  \"mcpServers\": {\"orvyne\": {\"url\": \"http://127.0.0.1:37421/mcp\"}}\n}\n"},
        {"a container holding only a comment", kMcpServers, kUrl, "{\n  \"mcpServers\": {\n    // none yet\n  }\n}\n",
         "{\n  \"mcpServers\": {\n    // none yet\n    \"orvyne\": {\n      \"url\": \"http://127.0.0.1:37421/mcp\"\n"
         "    }\n  }\n}\n"},
        {"comments at every position", kMcpServers, kUrl,
         "/*a*/{/*b*/\"x\"/*c*/:/*d*/1/*e*/,/*f*/\n  \"mcpServers\" /*g*/ : /*h*/ {\n    \"s\": 2 /*i*/ // j\n  } // "
         "k\n}"
         " // l",
         "/*a*/{/*b*/\"x\"/*c*/:/*d*/1/*e*/,/*f*/\n  \"mcpServers\" /*g*/ : /*h*/ {\n    \"s\": 2, /*i*/ // j\n"
         "    \"orvyne\": {\n      \"url\": \"http://127.0.0.1:37421/mcp\"\n    }\n  } // k\n} // l"},
        {"one line, no container", kMcpServers, kUrl, "{\"theme\": \"dark\"}",
         "{\"theme\": \"dark\", \"mcpServers\": { \"orvyne\": {\"url\": \"http://127.0.0.1:37421/mcp\"} }}"},
        {"one line, an empty container", kMcpServers, kUrl, "{\"mcpServers\": {}, \"a\": 1}",
         "{\"mcpServers\": {\"orvyne\": {\"url\": \"http://127.0.0.1:37421/mcp\"}}, \"a\": 1}"},
        {"one line, a trailing comma", kMcpServers, kUrl, "{\"mcpServers\": {\"a\": 1,}}",
         "{\"mcpServers\": {\"a\": 1, \"orvyne\": {\"url\": \"http://127.0.0.1:37421/mcp\"},}}"},
        {"a closing brace right after the last member", kMcpServers, kUrl, "{\n  \"mcpServers\": {\n    \"a\": 1 }\n}",
         "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"orvyne\": {\n      \"url\": \"http://127.0.0.1:37421/mcp\"\n"
         "    } }\n}"},
        {"a client that refuses trailing commas: none written", kMcpServers, kUrl,
         "{\n  // mine\n  \"mcpServers\": {\n    \"a\": {}\n  }\n}\n",
         "{\n  // mine\n  \"mcpServers\": {\n    \"a\": {},\n    \"orvyne\": {\n"
         "      \"url\": \"http://127.0.0.1:37421/mcp\"\n    }\n  }\n}\n",
         false},
        {"numbers, escapes and duplicate keys stay as written", kMcpServers, kUrl,
         "{\n  \"n\": 1e2, \"m\": -0.50,\n  \"s\": \"\\u00e9\\/\",\n  \"mcpServers\": [],\n  \"mcpServers\": {\"a\": "
         "1}\n}\n",
         "{\n  \"n\": 1e2, \"m\": -0.50,\n  \"s\": \"\\u00e9\\/\",\n  \"mcpServers\": [],\n  \"mcpServers\": {\"a\": "
         "1,\n"
         "    \"orvyne\": {\n      \"url\": \"http://127.0.0.1:37421/mcp\"\n    }}\n}\n"},
        {"only comments", kMcpServers, kUrl, "// nothing yet\n",
         "// nothing yet\n{\n  \"mcpServers\": {\n    \"orvyne\": {\n      \"url\": \"http://127.0.0.1:37421/mcp\"\n"
         "    }\n  }\n}\n"},
        {"entry order kept", kServers, ordered_json{{"type", "http"}, {"url", "u"}, {"tools", {"*"}}},
         "{\n  \"servers\": {\n    \"z\": 1\n  }\n}\n",
         "{\n  \"servers\": {\n    \"z\": 1,\n    \"orvyne\": {\n      \"type\": \"http\",\n      \"url\": \"u\",\n"
         "      \"tools\": [\"*\"]\n    }\n  }\n}\n"},
    };
    // Three checks per case: the insert matches byte for byte, a second insert of the same value
    // reports unchanged, and removal gives back the original text without asking for the file to
    // be deleted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string after = upsert(c.before, c.place, c.value, c.trailing_commas);
        EXPECT_EQ(after, c.after);
        // Installing again changes nothing.
        auto again = upsert_member(after, c.place, c.value, c.trailing_commas);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->outcome, EditOutcome::unchanged);
        // The predicate accepts any value, so this checks placement alone. Removal must also undo
        // the comma added before the entry and any container the insert created. In the one-line
        // case without a container, the whole "mcpServers" member goes again.
        auto back = remove_member(after, c.place, [](const json&) { return true; });
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->outcome, EditOutcome::changed);
        // Every case keeps some text of its own, even if only a comment, so deleting the file is
        // never asked for here.
        EXPECT_FALSE(back->remove_file);
        EXPECT_EQ(back->text, c.before);
    }
}

// Files laid out at random (indent, line breaks, comments between any two
// tokens, trailing commas, the container missing, empty or full): every
// insertion adds exactly our member, and its removal gives back the bytes.
class RandomFile {
public:
    // The seed fixes every choice. The line break is LF or CRLF. The indent unit is a tab one time
    // in three, otherwise two or four spaces. Members end in a trailing comma one time in three,
    // and comments appear at all one time in two.
    explicit RandomFile(unsigned seed) : rng_(seed) {
        nl_ = pick(2) ? "\n" : "\r\n";
        unit_ = pick(3) == 0 ? "\t" : std::string(pick(2) ? 2 : 4, ' ');
        trailing_ = pick(3) == 0;
        comments_ = pick(2);
    }
    // Builds a root object of one to three members. In about one seed in four, servers_at is -1
    // and no container exists. Otherwise the member at a random index becomes the container and
    // the others are k0, k1 and so on with random values. A line comment may precede the object.
    std::string root() {
        std::vector<std::string> members;
        const int n = 1 + pick(3);
        const int servers_at = pick(4) == 0 ? -1 : pick(n);
        for (int i = 0; i < n; ++i) {
            if (i == servers_at)
                members.push_back("\"mcpServers\":" + gap() + servers(1));
            else
                members.push_back("\"k" + std::to_string(i) + "\":" + gap() + value(1));
        }
        return comment_line("") + object(members, 0);
    }

private:
    std::mt19937 rng_;
    std::string nl_, unit_;
    bool trailing_ = false;
    bool comments_ = false;

    // Draws from 0 to n-1 by taking the generator's output modulo n, so n must be positive.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    std::string ind(int depth) {
        std::string out;
        for (int i = 0; i < depth; ++i) out += unit_;
        return out;
    }
    // The space after a colon; one time in four it becomes a block comment when comments are on.
    std::string gap() { return comments_ && pick(4) == 0 ? " /* c */ " : " "; }
    std::string comment_line(const std::string& indent) {
        return comments_ && pick(3) == 0 ? indent + "// note" + nl_ : "";
    }
    // Lays out members one per line, indented to depth+1, and closes at depth. An empty list gives
    // "{}" on one line, which is how the empty-container layouts arise. A comma follows each
    // member but the last, and the last too when trailing commas are on. A line comment may follow
    // the comma.
    std::string object(const std::vector<std::string>& members, int depth) {
        if (members.empty()) return "{}";
        std::string out = "{" + nl_;
        for (size_t i = 0; i < members.size(); ++i) {
            out += comment_line(ind(depth + 1)) + ind(depth + 1) + members[i];
            if (i + 1 < members.size() || trailing_) out += ",";
            if (comments_ && pick(3) == 0) out += " // after";
            out += nl_;
        }
        return out + ind(depth) + "}";
    }
    // One of four values: a number in exponent form, a string whose escape and "//" must not be
    // read as a comment, an array with an optional trailing comma, or a nested one-member object.
    std::string value(int depth) {
        switch (pick(4)) {
        case 0:
            return "1.50e3";
        case 1:
            return "\"t\\u00e9xt // not a comment\"";
        case 2:
            return "[1, {\"a\": null}" + std::string(trailing_ ? "," : "") + "]";
        default:
            break;
        }
        return object({"\"x\":" + gap() + "true"}, depth);
    }
    // Zero to two server entries, so the container is empty in about one seed in three.
    std::string servers(int depth) {
        std::vector<std::string> members;
        const int n = pick(3);
        for (int i = 0; i < n; ++i) members.push_back("\"s" + std::to_string(i) + "\": {\"command\": \"c\"}");
        return object(members, depth);
    }
};

// Exact bytes cannot be predicted for random layouts, so the check is by value. The value read
// from the edited text must equal the original value plus our member, with the container created
// when it was absent.
TEST(JsoncEdit, RandomLayoutsRoundTrip) {
    for (unsigned seed = 1; seed <= 500; ++seed) {
        const std::string before = RandomFile(seed).root();
        SCOPED_TRACE(before);
        const std::string after = upsert(before, kMcpServers, kUrl);
        // Both the outer result and the value it holds must be present; every generated root is an
        // object.
        auto parsed_before = parse(before);
        auto parsed_after = parse(after);
        ASSERT_TRUE(parsed_before && *parsed_before);
        ASSERT_TRUE(parsed_after && *parsed_after) << after;
        // The tree is read back against the text it was parsed from.
        json want = to_json(before, **parsed_before);
        if (!want.contains("mcpServers")) want["mcpServers"] = json::object();
        // Going through dump turns the ordered value into a plain json, so the comparison uses the
        // same type on both sides.
        want["mcpServers"]["orvyne"] = json::parse(kUrl.dump());
        EXPECT_EQ(to_json(after, **parsed_after), want) << after;
        // has_our_url is used rather than an always-true predicate; the generated entries carry
        // command, not url, so only the inserted member can match.
        auto back = remove_member(after, kMcpServers, has_our_url);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->text, before) << after;
    }
}

// A file that holds no value at all gets the file we would write afresh;
// taking our entry out of that leaves nothing to keep.
TEST(JsoncEdit, EmptyFilesGetAFileOfTheirOwn) {
    // The file written afresh: two-space indent, LF line breaks and a closing line break.
    const std::string fresh =
        "{\n  \"mcpServers\": {\n    \"orvyne\": {\n      \"url\": \"http://127.0.0.1:37421/mcp\"\n    }\n  }\n}\n";
    // For blank input, the fresh text is appended after the existing whitespace. "{}\n" is
    // replaced whole by the fresh text. After each insert nothing but our entry remains, so every
    // removal here asks for the file to be deleted.
    for (std::string before : {"", "{}\n", "\n", " \t\n"}) {
        SCOPED_TRACE(before);
        const std::string after = upsert(before, kMcpServers, kUrl);
        EXPECT_EQ(after, before == "{}\n" ? fresh : before + fresh);
        auto back = remove_member(after, kMcpServers, has_our_url);
        ASSERT_TRUE(back) << back.error();
        EXPECT_TRUE(back->remove_file);
    }
    // "{}" without a line break after it comes back as it was.
    const std::string after = upsert("{}", kMcpServers, kUrl);
    // No final line break is added when the input had none, so the expected text is the fresh text
    // minus its last character.
    EXPECT_EQ(after, fresh.substr(0, fresh.size() - 1));
    auto back = remove_member(after, kMcpServers, has_our_url);
    ASSERT_TRUE(back);
    // Unlike "{}\n", the bare "{}" is given back as text rather than marked for deletion.
    EXPECT_FALSE(back->remove_file);
    EXPECT_EQ(back->text, "{}");
    // A blank file with CRLF sets the line break for the new text: the kept break is followed by
    // "{" and another CRLF.
    EXPECT_EQ(upsert("\r\n", kMcpServers, kUrl).substr(0, 5), "\r\n{\r\n");
}

// A member already under our key is overwritten where it stands. Its old fields and any comments
// inside it go, while the neighbours and the comma after it stay.
TEST(JsoncEdit, AnEntryOfOursIsReplacedInPlace) {
    struct Case {
        std::string before;
        std::string after;
    };
    for (const auto& c : std::vector<Case>{
             {"{\"mcpServers\": {\"orvyne\": {\"url\": \"http://old\", \"x\": 1}, \"b\": 2}}",
              "{\"mcpServers\": {\"orvyne\": {\"url\": \"http://127.0.0.1:37421/mcp\"}, \"b\": 2}}"},
             {"{\n  \"mcpServers\": {\n    \"orvyne\": {\n      // old\n      \"url\": \"x\"\n    },\n    \"b\": 2\n  "
              "}\n}",
              "{\n  \"mcpServers\": {\n    \"orvyne\": {\n      \"url\": \"http://127.0.0.1:37421/mcp\"\n    },\n"
              "    \"b\": 2\n  }\n}"},
         }) {
        EXPECT_EQ(upsert(c.before, kMcpServers, kUrl), c.after);
    }
    // The same value laid out otherwise is ours already.
    auto same = upsert_member("{\"mcpServers\": {\"orvyne\": {  \"url\" : \"http://127.0.0.1:37421/mcp\" } } }",
                              kMcpServers, kUrl, true);
    ASSERT_TRUE(same);
    // Equality is by value, not by text, so extra spaces around the same content do not cause a
    // rewrite.
    EXPECT_EQ(same->outcome, EditOutcome::unchanged);
}

// The optional kept flag reports that our key was present but the predicate refused it. Here the
// url differs, so the entry stays and the outcome is unchanged.
TEST(JsoncEdit, RemovalLeavesEntriesChangedByHandAndOthersAlone) {
    bool kept = false;
    const std::string mine = "{\"mcpServers\": {\"orvyne\": {\"url\": \"http://localhost:9/mcp\"}}}";
    auto r = remove_member(mine, kMcpServers, has_our_url, &kept);
    ASSERT_TRUE(r);
    EXPECT_TRUE(kept);
    EXPECT_EQ(r->outcome, EditOutcome::unchanged);

    // None of these has a matching entry: no value at all, only a comment, a container that is an
    // array, a container without our key, and our entry under another container. kept was left
    // true above and must come back false each time, so it is reset and not only ever set.
    for (std::string text : {"{}", "", "// c", "{\"mcpServers\": []}", "{\"mcpServers\": {\"x\": {}}}",
                             "{\"other\": {\"orvyne\": {\"url\": \"http://127.0.0.1:37421/mcp\"}}}"}) {
        auto none = remove_member(text, kMcpServers, has_our_url, &kept);
        ASSERT_TRUE(none) << text;
        EXPECT_EQ(none->outcome, EditOutcome::unchanged) << text;
        EXPECT_FALSE(kept);
    }

    // Our entry moved by the user between others: only it goes.
    const std::string moved =
        "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"orvyne\": {\"url\": \"http://127.0.0.1:37421/mcp\"},\n"
        "    \"b\": 2\n  }\n}\n";
    // Removing a middle member takes its whole line and its comma. Removing the first member in
    // the next check also takes the separator after it, so the next member moves up.
    auto out = remove_member(moved, kMcpServers, has_our_url);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"b\": 2\n  }\n}\n");
    const std::string first = "{\"mcpServers\": {\"orvyne\": {\"url\": \"http://127.0.0.1:37421/mcp\"}, \"b\": 2}}";
    out = remove_member(first, kMcpServers, has_our_url);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "{\"mcpServers\": {\"b\": 2}}");
}

// Errors carry the 1-based line and column of the first bad character; the unclosed object reports
// column 8, just past its last character. Non-object roots, a container of the wrong type and
// nesting past 512 levels get messages of their own. Every one of these returns an error instead
// of text.
TEST(JsoncEdit, FilesThatAreNotJsonWithCommentsAreRefused) {
    struct Case {
        std::string text;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {"{\"a\": 1", "is not valid JSON (line 1, column 8)"},
             {"{'a': 1}", "is not valid JSON (line 1, column 2)"},
             {"{\"a\": 1,,}", "is not valid JSON (line 1, column 9)"},
             {"{\"a\": /* open", "is not valid JSON (line 1, column 7)"},
             {"{\"a\": \"\\ud800\"}", "is not valid JSON (line 1, column 14)"},
             {"{\"a\": \"\\x\"}", "is not valid JSON (line 1, column 9)"},
             {"{\"a\": 01}", "is not valid JSON (line 1, column 8)"},
             {"{\"a\": tru}", "is not valid JSON (line 1, column 7)"},
             {"{} {}", "is not valid JSON (line 1, column 4)"},
             {"{\"a\": \"x\ny\"}", "is not valid JSON (line 1, column 9)"},
             {"[1, 2]", "holds a JSON array, not an object"},
             {"null", "holds a JSON null, not an object"},
             {"{\"mcpServers\": \"x\"}", "holds \"mcpServers\" as a JSON string, not an object"},
             {std::string(600, '[') + std::string(600, ']'), "nests deeper than 512 levels"},
         }) {
        auto r = upsert_member(c.text, kMcpServers, kUrl, true);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

// Escapes, including a surrogate pair, decode to the same value the standard parser reads, and the
// trailing commas that parser would reject are skipped.
TEST(JsoncEdit, ValuesReadAsJson) {
    const std::string text = "{\"a\": [1, 2.5, true, null, \"\\u00fc\\ud83d\\ude00\\n\"], \"b\": {\"c\": {},},}";
    auto root = parse(text);
    ASSERT_TRUE(root);
    ASSERT_TRUE(*root);
    EXPECT_EQ(to_json(text, **root),
              json::parse("{\"a\": [1, 2.5, true, null, \"\\u00fc\\ud83d\\ude00\\n\"], \"b\": {\"c\": {}}}"));
}

}  // namespace
}  // namespace orvyne::installer::jsonc
