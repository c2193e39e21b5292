#pragma once
// The command interface: routes each named command to its body.
#include <boost/asio/thread_pool.hpp>

#include "command/call.h"

namespace nuvek {

// Routes `call` by its exact name. A synchronous body runs now on this thread; an asynchronous one
// is moved into a task on the runtime and this returns at once. False when no command has that
// name: the call is left untouched, for the shell to reject with "Command {name} not found".
bool dispatch_command(command::Call& call);

// The shell's rejection of a call whose name has no route.
std::string command_not_found(std::string_view name);

// The runtime of the asynchronous commands, one worker per logical processor, made on first use.
boost::asio::thread_pool& async_runtime();

}  // namespace nuvek
