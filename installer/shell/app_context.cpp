#include "installer/shell/app_context.h"

#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

#include "installer_build_settings.h"
#include "platform/process.h"
#include "common/json_text.h"
#include "common/product.h"

namespace orvyne::installer {
namespace {

const unsigned char window_icon_pixels[] = {
#include "installer/shell/window_icon.inc"
};
static_assert(sizeof window_icon_pixels == kWindowIconSize * kWindowIconSize * 4);

// Each call travels as one JSON text; the native side answers with
// {"ok":true,"value":...} or {"ok":false,"error":"..."} so that a rejection
// reaches the page as the plain error string, not an Error object. Whatever
// the page does later, the bridge keeps the functions it captured here.
constexpr std::string_view kBridgeTemplate = R"js((function () {
  'use strict';
  var post = @POST@;
  if (!post) return;
  var stringify = JSON.stringify;
  function text(e) { return String(e && e.message ? e.message : e); }
  function invoke(cmd, args) {
    var sent;
    try {
      sent = post(stringify({ cmd: String(cmd), args: args === undefined ? {} : args }));
    } catch (e) {
      return Promise.reject(text(e));
    }
    return sent.then(function (answer) {
      if (answer.ok) return answer.value;
      throw answer.error;
    }, function (e) {
      throw text(e);
    });
  }
  var api = Object.freeze({
    core: Object.freeze({ invoke: invoke }),
    config: Object.freeze(@CONFIG@)
  });
  Object.defineProperty(window, '__ORVYNE__', { value: api, enumerable: false, configurable: false, writable: false });
})();
)js";

// The WebKit script message handler replies to each message on its own.
constexpr std::string_view kWebkitPostTemplate = R"js((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[@CHANNEL@];
  if (!channel) return null;
  var send = channel.postMessage.bind(channel);
  var parse = JSON.parse;
  return function (text) {
    return send(text).then(function (reply) { return parse(reply); });
  };
})())js";

// WebView2's web messages carry no replies: each call gets an id, and the
// answer posted back names it.
constexpr std::string_view kWebview2PostScript = R"js((function () {
  var webview = window.chrome && window.chrome.webview;
  if (!webview) return null;
  var send = webview.postMessage.bind(webview);
  var pending = new Map();
  var next = 0;
  webview.addEventListener('message', function (event) {
    var answer = event.data;
    if (!answer || typeof answer.id !== 'number') return;
    var settle = pending.get(answer.id);
    if (!settle) return;
    pending.delete(answer.id);
    settle(answer);
  });
  return function (text) {
    return new Promise(function (resolve) {
      var id = ++next;
      pending.set(id, resolve);
      try {
        send({ id: id, call: text });
      } catch (e) {
        pending.delete(id);
        throw e;
      }
    });
  };
})())js";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
        s.replace(pos, from.size(), to);
    }
}

}  // namespace

std::string make_bridge_script(std::string_view post_expression, std::string_view terms_url,
                               std::string_view docs_url) {
    nlohmann::ordered_json config = nlohmann::ordered_json::object();
    if (!terms_url.empty()) config["termsUrl"] = terms_url;
    if (!docs_url.empty()) config["docsUrl"] = docs_url;
    std::string script(kBridgeTemplate);
    // JSON text is a valid script literal; the replace error handler keeps a
    // stray byte in a build setting from failing the whole start-up.
    replace_all(script, "@POST@", post_expression);
    replace_all(script, "@CONFIG@", dump_text(config, -1, /*ascii_only=*/true));
    return script;
}

std::string webkit_post_expression(std::string_view channel) {
    std::string expression(kWebkitPostTemplate);
    replace_all(expression, "@CHANNEL@", dump_text(nlohmann::json(channel)));
    return expression;
}

std::string webview2_post_expression() { return std::string(kWebview2PostScript); }

Result<AppContext> build_app_context(const ShellBackend& backend) {
    AppContext ctx;
    ctx.product_name = "Orvyne AI Bridge";
    ctx.version = kVersion;
    ctx.identifier = "pro.orvyne.installer";
    ctx.window = WindowSettings{"main", "Orvyne AI Bridge Setup", 700, 520, false};
    ctx.origin = backend.origin;
    ctx.start_uri = backend.origin + "/index.html";
    ctx.bridge_script = make_bridge_script(backend.post_expression, build_settings::kTermsUrl,
                                           build_settings::kDocsUrl);
    ctx.window_icon = window_icon_pixels;
    ctx.files = page_files();
    if (find_page_file("/index.html") == nullptr) {
        return fail("the wizard page /index.html is not built into this program");
    }
    return ctx;
}

Result<AppContext> build_app_context_on_startup_thread(const ShellBackend& backend) {
    constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;
    std::optional<Result<AppContext>> result;
    auto started = run_on_thread_with_stack(kStartupStackBytes, [&result, &backend] {
        try {
            result.emplace(build_app_context(backend));
        } catch (const std::exception& e) {
            result.emplace(fail(std::string("could not build the application context: ") + e.what()));
        } catch (...) {
            result.emplace(fail("could not build the application context"));
        }
    });
    if (!started) return fail("failed to start the 8 MiB start-up thread: " + started.error());
    return std::move(*result);
}

}  // namespace orvyne::installer
