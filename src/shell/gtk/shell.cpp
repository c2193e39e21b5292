/*
 * Runs the shell on GTK and WebKitGTK. Shell::create opens the display, prepares private storage
 * folders and a web context, and wraps a GtkShell; whichever owner lets go last, its deletion
 * happens on the creating thread. GtkShell serves the embedded assets over its own URI scheme and
 * forwards windows, events and queued work to ShellCore, which calls back through the ShellBackend
 * hooks to make windows, wake the main loop, open URLs and quit. Each NativeWindow pairs a
 * toplevel with one web view whose content manager injects the page interface and the relay, and
 * routes the relay's messages to GtkShell::handle, which answers through the core's queue. Native
 * and script dialogs answer their page call once, when the user responds or when the dialog goes
 * away.
 */
#include "shell/gtk/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
// Xlib names that clash with this code base.
#include <gdk/gdkx.h>
#undef Status
#undef None
#undef Bool
#include <webkit2/webkit2.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "json/buffer_pool.h"
#include "json/record.h"
#include "logging.h"
#include "shell/gtk/scripts.h"
#include "shell/page_script.h"
#include "shell/shell_core.h"
#include "shell/url_policy.h"

namespace nuvek::shell::gtk {
namespace {

// The origin whose top-level pages may call the shell. Only a development build (a build option,
// never the product or the automation build) takes the page from the local development server.
#ifdef NUVEK_DEV_SERVER
constexpr std::string_view kPageOrigin = kDevServerUrl;
#else
// The same origin serves as the injection pattern of both scripts, the relay's accepted origin,
// the navigation policy's origin and ShellCore's page origin, so all of them agree.
constexpr std::string_view kPageOrigin = kOrigin;
#endif

constexpr std::string_view kLogTarget = "nuvek_lib::shell";

// Releases a GObject reference at scope end.
template <class T>
struct GRef {
  T* p = nullptr;
  // Takes over a reference the caller already holds; copying is deleted so that reference is
  // released once.
  explicit GRef(T* ptr) : p(ptr) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() {
    if (p) g_object_unref(p);
  }
};

// Returns the message and frees the error, so the caller must not use the error afterwards; a null
// error gives a fixed text.
std::string take_gerror(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// ---- native dialogs ----

// Answers a page's dialog call once: with the dialog's result, or with null when the dialog goes
// away unanswered (its window closed).
struct DialogCall {
  Answer answer;
  bool answered = false;
  // The first call wins; later ones, such as done's null after a real result, do nothing.
  void finish(bool ok, std::string text) {
    if (answered) return;
    answered = true;
    answer(ok, std::move(text));
  }
  // Destroy notify of the signal connection: it runs when the connection is dropped, such as when
  // the dialog object is finalized. It answers null if nothing answered yet and frees the call.
  static void done(gpointer self, GClosure*) {
    auto* call = static_cast<DialogCall*>(self);
    call->finish(true, "null");
    delete call;
  }
};

// Any kind other than warning or error, including an empty one, gives an info box.
GtkMessageType message_type(std::string_view kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// Non-modal box with a single OK button. The text goes through "%s", so the page's text is never
// read as a format. Any response destroys the box, which drops the connection, so done then
// answers the page with null.
void show_message_dialog(GtkWindow* parent, const PageCall& m, Answer answer) {
  GtkWidget* box =
      gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(m.kind),
                             GTK_BUTTONS_OK, "%s", m.message.c_str());
  // An empty title borrows the parent window's title.
  gtk_window_set_title(GTK_WINDOW(box),
                       m.title.empty() ? gtk_window_get_title(parent) : m.title.c_str());
  g_signal_connect_data(box, "response", G_CALLBACK(+[](GtkDialog* d, int, gpointer) {
                          gtk_widget_destroy(GTK_WIDGET(d));
                        }),
                        new DialogCall{std::move(answer)}, DialogCall::done, GConnectFlags{});
  gtk_widget_show(box);
}

// A path the page can read, or an error for a file name that is not UTF-8.
Result<std::string> page_path(const char* filename) {
  // g_filename_to_utf8 returns null when the name cannot be converted; the raw name still goes
  // into the error text.
  gchar* text = g_filename_to_utf8(filename, -1, nullptr, nullptr, nullptr);
  if (!text) return fail(std::string("the chosen path is not valid UTF-8: ") + filename);
  std::string out = text;
  g_free(text);
  return out;
}

// Each filter matches "*.ext" for each of its extensions. For example, a filter named Images with
// png and jpg offers *.png and *.jpg under one entry.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& extension : f.extensions)
      gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// On accept, every chosen file name is converted. If any name is not UTF-8, the whole call fails.
// Otherwise a multiple-select dialog answers a JSON array and a single-select one a JSON string.
// Cancel, or accept with no path, falls through to the null answer; after a real answer that last
// finish does nothing.
void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
  auto& call = *static_cast<DialogCall*>(data);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    Status status;
    for (GSList* f = files; f; f = f->next) {
      auto path = page_path(static_cast<const char*>(f->data));
      if (path) {
        paths.push_back(std::move(*path));
      } else if (status) {
        status = fail(std::move(path.error()));
      }
    }
    g_slist_free_full(files, g_free);
    // The shape of the answer follows the dialog's setting, not the number of files, so a multiple
    // selection of one file still answers an array.
    const bool multiple = gtk_file_chooser_get_select_multiple(chooser);
    if (!status) {
      call.finish(false, std::move(status.error()));
    } else if (multiple) {
      call.finish(true, json::write_compact(paths));
    } else if (!paths.empty()) {
      call.finish(true, json::write_compact(paths.front()));
    }
  }
  // Answers null when nothing above answered; otherwise finish ignores it.
  call.finish(true, "null");
  // Drops the reference that kept the dialog while it was shown; the call goes with it.
  g_object_unref(dialog);
}

// Chooses save, folder or open from the call; multiple selection applies only when not saving. The
// dialog is modal and is kept alive by its creation reference until on_chooser_response drops it.
void show_file_dialog(GtkWindow* parent, FileDialogKind kind, const PageCall& m, Answer answer) {
  const bool save = kind == FileDialogKind::save;
  const auto action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                      : m.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  // An empty page title falls back to a fixed title chosen by whether the dialog saves.
  const char* title = !m.title.empty() ? m.title.c_str() : save ? "保存" : "打开";
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, !save && m.multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
  add_filters(chooser, m.filters);
  // An existing directory becomes the starting folder. Otherwise an absolute path with a parent
  // starts in that parent, and a save dialog also prefills the last component. For example,
  // /home/u/notes.txt opens in /home/u with notes.txt proposed. A relative path only sets the
  // name, and only when saving.
  if (!m.default_path.empty()) {
    const std::filesystem::path path(m.default_path);
    std::error_code error;
    // A failing check reports through error and counts as not a directory.
    if (std::filesystem::is_directory(path, error)) {
      gtk_file_chooser_set_current_folder(chooser, m.default_path.c_str());
    } else {
      if (path.has_parent_path() && path.is_absolute())
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      if (save) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    }
  }
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_chooser_response),
                        new DialogCall{std::move(answer)}, DialogCall::done, GConnectFlags{});
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The page's alert, confirm and prompt as a native message box; answered when the box goes,
// without blocking the page meanwhile.
bool show_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog) {
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM &&
      type != WEBKIT_SCRIPT_DIALOG_PROMPT) {
    return false;  // "leave this page?" keeps the engine's own
  }
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  // Modal question box: only OK for an alert, OK and Cancel for confirm and prompt.
  GtkWidget* box = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_MODAL),
      alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(parent));
  // Enter answers OK, as it does in a browser's boxes.
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  // The prompt's entry sits in the message area and is stored on the box under "entry" so the
  // response handler can read it. Activating the entry triggers the default OK.
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))),
                      entry);
    gtk_widget_show(entry);
    g_object_set_data(G_OBJECT(box), "entry", entry);
  }
  // Keeps the script dialog alive past this signal handler, since the answer comes later; the
  // box's destroy handler releases it.
  webkit_script_dialog_ref(dialog);
  // A confirm records whether OK was pressed, a prompt sets its text only on OK, and an alert
  // needs nothing. Destroying the box then runs the destroy handler, which closes the dialog.
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                     auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
                     const bool ok = response == GTK_RESPONSE_OK;
                     switch (webkit_script_dialog_get_dialog_type(script_dialog)) {
                       case WEBKIT_SCRIPT_DIALOG_CONFIRM:
                         webkit_script_dialog_confirm_set_confirmed(script_dialog, ok);
                         break;
                       case WEBKIT_SCRIPT_DIALOG_PROMPT:
                         // Without a text the page's prompt() answers null.
                         if (ok) {
                           auto* entry = GTK_ENTRY(g_object_get_data(G_OBJECT(d), "entry"));
                           webkit_script_dialog_prompt_set_text(script_dialog,
                                                                gtk_entry_get_text(entry));
                         }
                         break;
                       default:
                         break;
                     }
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   dialog);
  // Also when the box goes with its window, unanswered.
  g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     // Closing tells WebKit the dialog is answered, with what the response set or
                     // the defaults when it never came. Then the reference taken above is dropped.
                     auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
                     webkit_script_dialog_close(script_dialog);
                     webkit_script_dialog_unref(script_dialog);
                   }),
                   dialog);
  gtk_widget_show(box);
  return true;
}

