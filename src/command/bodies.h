#pragma once
// The command bodies. A synchronous body answers before it returns; an asynchronous one is a
// task that answers when it ends.
#include <boost/asio/awaitable.hpp>

#include "command/call.h"

namespace nuvek::command {

using SyncBody = void (*)(Call&);
using AsyncBody = boost::asio::awaitable<void> (*)(Call&);

// Watch list and general commands (mod.cpp).
void add_fund_config(Call& call);
void delete_fund_config(Call& call);
void replace_fund_config(Call& call);
void get_fund_config(Call& call);

// Simulation commands (simulation.cpp).
void delete_simulation_project(Call& call);

}  // namespace nuvek::command
