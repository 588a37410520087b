// Tools as the protocol server offers them: a name, a description, a JSON
// Schema for the arguments and a handler. Generic: knows nothing of what a
// tool does.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/text_pieces.h"

namespace orvyne::service::mcp {

using ojson = nlohmann::ordered_json;

// The text of the one text item of a successful result, kept as the bytes
// that go between the quotes of its JSON string (escaped already), in pieces
// that may share bytes prepared once for many answers.
class ToolText {
public:
    // Plain text, escaped here.
    ToolText(std::string plain);
    ToolText(const char* plain) : ToolText(std::string(plain)) {}
    // Text escaped already (JSON string bodies, as append_json_escaped writes
    // them).
    static ToolText escaped(TextPieces pieces);

    const TextPieces& pieces() const& { return pieces_; }
    TextPieces pieces() && { return std::move(pieces_); }
    // The plain text again.
    std::string plain() const;

private:
    ToolText() = default;
    TextPieces pieces_;
};

// What a handler gives back: the text of the one text item of a successful
// result, or the message of an error result (isError true). A handler may
// also throw; the server turns the exception's message into an error result.
using ToolHandler = std::function<Result<ToolText>(const ojson& arguments)>;

struct Tool {
    std::string name;
    std::string description;
    // A JSON Schema object, listed as is. The server checks "required" and
    // the "type" of each member of "properties" before calling the handler,
    // and hands the handler only the members that "properties" describes.
    ojson inputSchema;
    ToolHandler handler;
};

class ToolRegistry {
public:
    // Adds a tool after the others. Refuses, leaving the registry as it was,
    // a name that is taken (a client could reach only one of the two) and an
    // input schema that is not a JSON object (clients drop a tool list that
    // holds one, and every argument check would pass against it).
    Result<void> add(Tool tool);

    // Tools in the order they were added.
    const std::vector<Tool>& tools() const { return tools_; }

    // nullptr when no tool has that name.
    const Tool* find(const std::string& name) const;

private:
    std::vector<Tool> tools_;
};

// A schema for an object with the given properties ({"name": {"type": ...,
// "description": ...}}) and required names, in the form the official SDK
// lists: type, properties, required (left out when empty),
// additionalProperties false, $schema draft-07.
ojson object_schema(ojson properties, std::vector<std::string> required = {});

// The schema of a tool that takes no arguments: {"type":"object","properties":{}}.
ojson empty_object_schema();

// Checks `arguments` (an object) against `schema`. On failure the text lists
// every problem, one per line, in the order of the schema's properties, e.g.
// "Required at query" or "Expected string, received number at query".
Result<void> check_arguments(const ojson& schema, const ojson& arguments);

// `arguments` without the members that the schema's "properties" does not
// describe, in the order of "properties" (all of them pass, as they are,
// when the schema has no "properties").
ojson described_arguments(const ojson& schema, const ojson& arguments);

}  // namespace orvyne::service::mcp
