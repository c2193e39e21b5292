/*
 * Implements the toolkit-independent half of the shell. It keeps the open windows by label and
 * turns each page call into either an application command or one of the page operations. handle()
 * parses the call, checks the caller's grant against a fixed table, resolves the target window and
 * runs the operation with a Context; the answer comes at once or later, from a dialog or the
 * updater coroutine. Windows closed from inside their own signals are parked and freed by a queued
 * task, while emit and emit_to build their script up front and post its delivery to the main
 * queue.
 */
#include "shell/shell_core.h"

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <exception>

#include "lib.h"
#include "server/http.h"
#include "shell/page_script.h"
#include "shell/updater.h"
#include "shell/url_policy.h"

namespace nuvek::shell {
namespace {

// Checks the endpoint; with `install`, also downloads the update it offers and installs it over
// the running executable, which keeps running the old image until the user restarts it.
asio::awaitable<void> run_updater(UpdateSettings settings, bool install, Answer answer) {
  Result<std::optional<Update>> found = co_await check_for_update(settings);
  // A failed check ends both modes with its error.
  if (!found) co_return answer(false, std::move(found.error()));
  // A plain check answers the result as JSON, which may be no update at all.
  if (!install) co_return answer(true, update_json(*found, settings.current_version));
  // An install needs an update to be on offer.
  if (!*found) co_return answer(false, "there is no newer version to install");
  Result<std::filesystem::path> target = running_executable();
  if (!target) co_return answer(false, std::move(target.error()));
  // The answer's JSON is built before the update is moved into the install.
  std::string json = update_json(*found, settings.current_version);
  Update update = std::move(**found);
  std::filesystem::path path = std::move(*target);
  Status installed =
      co_await download_and_install_update(std::move(settings), std::move(update), std::move(path));
  if (!installed) co_return answer(false, std::move(installed.error()));
  answer(true, std::move(json));
}

// Which window an operation acts on.
enum class Target {
  none,    // no window
  caller,  // the window that shows the calling page
  // The app's window that the call's label names, which must be open; without a label the
  // caller's.
  caller_or_named,
  named,  // the app's window that the call's label names, or none when it is not open
};

// call and answer refer to locals of handle(), so work that outlives that call must copy what it
// needs, as update() does with the answer.
struct Context {
  ShellCore& core;
  PageCall& call;
  PageWindow& caller;
  PageWindow* window;  // by the operation's Target
  const Answer& answer;

  // Success with no value answers the JSON null.
  void done() const { answer(true, "null"); }
  // A failed Status answers with its error text.
  void done(Status status) const { status ? done() : answer(false, std::move(status.error())); }
  void value(bool v) const { answer(true, v ? "true" : "false"); }
};

}  // namespace

// The page operations, each answering its call once.
struct PageOperations {
  static void listen(Context& c) { c.done(); }

  static void emit_to(Context& c) {
    c.core.emit_to(c.call.label, c.call.event, std::move(c.call.payload));
    c.done();
  }

  static void create_window(Context& c) {
    const PageCall& m = c.call;
    WindowConfig config;
    config.label = m.label;
    config.title = m.title;
    // A call without a URL loads the app's root.
    config.url = m.url.empty() ? "/" : m.url;
    // Clamped so that the cast to int cannot overflow while out-of-range values stay out of range:
    // a width of 5000000000 becomes 100001, which ShellCore::create_window refuses. Without a
    // width, the config's own value is kept.
    if (m.has_width) config.width = static_cast<int>(std::clamp<int64_t>(m.width, -1, 100001));
    if (m.has_height) config.height = static_cast<int>(std::clamp<int64_t>(m.height, -1, 100001));
    config.decorations = m.decorations;
    config.visible = m.visible;
    config.resizable = m.resizable;
    c.done(c.core.create_window(std::move(config)));
  }

  static void open_url(Context& c) {
    const std::string& url = c.call.url;
    // The policy check comes before anything is handed to the backend.
    if (!url_opener_allows(url)) return c.answer(false, "the URL opener does not open " + url);
    auto opened = c.core.backend_.open_externally(url);
    if (!opened) return c.answer(false, "cannot open " + url + ": " + opened.error());
    c.done();
  }

  // The work runs on async_runtime() after this call returns. The answer is copied into the
  // coroutine and into the completion handler, which turns an escaped exception into a failed
  // answer.
  static void update(Context& c, bool install) {
    const ShellOptions& options = c.core.options_;
    UpdateSettings settings{.endpoint = options.updater.endpoint,
                            .public_key = options.updater.public_key,
                            .current_version = options.version,
                            // The endpoint is on the fund service's host.
                            .ca_file = server::service_endpoint().ca_file};
    asio::co_spawn(async_runtime(), run_updater(std::move(settings), install, c.answer),
                   [answer = c.answer](std::exception_ptr error) {
                     // A coroutine that finished normally has already answered.
                     if (!error) return;
                     try {
                       std::rethrow_exception(error);
                     } catch (const std::exception& e) {
                       answer(false, std::string("the updater failed: ") + e.what());
                     } catch (...) {
                       answer(false, "the updater failed");
                     }
                   });
  }
  static void check_update(Context& c) { update(c, false); }
  static void install_update(Context& c) { update(c, true); }