// The work area of the monitor that windows open on; empty when the display names none.
GdkRectangle work_area(GtkWidget* window) {
  // Prefers the primary monitor and falls back to the first one. With no monitor the area stays
  // all zero, which the caller treats as no limit.
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  GdkRectangle area{0, 0, 0, 0};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// The screen's own visual. GDK opens toplevels in a GL-capable visual of its choosing; with no
// compositing manager, such a window lying wholly inside another of the same process stays black
// on screen, whatever it draws.
GdkVisual* screen_default_visual(GtkWidget* window) {
  // Only X11 screens give such a visual. Elsewhere this returns null and the caller keeps GDK's
  // choice.
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (!GDK_IS_X11_SCREEN(screen)) return nullptr;
  Screen* xscreen = gdk_x11_screen_get_xscreen(screen);
  return gdk_x11_screen_lookup_visual(screen, DefaultVisualOfScreen(xscreen)->visualid);
}

class GtkShell;

// One page window: a GtkWindow holding a single web view with its own content manager. Its GTK
// methods act on window_, which becomes null once the toplevel is destroyed; at that point the
// core is told to forget the label.
class NativeWindow final : public PageWindow {
 public:
  NativeWindow(GtkShell& shell, WindowConfig config);
  ~NativeWindow() override;

  const std::string& label() const override { return label_; }
  void show() override { gtk_widget_show(window_); }
  void unminimize() override { gtk_window_deiconify(gtk_window()); }
  bool is_visible() const override { return gtk_widget_get_visible(window_); }
  void focus() override { gtk_window_present(gtk_window()); }
  void minimize() override { gtk_window_iconify(gtk_window()); }
  void toggle_maximize() override {
    if (is_maximized()) {
      gtk_window_unmaximize(gtk_window());
    } else {
      gtk_window_maximize(gtk_window());
    }
  }
  bool is_maximized() const override { return gtk_window_is_maximized(gtk_window()); }
  Status start_dragging() override;
  void set_title(const std::string& title) override {
    gtk_window_set_title(gtk_window(), title.c_str());
  }
  void resize(int width, int height) override { gtk_window_resize(gtk_window(), width, height); }
  void close() override {
    // Destroying the toplevel runs on_destroy, which clears window_ and tells the core to forget
    // this window.
    if (window_) gtk_widget_destroy(window_);
  }
  // No callback is given, so the script's result and errors are discarded.
  void run_script(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  void show_message_dialog(const PageCall& call, Answer answer) override {
    gtk::show_message_dialog(gtk_window(), call, std::move(answer));
  }
  void show_file_dialog(FileDialogKind kind, const PageCall& call, Answer answer) override {
    gtk::show_file_dialog(gtk_window(), kind, call, std::move(answer));
  }

  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }

 private:
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  GtkShell& shell_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // The last button press, which a drag started by the page continues.
  int drag_button_ = 0;
  int drag_x_ = 0, drag_y_ = 0;
  guint32 drag_time_ = 0;
};

// Owns the web context, which outlives every window's view.
struct ContextRef {
  WebKitWebContext* p;
  ~ContextRef() { g_object_unref(p); }
};

// The shell is both the public Shell and ShellCore's backend. The core receives it as backend,
// together with a factory that hands out shared ownership of the shell as an AppHandle. The
// factory calls shared_from_this, so it only works once the shell is owned by the shared_ptr made
// in Shell::create.
class GtkShell final : public Shell,
                       public std::enable_shared_from_this<GtkShell>,
                       private ShellBackend {
 public:
  GtkShell(ShellOptions options, WebKitWebContext* context)
      : context_{context}, core_(std::move(options), std::string(kPageOrigin), *this, [this] {
          return std::shared_ptr<AppHandle>(shared_from_this());
        }) {}
  // Removes a pending idle source queued with this shell as data, and every fd watch. Removing a
  // watch runs its destroy notify, which deletes the stored callback.
  ~GtkShell() override {
    g_idle_remove_by_data(this);
    for (guint source : watches_)
      g_source_remove(source);
  }

  void init();
  Result<int> run() override;
  Window* find_window(std::string_view label) override { return core_.find(label); }
  Status create_window(WindowConfig config) override {
    return core_.create_window(std::move(config));
  }
  void emit(std::string_view event, std::string payload) override {
    core_.emit(event, std::move(payload));
  }
  void emit_to(std::string_view label, std::string_view event, std::string payload) override {
    core_.emit_to(label, event, std::move(payload));
  }
  void watch_readable(int fd, std::function<void()> ready) override;

  ShellCore& core() { return core_; }
  WebKitWebContext* context() const { return context_.p; }
  bool automation() const { return core_.options().automation; }
  void handle(NativeWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);

 private:
  std::unique_ptr<PageWindow> make_window(WindowConfig config) override {
    return std::make_unique<NativeWindow>(*this, std::move(config));
  }
  // Queues one drain of the core's work on the main loop; the source removes itself after running.
  void wake() override {
    g_idle_add(
        [](gpointer self) {
          static_cast<GtkShell*>(self)->core_.drain();
          return gboolean(G_SOURCE_REMOVE);
        },
        this);
  }
  // Hands the URL to the desktop's default handler; a failure returns GLib's message.
  Status open_externally(const std::string& url) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
      return fail(take_gerror(error));
    return {};
  }
  // Leaves gtk_main, so run returns 0.
  void quit() override { gtk_main_quit(); }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);

  // Declared before core_, so it is destroyed after core_: members go in reverse order, and the
  // views of core_'s windows must go before the context.
  ContextRef context_;
  ShellCore core_;  // its windows go before the context
  // GLib source ids from watch_readable, removed in the destructor.
  std::vector<guint> watches_;
};

