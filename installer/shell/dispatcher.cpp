#include "installer/shell/dispatcher.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <boost/url/parse.hpp>

#include "installer/discovery/detection.h"
#include "installer/install/embedded_service.h"
#include "installer/install/install_run.h"

namespace orvyne::installer {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A copy in which every byte the strict grammar refuses but a browser takes
// as it is gets percent-encoded, so the grammar can judge the rest. Only the
// check sees this copy; the handler receives the URL as given.
std::optional<std::string> escape_for_check(std::string_view url) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size() * 3);
    for (std::size_t i = 0; i < url.size(); ++i) {
        auto c = static_cast<unsigned char>(url[i]);
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
        bool escape = c >= 0x80 || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
                      c == '{' || c == '|' || c == '}' ||
                      (c == '%' && !(i + 2 < url.size() && is_hex(url[i + 1]) && is_hex(url[i + 2])));
        if (escape) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

bool is_web_url(std::string_view url) {
    auto escaped = escape_for_check(url);
    if (!escaped) return false;
    auto parsed = boost::urls::parse_uri(*escaped);
    if (!parsed) return false;
    auto scheme = parsed->scheme_id();
    if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) return false;
    return parsed->has_authority() && !parsed->encoded_host().empty();
}

Result<void> open_web_url(Platform& p, const std::string& url) {
    if (!is_web_url(url)) return fail("Refusing to open \"" + url + "\": only http and https web addresses are opened");
    return p.open_url(url);
}

namespace {

using nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// [{"outcome": "done" or "warning", "text": ...}, ...]: the page marks each
// step by its outcome.
ordered_json steps_json(const std::vector<Step>& steps) {
    ordered_json out = ordered_json::array();
    for (const auto& s : steps)
        out.push_back({{"outcome", s.outcome == Step::Outcome::done ? "done" : "warning"}, {"text", s.text}});
    return out;
}

DispatchOutcome resolved(ordered_json value) { return {DispatchOutcome::Kind::resolved, std::move(value)}; }
DispatchOutcome rejected(const std::string& text) { return {DispatchOutcome::Kind::rejected, ordered_json(text)}; }

// Reads one required member the way the page's arguments are read: missing
// and wrongly typed members are told apart, the reader's own message is kept.
template <class T>
Result<T> read_arg(const json& args, std::string_view command, const char* key) {
    if (!args.is_object() || !args.contains(key))
        return fail("command " + std::string(command) + " missing required key " + key);
    try {
        return args.at(key).get<T>();
    } catch (const json::exception& e) {
        return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                    "`: " + e.what());
    }
}

DispatchOutcome run(Platform& p, std::string_view command, const json& args) {
    if (command == "detect_clients") {
        auto infos = detect_clients(p);
        if (!infos) return rejected(infos.error());
        return resolved(client_infos_json(*infos));
    }
    if (command == "install") {
        auto ids = read_arg<std::vector<std::string>>(args, command, "selectedIds");
        if (!ids) return rejected(ids.error());
        auto steps = run_install(p, *ids, embedded_service_image());
        if (!steps) return rejected(steps.error());
        return resolved(steps_json(*steps));
    }
    if (command == "open_url") {
        auto url = read_arg<std::string>(args, command, "url");
        if (!url) return rejected(url.error());
        if (auto opened = open_web_url(p, *url); !opened) return rejected(opened.error());
        return resolved(nullptr);
    }
    if (command == "quit") p.exit_process(0);
    return {DispatchOutcome::Kind::not_handled, ordered_json("Command " + std::string(command) + " not found")};
}

}  // namespace

DispatchOutcome dispatch(Platform& p, std::string_view command, const nlohmann::json& args) {
    // No exception may reach the window's callback; it becomes the rejection.
    try {
        return run(p, command, args);
    } catch (const std::exception& e) {
        return rejected(e.what());
    } catch (...) {
        return rejected("Command " + std::string(command) + " failed");
    }
}

}  // namespace orvyne::installer
