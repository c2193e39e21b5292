#include "shell/gtk/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "lib.h"
#include "server/http.h"
#include "shell/gtk/scripts.h"
#include "shell/updater.h"

namespace nuvek::shell::gtk {
namespace {

// Releases a GObject reference at scope end.
template <class T>
struct GRef {
  T* p = nullptr;
  explicit GRef(T* ptr) : p(ptr) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() {
    if (p) g_object_unref(p);
  }
};

std::string take_gerror(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

bool is_app_url(std::string_view uri) {
  return uri == kOrigin || (uri.starts_with(kOrigin) && uri[kOrigin.size()] == '/');
}

// Where a window's page comes from: a path of the app, never another origin.
Result<std::string> app_url(std::string_view url) {
  if (is_app_url(url)) return std::string(url);
  const auto colon = url.find(':');
  if (colon != std::string_view::npos && colon < url.find('/')) {
    return fail("window url is not a path of the app: " + std::string(url));
  }
  while (url.starts_with('/'))
    url.remove_prefix(1);
  // The page file itself opens at the root, the route of the window "main".
  if (url == "index.html") url = {};
  return std::string(kOrigin) + "/" + std::string(url);
}

bool valid_label(std::string_view label) {
  if (label.empty()) return false;
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// One call from a page, flat: the operation and whichever fields it uses.
struct Message {
  std::string op, cmd, label, event, url, title;
  std::string args = "{}", payload = "null";
  int64_t width = 0, height = 0;
  bool has_width = false, has_height = false;
  bool decorations = true, visible = true, resizable = true;
};

std::string* text_field(Message& m, std::string_view key) {
  if (key == "op") return &m.op;
  if (key == "cmd") return &m.cmd;
  if (key == "label") return &m.label;
  if (key == "event") return &m.event;
  if (key == "url") return &m.url;
  if (key == "title") return &m.title;
  return nullptr;
}

bool* flag_field(Message& m, std::string_view key) {
  if (key == "decorations") return &m.decorations;
  if (key == "visible") return &m.visible;
  if (key == "resizable") return &m.resizable;
  return nullptr;
}

Result<Message> parse_message(std::string_view text) {
  Message m;
  json::Reader r(text);
  if (r.begin_object()) {
    std::string_view key;
    while (r.next_member(key)) {
      std::string_view raw;
      bool ok = true;
      if (auto* field = text_field(m, key)) {
        ok = r.read_string(*field);
      } else if (auto* flag = flag_field(m, key)) {
        ok = r.read_bool(*flag);
      } else if (key == "args" || key == "payload") {
        ok = r.slice_value(raw);
        (key == "args" ? m.args : m.payload) = std::string(raw);
      } else if (key == "width") {
        ok = m.has_width = r.read_i64(m.width);
      } else if (key == "height") {
        ok = m.has_height = r.read_i64(m.height);
      } else {
        ok = r.skip_value();
      }
      if (!ok) break;
    }
  }
  if (!r.finish()) return fail("invalid shell call: " + r.error());
  return m;
}

struct Op {
  std::string_view name;
  ShellOperation operation;
};

constexpr Op kOps[] = {
    {"listen", ShellOperation::listen_event},
    {"emitTo", ShellOperation::emit_event_to},
    {"createWindow", ShellOperation::create_webview_window},
    {"close", ShellOperation::close_window},
    {"show", ShellOperation::show_window},
    {"minimize", ShellOperation::minimize_window},
    {"toggleMaximize", ShellOperation::toggle_maximize_window},
    {"startDragging", ShellOperation::start_dragging_window},
    {"isVisible", ShellOperation::is_window_visible},
    // The grants have no entry of their own for this read-only state query.
    {"isMaximized", ShellOperation::is_window_maximized},
    {"setTitle", ShellOperation::set_window_title},
    {"setSize", ShellOperation::set_window_size},
    {"setFocus", ShellOperation::set_window_focus},
    {"openUrl", ShellOperation::open_url},
    {"checkUpdate", ShellOperation::check_update},
    {"downloadAndInstallUpdate", ShellOperation::download_and_install_update},
};

using Answer = std::function<void(bool ok, std::string text)>;

// Checks the endpoint; with `install`, also downloads the update it offers and installs it over
// the running executable, which keeps running the old image until the user restarts it.
asio::awaitable<void> run_updater(UpdateSettings settings, bool install, Answer answer) {
  Result<std::optional<Update>> found = co_await check_for_update(settings);
  if (!found) co_return answer(false, std::move(found.error()));
  if (!install) co_return answer(true, update_json(*found, settings.current_version));
  if (!*found) co_return answer(false, "there is no newer version to install");
  Result<std::filesystem::path> target = running_executable();
  if (!target) co_return answer(false, std::move(target.error()));
  std::string json = update_json(*found, settings.current_version);
  Update update = std::move(**found);
  std::filesystem::path path = std::move(*target);
  Status installed =
      co_await download_and_install_update(std::move(settings), std::move(update), std::move(path));
  if (!installed) co_return answer(false, std::move(installed.error()));
  answer(true, std::move(json));
}

class NativeShell;

class NativeWindow final : public Window {
 public:
  NativeWindow(NativeShell& shell, WindowConfig config);
  ~NativeWindow() override;

  const std::string& label() const override { return label_; }
  void show() override { gtk_widget_show(window_); }
  void unminimize() override { gtk_window_deiconify(GTK_WINDOW(window_)); }
  bool is_visible() const override { return gtk_widget_get_visible(window_); }
  void focus() override { gtk_window_present(GTK_WINDOW(window_)); }

  WebKitWebView* view() const { return view_; }
  void close() {
    if (window_) gtk_widget_destroy(window_);
  }
  void run_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // Performs a window operation of the page; the answer is JSON text.
  Result<std::string> perform(const Message& m);

 private:
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  NativeShell& shell_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // The last button press, which a drag started by the page continues.
  int drag_button_ = 0;
  int drag_x_ = 0, drag_y_ = 0;
  guint32 drag_time_ = 0;
};

class NativeShell final : public Shell, public std::enable_shared_from_this<NativeShell> {
 public:
  NativeShell(ShellOptions options, WebKitWebContext* context)
      : options_(std::move(options)), context_(context) {}
  ~NativeShell() override {
    windows_.clear();
    closed_.clear();
    if (drain_source_) g_source_remove(drain_source_);
    g_object_unref(context_);
  }

  void init();
  int run() override;
  Window* find_window(std::string_view label) override { return find(label); }
  Status create_window(WindowConfig config) override;
  void emit(std::string_view event, std::string payload) override;
  void emit_to(std::string_view label, std::string_view event, std::string payload) override;

  NativeWindow* find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  WebKitWebContext* context() const { return context_; }
  bool automation() const { return options_.automation; }
  // Runs `task` on the main thread after everything posted before it; any thread may post.
  void post(std::function<void()> task);
  void handle(NativeWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
  // The window is going away (its GTK window is being destroyed).
  void forget(const std::string& label);

 private:
  static gboolean drain(gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void deliver(std::string_view label, const std::string& script);

  ShellOptions options_;
  WebKitWebContext* context_;
  std::map<std::string, std::unique_ptr<NativeWindow>, std::less<>> windows_;
  std::vector<std::unique_ptr<NativeWindow>> closed_;
  std::mutex queue_mutex_;
  std::vector<std::function<void()>> queue_;
  guint drain_source_ = 0;
};

// ---- windows ----

NativeWindow::NativeWindow(NativeShell& shell, WindowConfig config)
    : shell_(shell), label_(std::move(config.label)) {
  auto* content = webkit_user_content_manager_new();
  const std::string pattern = std::string(kOrigin) + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  const auto page = page_interface_script(label_);
  const auto relay = relay_script();
  auto* page_script =
      webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  auto* relay_user_script = webkit_user_script_new_for_world(
      relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kChannelWorld, allow, nullptr);
  webkit_user_content_manager_add_script(content, page_script);
  webkit_user_content_manager_add_script(content, relay_user_script);
  webkit_user_script_unref(page_script);
  webkit_user_script_unref(relay_user_script);
  g_signal_connect(content,
                   (std::string("script-message-with-reply-received::") + kChannelHandler).c_str(),
                   G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannelHandler,
                                                                         kChannelWorld);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context(),
                                       "user-content-manager", content,
                                       "is-controlled-by-automation", shell.automation(), nullptr));
  // Both are kept until this object goes: the automation session may hold on to the view.
  content_ = content;
  g_object_ref(view_);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations);
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  gtk_window_set_deletable(GTK_WINDOW(window_), config.closable);
  if (config.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, rgba);
    }
    gtk_widget_set_app_paintable(window_, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  if (auto url = app_url(config.url)) webkit_web_view_load_uri(view_, url->c_str());
  if (config.visible) gtk_widget_show(window_);
}

NativeWindow::~NativeWindow() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  g_object_unref(view_);
  g_object_unref(content_);
}

void NativeWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<NativeWindow*>(self);
  w->window_ = nullptr;
  w->shell_.forget(w->label_);
}

void NativeWindow::on_view_close(WebKitWebView*, gpointer self) {
  static_cast<NativeWindow*>(self)->close();
}

gboolean NativeWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<NativeWindow*>(self);
  if (event->type == GDK_BUTTON_RELEASE) {
    // A drag continues a held button only; with none held the window would follow the pointer.
    if (static_cast<int>(event->button) == w->drag_button_) w->drag_button_ = 0;
  } else if (event->type == GDK_BUTTON_PRESS) {
    w->drag_button_ = static_cast<int>(event->button);
    w->drag_x_ = static_cast<int>(event->x_root);
    w->drag_y_ = static_cast<int>(event->y_root);
    w->drag_time_ = event->time;
  }
  return FALSE;
}

