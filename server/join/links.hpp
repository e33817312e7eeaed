// The assistants that joined this server. Each `quillmere mcp` started while
// this server runs connects to a Unix socket in the data folder and passes its
// assistant's MCP messages through, one JSON-RPC message per line, as on stdio.
// Each connection gets its own mcp::Server, so its client name, calls and tasks
// are its own. When a connection ends (its assistant quit, or its `quillmere
// mcp` was killed) its own questions end with it; the others stay.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <filesystem>
#include <list>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "limits.hpp"
#include "mcp/mcp_server.hpp"
#include "sessions/registry.hpp"

namespace quillmere::join {

class Links {
 public:
  Links(boost::asio::io_context& io, sessions::Registry& registry, mcp::Options options,
        std::size_t max_links = limits::kJoinedAssistants);
  ~Links();
  Links(const Links&) = delete;
  Links& operator=(const Links&) = delete;

  // Listens on `socket` (mode 0600; a file left there by a server that died is replaced).
  Result<> listen(const std::filesystem::path& socket);
  // Named in progress messages and time-out results of every link's server.
  void set_page_address(std::string address);
  // Stops taking links and closes the open ones, ending their pending calls.
  void stop();
  std::size_t size() const { return links_.size(); }

 private:
  struct Link;
  void accept();
  void read(const std::shared_ptr<Link>& link);
  void write_next(const std::shared_ptr<Link>& link);
  void close(const std::shared_ptr<Link>& link, std::string_view why);

  boost::asio::io_context& io_;
  sessions::Registry& registry_;
  mcp::Options options_;
  std::size_t max_links_;
  std::string page_address_;
  std::filesystem::path socket_path_;
  boost::asio::local::stream_protocol::acceptor acceptor_;
  std::list<std::shared_ptr<Link>> links_;
  int joined_ = 0;  // links ever taken, to tell them apart in the log
};

}  // namespace quillmere::join
