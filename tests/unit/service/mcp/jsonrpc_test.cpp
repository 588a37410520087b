/*
 * Tests the JSON-RPC helpers of the MCP service. classify checks a parsed message and returns
 * either its kind or an exact Invalid Request text. The make_ builders produce messages whose
 * members dump emits in a fixed order, and the predicates and id_of inspect single messages.
 * Protocol versions must match exactly, and dump gives compact output that survives invalid UTF-8.
 */
#include "service/mcp/jsonrpc.h"

#include <gtest/gtest.h>

#include "support/jsonrpc_support.h"

namespace orvyne::service::mcp::jsonrpc {
namespace {

// Each case is a raw message and either its expected kind or, for nullopt, the exact error text.
// Ids may be strings or integers, including -7 and the integral 2.0, while 1.5, null and true are
// refused for requests. Error responses also accept a null or missing id, and an integral float
// code such as -32000.0.
TEST(JsonRpc, ClassifiesMessages) {
    struct Case {
        const char* message;
        std::optional<Kind> kind;  // nullopt: invalid
        // Left empty by default; it is compared only for invalid cases.
        const char* error = "";
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", Kind::request},
        {R"({"jsonrpc":"2.0","id":"a","method":"tools/call","params":{"name":"x"}})", Kind::request},
        {R"({"jsonrpc":"2.0","id":-7,"method":"ping"})", Kind::request},
        {R"({"jsonrpc":"2.0","id":2.0,"method":"ping"})", Kind::request},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", Kind::notification},
        {R"({"jsonrpc":"2.0","method":"n","params":{}})", Kind::notification},
        {R"({"jsonrpc":"2.0","id":1,"result":{}})", Kind::response},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"m","data":[1]}})", Kind::error_response},
        {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"m"}})", Kind::error_response},
        {R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"m"}})", Kind::error_response},
        {R"({"jsonrpc":"2.0","id":"x","error":{"code":-32000.0,"message":"m"}})", Kind::error_response},
        {R"([])", std::nullopt, "Invalid Request: a message must be a JSON object"},
        {R"("ping")", std::nullopt, "Invalid Request: a message must be a JSON object"},
        {R"({"id":1,"method":"ping"})", std::nullopt, "Invalid Request: member \"jsonrpc\" must be \"2.0\""},
        {R"({"jsonrpc":2.0,"id":1,"method":"ping"})", std::nullopt, "Invalid Request: member \"jsonrpc\" must be \"2.0\""},
        {R"({"jsonrpc":"2.0","id":1,"method":5})", std::nullopt, "Invalid Request: member \"method\" must be a string"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", std::nullopt,
         "Invalid Request: member \"id\" must be a string or an integer"},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", std::nullopt,
         "Invalid Request: member \"id\" must be a string or an integer"},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", std::nullopt,
         "Invalid Request: member \"id\" must be a string or an integer"},
        {R"({"jsonrpc":"2.0","id":{},"error":{"code":1,"message":"m"}})", std::nullopt,
         "Invalid Request: member \"id\" must be a string, an integer or null"},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":1.5,"message":"m"}})", std::nullopt,
         "Invalid Request: member \"error\" must be an object with an integer \"code\" and a string \"message\""},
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
    // SCOPED_TRACE adds the raw message to any failure below, since the cases are otherwise
    // indistinguishable in the output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto kind = classify(ojson::parse(c.message));
        if (c.kind) {
            // ASSERT ends this case before *kind is read from a failed result.
            ASSERT_TRUE(kind.ok()) << kind.error();
            EXPECT_EQ(*kind, *c.kind);
        } else {
            ASSERT_FALSE(kind.ok());
            EXPECT_EQ(kind.error(), c.error);
        }
    }
}

// Members come out in the order the builders add them: jsonrpc, then id, then result or error,
// with data only when it is given. make_refusal places the null id last, after error.
TEST(JsonRpc, BuildsMessagesInStandardOrder) {
    EXPECT_EQ(dump(make_result(7, ojson::object())), R"({"jsonrpc":"2.0","id":7,"result":{}})");
    EXPECT_EQ(dump(make_error(nullptr, kInvalidRequest, "Invalid Request: x")),
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: x"}})");
    EXPECT_EQ(dump(make_error("a", kParseError, "Parse error", ojson("detail"))),
              R"({"jsonrpc":"2.0","id":"a","error":{"code":-32700,"message":"Parse error","data":"detail"}})");
    EXPECT_EQ(dump(make_refusal(kSessionNotFound, "Session not found")),
              R"({"jsonrpc":"2.0","error":{"code":-32001,"message":"Session not found"},"id":null})");
    EXPECT_EQ(dump(make_notification("notifications/initialized", ojson::object())),
              R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    // code_message returns the standard text for known codes and "Server error" for -32000.
    EXPECT_EQ(code_message(kMethodNotFound), "Method not found");
    EXPECT_EQ(code_message(-32000), "Server error");
}

// is_initialize_request needs a single object that has an id and the method initialize; a batch
// array or an id-less notification does not count. id_of returns a string or integer id and null
// for anything else, including a non-object.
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

// The list must start with the expected revision, and matching is exact: an empty string, a
// neighbouring revision, a trailing space or a word are all refused.
TEST(JsonRpc, KnowsTheProtocolRevisionsItSpeaks) {
    EXPECT_EQ(supported_protocol_versions().front(), "2025-11-25");
    for (const auto& v : supported_protocol_versions()) EXPECT_TRUE(is_supported_protocol_version(v)) << v;
    for (std::string_view other : {"", "2025-11-26", "2025-06-18 ", "latest"})
        EXPECT_FALSE(is_supported_protocol_version(other)) << other;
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