gboolean NativeWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  auto* w = static_cast<NativeWindow*>(self);
  // Under WebDriver the session reads and answers the page's dialogs itself.
  if (w->shell_.automation()) return FALSE;
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(w->window_), GTK_DIALOG_DESTROY_WITH_PARENT,
                                          GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(GTK_WINDOW(w->window_)));
  // Answered when the user closes the box, without blocking the page meanwhile.
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, int, gpointer data) {
                     auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
                     webkit_script_dialog_close(script_dialog);
                     webkit_script_dialog_unref(script_dialog);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   dialog);
  gtk_widget_show(box);
  return TRUE;
}

gboolean NativeWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<NativeWindow*>(self);
  w->shell_.handle(*w, value, reply);
  return TRUE;
}

gboolean NativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string_view uri =
      webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // Frames without a document of their own inherit the page's origin.
  const bool app = is_app_url(uri) || uri == "about:blank" || uri == "about:srcdoc" ||
                   uri.starts_with(std::string("blob:") + std::string(kOrigin) + "/");
  if (app && !new_window) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  const bool elsewhere = new_window || (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) ||
                         webkit_navigation_action_get_mouse_button(action) == 2;
  const std::string target(uri);
  if (!app && elsewhere && url_opener_allows(target)) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) {
      g_warning("cannot open %s: %s", target.c_str(), take_gerror(error).c_str());
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

Result<std::string> NativeWindow::perform(const Message& m) {
  auto* gw = GTK_WINDOW(window_);
  if (m.op == "show") {
    show();
  } else if (m.op == "minimize") {
    gtk_window_iconify(gw);
  } else if (m.op == "toggleMaximize") {
    if (gtk_window_is_maximized(gw)) {
      gtk_window_unmaximize(gw);
    } else {
      gtk_window_maximize(gw);
    }
  } else if (m.op == "close") {
    // After the answer has gone out.
    shell_.post([&shell = shell_, label = label_] {
      if (auto* w = shell.find(label)) w->close();
    });
  } else if (m.op == "startDragging") {
    if (drag_button_ == 0) return fail("no mouse button is pressed in the window");
    gtk_window_begin_move_drag(gw, drag_button_, drag_x_, drag_y_, drag_time_);
  } else if (m.op == "isVisible") {
    return std::string(is_visible() ? "true" : "false");
  } else if (m.op == "isMaximized") {
    return std::string(gtk_window_is_maximized(gw) ? "true" : "false");
  } else if (m.op == "setTitle") {
    gtk_window_set_title(gw, m.title.c_str());
  } else if (m.op == "setSize") {
    if (!m.has_width || !m.has_height || m.width <= 0 || m.height <= 0 || m.width > 100000 ||
        m.height > 100000) {
      return fail("window size needs a positive width and height");
    }
    gtk_window_resize(gw, static_cast<int>(m.width), static_cast<int>(m.height));
  } else if (m.op == "setFocus") {
    focus();
  } else {
    return fail("unknown window operation " + m.op);
  }
  return std::string("null");
}

// ---- the shell ----

void NativeShell::init() {
  webkit_web_context_register_uri_scheme(context_, std::string(kScheme).c_str(), on_scheme_request,
                                         this, nullptr);
  auto* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

void NativeShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<NativeShell*>(data);
  // The path arrives percent-encoded; an encoded NUL is refused by the decoder.
  char* decoded = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
  auto asset =
      decoded ? serve_asset(self->options_.assets, decoded) : Result<Asset>(fail("invalid path"));
  g_free(decoded);
  const guint status = asset ? 200 : 400;
  auto* body = new std::string(asset ? std::move(asset->bytes) : asset.error());
  const std::string type = asset ? asset->content_type : "text/plain; charset=utf-8";
  const auto size = static_cast<gint64>(body->size());
  auto* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, body);
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.p, size));
  webkit_uri_scheme_response_set_status(response.p, status, asset ? "OK" : "Bad Request");
  webkit_uri_scheme_response_set_content_type(response.p, type.c_str());
  // Without the header the page's fetch() would see no type.
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.p, headers);
  webkit_uri_scheme_request_finish_with_response(request, response.p);
}

