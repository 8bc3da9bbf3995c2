// The desktop window on Linux: a GTK 3 window hosting a WebKitGTK view that
// shows the compiled-in page from the brimvale:// scheme.
//
// The page talks to us through `window.__brimvale` (app/ui/bridge.js, compiled
// in with the page and injected into our own pages only). Every call goes
// through one script message handler with a reply; commands run in
// command.cpp, events from scan jobs come back through GtkEventSink on the
// main loop and reach the page as event_outbox.h says: a large event payload
// (a scan-done of many thousand certificates) is not put into a script, its
// parts wait in the outbox until the bridge asks for them.
//
// Driving the window with WebDriver: start WebKitWebDriver, then create a session with
//   {"capabilities": {"alwaysMatch": {"browserName": "Brimvale",
//     "webkitgtk:browserOptions": {"binary": "<build>/brimvale", "args": ["--automation"]}}}}
// (tests/e2e/webkit.test.js does exactly this.)

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "assets_gtk.h"
#include "bridge_host.h"
#include "brimvale/base/json_read.h"
#include "brimvale/base/json_writer.h"
#include "brimvale/base/text.h"
#include "brimvale/version.h"
#include "command.h"
#include "event_outbox.h"
#include "scan_job.h"
#include "window.h"

namespace brimvale {
namespace {

// The scheme is registered with the web context in run_window, and kOrigin is the prefix that
// three checks compare with strncmp: script messages, assets served and navigations allowed.
constexpr const char* kScheme = "brimvale";
constexpr const char* kOrigin = "brimvale://app/";
constexpr const char* kStartPage = "brimvale://app/index.html";
constexpr const char* kHandlerName = "brimvale";
constexpr const char* kTitle = "Brimvale \u2014 Tarnholt";
// The default size only sets where the window starts; the minimum is applied twice, as the view's
// size request and as the window's geometry hint.
constexpr int kDefaultWidth = 1180, kDefaultHeight = 780;
constexpr int kMinWidth = 940, kMinHeight = 620;

// Main-thread state of the one window.
struct App {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Filled only by allow_reports on the main loop, after a scan reports the files it wrote;
  // open_path opens nothing that is not found here.
  OpenableReports openable;
  PickedFolders picked;  // folders the dialog handed to the page
  RunningScans running;  // scans the page may stop
  // Created once in run_window and passed to every invoke_command, so scan jobs started by any
  // command emit through the same GtkEventSink.
  std::shared_ptr<EventSink> sink;
  bool automation = false;
  // Keeps the parts of posted events until reply_event_part asks for them; it is cleared whenever
  // a new load starts.
  EventOutbox outbox;
};
// Points at the static App in run_window; on_window_destroy nulls its view and window, which is
// why idle callbacks and message handlers check for that before touching them.
App* g_app = nullptr;  // touched on the main thread only

// ---- events from scan jobs -------------------------------------------------

void run_script(const std::string& script) {
  // No cancellable and no callback, so the script's result and any error it throws are dropped.
  webkit_web_view_evaluate_javascript(g_app->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Runs once on the main loop, because it returns G_SOURCE_REMOVE; the unique_ptr adopts the heap
// event from emit, so the event is freed even when the window is already gone.
gboolean deliver_event(gpointer data) {
  std::unique_ptr<OutgoingEvent> e(static_cast<OutgoingEvent*>(data));
  if (g_app == nullptr || g_app->view == nullptr) return G_SOURCE_REMOVE;
  // outbox.post keeps any parts the page must fetch later, and its result becomes the script
  // through bridge_call.
  run_script(bridge_call(g_app->outbox.post(std::move(*e))));
  return G_SOURCE_REMOVE;
}

// A new document never asks for the parts of events sent to the old one.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // Load start covers reloads and navigations alike, so part ids posted to the previous document
  // cannot be fetched by the next one.
  if (event == WEBKIT_LOAD_STARTED && g_app != nullptr) g_app->outbox.clear();
}

// Main-thread half of reports_written; open_path can find these paths only after this has run.
gboolean allow_reports(gpointer data) {
  std::unique_ptr<ReportPaths> paths(static_cast<ReportPaths*>(data));
  if (g_app != nullptr) g_app->openable.add(*paths);
  return G_SOURCE_REMOVE;
}

// Hands events from any thread to the main loop, in order.
class GtkEventSink : public EventSink {
 public:
  // Called from job threads; g_idle_add sources of the same priority run in the order they were
  // added, so the page sees events in emit order, and ownership of the new OutgoingEvent passes to
  // deliver_event.
  void emit(std::string_view event, std::string payload_json) override {
    // Cut here, on the job's thread, not on the window's.
    g_idle_add(deliver_event, new OutgoingEvent(prepare_event(event, std::move(payload_json))));
  }
  // The paths are copied into a heap object because the caller's reference need not live until the
  // idle callback runs; allow_reports deletes it.
  void reports_written(const ReportPaths& paths) override { g_idle_add(allow_reports, new ReportPaths(paths)); }
};

// ---- replies to the page ---------------------------------------------------

void reply_json(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& json) {
  // The text must already be valid JSON, because it is parsed into a value in the page's own
  // context.
  JSCValue* value = jsc_value_new_from_json(context, json.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void reply_ok(WebKitScriptMessageReply* reply, JSCContext* context, std::string_view value_json) {
  // value_json is spliced in raw, so it must be JSON text; for example "null" gives
  // {"ok":true,"value":null}.
  reply_json(reply, context, "{\"ok\":true,\"value\":" + std::string(value_json) + "}");
}

void reply_error(WebKitScriptMessageReply* reply, JSCContext* context, std::string_view message) {
  // append_json_string escapes the message, so quotes or backslashes in it cannot break the reply.
  std::string json = "{\"ok\":false,\"error\":";
  append_json_string(json, message);
  reply_json(reply, context, json + "}");
}

// A reply kept alive across an asynchronous step (dialog, application launch).
struct PendingReply {
  // Holds its own references to the reply and its context, so the page's call can still be
  // answered after the handler has returned; copying is deleted so each reference is released
  // exactly once.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

// ---- the operations the page may use ---------------------------------------

void on_folder_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Adopts the PendingReply created in pick_folder; a cancelled dialog, or one with no filename,
  // still answers ok, with null.
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  std::string value = "null";
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (filename != nullptr && g_app != nullptr) {
      value.clear();
      // The page gets the text that picked.remember returns for the folder, and that same
      // PickedFolders object is what invoke_command receives later.
      append_json_string(value, g_app->picked.remember(std::filesystem::path(filename)));
    }
    g_free(filename);
  }
  reply_ok(pending->reply, pending->context, value);
  // Drops the reference from gtk_file_chooser_native_new, which pick_folder kept so the dialog
  // lives until it answers.
  g_object_unref(dialog);
}

// Returns at once without answering; on_folder_chosen answers when the modal dialog closes.
void pick_folder(WebKitScriptMessageReply* reply, JSCContext* context) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Choose a folder to scan", GTK_WINDOW(g_app->window),
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_folder_chosen), new PendingReply(reply, context));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Carries the text the page sent, so a failed launch names the path as the page gave it.
struct PendingOpen {
  PendingReply reply;
  std::string path_text;
};

// Answers null when an application took the URI; otherwise answers with the GError message, or
// "unknown error" when none was set.
void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingOpen> pending(static_cast<PendingOpen*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    reply_ok(pending->reply.reply, pending->reply.context, "null");
  } else {
    reply_error(pending->reply.reply, pending->reply.context,
                "could not open " + pending->path_text + ": " + (error ? error->message : "unknown error"));
    g_clear_error(&error);
  }
}

// The page's text is only a key into openable, so nothing outside reported scan outputs can be
// opened; the path is made absolute before g_filename_to_uri, which takes only absolute paths.
void open_path(const json::Value& message, WebKitScriptMessageReply* reply, JSCContext* context) {
  const json::Value* path = message.find("path");
  if (path == nullptr || path->kind != json::Kind::string) {
    reply_error(reply, context, "open_path needs a path text");
    return;
  }
  Result<std::filesystem::path> file = g_app->openable.find(path->string);
  if (!file.ok()) {
    reply_error(reply, context, file.error().message);
    return;
  }
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(file.value(), ec);
  GError* error = nullptr;
  // When absolute() failed, the conversion is skipped and error stays null, so the reply falls
  // back to ec.message().
  gchar* uri = ec ? nullptr : g_filename_to_uri(absolute.c_str(), nullptr, &error);
  if (uri == nullptr) {
    reply_error(reply, context, "could not open " + path->string + ": " + (error ? error->message : ec.message()));
    g_clear_error(&error);
    return;
  }
  // The launch itself says whether an application took the file.
  g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, on_launched,
                                          new PendingOpen{PendingReply(reply, context), path->string});
  g_free(uri);
}