// ---- windows ----

NativeWindow::NativeWindow(GtkShell& shell, WindowConfig config)
    : shell_(shell), label_(std::move(config.label)) {
  // Each window gets its own content manager, so its page script carries its own label.
  auto* content = webkit_user_content_manager_new();
  const std::string pattern = std::string(kPageOrigin) + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  // The page interface goes into the page's own world and the relay into kChannelWorld. The
  // message handler is registered below only in kChannelWorld.
  const auto page = page_interface_script(label_);
  const auto relay = relay_script(kPageOrigin);
  auto* page_script =
      webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  auto* relay_user_script = webkit_user_script_new_for_world(
      relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kChannelWorld, allow, nullptr);
  webkit_user_content_manager_add_script(content, page_script);
  webkit_user_content_manager_add_script(content, relay_user_script);
  // The manager keeps the scripts it was given, so the creation references are dropped here.
  webkit_user_script_unref(page_script);
  webkit_user_script_unref(relay_user_script);
  // Connected before registering. The signal detail is the handler's name, so only that handler's
  // messages reach on_message.
  g_signal_connect(content,
                   (std::string("script-message-with-reply-received::") + kChannelHandler).c_str(),
                   G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannelHandler,
                                                                         kChannelWorld);

  // The view uses the shell's context and this manager. Under automation it is marked as
  // controlled, so WebDriver may drive it.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context(),
                                       "user-content-manager", content,
                                       "is-controlled-by-automation", shell.automation(), nullptr));
  // Both are kept until this object goes: the automation session may hold on to the view.
  content_ = content;
  g_object_ref(view_);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  // Left to the window manager, a window may open in a corner or past the screen's edge: it
  // opens centred instead, no larger than the work area.
  const GdkRectangle area = work_area(window_);
  // An empty work area leaves the size alone. For example, 2000 × 1000 asked on a 1920 × 1040 area
  // becomes 1920 × 1000.
  if (area.width > 0 && area.height > 0) {
    config.width = std::min(config.width, area.width);
    config.height = std::min(config.height, area.height);
  }
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations);
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  gtk_window_set_deletable(GTK_WINDOW(window_), config.closable);
  // A transparent window takes the screen's RGBA visual when there is one, paints its own
  // background and gives the view a fully clear background. Other windows get the X11 default
  // visual described above.
  if (config.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, rgba);
    }
    gtk_widget_set_app_paintable(window_, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  } else if (GdkVisual* visual = screen_default_visual(window_)) {
    gtk_widget_set_visual(window_, visual);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  // Both press and release go to on_button_press, which records or clears the button that a
  // page-started drag continues.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  // A page's window.close() reaches the view's close signal, which destroys the toplevel.
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  // Loading starts before the window is shown, so a hidden window also loads its page.
  webkit_web_view_load_uri(view_, config.url.c_str());
  if (config.visible) gtk_widget_show(window_);
}

