// quillmere: the feedback server. See `quillmere --help`.
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/doctor.hpp"
#include "app/options.hpp"
#include "app/runtime.hpp"
#include "app/setup.hpp"
#include "common/logging.hpp"
#include "mcp_http/token.hpp"

namespace {

int run_command_line(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto parsed = quillmere::app::parse_options(args);
  if (!parsed) {
    std::fprintf(stderr, "quillmere: %s\n\n%s", parsed.error().message.c_str(), quillmere::app::help_text().data());
    return 64;
  }
  const auto& options = parsed.value();
  if (options.mode == quillmere::app::Mode::help) {
    std::fputs(quillmere::app::help_text().data(), stdout);
    return 0;
  }
  if (options.mode == quillmere::app::Mode::version) {
    std::printf("quillmere %s\n", quillmere::app::kVersion.data());
    return 0;
  }
  if (options.mode == quillmere::app::Mode::setup) {
    return quillmere::app::run_setup(options.client, options.host,
                                     quillmere::app::data_folder() / quillmere::mcp_http::kTokenFileName);
  }
  if (options.mode == quillmere::app::Mode::doctor) return quillmere::app::run_doctor(options);
  quillmere::set_up_logging("quillmere", "[%Y-%m-%d %H:%M:%S.%e] [quillmere] [%l] %v");
  return quillmere::app::run(options);
}

}  // namespace

int main(int argc, char** argv) {
  int status = 70;  // EX_SOFTWARE: what an exception that reached here means
  quillmere::run_without_throwing("quillmere", [&] { status = run_command_line(argc, argv); });
  return status;
}
