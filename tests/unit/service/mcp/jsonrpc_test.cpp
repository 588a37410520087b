#include "service/mcp/jsonrpc.h"

#include <gtest/gtest.h>

namespace orvyne::service::mcp::jsonrpc {
namespace {

TEST(JsonRpc, ClassifiesMessages) {
    struct Case {
        const char* message;
        std::optional<Kind> kind;  // nullopt: invalid
        const char* error = "";
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", Kind::Request},
        {R"({"jsonrpc":"2.0","id":"a","method":"tools/call","params":{"name":"x"}})", Kind::Request},
        {R"({"jsonrpc":"2.0","id":-7,"method":"ping"})", Kind::Request},
        {R"({"jsonrpc":"2.0","id":2.0,"method":"ping"})", Kind::Request},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", Kind::Notification},
        {R"({"jsonrpc":"2.0","method":"n","params":{}})", Kind::Notification},
        {R"({"jsonrpc":"2.0","id":1,"result":{}})", Kind::Response},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"m","data":[1]}})", Kind::ErrorResponse},
        {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"m"}})", Kind::ErrorResponse},
        {R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"m"}})", Kind::ErrorResponse},
        {R"([])", std::nullopt, "Invalid Request: a message must be a JSON object"},
        {R"("ping")", std::nullopt, "Invalid Request: a message must be a JSON object"},
        {R"({"id":1,"method":"ping"})", std::nullopt, "Invalid Request: member \"jsonrpc\" must be \"2.0\""},
        {R"({"jsonrpc":2.0,"id":1,"method":"ping"})", std::nullopt, "Invalid Request: member \"jsonrpc\" must be \"2.0\""},
        {R"({"jsonrpc":"2.0","id":1,"method":5})", std::nullopt, "Invalid Request: member \"method\" must be a string"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", std::nullopt,
         "Invalid Request: member \"id\" must be a string or an integer"},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", std::nullopt,
         "Invalid Request: member \"id\" must be a string or an integer"},
        {R"({"jsonrpc":"2.0","method":"n","params":"x"})", std::nullopt,
         "Invalid Request: member \"params\" must be an object"},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","extra":1})", std::nullopt,
         "Invalid Request: unexpected member \"extra\""},
        {R"({"jsonrpc":"2.0","id":1,"result":[]})", std::nullopt, "Invalid Request: member \"result\" must be an object"},
        {R"({"jsonrpc":"2.0","result":{}})", std::nullopt, "Invalid Request: member \"id\" must be a string or an integer"},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":"x","message":"m"}})", std::nullopt,
         "Invalid Request: member \"error\" must be an object with an integer \"code\" and a string \"message\""},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"m","why":0}})", std::nullopt,
         "Invalid Request: unexpected member \"why\" in \"error\""},
        {R"({"jsonrpc":"2.0","id":1})", std::nullopt, "Invalid Request: a message needs \"method\", \"result\" or \"error\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto kind = classify(ojson::parse(c.message));
        if (c.kind) {
            ASSERT_TRUE(kind.ok()) << kind.error();
            EXPECT_EQ(*kind, *c.kind);
        } else {
            ASSERT_FALSE(kind.ok());
            EXPECT_EQ(kind.error(), c.error);
        }
    }
}

TEST(JsonRpc, ParsesOrNamesTheFault) {
    EXPECT_EQ(*parse(R"({"a":[1,"ü"]})"), ojson::parse(R"({"a":[1,"ü"]})"));
    EXPECT_EQ(parse(R"({"b":1,"a":2})")->dump(), R"({"b":1,"a":2})");  // member order kept
    for (std::string_view bad : {std::string_view(""), std::string_view("{"), std::string_view("{\"a\":}"),
                                 std::string_view("\"\xC3\x28\""), std::string_view("[1] x")}) {
        SCOPED_TRACE(std::string(bad));
        auto parsed = parse(bad);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().rfind("Parse error: ", 0), 0u) << parsed.error();
        EXPECT_EQ(parsed.error().find("[json.exception"), std::string::npos) << parsed.error();
    }
    EXPECT_EQ(parse("{\"a\":}").error(),
              "Parse error: parse error at line 1, column 6: syntax error while parsing value - unexpected '}'; "
              "expected '[', '{', or a literal");
}

