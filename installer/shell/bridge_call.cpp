/*
 * Turns one JSON call text from the page into one JSON answer text. bridge_answer parses the call,
 * passes cmd and args to dispatch, and maps the outcome kind to an ok or error answer; any
 * exception becomes an ok:false answer carrying its message. handle_bridge_call serializes that
 * answer as it is. handle_bridge_request first unwraps an id and the call text from a reply-less
 * channel's envelope, then puts the id in front of the same answer.
 */
#include "installer/shell/bridge_call.h"

#include <cstdint>
#include <exception>

#include <nlohmann/json.hpp>

#include "common/json_text.h"
#include "installer/shell/dispatcher.h"

namespace orvyne::installer {
namespace {

// Ordered, so a ClientInfo keeps its members in the order id, label,
// detected, note on the way to the page.
nlohmann::ordered_json answer_object(bool ok, const nlohmann::ordered_json& payload) {
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["ok"] = ok;
    answer[ok ? "value" : "error"] = payload;
    return answer;
}

std::string dump_answer(const nlohmann::ordered_json& answer) {
    return dump_text(answer);
}

nlohmann::ordered_json bridge_answer(Platform& platform, const std::string& message) {
    // Declared outside the try so the catch-all can name the command; it is still empty when
    // parsing fails before "cmd" is read.
    std::string command;
    try {
        const nlohmann::json call = nlohmann::json::parse(message);
        command = call.at("cmd").get<std::string>();
        // An omitted argument object counts as an empty one.
        nlohmann::json args = call.value("args", nlohmann::json::object());
        // value() hands back an explicit "args":null unchanged, so null is turned into an empty
        // object here as well.
        if (args.is_null()) args = nlohmann::json::object();
        DispatchOutcome outcome = dispatch(platform, command, args);
        switch (outcome.kind) {
            case DispatchOutcome::Kind::resolved:
                return answer_object(true, outcome.value);
            case DispatchOutcome::Kind::rejected:
                return answer_object(false, outcome.value);
            case DispatchOutcome::Kind::not_handled:
                break;
        }
        // The text is rebuilt here, so the value carried by not_handled is not used.
        return answer_object(false, "Command " + command + " not found");
    } catch (const std::exception& e) {
        return answer_object(false, std::string(e.what()));
    } catch (...) {
        return answer_object(false, "the command " + command + " failed");
    }
}

}  // namespace

std::string handle_bridge_call(Platform& platform, const std::string& message) {
    return dump_answer(bridge_answer(platform, message));
}

std::optional<std::string> handle_bridge_request(Platform& platform, std::string_view request) {
    std::int64_t id = 0;
    std::string message;
    try {
        const nlohmann::json parsed = nlohmann::json::parse(request);
        const auto& id_value = parsed.at("id");
        // The page counts from 1 in whole numbers; nothing else can be its.
        if (!id_value.is_number_integer()) return std::nullopt;
        id = id_value.get<std::int64_t>();
        message = parsed.at("call").get<std::string>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // "id" goes in first; update then appends ok and value or error after it, so the ordered
    // object keeps "id" first in the text.
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["id"] = id;
    answer.update(bridge_answer(platform, message));
    return dump_answer(answer);
}

}  // namespace orvyne::installer
