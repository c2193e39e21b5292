#include "command/bodies.h"
#include "simulation/projects.h"

namespace nuvek::command {

void delete_simulation_project(Call& call) {
  auto args = decode_args<std::string>(call, "id");
  if (!args) return call.responder.reject(args.error());
  if (auto deleted = sim::delete_simulation_project(std::get<0>(*args)); !deleted) {
    return call.responder.reject(deleted.error());
  }
  call.responder.resolve("null");
}

}  // namespace nuvek::command
