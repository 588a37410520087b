/*
 * Unit tests that drive a ProtocolServer built over a small fixed ToolRegistry and check its
 * JSON-RPC answers, along with the registry's registration, argument-checking and
 * argument-filtering helpers. make_test_server registers four tools that cover a normal result, a
 * thrown exception, a failed Result and a tool with no arguments. The fixture test sends a
 * recorded list of messages through one server in the fixture's order. The remaining tests pin the
 * exact member order of the initialize answer, protocol version negotiation, the omission of empty
 * instructions, and how the registry orders, finds and refuses tools.
 */
#include "service/mcp/protocol_server.h"

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "service/mcp/jsonrpc.h"

namespace orvyne::service::mcp {
namespace {

// Each add is wrapped in EXPECT_TRUE because add reports failure instead of throwing; a refused
// tool would silently shrink the registry and skew every recorded exchange.
ProtocolServer make_test_server() {
    ToolRegistry tools;
    // The second argument of object_schema lists required members, as ChecksArgumentTypes shows,
    // so only "query" is required and the two other described members are optional.
    ojson echo_schema =
        object_schema({{"query", {{"type", "string"}, {"description", "Search query (case-insensitive)"}}},
                       {"include_ghost_tabs",
                        {{"type", "boolean"}, {"description", "Include closed/ghost tabs. Default true."}}},
                       {"browser", {{"type", "string"}, {"description", "Which install"}}}},
                      {"query"});
    // The handler answers with its arguments serialized, so each recorded answer shows exactly
    // which arguments reached it.
    EXPECT_TRUE(tools.add({"echo", "Echoes its arguments", std::move(echo_schema),
                           [](const ojson& arguments) -> Result<std::string> { return jsonrpc::dump(arguments); }}));
    // Throws instead of returning a Result, so the fixture covers how the server answers a handler
    // that escapes with an exception.
    EXPECT_TRUE(tools.add({"boom", "Throws", empty_object_schema(),
                           [](const ojson&) -> Result<std::string> { throw std::runtime_error("kaboom"); }}));
    // Returns a failed Result with a message, which is the tool-level error path as opposed to the
    // thrown one above.
    EXPECT_TRUE(tools.add({"refuse", "Fails", empty_object_schema(), [](const ojson&) -> Result<std::string> {
        return fail("No data yet — open the Orvyne extension first.");
    }}));
    EXPECT_TRUE(tools.add({"nothing", "Takes nothing", empty_object_schema(),
                           [](const ojson&) -> Result<std::string> { return std::string("x"); }}));
    // The fields are name, version, capabilities and instructions; AnswersInStandardMemberOrder
    // shows them reappear as serverInfo, capabilities and instructions in the initialize result.
    ServerIdentity identity{"test-server", "0.0.1", ojson{{"tools", {{"listChanged", true}}}}, "Use the tools."};
    return ProtocolServer(identity, std::move(tools));
}

// Recorded exchanges, in one session, in order. The expected answers were
// checked against the official SDK's server with the same tools; member
// order inside an answer is not compared here.
TEST(ProtocolServer, AnswersRecordedExchanges) {
    // ORVYNE_FIXTURES_DIR must expand to a string literal, because it is pasted onto the relative
    // path by literal concatenation.
    std::ifstream file(ORVYNE_FIXTURES_DIR "/mcp/protocol-exchanges.json");
    ASSERT_TRUE(file) << "fixture missing";
    // The fixture is read as plain nlohmann::json, whose equality ignores member order, unlike the
    // ojson the server works with.
    auto fixture = nlohmann::json::parse(file);
    auto server = make_test_server();
    for (const auto& exchange : fixture["exchanges"]) {
        SCOPED_TRACE(exchange["name"].get<std::string>());
        // Dumping and re-parsing converts the fixture's nlohmann::json into the ojson type that
        // handle takes.
        auto answer = server.handle(ojson::parse(exchange["send"].dump()));
        // A null expectation means the message must get no answer at all; the streamed dump is
        // only evaluated when the check fails, and that happens only when answer holds a value.
        if (exchange["expect"].is_null()) {
            EXPECT_FALSE(answer.has_value()) << answer->dump();
        } else {
            ASSERT_TRUE(answer.has_value());
            // The answer is re-parsed as nlohmann::json so that the comparison looks at members
            // and values, not their order.
            EXPECT_EQ(nlohmann::json::parse(answer->dump()), exchange["expect"]);
        }
    }
}

// Compares raw text, so this test fixes the order jsonrpc, id, result, and inside result the order
// protocolVersion, capabilities, serverInfo, instructions.
TEST(ProtocolServer, AnswersInStandardMemberOrder) {
    auto server = make_test_server();
    auto answer = server.handle(ojson::parse(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"c","version":"1"}}})"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->dump(),
              R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-03-26","capabilities":{"tools":{"listChanged":true}},)"
              R"("serverInfo":{"name":"test-server","version":"0.0.1"},"instructions":"Use the tools."}})");
}

// Every supported revision maps to itself. Anything else maps to the newest, including an empty
// string, an unknown revision, a known one with a trailing space (no trimming is done) and the
// word "latest".
TEST(ProtocolServer, NegotiatesEveryKnownRevisionAndFallsBackToNewest) {
    for (const auto& v : supported_protocol_versions()) EXPECT_EQ(negotiate_protocol_version(v), v);
    for (const char* other : {"", "2025-11-24", "2024-11-05 ", "latest"})
        EXPECT_EQ(negotiate_protocol_version(other), "2025-11-25") << other;
}

