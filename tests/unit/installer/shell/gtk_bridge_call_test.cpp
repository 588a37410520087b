// Page calls as the window's script bridge carries them to the dispatcher.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "installer/shell/gtk/bridge_call.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvyne::installer {
namespace {

// Parses the text the GTK bridge's handle_bridge_call returns into the answer object.
nlohmann::json call(Platform& p, const std::string& message) {
    return nlohmann::json::parse(handle_bridge_call(p, message));
}

// The GTK bridge gives the same rejection texts as the other bridge. Names match exactly, and
// missing or null args act as an empty object.
TEST(BridgeCall, RejectionsReachThePageAsPlainText) {
    test::FakePlatform p;
    struct Case {
        const char* message;
        const char* error;
    };
    for (const Case& c : {
             Case{R"({"cmd":"nope","args":{}})", "Command nope not found"},
             Case{R"({"cmd":"Install","args":{}})", "Command Install not found"},
             Case{R"({"cmd":" quit","args":{}})", "Command  quit not found"},
             Case{R"({"cmd":"install","args":{}})", "command install missing required key selectedIds"},
             Case{R"({"cmd":"install"})", "command install missing required key selectedIds"},
             Case{R"({"cmd":"open_url","args":null})", "command open_url missing required key url"},
         }) {
        SCOPED_TRACE(c.message);
        const auto answer = call(p, c.message);
        EXPECT_EQ(answer, (nlohmann::json{{"ok", false}, {"error", c.error}}));
    }
}

TEST(BridgeCall, ResolvesWithTheCommandsValue) {
    test::TempDir home;
    test::FakePlatform p;
    // The home folder and both application-data variables share one empty temporary folder, so
    // detection runs without finding any client.
    p.home = home.str();
    p.set_env("APPDATA", home.str());
    p.set_env("LOCALAPPDATA", home.str());
    // Members no command reads are ignored; no argument object is an empty one.
    for (const char* message : {R"({"cmd":"detect_clients","args":{"x":1}})", R"({"cmd":"detect_clients"})"}) {
        const auto answer = call(p, message);
        ASSERT_EQ(answer.at("ok"), true) << answer.dump();
        ASSERT_TRUE(answer.at("value").is_array());
        // This bridge lists 7 client records rather than 15, and it starts with the same first
        // record.
        EXPECT_EQ(answer.at("value").size(), 7u);
        EXPECT_EQ(answer.at("value").at(0).at("id"), "claude-code");
        // The page receives each record's members in their declared order.
        EXPECT_NE(handle_bridge_call(p, message)
                      .find(R"({"id":"claude-code","label":"Claude Code","detected":false,"note":null})"),
                  std::string::npos);
    }
}

TEST(BridgeCall, DetectionFailureIsTheRejection) {
    // Without a home folder the detection error is passed to the page as the rejection text.
    test::FakePlatform p;  // no home folder
    EXPECT_EQ(call(p, R"({"cmd":"detect_clients","args":{}})"),
              (nlohmann::json{{"ok", false}, {"error", "could not determine home directory"}}));
}

TEST(BridgeCall, MalformedMessagesAreRejectedNotThrown) {
    test::FakePlatform p;
    // None of these messages may throw; each answers ok false with a string error.
    for (const char* message : {"", "not json", "[]", R"({"args":{}})", R"({"cmd":5})"}) {
        SCOPED_TRACE(message);
        const auto answer = call(p, message);
        EXPECT_EQ(answer.at("ok"), false);
        EXPECT_TRUE(answer.at("error").is_string());
    }
}

}  // namespace
}  // namespace orvyne::installer