// Needs "event" and "k" as unsigned integers, with the id no larger than UINT_MAX because outbox
// ids are unsigned; a missing field, a wrong kind or an unknown part all get "no such event part".
void reply_event_part(const json::Value& message, WebKitScriptMessageReply* reply, JSCContext* context) {
  const json::Value* id = message.find("event");
  const json::Value* k = message.find("k");
  std::optional<std::string> text;
  if (id != nullptr && id->kind == json::Kind::uinteger && k != nullptr && k->kind == json::Kind::uinteger &&
      id->uinteger <= UINT_MAX) {
    text = g_app->outbox.take(static_cast<unsigned>(id->uinteger), static_cast<std::size_t>(k->uinteger));
  }
  if (!text) {
    reply_error(reply, context, "no such event part");
    return;
  }
  // JSON text holds no NUL character: a C string carries all of it.
  JSCValue* value = jsc_value_new_string(context, text->c_str());
  // The C++ copy is dropped as soon as the JS string exists, so a large part is not held twice
  // while the answer is built.
  text.reset();
  JSCValue* ok = jsc_value_new_boolean(context, TRUE);
  // Built by hand instead of through reply_ok, so the part reaches the page as a string and is not
  // parsed as JSON here.
  JSCValue* answer = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_set_property(answer, "ok", ok);
  jsc_value_object_set_property(answer, "value", value);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_object_unref(ok);
  g_object_unref(value);
}