// Disconnects this object's handlers first, so destroying the toplevel here does not run
// on_destroy and call into the core for a window being deleted. The view and the manager are
// released last, after the toplevel lets go of the view.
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

// Runs when the toplevel goes other than through the destructor. Clearing window_ first stops
// close and the destructor from destroying it again; then the core forgets the label.
void NativeWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<NativeWindow*>(self);
  w->window_ = nullptr;
  w->shell_.core().forget(w->label_);
}

void NativeWindow::on_view_close(WebKitWebView*, gpointer self) {
  static_cast<NativeWindow*>(self)->close();
}

// A press records its button, root position and time for start_dragging. A release clears the
// record only for the recorded button, so releasing another button keeps a held one. Double and
// triple clicks arrive with other event types and leave the record as it is.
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
  // FALSE lets the web view handle the click as usual.
  return FALSE;
}

// Fails unless a press is recorded and not yet released. The move reuses that press, so the window
// manager continues the held button.
Status NativeWindow::start_dragging() {
  if (drag_button_ == 0) return fail("no mouse button is pressed in the window");
  gtk_window_begin_move_drag(gtk_window(), drag_button_, drag_x_, drag_y_, drag_time_);
  return {};
}

gboolean NativeWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  auto* w = static_cast<NativeWindow*>(self);
  // Under WebDriver the session reads and answers the page's dialogs itself.
  if (w->shell_.automation()) return FALSE;
  // show_script_dialog returns TRUE to claim the dialog. For other types it returns FALSE, which
  // leaves WebKit's own handling.
  return show_script_dialog(GTK_WINDOW(w->window_), dialog);
}

