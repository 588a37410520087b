/*
 * Drives dispatch directly over the fixture's fake platform, whose home and application-data
 * folders sit in a temporary directory. Each outcome has a kind, not_handled, rejected or
 * resolved, and a JSON value that holds either the error text or the command's result. Rejected
 * commands must record no platform calls and create no Orvyne folder. The install log must list
 * one entry per step, and install must fail when APPDATA names a file. Quit runs in a death test,
 * which checks that it flushes standard output and exits with code zero.
 */
#include "installer/shell/dispatcher.h"

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "installer/shell/dispatcher_fixture.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvyne::installer {
namespace {

using nlohmann::json;
using test::FakePlatform;
using test::TempDir;
using Kind = DispatchOutcome::Kind;

TEST_F(DispatcherTest, RejectionsStartNothing) {
    // nlohmann::json's type error text, expected whenever a number is given where a string is
    // needed.
    const std::string number_message = "[json.exception.type_error.302] type must be string, but is number";
    struct Case {
        std::string command;
        json args;
        Kind kind;
        std::string text;
    };
    // Names that differ in any character, including case and spaces, are not_handled. Known names
    // with a missing key, a wrongly cased key or a value of the wrong type are rejected, with text
    // that names the key and the command.
    const std::vector<Case> cases = {
        {"Install", {{"selectedIds", json::array()}}, Kind::not_handled, "Command Install not found"},
        {"install ", {{"selectedIds", json::array()}}, Kind::not_handled, "Command install  not found"},
        {" quit", json::object(), Kind::not_handled, "Command  quit not found"},
        {"detect_clients2", json::object(), Kind::not_handled, "Command detect_clients2 not found"},
        {"", json::object(), Kind::not_handled, "Command  not found"},
        {"install", json::object(), Kind::rejected, "command install missing required key selectedIds"},
        {"install", nullptr, Kind::rejected, "command install missing required key selectedIds"},
        {"install", {{"selected_ids", {"cursor"}}}, Kind::rejected, "command install missing required key selectedIds"},
        {"install", {{"selectedIds", {"cursor", 1}}}, Kind::rejected,
         "invalid args `selectedIds` for command `install`: " + number_message},
        {"install", {{"selectedIds", "cursor"}}, Kind::rejected,
         "invalid args `selectedIds` for command `install`: [json.exception.type_error.302] type must be array, but is string"},
        {"open_url", json::object(), Kind::rejected, "command open_url missing required key url"},
        {"open_url", {{"URL", "https://orvyne.app/"}}, Kind::rejected, "command open_url missing required key url"},
        {"open_url", {{"url", 5}}, Kind::rejected, "invalid args `url` for command `open_url`: " + number_message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        auto out = dispatch(fake, c.command, c.args);
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.value, c.text);
        // fake.calls records platform actions; it must stay empty after every rejection.
        EXPECT_TRUE(fake.calls.empty());
    }
    // Nothing was installed: no Orvyne folder exists under the roaming directory.
    EXPECT_FALSE(std::filesystem::exists(dir / "roaming/Orvyne"));
}

TEST_F(DispatcherTest, DetectClientsIgnoresArgumentsAndKeepsMemberOrder) {
    auto plain = dispatch(fake, "detect_clients", json::object());
    // Unknown members, and even a wrongly typed selectedIds, leave the detect_clients result
    // unchanged.
    auto with_args = dispatch(fake, "detect_clients", {{"selectedIds", 3}, {"x", true}});
    ASSERT_EQ(plain.kind, Kind::resolved);
    EXPECT_EQ(plain.value, with_args.value);
    ASSERT_EQ(plain.value.size(), 15u);
    EXPECT_EQ(plain.value[0].dump(), R"({"id":"claude-code","label":"Claude Code","detected":false,"note":null})");

    // Clearing the home and every environment variable makes detection fail with the
    // home-directory text.
    fake.home.reset();
    fake.environment.clear();
    auto no_home = dispatch(fake, "detect_clients", json::object());
    EXPECT_EQ(no_home.kind, Kind::rejected);
    EXPECT_EQ(no_home.value, "could not determine home directory");
}

TEST_F(DispatcherTest, InstallAnswersTheLogAndIgnoresOtherMembers) {
    // The log follows the steps in order: the service, then the native host, then each id in the
    // order given. An unknown id becomes a warning entry rather than a rejection, and the extra
    // member is ignored.
    auto out = dispatch(fake, "install", {{"selectedIds", {"vs-code", "cursor"}}, {"extra", 1}});
    ASSERT_EQ(out.kind, Kind::resolved) << out.value.dump();
    // One {outcome, text} per step, unmarked: the page adds the marks.
    EXPECT_EQ(out.value.dump(), R"([{"outcome":"done","text":"Installed Orvyne MCP service"},)"
                                R"({"outcome":"done","text":"Registered Chrome native messaging host"},)"
                                R"({"outcome":"warning","text":"vs-code: Unknown client id: vs-code"},)"
                                R"({"outcome":"done","text":"Configured Cursor"}])");
    // The service file lands in the fixture's roaming folder, which APPDATA points to.
    EXPECT_TRUE(std::filesystem::exists(dir / "roaming/Orvyne/orvyne-mcp-service"));

    // With APPDATA naming a plain file, creating the Orvyne folder fails. The whole install is
    // then rejected, with the OS error appended, even though no ids are selected.
    dir.write("roaming2", "a file");
    fake.set_env("APPDATA", dir / "roaming2");
    out = dispatch(fake, "install", {{"selectedIds", json::array()}});
    EXPECT_EQ(out.kind, Kind::rejected);
    const std::string text = out.value.get<std::string>();
    EXPECT_TRUE(text.starts_with("Failed to create Orvyne directory: ")) << text;
    EXPECT_NE(text.find(" (os error "), std::string::npos) << text;
}

TEST(QuitTest, FlushesStandardOutputAndExitsWithZero) {
    // Where death tests run as a fresh start of this program (Windows), the
    // child would make a temporary folder of its own: the file it writes is
    // one both sides can name.
    const std::string out = std::string(ORVYNE_BINARY_DIR) + "/quit-test-stdout";
    // Removes any file an earlier run left, so the read below sees only this run's output.
    std::filesystem::remove(out);
    EXPECT_EXIT(
        {
            if (!std::freopen(out.c_str(), "w", stdout)) std::abort();
            std::fputs("written before quit", stdout);  // still in the buffer
            FakePlatform fake;
            dispatch(fake, "quit", json::object());
            std::abort();  // not reached
        },
        ::testing::ExitedWithCode(0), "");
    // The buffered text reached the file, so standard output was flushed before the child exited.
    EXPECT_EQ(TempDir::read(out), "written before quit");
    std::filesystem::remove(out);
}

}  // namespace
}  // namespace orvyne::installer
