/*
 * Checks how the bridge parses JSON-RPC text and builds error replies. parse_message must accept
 * exactly one well-formed JSON-RPC 2.0 object, while parse_messages also takes an array of such
 * objects. Both refuse nesting that is too deep, replace lone UTF-16 surrogates, and keep member
 * order as written. A parameterised table drives the single-message check, and separate tests
 * cover arrays, nesting depth, surrogates, member order and the reply forward_error_reply builds.
 */
#include "service/bridge/jsonrpc_message.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace orvyne::service::bridge {
namespace {

// One table row: the raw text handed to parse_message, and whether it must come back as a message
// rather than an error.
struct Case {
    const char* name;
    const char* text;
    bool accepted;
};

// Test listings show the case name rather than the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ParseMessageTable : public ::testing::TestWithParam<Case> {};

// On a mismatch, the streamed detail shows the dumped message when parsing succeeded, or the
// parser's error text when it failed.
TEST_P(ParseMessageTable, AcceptsOnlyOneJsonRpcMessage) {
    auto m = parse_message(GetParam().text);
    EXPECT_EQ(static_cast<bool>(m), GetParam().accepted) << (m ? m->dump() : m.error());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseMessageTable,
    ::testing::Values(
        Case{"request", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})", true},
        Case{"request_string_id", R"({"jsonrpc":"2.0","id":"a","method":"ping"})", true},
        Case{"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", true},
        Case{"result", R"({"jsonrpc":"2.0","id":1,"result":{}})", true},
        Case{"error", R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"m","data":[1]}})", true},
        Case{"error_without_id", R"({"jsonrpc":"2.0","error":{"code":-1,"message":"m"}})", true},
        Case{"integral_float_id", R"({"jsonrpc":"2.0","id":2.0,"method":"ping"})", true},
        Case{"two_objects", R"({"jsonrpc":"2.0","method":"a"}{"jsonrpc":"2.0","method":"b"})", false},
        Case{"plain_text", "hello", false},
        Case{"empty", "", false},
        Case{"batch", R"([{"jsonrpc":"2.0","method":"a"}])", false},
        Case{"wrong_version", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", false},
        Case{"no_version", R"({"id":1,"method":"ping"})", false},
        Case{"null_id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", false},
        Case{"fraction_id", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", false},
        Case{"array_params", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[]})", false},
        Case{"extra_member", R"({"jsonrpc":"2.0","id":1,"method":"ping","x":1})", false},
        Case{"result_not_object", R"({"jsonrpc":"2.0","id":1,"result":1})", false},
        Case{"error_code_not_integer", R"({"jsonrpc":"2.0","id":1,"error":{"code":"x","message":"m"}})", false},
        Case{"bad_progress_token", R"({"jsonrpc":"2.0","id":1,"method":"a","params":{"_meta":{"progressToken":true}}})", false},
        Case{"invalid_utf8", "{\"jsonrpc\":\"2.0\",\"method\":\"\xC3\"}", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseMessages, BodyWithOneMessageOrAnArray) {
    auto one = parse_messages(R"({"jsonrpc":"2.0","id":1,"result":{}})");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
    auto two = parse_messages(R"([{"jsonrpc":"2.0","id":1,"result":{}},{"jsonrpc":"2.0","id":2,"result":{}}])");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->size(), 2u);
    // An array is refused as a whole if any member is invalid. Here the second member has no
    // jsonrpc field, so no partial list is returned.
    EXPECT_FALSE(parse_messages(R"([{"jsonrpc":"2.0","id":1,"result":{}},{"id":2}])"));
}

TEST(ParseMessage, RefusesNestingTooDeepToHandleSafely) {
    // The 100000 brackets go far past the 512-level limit named in the error. parse_messages
    // refuses the same text too.
    std::string deep = R"({"jsonrpc":"2.0","method":"x","params":{"a":)" + std::string(100000, '[') +
                       std::string(100000, ']') + "}}";
    auto m = parse_message(deep);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), "invalid JSON: nesting deeper than 512 levels");
    EXPECT_FALSE(parse_messages(deep));
}

TEST(ParseMessage, HalfASurrogatePairBecomesReplacementCharacter) {
    // What JavaScript's JSON.stringify writes for a string cut inside an emoji.
    auto m = parse_message(R"({"jsonrpc":"2.0","method":"a","params":{"q":"x\ud83d","r":"\ude00y","s":"\ud83d\ude00"}})");
    ASSERT_TRUE(m) << m.error();
    // A high surrogate with nothing after it becomes the three-byte replacement character, and the
    // x before it is kept.
    EXPECT_EQ((*m)["params"]["q"], "x\xEF\xBF\xBD");
    // A low surrogate with no high surrogate before it is replaced in the same way.
    EXPECT_EQ((*m)["params"]["r"], "\xEF\xBF\xBDy");
    // A complete pair still decodes to one four-byte UTF-8 character.
    EXPECT_EQ((*m)["params"]["s"], "\xF0\x9F\x98\x80");
    auto batch = parse_messages(R"([{"jsonrpc":"2.0","method":"a","params":{"q":"\udbff"}}])");
    ASSERT_TRUE(batch) << batch.error();
    EXPECT_EQ((*batch)[0]["params"]["q"], "\xEF\xBF\xBD");
}

TEST(ParseMessage, KeepsMemberOrder) {
    auto m = parse_message(R"({"method":"a","jsonrpc":"2.0","params":{"z":1,"a":2}})");
    ASSERT_TRUE(m);
    // The dumped text must match the input byte for byte, so keys keep the order they were
    // inserted in rather than being sorted, both at the top level and inside params.
    EXPECT_EQ(m->dump(), R"({"method":"a","jsonrpc":"2.0","params":{"z":1,"a":2}})");
}

TEST(ForwardErrorReply, MembersInOrder) {
    // The reply has the members jsonrpc, id and error in that order. It uses code -32603 and wraps
    // the given reason in fixed text.
    EXPECT_EQ(forward_error_reply(7, "it broke").dump(),
              R"({"jsonrpc":"2.0","id":7,"error":{"code":-32603,"message":"Orvyne bridge: it broke. Make sure the Orvyne extension is open."}})");
}

}  // namespace
}  // namespace orvyne::service::bridge
