#include "service/extension/reference/relay_body_dom.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "common/json_depth.h"
#include "common/json_text.h"
#include "common/utf8.h"

namespace orvyne::service::reference {

using ojson = nlohmann::ordered_json;

DomRelay relay_through_dom(std::string_view payload) {
    DomRelay out;
    ojson message;
    try {
        if (!json_depth_within(payload)) {
            out.refused = true;
            return out;
        }
        auto mended = without_lone_surrogates(payload);
        message = ojson::parse(mended ? std::string_view(*mended) : payload);
    } catch (const std::exception&) {
        out.refused = true;
        return out;
    }
    if (!message.is_object()) return out;
    auto type = message.find("type");
    if (type == message.end() || !type->is_string()) return out;
    const auto& t = type->get_ref<const std::string&>();
    if (t != "treeUpdate" && t != "treeResponse") return out;
    out.browserId = text_or(message, "browserId", "unknown");
    out.browserBrand = text_or(message, "browserBrand", "Unknown");
    std::string body = "{";
    auto data = message.find("data");
    if (data != message.end()) body += "\"data\":" + dump_text(*data) + ",";
    body += "\"browserId\":" + dump_text(ojson(out.browserId)) +
            ",\"browserBrand\":" + dump_text(ojson(out.browserBrand)) + "}";
    out.body = std::move(body);
    return out;
}

}  // namespace orvyne::service::reference