TEST(ProtocolServer, LeavesInstructionsOutWhenThereAreNone) {
    // Empty instructions, an empty capabilities object and no tools at all: the smallest identity
    // the server accepts.
    ProtocolServer server(ServerIdentity{"s", "1", ojson::object(), ""}, ToolRegistry{});
    auto answer = server.handle(ojson::parse(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"c","version":"1"}}})"));
    ASSERT_TRUE(answer);
    // With an empty instructions string the member is left out entirely, not sent as "".
    EXPECT_FALSE((*answer)["result"].contains("instructions"));
}

TEST(ToolRegistry, KeepsToolsInOrderAndFindsThemByName) {
    ToolRegistry tools;
    // An empty handler and an empty description are accepted at registration; only the name and
    // schema are checked.
    ASSERT_TRUE(tools.add({"a", "first", empty_object_schema(), {}}));
    ASSERT_TRUE(tools.add({"b", "", empty_object_schema(), {}}));
    ASSERT_EQ(tools.tools().size(), 2u);
    EXPECT_EQ(tools.tools()[0].description, "first");
    // Comparing addresses shows that find returns a pointer into the storage behind tools(), not a
    // copy.
    EXPECT_EQ(tools.find("b"), &tools.tools()[1]);
    EXPECT_EQ(tools.find("c"), nullptr);
}

// A clash or a schema that is no object would reach clients through
// tools/list: registration refuses it and leaves the registry as it was.
TEST(ToolRegistry, RefusesDuplicateNamesAndNonObjectSchemas) {
    struct Case {
        const char* name;
        ojson schema;
        const char* error;
    } cases[] = {
        {"a", empty_object_schema(), "a tool named \"a\" is registered already"},
        {"c", ojson::array(), "the input schema of tool \"c\" is array, not an object"},
        {"d", ojson(), "the input schema of tool \"d\" is null, not an object"},
        {"e", "object", "the input schema of tool \"e\" is string, not an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh registry for each case holding only "a", so each refusal is checked against the
        // same starting state.
        ToolRegistry tools;
        ASSERT_TRUE(tools.add({"a", "first", empty_object_schema(), {}}));
        auto added = tools.add({c.name, "second", c.schema, {}});
        ASSERT_FALSE(added);
        // The message names the tool and, for a schema, its JSON type name, for example "array" or
        // "null".
        EXPECT_EQ(added.error(), c.error);
        ASSERT_EQ(tools.tools().size(), 1u);
        EXPECT_EQ(tools.tools()[0].description, "first");
        // For the duplicate name, find still returns the first tool; for every other case nothing
        // under that name was added.
        EXPECT_EQ(tools.find(c.name), c.name == std::string("a") ? &tools.tools()[0] : nullptr);
    }
}

TEST(ToolRegistry, ChecksArgumentTypes) {
    // "undescribed" is required but has no property entry, so any value satisfies it; "free" has
    // an empty schema and accepts any type; "either" lists two allowed types.
    ojson schema = object_schema({{"s", {{"type", "string"}}},
                                  {"n", {{"type", "number"}}},
                                  {"i", {{"type", "integer"}}},
                                  {"o", {{"type", "object"}}},
                                  {"a", {{"type", "array"}}},
                                  {"either", {{"type", {"string", "null"}}}},
                                  {"free", ojson::object()}},
                                 {"s", "undescribed"});
    struct Case {
        const char* arguments;
        const char* problems;  // "" when the arguments fit
    } cases[] = {
        {R"({"s":"x","undescribed":1})", ""},
        {R"({"s":"x","undescribed":1,"n":1.5,"i":3,"o":{},"a":[],"either":null,"free":[1]})", ""},
        {R"({"s":"x","undescribed":1,"i":3.0})", ""},
        {R"({"undescribed":1})", "Required at s"},
        {R"({})", "Required at s\nRequired at undescribed"},
        {R"({"s":true,"undescribed":1,"i":1.5})", "Expected string, received boolean at s\nExpected integer, received float at i"},
        {R"({"s":"x","undescribed":1,"n":"1","o":[],"a":{}})",
         "Expected number, received string at n\nExpected object, received array at o\nExpected array, received object at a"},
        {R"({"s":"x","undescribed":1,"either":2})", "Expected string | null, received number at either"},
    };
    // The cases show that every problem is collected, one per line, rather than stopping at the
    // first. An integer accepts 3.0 but reports 1.5 as "float", and a type list is printed joined
    // with " | ".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        auto checked = check_arguments(schema, ojson::parse(c.arguments));
        // An empty problems string means the arguments must pass.
        if (*c.problems == '\0') {
            EXPECT_TRUE(checked.ok()) << checked.error();
        } else {
            ASSERT_FALSE(checked.ok());
            EXPECT_EQ(checked.error(), c.problems);
        }
    }
}

// Only members named in the schema's properties survive. An empty_object_schema keeps none of
// them, while a bare empty object, which lacks whatever that schema adds, passes every member
// through.
TEST(ToolRegistry, HandsOverOnlyDescribedArguments) {
    ojson schema = object_schema({{"a", {{"type", "string"}}}});
    EXPECT_EQ(described_arguments(schema, ojson::parse(R"({"b":1,"a":"x"})")).dump(), R"({"a":"x"})");
    EXPECT_EQ(described_arguments(empty_object_schema(), ojson::parse(R"({"b":1})")).dump(), "{}");
    EXPECT_EQ(described_arguments(ojson::object(), ojson::parse(R"({"b":1})")).dump(), R"({"b":1})");
}

}  // namespace
}  // namespace orvyne::service::mcp