int NativeShell::run() {
  if (!options_.automation) {
    if (auto made = create_window(options_.main_window); !made) {
      g_printerr("%s\n", made.error().c_str());
      return 1;
    }
  }
  gtk_main();
  return 0;
}

Status NativeShell::create_window(WindowConfig config) {
  if (!valid_label(config.label)) {
    return fail("invalid window label `" + config.label +
                "`: use letters, digits and - / : _ only");
  }
  if (find(config.label)) return fail("a window labelled " + config.label + " already exists");
  auto url = app_url(config.url);
  if (!url) return fail(url.error());
  if (config.width <= 0 || config.height <= 0 || config.width > 100000 || config.height > 100000) {
    return fail("window size needs a positive width and height");
  }
  config.url = *url;
  auto label = config.label;
  windows_.emplace(std::move(label), std::make_unique<NativeWindow>(*this, std::move(config)));
  return {};
}

void NativeShell::forget(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Destroyed from inside its own signal: free it once the loop is back.
  closed_.push_back(std::move(it->second));
  windows_.erase(it);
  post([this] { closed_.clear(); });
  if (windows_.empty()) gtk_main_quit();
}

void NativeShell::post(std::function<void()> task) {
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(task));
  if (!drain_source_) drain_source_ = g_idle_add(drain, this);
}