gboolean NativeWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<NativeWindow*>(self);
  w->shell_.handle(*w, value, reply);
  // TRUE claims the message and promises that reply is answered later, which handle's answer does.
  return TRUE;
}

// Response decisions get WebKit's default. Navigations and new-window requests are judged by
// navigation_policy from the target URI, the page origin, whether a new window was asked and
// whether the click asked for elsewhere. Every outcome but load is ignored in the view;
// open_externally first hands the URI to the system.
gboolean NativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // ctrl/shift/middle clicks arrive as plain navigations.
  const bool elsewhere =
      (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) ||
      webkit_navigation_action_get_mouse_button(action) == 2;
  switch (navigation_policy(uri, kPageOrigin, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                            elsewhere)) {
    case Navigation::load:
      webkit_policy_decision_use(decision);
      return TRUE;
    case Navigation::open_externally:
      // A failed launch is only logged; the navigation is ignored either way.
      if (GError* error = nullptr; !g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        log::write(log::Level::warn, kLogTarget, "cannot open an address externally",
                   {{"url", uri}, {"error", take_gerror(error)}});
      break;
    case Navigation::block:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---- the shell ----

void GtkShell::init() {
  // Registers the app's scheme on the context and marks it secure and CORS-enabled for the
  // engine's security checks. Create calls this before any window exists, so no view loads from
  // the scheme earlier.
  webkit_web_context_register_uri_scheme(context(), std::string(kScheme).c_str(), on_scheme_request,
                                         this, nullptr);
  auto* security = webkit_web_context_get_security_manager(context());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());
  // WebDriver can start sessions only in automation mode; each new session goes to
  // on_automation_started.
  if (automation()) {
    webkit_web_context_set_automation_allowed(context(), TRUE);
    g_signal_connect(context(), "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

// Serves each request from the embedded assets. A decoded path that serve_asset accepts gives 200
// with its bytes and type; anything else gives 400 with the error text as plain text. The body
// moves into a heap string that the GBytes frees with it, so the bytes outlive this function
// without another copy.
void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // The path arrives percent-encoded; an encoded NUL is refused by the decoder.
  char* decoded = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
  auto asset = decoded ? serve_asset(self->core_.options().assets, decoded)
                       : Result<Asset>(fail("invalid path"));
  g_free(decoded);
  const guint status = asset ? 200 : 400;
  auto* body = new std::string(asset ? std::move(asset->bytes) : asset.error());
  const std::string type = asset ? asset->content_type : "text/plain; charset=utf-8";
  const auto size = static_cast<gint64>(body->size());
  auto* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, body);
  // The memory stream holds its own reference to the bytes, so the local one is dropped right
  // away.
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  // The size is known up front, so the response states the body's length.
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.p, size));
  webkit_uri_scheme_response_set_status(response.p, status, asset ? "OK" : "Bad Request");
  webkit_uri_scheme_response_set_content_type(response.p, type.c_str());
  // Without the header the page's fetch() would see no type.
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.p, headers);
  webkit_uri_scheme_request_finish_with_response(request, response.p);
}

