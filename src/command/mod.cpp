#include "command/bodies.h"
#include "model/fund_config.h"

namespace nuvek::command {

void add_fund_config(Call& call) {
  auto args = decode_args<std::string, std::string>(call, "code", "name");
  if (!args) return call.responder.reject(args.error());
  auto& [code, name] = *args;
  call.responder.answer(model::add_fund_config(code, name));
}

void delete_fund_config(Call& call) {
  auto args = decode_args<std::string>(call, "code");
  if (!args) return call.responder.reject(args.error());
  call.responder.answer(model::delete_fund_config(std::get<0>(*args)));
}

void replace_fund_config(Call& call) {
  auto args = decode_args<std::vector<model::FundConfigItem>>(call, "entries");
  if (!args) return call.responder.reject(args.error());
  call.responder.answer(model::replace_fund_config(std::get<0>(*args)));
}

void get_fund_config(Call& call) { call.responder.answer(model::get_fund_config()); }

}  // namespace nuvek::command
