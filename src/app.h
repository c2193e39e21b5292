#pragma once
// The application's entry: start-up and the running instance's answer to a second launch. It
// sits above the shell's GTK layer, which the command interface (lib.*) lies below.
#include <string>
#include <vector>

#include "shell/gtk/shell.h"

namespace nuvek {

// Sets up logging, becomes the single running instance (or hands this launch to the running one
// and exits 0), builds the configuration on the 8 MiB builder thread and runs the shell's event
// loop on this thread; the process exits with the loop's exit code. Never returns. The fatal
// failures end the process with exit code 101 and one line on standard error.
[[noreturn]] void run(int argc, char** argv);

// Runs the shell's event loop and answers its exit code. A window "main" that cannot be created
// ends the process with exit code 101 and a fatal line on standard error.
int run_event_loop(shell::gtk::Shell& app);

// A second launch of the program: brings the window "main" forward (unminimised, shown unless
// visible, focused). Its command line and working folder are not used.
void on_second_instance(shell::gtk::Shell& app, std::vector<std::string> args, std::string cwd);

}  // namespace nuvek