TEST(JsonRpc, RefusesNestingTooDeepToWalkSafely) {
    std::string deep(100000, '[');
    auto parsed = parse(deep + std::string(100000, ']'));
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), "Parse error: nesting deeper than 512 levels");
    EXPECT_TRUE(parse(std::string(100, '[') + std::string(100, ']')).ok());
}

TEST(JsonRpc, SplitsAndJoinsBatches) {
    auto single = split(ojson::parse(R"({"jsonrpc":"2.0","method":"n"})"));
    ASSERT_TRUE(single.ok());
    EXPECT_FALSE(single->batch);
    EXPECT_EQ(single->messages.size(), 1u);

    auto batch = split(ojson::parse(R"([{"a":1},2,{"c":3}])"));
    ASSERT_TRUE(batch.ok());
    EXPECT_TRUE(batch->batch);
    ASSERT_EQ(batch->messages.size(), 3u);
    EXPECT_EQ(batch->messages[1], 2);

    auto empty = split(ojson::array());
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "Invalid Request: empty batch");

    EXPECT_FALSE(join({}, true).has_value());
    EXPECT_FALSE(join({}, false).has_value());
    EXPECT_EQ(join({ojson{{"x", 1}}}, false)->dump(), R"({"x":1})");
    EXPECT_EQ(join({ojson{{"x", 1}}}, true)->dump(), R"([{"x":1}])");
}

TEST(JsonRpc, BuildsMessagesInStandardOrder) {
    EXPECT_EQ(dump(make_result(7, ojson::object())), R"({"jsonrpc":"2.0","id":7,"result":{}})");
    EXPECT_EQ(dump(make_error(nullptr, kInvalidRequest, "Invalid Request: x")),
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: x"}})");
    EXPECT_EQ(dump(make_error("a", kParseError, "Parse error", ojson("detail"))),
              R"({"jsonrpc":"2.0","id":"a","error":{"code":-32700,"message":"Parse error","data":"detail"}})");
    EXPECT_EQ(dump(make_request(1, "ping")), R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    EXPECT_EQ(dump(make_notification("notifications/initialized", ojson::object())),
              R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    EXPECT_EQ(code_message(kMethodNotFound), "Method not found");
    EXPECT_EQ(code_message(-32000), "Server error");
}

TEST(JsonRpc, TellsInitializeRequestsAndIds) {
    auto init = ojson::parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
    EXPECT_TRUE(is_initialize_request(init));
    EXPECT_FALSE(is_initialize_request(ojson::array({init})));
    EXPECT_FALSE(is_initialize_request(ojson::parse(R"({"jsonrpc":"2.0","method":"initialize"})")));
    EXPECT_TRUE(is_request(init));
    EXPECT_TRUE(is_notification(ojson::parse(R"({"jsonrpc":"2.0","method":"x"})")));
    EXPECT_TRUE(is_response(ojson::parse(R"({"jsonrpc":"2.0","id":1,"result":{}})")));

    EXPECT_EQ(id_of(init), 1);
    EXPECT_EQ(id_of(ojson::parse(R"({"id":"x"})")), "x");
    EXPECT_TRUE(id_of(ojson::parse(R"({"id":1.5})")).is_null());
    EXPECT_TRUE(id_of(ojson::parse(R"({"id":{}})")).is_null());
    EXPECT_TRUE(id_of(ojson::array()).is_null());
}

TEST(JsonRpc, DumpsCompactlyAndSurvivesBrokenUtf8) {
    ojson v = ojson::object();
    v["t"] = "Ärger 東京";
    EXPECT_EQ(dump(v), "{\"t\":\"Ärger 東京\"}");
    v["t"] = std::string("a\xFF" "b");
    EXPECT_EQ(dump(v), "{\"t\":\"a\xEF\xBF\xBD" "b\"}");
}

}  // namespace
}  // namespace orvyne::service::mcp::jsonrpc
