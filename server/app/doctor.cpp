#include "app/doctor.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/runtime.hpp"
#include "doctor/checks.hpp"

namespace quillmere::app {

int run_doctor(const Options& options) {
  const char* env_port = std::getenv("QUILLMERE_PORT");
  auto port = chosen_port(options, env_port ? env_port : "");
  std::printf("quillmere %s doctor: can a window come up here?\n", std::string(kVersion).c_str());
  std::fflush(stdout);
  auto checks = doctor::run_checks(doctor::current_inputs(data_folder(), std::move(port)));
  for (const auto& check : checks) std::printf("%s\n", doctor::format(check).c_str());
  bool well = doctor::all_well(checks);
  std::printf("%s\n", well ? "All is well: a question will bring up a window."
                           : "Something above is marked FAIL: fix it, or use the address the server prints.");
  return well ? 0 : 1;
}

}  // namespace quillmere::app