gboolean NativeShell::drain(gpointer data) {
  auto* self = static_cast<NativeShell*>(data);
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(self->queue_mutex_);
    tasks.swap(self->queue_);
    self->drain_source_ = 0;
  }
  for (auto& task : tasks)
    task();
  return G_SOURCE_REMOVE;
}

void NativeShell::deliver(std::string_view label, const std::string& script) {
  for (auto& [name, window] : windows_) {
    // Only pages that may listen get events at all.
    if ((label.empty() || name == label) && operation_allowed(name, ShellOperation::listen_event)) {
      window->run_script(script);
    }
  }
}

void NativeShell::emit(std::string_view event, std::string payload) {
  post([this, script = event_script(event, payload)] { deliver({}, script); });
}

void NativeShell::emit_to(std::string_view label, std::string_view event, std::string payload) {
  post([this, label = std::string(label), script = event_script(event, payload)] {
    if (!label.empty()) deliver(label, script);
  });
}

void NativeShell::handle(NativeWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  // Answers from any thread, always through the queue, so that an event sent before an answer
  // reaches the page before it.
  webkit_script_message_reply_ref(reply);
  auto* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  auto answer = [self = shared_from_this(), reply, js](bool ok, std::string text) {
    self->post([reply, js, ok, text = std::move(text)] {
      if (ok) {
        GRef<JSCValue> result(jsc_value_new_string(js, text.c_str()));
        webkit_script_message_reply_return_value(reply, result.p);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  };

  char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  auto message = raw ? parse_message(raw) : Result<Message>(fail("invalid shell call"));
  g_free(raw);
  if (!message) return answer(false, message.error());
  Message& m = *message;

  if (m.op == "invoke") {
    // Commands are the application's own: every window may call them.
    command::Call call{
        .name = std::move(m.cmd),
        .args = command::Args(std::move(m.args)),
        .responder = command::Responder(answer),
        .app = shared_from_this(),
    };
    if (!dispatch_command(call)) call.responder.reject(command_not_found(call.name));
    return;
  }
  const Op* op = nullptr;
  for (const auto& candidate : kOps) {
    if (candidate.name == m.op) op = &candidate;
  }
  if (!op) return answer(false, "unknown shell operation " + m.op);
  if (!operation_allowed(window.label(), op->operation)) {
    return answer(false, "window " + window.label() + " is not allowed to " + m.op);
  }

  if (m.op == "listen") return answer(true, "null");
  if (m.op == "emitTo") {
    emit_to(m.label, m.event, std::move(m.payload));
    return answer(true, "null");
  }
  if (m.op == "openUrl") {
    if (!url_opener_allows(m.url)) return answer(false, "the URL opener does not open " + m.url);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(m.url.c_str(), nullptr, &error)) {
      return answer(false, "cannot open " + m.url + ": " + take_gerror(error));
    }
    return answer(true, "null");
  }
  if (m.op == "checkUpdate" || m.op == "downloadAndInstallUpdate") {
    UpdateSettings settings{.endpoint = options_.updater.endpoint,
                            .public_key = options_.updater.public_key,
                            .current_version = options_.version,
                            // The endpoint is on the fund service's host.
                            .ca_file = server::service_endpoint().ca_file};
    auto task = run_updater(std::move(settings), m.op == "downloadAndInstallUpdate", answer);
    asio::co_spawn(async_runtime(), std::move(task), [answer](std::exception_ptr error) {
      if (!error) return;
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        answer(false, std::string("the updater failed: ") + e.what());
      } catch (...) {
        answer(false, "the updater failed");
      }
    });
    return;
  }
  if (m.op == "createWindow") {
    WindowConfig config;
    config.label = m.label;
    config.title = m.title;
    config.url = m.url.empty() ? "/" : m.url;
    if (m.has_width) config.width = static_cast<int>(std::clamp<int64_t>(m.width, -1, 100001));
    if (m.has_height) config.height = static_cast<int>(std::clamp<int64_t>(m.height, -1, 100001));
    config.decorations = m.decorations;
    config.visible = m.visible;
    config.resizable = m.resizable;
    auto made = create_window(std::move(config));
    return made ? answer(true, "null") : answer(false, made.error());
  }
  auto done = window.perform(m);
  return done ? answer(true, std::move(*done)) : answer(false, done.error());
}

void NativeShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                        gpointer self) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "nuvek");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* NativeShell::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<NativeShell*>(data);
  const auto& label = self->options_.main_window.label;
  if (!self->find(label)) {
    if (auto made = self->create_window(self->options_.main_window); !made) {
      g_printerr("%s\n", made.error().c_str());
      return nullptr;
    }
  }
  return self->find(label)->view();
}

}  // namespace

Shell::~Shell() = default;

Result<std::shared_ptr<Shell>> Shell::create(ShellOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  const auto storage = options.data_dir / "webview";
  const auto data = (storage / "data").string();
  const auto cache = (storage / "cache").string();
  if (g_mkdir_with_parents(data.c_str(), 0700) != 0) {
    return fail("cannot create the web view's data folder " + data);
  }
  auto* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                  "base-cache-directory", cache.c_str(), nullptr);
  auto* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // Tasks share the shell; whichever lets go last, its GTK objects go on this thread.
  std::shared_ptr<NativeShell> shell(
      new NativeShell(std::move(options), context),
      [creator = std::this_thread::get_id()](NativeShell* s) {
        if (std::this_thread::get_id() == creator) return delete s;
        g_idle_add(
            [](gpointer s) {
              delete static_cast<NativeShell*>(s);
              return G_SOURCE_REMOVE;
            },
            s);
      });
  shell->init();
  return std::shared_ptr<Shell>(std::move(shell));
}

}  // namespace nuvek::shell::gtk
