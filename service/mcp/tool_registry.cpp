/*
 * Keeps tool descriptions for the protocol server and checks calls against them. ToolText holds a
 * result's text as escaped JSON string bytes, and plain() turns them back into text. The registry
 * keeps tools in the order they were added and refuses a duplicate name or a schema that is not an
 * object. check_arguments tests the "required" list and each property's "type" before a handler
 * runs, and described_arguments then trims the arguments to the members that "properties" names.
 */
#include "service/mcp/tool_registry.h"

#include "common/json_escape.h"
#include "common/json_text.h"

namespace orvyne::service::mcp {

ToolText::ToolText(std::string plain) {
    std::string escaped;
    // An eighth more than the input leaves room for escapes: 80 bytes reserve 90, and text with
    // more escapes than that just grows the string.
    escaped.reserve(plain.size() + plain.size() / 8);
    append_json_escaped(escaped, plain);
    pieces_.append(std::move(escaped));
}

ToolText ToolText::escaped(TextPieces pieces) {
    ToolText t;
    t.pieces_ = std::move(pieces);
    return t;
}

std::string ToolText::plain() const {
    std::string quoted = "\"";
    quoted.reserve(pieces_.size() + 2);
    pieces_.for_each([&](std::string_view s) { quoted.append(s); });
    quoted.push_back('"');
    // Wrapping the escaped bytes in quotes and parsing them as a JSON string undoes the escaping:
    // the pieces a\"b give "a\"b", which is the plain text a"b.
    return ojson::parse(quoted).get<std::string>();
}

Result<void> ToolRegistry::add(Tool tool) {
    // The name is checked before the schema, so a duplicate that also has a bad schema is reported
    // as a duplicate.
    if (find(tool.name)) return fail("a tool named \"" + tool.name + "\" is registered already");
    if (!tool.inputSchema.is_object())
        return fail("the input schema of tool \"" + tool.name + "\" is " + std::string(tool.inputSchema.type_name()) +
                    ", not an object");
    tools_.push_back(std::move(tool));
    return success();
}

const Tool* ToolRegistry::find(const std::string& name) const {
    // The first match is returned, and add() never stores two tools with the same name.
    for (const auto& t : tools_)
        if (t.name == name) return &t;
    return nullptr;
}

ojson object_schema(ojson properties, std::vector<std::string> required) {
    ojson schema = ojson::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    if (!required.empty()) schema["required"] = required;
    schema["additionalProperties"] = false;
    schema["$schema"] = "http://json-schema.org/draft-07/schema#";
    return schema;
}

ojson empty_object_schema() {
    ojson schema = ojson::object();
    schema["type"] = "object";
    schema["properties"] = ojson::object();
    return schema;
}

namespace {

// The type names used in the messages, as JSON Schema spells them.
std::string received_type(const ojson& v) {
    switch (v.type()) {
    case ojson::value_t::null: return "null";
    case ojson::value_t::boolean: return "boolean";
    case ojson::value_t::string: return "string";
    case ojson::value_t::array: return "array";
    case ojson::value_t::object: return "object";
    case ojson::value_t::number_integer:
    case ojson::value_t::number_unsigned:
    case ojson::value_t::number_float: return "number";
    default: return "unknown";
    }
}

bool has_type(const ojson& v, const std::string& type) {
    if (type == "string") return v.is_string();
    if (type == "boolean") return v.is_boolean();
    if (type == "number") return v.is_number();
    if (type == "integer") return is_integral_number(v);
    if (type == "object") return v.is_object();
    if (type == "array") return v.is_array();
    if (type == "null") return v.is_null();
    return true;  // a type this checker does not know restricts nothing
}

// nullopt when `value` fits the property's "type"; else the problem text.
std::optional<std::string> type_problem(const ojson& property, const ojson& value) {
    if (!property.is_object()) return std::nullopt;
    auto t = property.find("type");
    if (t == property.end()) return std::nullopt;
    std::vector<std::string> types;
    if (t->is_string()) {
        types.push_back(t->get<std::string>());
    } else if (t->is_array()) {
        for (const auto& e : *t)
            if (e.is_string()) types.push_back(e.get<std::string>());
    }
    // A "type" that is neither a string nor an array of strings, such as 5, puts no limit on the
    // value.
    if (types.empty()) return std::nullopt;
    std::string expected;
    // The value passes if any listed type fits it. Otherwise every type is named:
    // ["string","null"] against 3 gives "Expected string | null, received number".
    for (const auto& type : types) {
        if (has_type(value, type)) return std::nullopt;
        if (!expected.empty()) expected += " | ";
        expected += type;
    }
    std::string received = received_type(value);
    // When the value is a number that fails a lone "integer" type, it is named "float", giving
    // "Expected integer, received float".
    if (received == "number" && types.size() == 1 && types[0] == "integer") received = "float";
    return "Expected " + expected + ", received " + received;
}

}  // namespace

Result<void> check_arguments(const ojson& schema, const ojson& arguments) {
    // When the arguments are not an object, the one problem is reported alone, e.g. "Expected
    // object, received array".
    if (!arguments.is_object()) return fail("Expected object, received " + received_type(arguments));
    std::vector<std::string> problems;
    std::vector<std::string> required;
    if (auto r = schema.find("required"); r != schema.end() && r->is_array()) {
        for (const auto& name : *r)
            if (name.is_string()) required.push_back(name.get<std::string>());
    }
    auto is_required = [&](const std::string& name) {
        for (const auto& r : required)
            if (r == name) return true;
        return false;
    };
    // The described names let the loop below skip required names that the property pass already
    // reported.
    std::vector<std::string> seen;
    if (auto props = schema.find("properties"); props != schema.end() && props->is_object()) {
        for (auto p = props->begin(); p != props->end(); ++p) {
            seen.push_back(p.key());
            auto value = arguments.find(p.key());
            if (value == arguments.end()) {
                if (is_required(p.key())) problems.push_back("Required at " + p.key());
                continue;
            }
            if (auto problem = type_problem(p.value(), *value)) problems.push_back(*problem + " at " + p.key());
        }
    }
    // Required names that "properties" does not describe come last, and only when they are missing
    // from the arguments.
    for (const auto& name : required) {
        bool described = false;
        for (const auto& s : seen) described = described || s == name;
        if (!described && !arguments.contains(name)) problems.push_back("Required at " + name);
    }
    if (problems.empty()) return success();
    std::string text;
    for (const auto& p : problems) {
        if (!text.empty()) text += '\n';
        text += p;
    }
    return fail(text);
}

ojson described_arguments(const ojson& schema, const ojson& arguments) {
    auto props = schema.find("properties");
    // When there is no "properties" object, or the arguments are not an object, the arguments go
    // through unchanged.
    if (props == schema.end() || !props->is_object() || !arguments.is_object()) return arguments;
    ojson out = ojson::object();
    for (auto p = props->begin(); p != props->end(); ++p)
        if (auto it = arguments.find(p.key()); it != arguments.end()) out[p.key()] = *it;
    return out;
}

}  // namespace orvyne::service::mcp
