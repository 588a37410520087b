// Page calls as the window's script bridge carries them to the dispatcher.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "installer/shell/bridge_call.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvyne::installer {
namespace {

// Parses the text handle_bridge_call returns. Every answer is an object with ok and either value
// or error.
nlohmann::json call(Platform& p, const std::string& message) {
    return nlohmann::json::parse(handle_bridge_call(p, message));
}

TEST(BridgeCall, RejectionsReachThePageAsPlainText) {
    test::FakePlatform p;
    struct Case {
        const char* message;
        const char* error;
    };
    for (const Case& c : {
             // Command names match exactly, case and leading space included. A missing or null
             // args member counts as an empty object, which is why the missing-key text appears
             // for install and open_url.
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
    // The home folder and both application-data variables point at one empty temporary folder, so
    // detection can run and finds no client installed.
    p.home = home.str();
    p.set_env("APPDATA", home.str());
    p.set_env("LOCALAPPDATA", home.str());
    // Members no command reads are ignored; no argument object is an empty one.
    for (const char* message : {R"({"cmd":"detect_clients","args":{"x":1}})", R"({"cmd":"detect_clients"})"}) {
        const auto answer = call(p, message);
        ASSERT_EQ(answer.at("ok"), true) << answer.dump();
        ASSERT_TRUE(answer.at("value").is_array());
        // This bridge lists 15 client records, and the first one is the only one whose id is
        // checked.
        EXPECT_EQ(answer.at("value").size(), 15u);
        EXPECT_EQ(answer.at("value").at(0).at("id"), "claude-code");
        // The page receives each record's members in their declared order.
        EXPECT_NE(handle_bridge_call(p, message)
                      .find(R"({"id":"claude-code","label":"Claude Code","detected":false,"note":null})"),
                  std::string::npos);
    }
}

TEST(BridgeCall, DetectionFailureIsTheRejection) {
    // Without a home folder detection fails, and its error text becomes the rejection unchanged.
    test::FakePlatform p;  // no home folder
    EXPECT_EQ(call(p, R"({"cmd":"detect_clients","args":{}})"),
              (nlohmann::json{{"ok", false}, {"error", "could not determine home directory"}}));
}

TEST(BridgeCall, MalformedMessagesAreRejectedNotThrown) {
    test::FakePlatform p;
    // Empty text, text that is not JSON, an array, an object without cmd and a numeric cmd each
    // give ok false with a string error. The exact wording is not fixed here.
    for (const char* message : {"", "not json", "[]", R"({"args":{}})", R"({"cmd":5})"}) {
        SCOPED_TRACE(message);
        const auto answer = call(p, message);
        EXPECT_EQ(answer.at("ok"), false);
        EXPECT_TRUE(answer.at("error").is_string());
    }
}

// The request wraps the message as a JSON string in its call member. The answer puts id first,
// before ok and error, even when the request lists id after call, as in the 42 case.
TEST(BridgeRequest, AnswersCarryTheRequestsId) {
    test::FakePlatform p;  // no home folder: detection fails with its own text
    struct Case {
        const char* request;
        const char* answer;
    };
    for (const Case& c : {
             Case{R"({"id":1,"call":"{\"cmd\":\"nope\",\"args\":{}}"})",
                  R"({"id":1,"ok":false,"error":"Command nope not found"})"},
             Case{R"({"call":"{\"cmd\":\"detect_clients\"}","id":42})",
                  R"({"id":42,"ok":false,"error":"could not determine home directory"})"},
             Case{R"({"id":7,"call":"{\"cmd\":\"install\",\"args\":{\"selectedIds\":[1]}}"})", nullptr},
             // A call that is not JSON is still answered, under its id.
             Case{R"({"id":3,"call":"not json"})", nullptr},
         }) {
        SCOPED_TRACE(c.request);
        const auto answer = handle_bridge_request(p, c.request);
        ASSERT_TRUE(answer.has_value());
        // Cases without a fixed answer only pin its shape: the same id, ok false and a string
        // error.
        if (c.answer != nullptr) {
            EXPECT_EQ(*answer, c.answer);
        } else {
            const auto parsed = nlohmann::json::parse(*answer);
            EXPECT_EQ(parsed.at("id"), nlohmann::json::parse(c.request).at("id"));
            EXPECT_EQ(parsed.at("ok"), false);
            EXPECT_TRUE(parsed.at("error").is_string());
            // The raw text must begin with the id member, not merely contain it.
            EXPECT_EQ(answer->rfind(R"({"id":)", 0), 0u);
        }
    }
}

// Without an integer id and a string call, no answer is produced. A string id, a fractional id, an
// object call and a missing call all count as missing.
TEST(BridgeRequest, WithoutAnIdNothingRuns) {
    test::FakePlatform p;
    for (const char* request : {"", "nope", "[]", R"({"call":"{\"cmd\":\"detect_clients\"}"})",
                                R"({"id":"1","call":"{\"cmd\":\"detect_clients\"}"})",
                                R"({"id":1.5,"call":"{\"cmd\":\"detect_clients\"}"})",
                                R"({"id":1,"call":{"cmd":"detect_clients"}})", R"({"id":1})"}) {
        SCOPED_TRACE(request);
        EXPECT_FALSE(handle_bridge_request(p, request).has_value());
    }
    // home_calls staying at zero shows that detect_clients never ran for any of these requests.
    EXPECT_EQ(p.home_calls, 0);
}

}  // namespace
}  // namespace orvyne::installer
