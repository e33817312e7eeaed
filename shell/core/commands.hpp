// The four commands a page may send the shell, served by one dispatcher that
// matches names exactly. Each command decodes its named argument first (a
// missing or mistyped one is an error before the body runs), then reads
// AppState, then runs its body; results and errors are JSON values.
#pragma once

#include <boost/json/value.hpp>
#include <span>
#include <string_view>

#include "app_state.hpp"
#include "common/result.hpp"
#include "line_writer.hpp"

namespace quillmere::shell {

using CommandResult = Result<boost::json::value>;

class CommandDispatcher {
 public:
  CommandDispatcher(const AppState& state, LineSink& out) : state_(state), out_(out) {}

  // Runs `command` with `args`, a JSON object keyed by argument name (null counts
  // as no arguments). Unknown names and bad arguments come back as errors.
  CommandResult invoke(std::string_view command, const boost::json::value& args) const;

  // The same, with the arguments still as JSON text (what a page sends).
  CommandResult invoke_json(std::string_view command, std::string_view args_json) const;

  static std::span<const std::string_view> command_names();

 private:
  const AppState& state_;
  LineSink& out_;
};

}  // namespace quillmere::shell
