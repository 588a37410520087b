#include "installer/shell/gtk/bridge_call.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "installer/shell/dispatcher.h"

namespace orvyne::installer {
namespace {

// Ordered, so a ClientInfo keeps its members in the order id, label,
// detected, note on the way to the page.
std::string answer_text(bool ok, const nlohmann::ordered_json& payload) {
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["ok"] = ok;
    answer[ok ? "value" : "error"] = payload;
    return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string handle_bridge_call(Platform& platform, const std::string& message) {
    std::string command;
    try {
        const nlohmann::json call = nlohmann::json::parse(message);
        command = call.at("cmd").get<std::string>();
        // An omitted argument object counts as an empty one.
        nlohmann::json args = call.value("args", nlohmann::json::object());
        if (args.is_null()) args = nlohmann::json::object();
        DispatchOutcome outcome = dispatch(platform, command, args);
        switch (outcome.kind) {
            case DispatchOutcome::Kind::resolved:
                return answer_text(true, outcome.value);
            case DispatchOutcome::Kind::rejected:
                return answer_text(false, outcome.value);
            case DispatchOutcome::Kind::not_handled:
                break;
        }
        return answer_text(false, "Command " + command + " not found");
    } catch (const std::exception& e) {
        return answer_text(false, std::string(e.what()));
    } catch (...) {
        return answer_text(false, "the command " + command + " failed");
    }
}

}  // namespace orvyne::installer
