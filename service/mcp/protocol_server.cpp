/*
 * Runs the MCP protocol over single JSON messages, independent of any transport. dispatch()
 * classifies a message, returns nothing for anything but a request, and hands requests to
 * run_method(), which serves initialize, ping, tools/list and tools/call. The resulting Outcome is
 * either a finished JSON answer or ToolText returned by a tool. handle() and handle_text() turn
 * the same Outcome into a JSON tree or into text pieces. Failures are layered: a broken message
 * gets -32600, malformed params -32602 and an exception -32603. A tool that fails or is unknown
 * gets an isError result instead.
 */
#include "service/mcp/protocol_server.h"

#include <exception>

#include "service/mcp/jsonrpc.h"

namespace orvyne::service::mcp {

namespace {

const ojson& member(const ojson& params, const char* name) {
    // A null kept for the program's lifetime, so a missing member can be returned by reference;
    // callers then test its type and find it wrong.
    static const ojson absent;
    auto it = params.find(name);
    return it == params.end() ? absent : *it;
}

// Malformed params of a known method: the text of the -32602 answer.
Failure invalid_params(const std::string& what) { return fail("Invalid params: " + what); }

ojson tool_result(const std::string& text, bool is_error) {
    ojson item = ojson::object();
    item["type"] = "text";
    item["text"] = text;
    ojson result = ojson::object();
    result["content"] = ojson::array({item});
    // "isError" appears only on failures; a successful result has no such member.
    if (is_error) result["isError"] = true;
    return result;
}

}  // namespace

// An exact match is echoed back; anything else gets the newest revision, so a client asking for
// "1.0" receives supported_protocol_versions().front().
std::string negotiate_protocol_version(const std::string& requested) {
    for (const auto& v : supported_protocol_versions())
        if (v == requested) return v;
    return supported_protocol_versions().front();
}

ProtocolServer::ProtocolServer(ServerIdentity identity, ToolRegistry tools)
    : identity_(std::make_shared<const ServerIdentity>(std::move(identity))),
      tools_(std::make_shared<const ToolRegistry>(std::move(tools))) {}

// Lets several servers share one identity and one tool registry instead of each holding a copy.
ProtocolServer::ProtocolServer(std::shared_ptr<const ServerIdentity> identity, std::shared_ptr<const ToolRegistry> tools)
    : identity_(std::move(identity)), tools_(std::move(tools)) {}

std::optional<ProtocolServer::Outcome> ProtocolServer::dispatch(const ojson& message, ojson& id) {
    // Set before the try block, so every answer below, including one for an exception, carries the
    // message's id, or null when id_of finds none.
    id = jsonrpc::id_of(message);
    try {
        auto kind = jsonrpc::classify(message);
        if (!kind) return Outcome(jsonrpc::make_error(id, jsonrpc::kInvalidRequest, kind.error()));
        // Notifications, responses and error responses are never answered.
        if (*kind != jsonrpc::Kind::request) return std::nullopt;

        const std::string& method = message["method"].get_ref<const std::string&>();
        static const ojson no_params = ojson::object();
        auto p = message.find("params");
        // A request without params is served as if it had sent an empty object, so the methods'
        // member lookups need no special case.
        const ojson& params = p == message.end() ? no_params : *p;

        auto answer = run_method(method, id, params);
        // A failed Result from a method means malformed params; every other error is already
        // inside the Outcome.
        if (!answer) return Outcome(jsonrpc::make_error(id, jsonrpc::kInvalidParams, answer.error()));
        return std::move(answer).value();
    } catch (const std::exception& e) {
        return Outcome(jsonrpc::make_error(id, jsonrpc::kInternalError, e.what()));
    } catch (...) {
        return Outcome(jsonrpc::make_error(id, jsonrpc::kInternalError, "Internal error"));
    }
}

Result<ProtocolServer::Outcome> ProtocolServer::run_method(const std::string& method, const ojson& id,
                                                           const ojson& params) const {
    if (method == "initialize") return initialize(id, params);
    if (method == "ping") return Outcome(jsonrpc::make_result(id, ojson::object()));
    if (method == "tools/list") return Outcome(list_tools(id));
    if (method == "tools/call") return call_tool(id, params);
    return Outcome(jsonrpc::make_error(id, jsonrpc::kMethodNotFound, "Method not found"));
}

std::optional<ojson> ProtocolServer::handle(const ojson& message) {
    ojson id;
    auto outcome = dispatch(message, id);
    if (!outcome) return std::nullopt;
    // Tool text is flattened with plain() and wrapped like any other result; a throw there still
    // becomes a -32603 answer with the same id.
    if (auto* text = std::get_if<ToolText>(&*outcome)) {
        try {
            return jsonrpc::make_result(id, tool_result(text->plain(), false));
        } catch (const std::exception& e) {
            return jsonrpc::make_error(id, jsonrpc::kInternalError, e.what());
        }
    }
    return std::get<ojson>(std::move(*outcome));
}

std::optional<TextPieces> ProtocolServer::handle_text(const ojson& message) {
    ojson id;
    auto outcome = dispatch(message, id);
    if (!outcome) return std::nullopt;
    if (auto* text = std::get_if<ToolText>(&*outcome)) {
        // {"jsonrpc":"2.0","id":<id>,"result":{"content":[{"type":"text","text":"<text>"}]}}
        TextPieces out("{\"jsonrpc\":\"2.0\",\"id\":" + jsonrpc::dump(id) +
                       ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"");
        // The pieces are placed as they are between the opened string and its closing quote,
        // without passing through the JSON writer. That avoids copying prepared bytes, but only
        // the pieces themselves decide whether their text is a valid JSON string.
        out.append(std::move(*text).pieces());
        out.append("\"}]}}");
        return out;
    }
    return TextPieces(jsonrpc::dump(std::get<ojson>(*outcome)));
}

Result<ProtocolServer::Outcome> ProtocolServer::initialize(const ojson& id, const ojson& params) const {
    const ojson& version = member(params, "protocolVersion");
    const ojson& client = member(params, "clientInfo");
    // Checked in this order: protocolVersion, capabilities, then clientInfo. The first failure
    // becomes the -32602 text, and an unsupported version is negotiated, not refused.
    if (!version.is_string()) return invalid_params("\"protocolVersion\" must be a string");
    if (!member(params, "capabilities").is_object()) return invalid_params("\"capabilities\" must be an object");
    if (!client.is_object() || !member(client, "name").is_string() || !member(client, "version").is_string())
        return invalid_params("\"clientInfo\" must be an object with string \"name\" and \"version\"");

    ojson info = ojson::object();
    info["name"] = identity_->name;
    info["version"] = identity_->version;
    ojson result = ojson::object();
    result["protocolVersion"] = negotiate_protocol_version(version.get<std::string>());
    result["capabilities"] = identity_->capabilities;
    result["serverInfo"] = std::move(info);
    // Left out entirely when empty rather than sent as an empty string.
    if (!identity_->instructions.empty()) result["instructions"] = identity_->instructions;
    return Outcome(jsonrpc::make_result(id, std::move(result)));
}

ojson ProtocolServer::list_tools(const ojson& id) const {
    ojson list = ojson::array();
    // Tools are listed in the order the registry yields them.
    for (const auto& tool : tools_->tools()) {
        ojson entry = ojson::object();
        entry["name"] = tool.name;
        entry["description"] = tool.description;
        entry["inputSchema"] = tool.inputSchema;
        // This server runs every tool at once; it never offers task-based calls.
        entry["execution"] = ojson{{"taskSupport", "forbidden"}};
        list.push_back(std::move(entry));
    }
    ojson result = ojson::object();
    result["tools"] = std::move(list);
    return jsonrpc::make_result(id, std::move(result));
}

Result<ProtocolServer::Outcome> ProtocolServer::call_tool(const ojson& id, const ojson& params) const {
    const ojson& name = member(params, "name");
    if (!name.is_string()) return invalid_params("\"name\" must be a string");
    auto a = params.find("arguments");
    // Absent arguments count as an empty object, but a present null or array is malformed params.
    if (a != params.end() && !a->is_object()) return invalid_params("\"arguments\" must be an object");
    static const ojson no_arguments = ojson::object();
    const ojson& arguments = a == params.end() ? no_arguments : *a;
    const std::string& tool_name = name.get_ref<const std::string&>();

    // Everything past the params is the client's business (an error result
    // it can show), not a protocol failure.
    auto error_result = [&id](const std::string& text) {
        return Outcome(jsonrpc::make_result(id, tool_result(text, true)));
    };
    const Tool* tool = tools_->find(tool_name);
    // An unknown tool is an isError result whose text only quotes code -32602; the JSON-RPC answer
    // itself is a success.
    if (!tool) return error_result("MCP error -32602: Tool " + tool_name + " not found");

    // The arguments must pass the tool's inputSchema before its handler runs; the checker's
    // message ends the error text.
    if (auto checked = check_arguments(tool->inputSchema, arguments); !checked)
        return error_result("MCP error -32602: Input validation error: Invalid arguments for tool " + tool_name + ": " +
                            checked.error());

    // A failing tool does not end the session either.
    try {
        // The handler gets the arguments as described_arguments prepares them from the schema, not
        // the raw object. A failed Result becomes an isError result with its text.
        auto answer = tool->handler(described_arguments(tool->inputSchema, arguments));
        if (!answer) return error_result(answer.error());
        return Outcome(std::move(*answer));
    } catch (const std::exception& e) {
        // Any throw from the handler also becomes an isError result, so the session goes on.
        return error_result(e.what());
    } catch (...) {
        return error_result("Internal error");
    }
}

}  // namespace orvyne::service::mcp
