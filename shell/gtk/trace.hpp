// The shell's trace lines, for functional tests and benchmarks: with
// QUILLMERE_SHELL_TRACE=1 the shell writes to standard error, one per event,
//   [trace +<ms since start>] <event> <detail>
// events: commit <uri>, loaded <uri>, load-failed <uri> <why>, title <text>,
// dom <#id=text | ...> (the text of every element with an id, "(hidden)" when not shown),
// bridge <accepted|rejected> <kind> <page uri>, open-external <uri>, window <geometry>,
// download <saved file>, notification <title> (handed to the desktop notification service).
#pragma once

#include <string_view>

namespace quillmere::shell::trace {

void enable_from_env();
bool enabled();
void line(std::string_view event, std::string_view detail);

}  // namespace quillmere::shell::trace
