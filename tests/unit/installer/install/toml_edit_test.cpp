/*
 * Exercises the TOML editor that adds, checks and removes one server table in a configuration
 * text. upsert_table returns the new text with a changed flag, inspect classifies the state of the
 * table, and remove_table undoes the edit, reporting whether the file should be deleted and,
 * through an optional flag, whether it kept a table it did not write. The tests hold every edit to
 * a byte-exact round trip. Both editing calls must refuse or skip forms the editor cannot rewrite,
 * and reject text that is not valid TOML or not UTF-8.
 */
#include "installer/install/toml_edit.h"

#include <gtest/gtest.h>

namespace orvyne::installer::toml_edit {
namespace {

// Every test uses this one dotted place and URL, so a fresh append of the table is always the same
// text.
constexpr TablePlace kPlace{"mcp_servers", "orvyne"};
constexpr std::string_view kUrl = "http://127.0.0.1:37421/mcp";
// The exact text an append writes with LF endings: the header and then the url line, each ending
// in a line break. The CRLF case spells its own copy.
const std::string kTable = "[mcp_servers.orvyne]\nurl = \"http://127.0.0.1:37421/mcp\"\n";

// Codex configurations as people keep them: the table is appended, a second
// install changes nothing, and the removal gives back every byte.
TEST(TomlEdit, AppendThenRemoveGivesTheFileBack) {
    // before is the user's file and after is the text the install must produce. The removal must
    // turn after back into before.
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    // A file that ends in a line break gets a blank line before the table. The case without a
    // final break only gets the missing break, and the empty file gets the table alone. The header
    // inside the multi-line string is part of a value, so it is not taken for our table.
    for (const auto& c : std::vector<Case>{
             {"empty", "", kTable},
             {"settings and another server", "model = \"o3\" # mine\n\n[mcp_servers.docs]\nurl = \"https://d\"\n",
              "model = \"o3\" # mine\n\n[mcp_servers.docs]\nurl = \"https://d\"\n\n" + kTable},
             {"no final line break", "model = \"o3\"", "model = \"o3\"\n" + kTable},
             {"CRLF", "model = \"o3\"\r\n[tui]\r\nx = 1\r\n",
              "model = \"o3\"\r\n[tui]\r\nx = 1\r\n\r\n[mcp_servers.orvyne]\r\nurl = "
              "\"http://127.0.0.1:37421/mcp\"\r\n"},
             {"a multi-line string that looks like a header", "notes = \"\"\"\n[mcp_servers.orvyne]\nurl = 1\n\"\"\"\n",
              "notes = \"\"\"\n[mcp_servers.orvyne]\nurl = 1\n\"\"\"\n\n" + kTable},
             {"the parent table with keys of its own", "[mcp_servers]\n# none\n", "[mcp_servers]\n# none\n\n" + kTable},
         }) {
        SCOPED_TRACE(c.name);
        // Each case runs the whole cycle: append, check that the state is current, append again
        // with no change, then remove and compare with the original bytes.
        auto r = upsert_table(c.before, kPlace, kUrl);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->changed);
        EXPECT_EQ(r->text, c.after);
        EXPECT_EQ(inspect(r->text, kPlace, kUrl).state, Found::State::current);
        auto again = upsert_table(r->text, kPlace, kUrl);
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->changed);
        auto back = remove_table(r->text, kPlace, kUrl);
        ASSERT_TRUE(back) << back.error();
        EXPECT_TRUE(back->changed);
        EXPECT_EQ(back->text, c.before);
        // Removal asks for the file to be deleted only in the empty case, where the file held
        // nothing before the install.
        EXPECT_EQ(back->remove_file, c.before.empty());
    }
}

// An older table is overwritten up to the comment that stands directly above the next header. That
// comment stays with [tui], and the multi-line args array goes with the old keys.
TEST(TomlEdit, AnOlderTableIsReplacedInPlace) {
    const std::string before = "[mcp_servers.orvyne]\ncommand = \"old\"\nargs = [\n  \"a\",\n]\n# about tui\n[tui]\n";
    auto r = upsert_table(before, kPlace, kUrl);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, kTable + "# about tui\n[tui]\n");
    // A spaced header with a quoted key names the same table. It is kept as written, trailing
    // comment included, and only the url line is added below it.
    auto quoted = upsert_table("[ mcp_servers . \"orvyne\" ]  # ours\n", kPlace, kUrl);
    ASSERT_TRUE(quoted) << quoted.error();
    EXPECT_EQ(quoted->text, "[ mcp_servers . \"orvyne\" ]  # ours\nurl = \"http://127.0.0.1:37421/mcp\"\n");
}