// Returns TRUE on every path, so WebKit leaves the reply to this handler, which answers it now or,
// for pick_folder and open_path, later. The steps run in order: closing check, origin check,
// parse, then dispatch on "op".
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* context = jsc_value_get_context(value);
  if (g_app == nullptr || g_app->view == nullptr) {
    reply_error(reply, context, "the window is closing");
    return TRUE;
  }
  // Only our own pages get the bridge, but any frame could post here directly.
  const gchar* page = webkit_web_view_get_uri(g_app->view);
  if (page == nullptr || std::strncmp(page, kOrigin, std::strlen(kOrigin)) != 0) {
    reply_error(reply, context, "Command bridge not allowed by ACL");
    return TRUE;
  }
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  // A message that is not a string parses empty text, which fails and is answered as malformed.
  auto message = json::parse(text != nullptr ? text : "");
  g_free(text);
  if (!message.ok() || message->kind != json::Kind::object) {
    reply_error(reply, context, "malformed message from the page");
    return TRUE;
  }
  const json::Value* op = message->find("op");
  // A missing or non-string op becomes empty and ends in the final refusal, which then reads
  // "Command  not allowed by ACL".
  std::string op_name = op != nullptr && op->kind == json::Kind::string ? op->string : "";
  if (op_name == "invoke") {
    const json::Value* cmd = message->find("cmd");
    // Static, so the reference handed to invoke_command for a call without args stays valid.
    static const json::Value kNoArgs;
    const json::Value* args = message->find("args");
    std::string cmd_name = cmd != nullptr && cmd->kind == json::Kind::string ? cmd->string : "";
    // invoke_command runs synchronously; a successful value must be JSON text because reply_ok
    // splices it in unparsed.
    Result<std::string> r =
        invoke_command(cmd_name, args != nullptr ? *args : kNoArgs, g_app->sink, &g_app->picked, &g_app->running);
    if (r.ok()) {
      reply_ok(reply, context, r.value());
    } else {
      reply_error(reply, context, r.error().message);
    }
  } else if (op_name == "event_part") {
    reply_event_part(message.value(), reply, context);
  } else if (op_name == "pick_folder") {
    pick_folder(reply, context);
  } else if (op_name == "open_path") {
    open_path(message.value(), reply, context);
  } else {
    reply_error(reply, context, "Command " + op_name + " not allowed by ACL");
  }
  return TRUE;
}

// ---- serving the page --------------------------------------------------------

void finish_with(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view mime,
                 const unsigned char* data, std::size_t size) {
  // No destroy function and no copy is asked for, so the bytes must outlive the request; both
  // callers pass static data, kNotFound or a find_asset entry.
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  std::string type(mime);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The type is set both on the response and as a header, alongside no-store and nosniff, and the
  // body length is given as Content-Length.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  static constexpr unsigned char kNotFound[] = "not found\n";
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = nullptr;
  if (uri != nullptr && std::strncmp(uri, kOrigin, std::strlen(kOrigin)) == 0 && path != nullptr) {
    asset = find_asset(std::strcmp(path, "/") == 0 ? "/index.html" : path);
  }
  if (asset == nullptr) {
    finish_with(request, 404, "Not Found", "text/plain", kNotFound, sizeof kNotFound - 1);
    return;
  }
  std::string mime(asset->mime);
  // Text types get a charset, so "text/html" becomes "text/html; charset=utf-8"; "image/png" stays
  // as it is.
  if (mime.rfind("text/", 0) == 0) mime += "; charset=utf-8";
  finish_with(request, 200, "OK", mime, asset->data, asset->size);
}