// In automation mode no window is made up front; the WebDriver session creates the main window on
// demand. Blocks in gtk_main until quit.
Result<int> GtkShell::run() {
  if (!automation()) {
    if (auto made = create_window(core_.options().main_window); !made) {
      return fail("cannot create the window " + core_.options().main_window.label + ": " +
                  made.error());
    }
  }
  gtk_main();
  return 0;
}

// The callback lives on the heap as the source's data and is deleted by the source's destroy
// notify when the destructor removes the watch. It runs on the main loop each time fd is readable,
// and it stays installed because it returns continue.
void GtkShell::watch_readable(int fd, std::function<void()> ready) {
  auto* callback = new std::function<void()>(std::move(ready));
  watches_.push_back(g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd, G_IO_IN,
      [](gint, GIOCondition, gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return gboolean(G_SOURCE_CONTINUE);
      },
      callback, [](gpointer data) { delete static_cast<std::function<void()>*>(data); }));
}

// Takes references to the reply and to the value's JS context, so an answer that comes later can
// still build its result; the posted task releases both.
void GtkShell::handle(NativeWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  // Answers from any thread, always through the queue, so that an event sent before an answer
  // reaches the page before it.
  webkit_script_message_reply_ref(reply);
  auto* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // Keeps the shell alive until the answer is posted. A success returns the text as a JS string
  // and a failure as an error message; the text's buffer then goes back to the JSON pool.
  auto answer = [self = shared_from_this(), reply, js](bool ok, std::string text) {
    self->core_.post([reply, js, ok, text = std::move(text)]() mutable {
      if (ok) {
        GRef<JSCValue> result(jsc_value_new_string(js, text.c_str()));
        webkit_script_message_reply_return_value(reply, result.p);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
      json::give_buffer(std::move(text));  // the page has its own copy now
    });
  };

  // Anything but a string is refused with an error before the core sees it.
  char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  if (!raw) return answer(false, "invalid shell call");
  const std::string text = raw;
  g_free(raw);
  core_.handle(window, text, std::move(answer));
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "nuvek");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

// Reuses the main window when it exists and otherwise creates it. Null tells the session that no
// view could be made. The cast holds because make_window only creates NativeWindow.
WebKitWebView* GtkShell::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const auto& config = self->core_.options().main_window;
  if (!self->core_.find(config.label)) {
    if (auto made = self->create_window(config); !made) {
      log::write(log::Level::error, kLogTarget, "cannot create the window for WebDriver",
                 {{"label", config.label}, {"error", made.error()}});
      return nullptr;
    }
  }
  return static_cast<NativeWindow*>(self->core_.find(config.label))->view();
}

}  // namespace

