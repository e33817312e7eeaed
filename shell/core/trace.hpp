// The shell's trace lines, for functional tests and benchmarks: with
// QUILLMERE_SHELL_TRACE=1 the shell writes to standard error, one per event,
//   [trace +<ms since start>] <event> <detail>
// events: commit <uri>, loaded <uri>, load-failed <uri> <why>, title <text>,
// dom <#id=text | ...> (the text of every element with an id, "(hidden)" when not shown),
// bridge <accepted|rejected> <kind> <page uri>, open-external <uri>, window <geometry>,
// download <saved file>, notification <title> (handed to the desktop notification service),
// present <already active|raised>, hidden <closed|started hidden>, server-line show,
// web-process-gone <crashed|exceeded its memory limit|was ended>, ending <why the shell ends>.
// Any backend writes the same lines, so the functional tests read every backend alike.
#pragma once

#include <string_view>

namespace quillmere::shell::trace {

void enable_from_env();
bool enabled();
void line(std::string_view event, std::string_view detail);

// A line the trace observer script posted from the page: "<event> <detail>".
void page_report(std::string_view message);

}  // namespace quillmere::shell::trace
