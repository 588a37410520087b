// The wizard window on WebKitGTK: one GtkWindow holding one WebKitWebView
// that shows the embedded page from the orvyne:// scheme and carries page
// calls to the command dispatcher.
#include "installer/shell/wizard_window.h"

#include <cstdio>
#include <exception>
#include <string>

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>


#include "installer/shell/app_context.h"
#include "installer/shell/bridge_call.h"

namespace orvyne::installer {
namespace {

// The page's own scheme and the script message handler its calls go to.
constexpr char kPageScheme[] = "orvyne";
// The same name is used in three places: as the signal detail, as the registered handler, and as
// the argument to webkit_post_expression for the page's bridge script. All three must match, or
// page calls reach no handler.
constexpr char kMessageChannel[] = "orvyne";

// This is the same code the no-window build returns, and the one set when the web process dies.
constexpr int kStartupFailureExit = 101;

// Lives on run_shell's stack for the whole main loop, and the view's handlers get a pointer to it.
// exit_code stays 0 on a normal close and is set only by on_web_process_terminated.
struct Shell {
    Platform* platform = nullptr;
    const AppContext* ctx = nullptr;
    int exit_code = 0;
};

int startup_failure(const std::string& message) {
    // Flushed right away so the message is out before the process ends with the returned code.
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    return kStartupFailureExit;
}

int shell_failure(const std::string& message) {
    return startup_failure("error while running Orvyne installer: " + message);
}

// --- page files ------------------------------------------------------------

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // A missing or empty path counts as the root, and the root is served as "/index.html".
    const std::string path = raw_path != nullptr && *raw_path != '\0' ? raw_path : "/";
    const PageFile* file = find_page_file(path == "/" ? "/index.html" : path);
    // An unknown path fails the request with a file-does-not-exist network error that names the
    // path, rather than answering with an empty body.
    if (file == nullptr) {
        GError* error = g_error_new(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST,
                                    "%s not found", path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The table lives for the whole process, so the stream reads it in place.
    GInputStream* stream = g_memory_input_stream_new_from_data(file->bytes.data(),
                                                               static_cast<gssize>(file->bytes.size()), nullptr);
    // The type comes from the table's path, not the request's, so a request for "/" still gets
    // text/html.
    const std::string type(media_type_for(file->path));
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(file->bytes.size()), type.c_str());
    // The request has been finished with the stream, so only this function's own reference is
    // dropped here.
    g_object_unref(stream);
}

// --- the script bridge -----------------------------------------------------

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    std::string message;
    // A message that is not a string goes on as an empty text. The dispatcher's answer still
    // settles the page's promise.
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        message = text != nullptr ? text : "";
        g_free(text);
    }
    const std::string answer = handle_bridge_call(*shell->platform, message);
    // The answer string is made in the same JavaScript context as the incoming value, which is the
    // context the reply goes back to.
    JSCValue* reply_value = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
    webkit_script_message_reply_return_value(reply, reply_value);
    g_object_unref(reply_value);
    // TRUE marks the message as handled and answered.
    return TRUE;
}

// --- what the page may not do ------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        const std::string own = std::string(kPageScheme) + "://";
        // The page leaves the window only through open_url.
        if (uri == nullptr || std::string_view(uri).substr(0, own.size()) != own) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // FALSE leaves the allowed navigation to WebKit's default handling.
        return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Requests for a new window are always dropped.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// Without its web process the window is an empty frame the user cannot
// finish: end the way a webview that cannot start ends.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the web view ran out of memory"
                      : reason == WEBKIT_WEB_PROCESS_CRASHED             ? "the web view crashed"
                                                                         : "the web view stopped";
    std::fprintf(stderr, "error while running Orvyne installer: %s\n", why);
    std::fflush(stderr);
    // Setting this before quitting makes run_shell return 101 instead of 0.
    shell->exit_code = kStartupFailureExit;
    // The view is inside its own signal here: end the loop and leave the
    // widgets to the process's end.
    gtk_main_quit();
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // TRUE suppresses the context menu everywhere in the page.
    return TRUE;
}

// Both the shifted and unshifted forms are listed, so plus/equal, minus/underscore and 0 all
// count, as do their keypad forms. KP_Insert is keypad 0 with NumLock off.
bool is_zoom_key(guint key) {
    switch (key) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_minus:
        case GDK_KEY_underscore:
        case GDK_KEY_0:
        case GDK_KEY_KP_Add:
        case GDK_KEY_KP_Subtract:
        case GDK_KEY_KP_0:
        case GDK_KEY_KP_Insert:
        case GDK_KEY_ZoomIn:
        case GDK_KEY_ZoomOut:
            return true;
        default:
            return false;
    }
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
    // The dedicated zoom keys are swallowed with or without modifiers, and the other keys only
    // with Ctrl held. Connected on the window, TRUE keeps the key from reaching the view.
    if (event->keyval == GDK_KEY_ZoomIn || event->keyval == GDK_KEY_ZoomOut) return TRUE;
    return (event->state & GDK_CONTROL_MASK) != 0 && is_zoom_key(event->keyval);
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
    // Ctrl+scroll is swallowed, while plain scrolling passes through to the page.
    return (event->state & GDK_CONTROL_MASK) != 0;
}