  // These three target the caller, and the window answers once its dialog is done.
  static void message_dialog(Context& c) { c.window->show_message_dialog(c.call, c.answer); }
  static void open_dialog(Context& c) {
    c.window->show_file_dialog(FileDialogKind::open, c.call, c.answer);
  }
  static void save_dialog(Context& c) {
    c.window->show_file_dialog(FileDialogKind::save, c.call, c.answer);
  }

  static void show(Context& c) {
    c.window->show();
    c.done();
  }
  static void minimize(Context& c) {
    c.window->minimize();
    c.done();
  }
  static void toggle_maximize(Context& c) {
    c.window->toggle_maximize();
    c.done();
  }
  static void start_dragging(Context& c) { c.done(c.window->start_dragging()); }
  static void is_visible(Context& c) { c.value(c.window->is_visible()); }
  static void is_maximized(Context& c) { c.value(c.window->is_maximized()); }
  static void set_title(Context& c) {
    c.window->set_title(c.call.title);
    c.done();
  }
  static void set_size(Context& c) {
    const PageCall& m = c.call;
    // Checked while still int64, so the casts below are in range; unlike createWindow, nothing is
    // clamped here.
    if (!m.has_width || !m.has_height || m.width <= 0 || m.height <= 0 || m.width > 100000 ||
        m.height > 100000) {
      return c.answer(false, "window size needs a positive width and height");
    }
    c.window->resize(static_cast<int>(m.width), static_cast<int>(m.height));
    c.done();
  }
  static void set_focus(Context& c) {
    c.window->focus();
    c.done();
  }

  // Target::named leaves window null when the label is not open; handle() has already refused
  // labels that are not the app's.
  static void exists(Context& c) { c.value(c.window != nullptr); }

