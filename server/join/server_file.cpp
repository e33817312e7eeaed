#include "join/server_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "process/no_inherit.hpp"
#include "store/atomic_file.hpp"

namespace quillmere::join {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace http = boost::beast::http;

namespace {

// The server file is a few dozen bytes; anything much larger is not ours.
constexpr std::size_t kServerFileBytes = 4096;

bool process_lives(pid_t pid) {
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace

Result<std::optional<store::FileLock>> take_server_lock(const fs::path& data_folder) {
  return store::FileLock::try_take(data_folder / "server");
}

Result<> write_server_file(const fs::path& data_folder, const RunningServer& server) {
  json::object record{{"pid", server.pid}, {"port", server.port}, {"socket", server.socket.string()}};
  auto path = data_folder / kServerFileName;
  if (auto written = store::write_atomically(path, json::serialize(record)); !written) return written;
  ::chmod(path.c_str(), 0600);
  return {};
}

void remove_server_file(const fs::path& data_folder) {
  auto path = data_folder / kServerFileName;
  auto loaded = store::load_document(path, kServerFileBytes);
  if (!loaded || !*loaded || !(*loaded)->is_object()) return;
  auto* pid = (*loaded)->as_object().if_contains("pid");
  if (pid && pid->is_int64() && pid->as_int64() == ::getpid()) (void)store::remove_document(path);
}

Result<RunningServer> find_running_server(const fs::path& data_folder, std::chrono::milliseconds wait) {
  auto path = data_folder / kServerFileName;
  // A broken file is set aside by the loader; the next server writes a new one.
  auto loaded = store::load_document(path, kServerFileBytes);
  if (!loaded) return err(loaded.error().message);
  if (!*loaded) return err("the running feedback server has not written " + path.string() + " yet");
  RunningServer server;
  try {
    const auto& record = (*loaded)->as_object();
    server.pid = json::value_to<pid_t>(record.at("pid"));
    server.port = json::value_to<unsigned short>(record.at("port"));
    server.socket = json::value_to<std::string>(record.at("socket"));
  } catch (const std::exception& e) {
    return err(path.string() + " does not name a server: " + e.what());
  }
  if (!process_lives(server.pid))
    return err(path.string() + " names process " + std::to_string(server.pid) + ", which has ended");
  if (!health_answers(server.port, wait)) {
    return err("the feedback server on port " + std::to_string(server.port) + " does not answer /health");
  }
  return server;
}

bool health_answers(unsigned short port, std::chrono::milliseconds wait) {
  boost::asio::io_context io;
  boost::beast::tcp_stream stream(io);
  boost::beast::flat_buffer buffer;
  http::request<http::empty_body> request{http::verb::get, "/health", 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  http::response<http::string_body> response;
  bool healthy = false;
  boost::system::error_code opened;
  process::open_not_inherited(stream.socket(), boost::asio::ip::tcp::v4(), opened);
  if (opened) return false;
  stream.expires_after(wait);
  stream.async_connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port),
                       [&](boost::beast::error_code ec) {
                         if (ec) return;
                         http::async_write(stream, request, [&](boost::beast::error_code ec, std::size_t) {
                           if (ec) return;
                           http::async_read(stream, buffer, response, [&](boost::beast::error_code ec, std::size_t) {
                             healthy = !ec && response.result() == http::status::ok;
                           });
                         });
                       });
  io.run();
  return healthy;
}

}  // namespace quillmere::join