// The texts are an inline table, dotted keys at the top level or inside the parent table, a
// sub-table below ours, and an inline parent table. Upsert fails on each one, and removal succeeds
// without changing anything.
TEST(TomlEdit, FormsThatCannotBeEditedSafelyAreLeftAlone) {
    for (std::string text : {
             "[mcp_servers]\norvyne = { url = \"http://127.0.0.1:9/mcp\" }\n",
             "mcp_servers.orvyne.url = \"http://127.0.0.1:9/mcp\"\n",
             "[mcp_servers]\norvyne.url = \"http://127.0.0.1:9/mcp\"\n",
             "[mcp_servers.orvyne]\nurl = \"x\"\n[mcp_servers.orvyne.env]\nA = \"1\"\n",
             "mcp_servers = { docs = { url = \"d\" } }\n",
         }) {
        SCOPED_TRACE(text);
        auto r = upsert_table(text, kPlace, kUrl);
        ASSERT_FALSE(r);
        bool kept = false;
        // kept is passed here only so that every argument is exercised. Its value is not checked
        // for these forms.
        auto removed = remove_table(text, kPlace, kUrl, &kept);
        ASSERT_TRUE(removed) << removed.error();
        EXPECT_FALSE(removed->changed);
    }
    // Ours already, in whatever form: nothing to do, and uninstall leaves
    // a form it did not write.
    const std::string inline_ours = "[mcp_servers]\norvyne = { url = \"http://127.0.0.1:37421/mcp\" }\n";
    // This inline form already carries our URL, so upsert succeeds with no change. The first text
    // in the list above differs only in its URL, and there upsert fails.
    auto same = upsert_table(inline_ours, kPlace, kUrl);
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->changed);
    // A table with another URL is the user's.
    bool kept = false;
    // Our place with a different URL: remove_table sets kept and leaves the text alone.
    auto removed = remove_table("[mcp_servers.orvyne]\nurl = \"http://localhost:1/mcp\"\n", kPlace, kUrl, &kept);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(kept);
    EXPECT_FALSE(removed->changed);
}

TEST(TomlEdit, InvalidTomlNamesThePlace) {
    auto r = upsert_table("a = 1\nb = \n", kPlace, kUrl);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("is not valid TOML (line 2, column ")) << r.error();
    // inspect reports a failed parse as a state rather than as an error. A key with no value at
    // the end of the text is enough to trigger it.
    EXPECT_EQ(inspect("a = ", kPlace, kUrl).state, Found::State::unparsable);
}

// Headers whose key starts with a character no key can start with, and text
// that is not UTF-8: refused as invalid, never handed on to where the parser
// would assume them away.
TEST(TomlEdit, HeadersWithoutAKeyAndTextThatIsNotUtf8AreInvalid) {
    // Headers whose first key character cannot start a key and an unclosed header are refused. So
    // are byte runs the test comment calls not UTF-8, including one inside a multi-line string
    // after a line-ending backslash.
    for (const char* text : {"[=mcp_servers.docs]\ncommand = \"npx\"\n", "[[ =x]]\n", "  [ ,a]\n", "[\n",
                             "\xFB\xCD\xA4" "1//\x01\x02" "CL", "a = \"\xC3\"\n", "\xCD\xA4 1\n",
                             "a = \"\"\"x \\\n  \xC3\xA9\"\"\"\n"}) {
        auto r = upsert_table(text, kPlace, kUrl);
        ASSERT_FALSE(r) << text;
        EXPECT_TRUE(r.error().starts_with("is not valid TOML")) << r.error();
        EXPECT_EQ(inspect(text, kPlace, kUrl).state, Found::State::unparsable) << text;
    }
    // Quoted and bare keys, and headers inside values, are not affected.
    for (const char* text : {"[\"a b\"]\nx = 1\n", "['a']\n", "[ a ]\n", "x = [\n  [1, 2],\n]\n",
                             "# gr\xC3\xBC\xC3\x9F\na = \"\xC3\xA9\"\nb = '\xC3\xA9'\nc = \"\"\"\n\xC3\xA9\"\"\"\n"})
        EXPECT_TRUE(upsert_table(text, kPlace, kUrl)) << text;
}

}  // namespace
}  // namespace orvyne::installer::toml_edit