// Order matters: GTK is initialised before any GDK or WebKit call, the folders exist before the
// data manager uses them, and the default icon is set before any window is made.
Result<std::shared_ptr<Shell>> Shell::create(ShellOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  // The page keeps the log-in token in its local storage, below here.
  const auto storage = options.data_dir / "webview";
  // Creates the data folder, then webview and the data and cache folders below it, stopping at the
  // first one that make_private_folder refuses.
  for (const auto& folder : {options.data_dir, storage, storage / "data", storage / "cache"}) {
    if (auto made = make_private_folder(folder); !made) return fail(std::move(made.error()));
  }
  const auto data = (storage / "data").string();
  const auto cache = (storage / "cache").string();
  // Only an icon of exactly 32 × 32 × 4 = 4096 bytes is used; any other size leaves GTK's default.
  // The pixbuf wraps the bytes without copying, with a row stride of 4 × 32 = 128 bytes.
  if (options.window_icon.size() == 4u * kDefaultWindowIconSide * kDefaultWindowIconSide) {
    GRef<GdkPixbuf> icon(gdk_pixbuf_new_from_data(
        options.window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kDefaultWindowIconSide,
        kDefaultWindowIconSide, 4 * kDefaultWindowIconSide, nullptr, nullptr));
    gtk_window_set_default_icon(icon.p);
  }
  auto* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                  "base-cache-directory", cache.c_str(), nullptr);
  // The context holds the manager, so the local reference is dropped.
  auto* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // Tasks share the shell; whichever lets go last, its GTK objects go on this thread.
  std::shared_ptr<GtkShell> shell(new GtkShell(std::move(options), context),
                                  [creator = std::this_thread::get_id()](GtkShell* s) {
                                    // On the creating thread the shell is deleted at once. From
                                    // any other thread, g_idle_add queues the delete, which waits
                                    // until the default main loop runs.
                                    if (std::this_thread::get_id() == creator) return delete s;
                                    g_idle_add(
                                        [](gpointer s) {
                                          delete static_cast<GtkShell*>(s);
                                          return G_SOURCE_REMOVE;
                                        },
                                        s);
                                  });
  // init runs only after the shared_ptr exists and before any window is made, so the scheme is
  // registered before a page can request it.
  shell->init();
  return std::shared_ptr<Shell>(std::move(shell));
}

}  // namespace nuvek::shell::gtk
