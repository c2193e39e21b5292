#pragma once
// The shell on GTK 3 + WebKitGTK: the windows, their web views and the app's scheme. What is not
// tied to the toolkit is in shell/shell_core.h.
#include <memory>

#include "result.h"
#include "shell/shell.h"

namespace nuvek::shell::gtk {

using shell::kOrigin;
using shell::kScheme;
using shell::make_private_folder;
using shell::ShellOptions;
using shell::Window;

class Shell : public shell::Shell {
 public:
  // Initialises GTK; an error when there is no display or the storage folder cannot be made.
  // Command tasks share the shell as their application handle and its answers.
  static Result<std::shared_ptr<Shell>> create(ShellOptions options);

 protected:
  Shell() = default;
};

}  // namespace nuvek::shell::gtk