void keep_zoom(WebKitWebView* view, GParamSpec*, gpointer) {
    // This is the backstop for any zoom change the key and scroll handlers miss. The comparison
    // makes the notification fired by the reset itself a no-op, so there is no loop.
    if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

// --- the window ------------------------------------------------------------

WebKitWebView* make_web_view(Shell& shell) {
    const AppContext& ctx = *shell.ctx;

    // Nothing of the page needs to outlive the process: no cookies, caches
    // or storage are written to the user's folders.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    // The context keeps the data manager, so the local reference is released at once.
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kPageScheme, serve_page_file, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Marks the page's scheme as secure, so the page is treated as a secure origin instead of as
    // insecure content.
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The signal is detailed by the channel name, so this handler receives only messages posted to
    // "orvyne".
    const std::string signal = std::string("script-message-with-reply-received::") + kMessageChannel;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageChannel, nullptr);
    // The bridge script goes into the top frame only, at document start, so it exists before any
    // page script runs.
    WebKitUserScript* script = webkit_user_script_new(
        ctx.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif

    // The view holds the context, content manager and settings, so the three local references
    // below are released.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);

    // These handlers receive &shell, which stays valid only while run_shell is on the stack.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(keep_zoom), nullptr);
    return view;
}

void set_window_icon(GtkWindow* window, const AppContext& ctx) {
    // Wraps ctx.window_icon as 8-bit RGBA, square at kWindowIconSize, with rows of
    // kWindowIconSize*4 bytes. The data is not copied (the destroy function is nullptr), so the
    // bytes must outlive the icon's users.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(ctx.window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                                               kWindowIconSize, kWindowIconSize * 4, nullptr, nullptr);
    gtk_window_set_default_icon(icon);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
}

int run_shell(Platform& platform, const AppContext& ctx) {
    // The program and application names are set before GTK starts, so GTK and the window manager
    // pick them up.
    g_set_prgname(ctx.identifier.c_str());
    g_set_application_name(ctx.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        // With DISPLAY=":1" the message reads "cannot open display :1". With DISPLAY unset or
        // empty, it reads "no display to open the window on".
        return shell_failure(display != nullptr && *display != '\0'
                                 ? std::string("cannot open display ") + display
                                 : std::string("no display to open the window on"));
    }

    Shell shell{&platform, &ctx};
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The context's window label serves as both the widget name and the window role.
    gtk_widget_set_name(window, ctx.window.label.c_str());
    gtk_window_set_role(GTK_WINDOW(window), ctx.window.label.c_str());
    gtk_window_set_title(GTK_WINDOW(window), ctx.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), ctx.window.width, ctx.window.height);
    gtk_window_set_resizable(GTK_WINDOW(window), ctx.window.resizable ? TRUE : FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    set_window_icon(GTK_WINDOW(window), ctx);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    // Closing the window ends gtk_main and leaves exit_code at 0.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    WebKitWebView* view = make_web_view(shell);
    // The size request makes the window's default size its minimum, so a resizable window cannot
    // shrink below it.
    gtk_widget_set_size_request(GTK_WIDGET(view), ctx.window.width, ctx.window.height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, ctx.start_uri.c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));

    // Blocks until the window is destroyed or the web process ends.
    gtk_main();
    return shell.exit_code;
}

}  // namespace

int run_wizard_window(Platform& platform) {
    Result<AppContext> ctx = build_app_context_on_startup_thread(
        ShellBackend{std::string(kPageScheme) + "://app", webkit_post_expression(kMessageChannel)});
    if (!ctx) return startup_failure("error while starting Orvyne installer: " + ctx.error());
    // An exception from GTK setup or the loop becomes a message on stderr and exit code 101.
    try {
        return run_shell(platform, *ctx);
    } catch (const std::exception& e) {
        return shell_failure(e.what());
    }
}

// The window here is WebKitGTK's; WebView2 is the Windows program's.
int run_webview_info(Platform&) {
    std::fprintf(stderr,
                 "orvyne-setup: --webview-info looks up the WebView2 runtime of the Windows program; this build "
                 "shows its window with WebKitGTK\n");
    // Returns 2, the same code the no-window build returns for this option.
    return 2;
}

}  // namespace orvyne::installer