  static void close(Context& c) {
    if (c.window != &c.caller) {
      // Gone, and its label free, before the answer.
      c.window->close();
      return c.done();
    }
    // The page's own window goes after the answer has gone out.
    c.done();
    // The label is captured and looked up again when the task runs, since the window may be gone
    // by then.
    c.core.post([&core = c.core, label = c.window->label()] {
      if (auto* w = core.find(label)) w->close();
    });
  }
};

namespace {

using Op = ShellOperation;
using P = PageOperations;

// One row of the table: the page's operation name, the grant checked for the caller, the window it
// acts on and its handler.
struct PageOperation {
  std::string_view name;
  ShellOperation grant;
  Target target;
  void (*run)(Context&);
};

constexpr PageOperation kPageOperations[] = {
    {"listen", Op::listen_event, Target::none, P::listen},
    {"emitTo", Op::emit_event_to, Target::none, P::emit_to},
    {"createWindow", Op::create_webview_window, Target::none, P::create_window},
    {"openUrl", Op::open_url, Target::none, P::open_url},
    {"checkUpdate", Op::check_update, Target::none, P::check_update},
    {"downloadAndInstallUpdate", Op::download_and_install_update, Target::none, P::install_update},
    {"dialogMessage", Op::show_message_dialog, Target::caller, P::message_dialog},
    {"dialogOpen", Op::open_file_dialog, Target::caller, P::open_dialog},
    {"dialogSave", Op::save_file_dialog, Target::caller, P::save_dialog},
    {"show", Op::show_window, Target::caller, P::show},
    {"minimize", Op::minimize_window, Target::caller, P::minimize},
    {"toggleMaximize", Op::toggle_maximize_window, Target::caller, P::toggle_maximize},
    {"startDragging", Op::start_dragging_window, Target::caller, P::start_dragging},
    {"isVisible", Op::is_window_visible, Target::caller, P::is_visible},
    // The grants have no entry of their own for this read-only state query.
    {"isMaximized", Op::is_window_maximized, Target::caller, P::is_maximized},
    {"setTitle", Op::set_window_title, Target::caller, P::set_title},
    {"setSize", Op::set_window_size, Target::caller, P::set_size},
    {"setFocus", Op::set_window_focus, Target::caller_or_named, P::set_focus},
    {"close", Op::close_window, Target::caller_or_named, P::close},
    // Whether a window is open is one of the default set's read-only window queries.
    {"exists", Op::is_window_visible, Target::named, P::exists},
};

// Linear scan by name; an unknown name gives null.
const PageOperation* find_page_operation(std::string_view name) {
  for (const PageOperation& op : kPageOperations)
    if (op.name == name) return &op;
  return nullptr;
}

}  // namespace

// Maps a page operation name to its grant, or nullopt for a name without a row, such as invoke.
std::optional<ShellOperation> page_operation_grant(std::string_view name) {
  const PageOperation* op = find_page_operation(name);
  return op ? std::optional(op->grant) : std::nullopt;
}

// queue_ wakes the main loop through the backend, which it captures by reference, so the backend
// must outlive the core.
ShellCore::ShellCore(ShellOptions options, std::string page_origin, ShellBackend& backend,
                     AppSource app)
    : options_(std::move(options)),
      page_origin_(std::move(page_origin)),
      backend_(backend),
      app_(std::move(app)),
      queue_([&backend] { backend.wake(); }) {}

PageWindow* ShellCore::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Nothing is made until every check has passed: the label's form, its uniqueness, the URL resolved
// against page_origin_, then the size.
Status ShellCore::create_window(WindowConfig config) {
  if (!valid_label(config.label)) {
    return fail("invalid window label `" + config.label +
                "`: use letters, digits and - / : _ only");
  }
  if (find(config.label)) return fail("a window labelled " + config.label + " already exists");
  auto url = app_url(config.url, page_origin_);
  if (!url) return fail(url.error());
  if (config.width <= 0 || config.height <= 0 || config.width > 100000 || config.height > 100000) {
    return fail("window size needs a positive width and height");
  }
  config.url = std::move(*url);
  // The label is copied for the map key because config is moved into make_window.
  auto label = config.label;
  windows_.emplace(std::move(label), backend_.make_window(std::move(config)));
  return {};
}

// Called for a window that has closed; an unknown label, such as on a repeated call, does nothing.
void ShellCore::forget(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Destroyed from inside its own signal: free it once the loop is back.
  closed_.push_back(std::move(it->second));
  windows_.erase(it);
  // Each forget queues a clear, and the first of them to run frees every parked window.
  post([this] { closed_.clear(); });
  // Forgetting the last window ends the event loop, which is how run() returns.
  if (windows_.empty()) backend_.quit();
}

// answer is called exactly once, either during this call or later from the operation it starts.
void ShellCore::handle(PageWindow& caller, std::string_view text, Answer answer) {
  auto parsed = parse_page_call(text);
  if (!parsed) return answer(false, parsed.error());
  PageCall& call = *parsed;

  // invoke skips the grant check and the window lookup altogether.
  if (call.op == "invoke") {
    // Commands are the application's own: every window may call them.
    command::Call command{
        .name = std::move(call.cmd),
        .args = command::Args(std::move(call.args)),
        .responder = command::Responder(std::move(answer)),
        .app = app_(),
    };
    // With no handler, or a handler that returns false, the command is rejected as not found.
    if (!options_.commands || !options_.commands(command))
      command.responder.reject(command_not_found(command.name));
    return;
  }
  const PageOperation* op = find_page_operation(call.op);
  if (!op) return answer(false, "unknown shell operation " + call.op);
  if (!operation_allowed(caller.label(), op->grant)) {
    return answer(false, "window " + caller.label() + " is not allowed to " + call.op);
  }
  PageWindow* window = nullptr;
  // caller_or_named without a label acts on the caller.
  if (op->target == Target::caller || (op->target == Target::caller_or_named && !call.has_label)) {
    window = &caller;
  } else if (op->target != Target::none) {
    // Named targets must be windows of the app, which is checked before the lookup, also for
    // exists.
    if (!is_app_window(call.label)) {
      return answer(false, "`" + call.label + "` is not a window of the app");
    }
    window = find(call.label);
    // For named, a missing window leaves window null, so exists answers false; caller_or_named
    // refuses it.
    if (!window && op->target == Target::caller_or_named) {
      return answer(false, "no window labelled " + call.label + " is open");
    }
  }
  Context context{*this, call, caller, window, answer};
  op->run(context);
}

// An empty label delivers to every window.
void ShellCore::deliver(std::string_view label, const std::string& script) {
  for (auto& [name, window] : windows_) {
    // Only pages that may listen get events at all.
    if ((label.empty() || name == label) && operation_allowed(name, ShellOperation::listen_event)) {
      window->run_script(script);
    }
  }
}

void ShellCore::emit(std::string_view event, std::string payload) {
  // The script is built on the calling thread, and delivery happens on the main thread at the next
  // drain, so any thread may emit.
  post([this, script = event_script(event, payload)] { deliver({}, script); });
}

void ShellCore::emit_to(std::string_view label, std::string_view event, std::string payload) {
  post([this, label = std::string(label), script = event_script(event, payload)] {
    // An empty label would mean every window in deliver(), so emit_to with an empty label delivers
    // nothing.
    if (!label.empty()) deliver(label, script);
  });
}

}  // namespace nuvek::shell
