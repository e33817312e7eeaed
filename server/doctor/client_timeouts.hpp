// Whether the assistants quillmere is registered with wait long enough for a
// question: each client's settings file is read for quillmere's entries
// (client_settings.cpp), and each entry's time-out is set against the wait
// (client_timeouts.cpp), one check per entry.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "doctor/checks.hpp"

namespace quillmere::doctor {

// One quillmere entry in a client's settings, with the time-out that client
// gives its tool calls.
struct ClientEntry {
  std::string client;  // "Codex"
  std::string place;   // the file and the entry in it, as shown to the person
  std::chrono::milliseconds cutoff{0};
  std::string cutoff_from;  // where the cut-off comes from: the setting as written, or the client's default
  // How to give the call `seconds`; empty when the client has no setting.
  std::function<std::string(long long seconds)> raise;
  // The longest the server holds one call from this client whatever the question's
  // wait, when it answers "call again" sooner; unset: the wait.
  std::optional<std::chrono::milliseconds> answered_within;
  std::vector<std::string> args;            // the server's arguments ("mcp", maybe "--deadline N")
  std::optional<std::string> deadline_env;  // QUILLMERE_CLIENT_DEADLINE in the entry's env
};

// A settings file that exists but cannot be read as its client reads it.
struct UnreadableFile {
  std::string client;
  std::string file;
  std::string why;
};

struct ClientScan {
  std::vector<ClientEntry> entries;
  std::vector<UnreadableFile> unreadable;
  std::vector<std::string> read;  // the files found and read, as shown
};

ClientScan scan_clients(const ClientPlaces& places);

// One check per entry and per unreadable file, or a single one saying none was found.
std::vector<Check> client_timeout_checks(const ClientScan& scan, std::chrono::seconds question_wait);

}  // namespace quillmere::doctor
