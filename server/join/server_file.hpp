// How a new `quillmere mcp` finds the feedback server already running for its
// data folder. The serving process holds a lock on `server.lock` for its whole
// life (the kernel lets go of it when the process dies, however it dies) and
// writes `server.json`: its process id, its page port and the socket where
// assistants join it. A file is believed only while its process lives, its page
// port answers /health and the lock is held; anything else is stale.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "store/file_lock.hpp"

namespace quillmere::join {

inline constexpr std::string_view kServerFileName = "server.json";
inline constexpr std::string_view kSocketFileName = "mcp.sock";

struct RunningServer {
  pid_t pid = 0;
  unsigned short port = 0;
  std::filesystem::path socket;
};

// The lock that makes one process the data folder's server ("server.lock"),
// held for as long as it lives; nothing when another process holds it.
Result<std::optional<store::FileLock>> take_server_lock(const std::filesystem::path& data_folder);

// Writes the server file for this process (atomically, mode 0600).
Result<> write_server_file(const std::filesystem::path& data_folder, const RunningServer& server);
// Removes the server file when it still names this process.
void remove_server_file(const std::filesystem::path& data_folder);

// The server named in `data_folder`'s server file, checked (live process,
// /health answered within `wait`); the reason when there is none to join. The
// caller first tried to take the lock: a server runs only while it is held.
Result<RunningServer> find_running_server(const std::filesystem::path& data_folder, std::chrono::milliseconds wait);

// Whether 127.0.0.1:`port` answers GET /health with 200 within `wait`.
bool health_answers(unsigned short port, std::chrono::milliseconds wait);

}  // namespace quillmere::join
