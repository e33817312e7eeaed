// Why a window would not appear: one check per thing a window needs, each with
// a verdict and, when it is not fine, the fix. `quillmere doctor` prints them;
// the server logs them when a session could bring up nothing.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/loopback.hpp"
#include "common/result.hpp"
#include "launch/launcher.hpp"

namespace quillmere::doctor {

enum class Verdict { ok, warn, fail };

struct Check {
  std::string name;
  Verdict verdict = Verdict::ok;
  std::string detail;
  std::string fix;  // empty when there is nothing to do
};

// Where the MCP clients keep their settings: the home folder, and the variables
// that move a client's file elsewhere.
struct ClientPlaces {
  std::filesystem::path home;
  std::filesystem::path codex_home;      // CODEX_HOME; empty: ~/.codex
  std::filesystem::path cline_settings;  // CLINE_MCP_SETTINGS_PATH; empty: the usual places
};

struct Inputs {
  launch::Environment env;
  std::string display;          // DISPLAY
  std::string wayland_display;  // WAYLAND_DISPLAY
  std::string runtime_dir;      // XDG_RUNTIME_DIR
  std::string bus_address;      // DBUS_SESSION_BUS_ADDRESS
  std::filesystem::path data_folder;
  // The port the server would take, or why QUILLMERE_PORT names none.
  Result<unsigned short> port = kDefaultPort;
  // Where the assistants keep their settings, and how long a question waits
  // when its call names no time-out.
  ClientPlaces clients;
  std::chrono::seconds question_wait{0};
};
Inputs current_inputs(std::filesystem::path data_folder, Result<unsigned short> port);

struct Scope {
  bool start_shell = true;  // start quillmere-desktop --check (takes a few seconds)
  bool port = true;         // the server explaining itself already holds its port
  bool clients = true;      // the assistants' registrations and their time-outs
};
std::vector<Check> run_checks(const Inputs& inputs, Scope scope = {});

// "[ok]   name: detail" and, when there is one, an indented fix line.
std::string format(const Check& check);
bool all_well(const std::vector<Check>& checks);  // no check failed

}  // namespace quillmere::doctor