// Our pages only: links elsewhere, dropped files and new windows are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Response decisions are left to WebKit's default handling by returning FALSE.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = webkit_uri_request_get_uri(request);
  if (uri == nullptr || std::strncmp(uri, kOrigin, std::strlen(kOrigin)) != 0) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;  // the default: use
}

// ---- automation (WebDriver) ----------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_app->view; }

// Tells the WebDriver session the application's name and version; create-web-view hands back the
// existing view, so a session drives the one window instead of opening another.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Brimvale");
  webkit_application_info_set_version(info, VERSION_MAJOR, VERSION_MINOR, VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// ---- the window -------------------------------------------------------------------

GdkPixbuf* window_icon() {
  // Returns a reference the caller owns, or null when the embedded PNG cannot be decoded.
  EmbeddedBytes png = window_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data, png.size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf it returns, so an extra reference keeps it alive past the
    // loader's unref.
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    // Closed on the failure path as well, so the loader is always closed before it is released.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// A close asked by the page or by a WebDriver client closes the window.
void on_view_close(WebKitWebView*, gpointer) {
  // Destroying the window fires on_window_destroy, which clears the pointers and stops the main
  // loop.
  if (g_app != nullptr && g_app->window != nullptr) gtk_widget_destroy(g_app->window);
}

// With view and window nulled, events and messages arriving later see a closing window and do
// nothing.
void on_window_destroy(GtkWidget*, gpointer) {
  if (g_app != nullptr) {
    g_app->view = nullptr;
    g_app->window = nullptr;
  }
  gtk_main_quit();
}

// Names the variable that was set, preferring DISPLAY when both are, for example "cannot open
// display: :0".
std::string no_display_reason() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (display != nullptr && display[0] != '\0') return std::string("cannot open display: ") + display;
  if (wayland != nullptr && wayland[0] != '\0') return std::string("cannot open display: ") + wayland;
  return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
}

}  // namespace

// Only "--automation" is read from the arguments. A missing display gives 101; otherwise the call
// does not return, because the process ends with _Exit once the main loop stops.
int run_window(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }

  g_set_prgname(BRIMVALE_APP_ID);
  g_set_application_name("Brimvale");
  // GTK is given argv[0] alone, so no other argument reaches GTK's option parsing.
  int gtk_argc = 1;
  char* gtk_argv0[] = {argv[0], nullptr};
  char** gtk_argv = gtk_argv0;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    std::fprintf(stderr, "error while running Brimvale: %s\n", no_display_reason().c_str());
    return 101;
  }

  // Static, so g_app stays valid for every callback until the process exits; the sink exists
  // before the page can run any command.
  static App app;
  app.automation = automation;
  app.sink = std::make_shared<GtkEventSink>();
  g_app = &app;

  // The scheme is registered and marked secure before any view loads from it.
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge is injected only into the top frame, only on kOrigin pages and at document start,
  // so window.__brimvale exists before page scripts run; without /bridge.js an empty script is
  // injected.
  const gchar* allow[] = {"brimvale://app/*", nullptr};
  const Asset* bridge_js = find_asset("/bridge.js");
  const std::string bridge_source =
      bridge_js != nullptr
          ? bridge_host_script() + std::string(reinterpret_cast<const char*>(bridge_js->data), bridge_js->size)
          : "";
  WebKitUserScript* bridge = webkit_user_script_new(bridge_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  // The "::brimvale" detail must match kHandlerName; the handler is connected before registration,
  // so no message arrives unhandled.
  g_signal_connect(content, "script-message-with-reply-received::brimvale", G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);

  // The view holds its own reference to the content manager, so the local one is dropped straight
  // after.
  app.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                          "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_signal_connect(app.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(app.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(app.view, "close", G_CALLBACK(on_view_close), nullptr);
  // The size request on the view is the same minimum that the geometry hints set on the window
  // below.
  gtk_widget_set_size_request(GTK_WIDGET(app.view), kMinWidth, kMinHeight);

  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app.window), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(app.window), kDefaultWidth, kDefaultHeight);
  gtk_window_set_resizable(GTK_WINDOW(app.window), TRUE);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(app.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (GdkPixbuf* icon = window_icon()) {
    gtk_window_set_icon(GTK_WINDOW(app.window), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(app.view));
  g_signal_connect(app.window, "destroy", G_CALLBACK(on_window_destroy), nullptr);

  // The load starts before the window is shown, so the first frame can already show the page.
  webkit_web_view_load_uri(app.view, kStartPage);
  gtk_widget_show_all(app.window);
  gtk_window_present(GTK_WINDOW(app.window));
  gtk_widget_grab_focus(GTK_WIDGET(app.view));

  gtk_main();

  // Closing the window ends the process, scans still running included: leave
  // at once instead of tearing down under their feet.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace brimvale
