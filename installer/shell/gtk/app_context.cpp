#include "installer/shell/gtk/app_context.h"

#include <nlohmann/json.hpp>

#include "installer_build_settings.h"

namespace orvyne::installer {
namespace {

const unsigned char window_icon_pixels[] = {
#include "installer/shell/gtk/window_icon.inc"
};
static_assert(sizeof window_icon_pixels == window_icon_size * window_icon_size * 4);

// Each call travels as one JSON text; the native side answers with one JSON
// text {"ok":true,"value":...} or {"ok":false,"error":"..."} so that a
// rejection reaches the page as the plain error string, not an Error object.
constexpr std::string_view bridge_template = R"js((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[@CHANNEL@];
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  function invoke(cmd, args) {
    var message;
    try {
      message = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return post(message).then(function (reply) {
      var answer = parse(reply);
      if (answer.ok) return answer.value;
      throw answer.error;
    }, function (e) {
      throw String(e && e.message ? e.message : e);
    });
  }
  var api = Object.freeze({
    core: Object.freeze({ invoke: invoke }),
    config: Object.freeze(@CONFIG@)
  });
  Object.defineProperty(window, '__ORVYNE__', { value: api, enumerable: false, configurable: false, writable: false });
})();
)js";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
        s.replace(pos, from.size(), to);
    }
}

}  // namespace

std::string make_bridge_script(std::string_view channel, std::string_view terms_url,
                               std::string_view docs_url) {
    nlohmann::ordered_json config = nlohmann::ordered_json::object();
    if (!terms_url.empty()) config["termsUrl"] = terms_url;
    if (!docs_url.empty()) config["docsUrl"] = docs_url;
    std::string script(bridge_template);
    // JSON text is a valid script literal; the replace error handler keeps a
    // stray byte in a build setting from failing the whole start-up.
    replace_all(script, "@CONFIG@", config.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    replace_all(script, "@CHANNEL@", nlohmann::json(channel).dump());
    return script;
}

Result<AppContext> build_app_context() {
    AppContext ctx;
    ctx.product_name = "Orvyne AI Bridge";
    ctx.version = "1.2.0";
    ctx.identifier = "pro.orvyne.installer";
    ctx.window = WindowSettings{"main", "Orvyne AI Bridge Setup", 700, 520, false};
    ctx.scheme = "orvyne";
    ctx.start_uri = "orvyne://app/index.html";
    ctx.message_channel = "orvyne";
    ctx.bridge_script = make_bridge_script(ctx.message_channel, build_settings::terms_url,
                                           build_settings::docs_url);
    ctx.window_icon = window_icon_pixels;
    ctx.files = page_files();
    if (find_page_file("/index.html") == nullptr) {
        return fail("the wizard page /index.html is not built into this program");
    }
    return ctx;
}

}  // namespace orvyne::installer
