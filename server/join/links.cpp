#include "join/links.hpp"

#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <vector>

#include "process/no_inherit.hpp"

namespace quillmere::join {

namespace fs = std::filesystem;
using stream_protocol = boost::asio::local::stream_protocol;

namespace {

// The uid of the process at the other end, from the kernel.
std::optional<uid_t> peer_uid(stream_protocol::socket& socket) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

}  // namespace

struct Links::Link {
  explicit Link(stream_protocol::socket s) : socket(std::move(s)) {}
  stream_protocol::socket socket;
  std::unique_ptr<mcp::Server> server;
  std::string input;
  // Bounded by kJoinedQueue: a `quillmere mcp` that stops reading is cut off.
  std::deque<mcp::Outgoing> output;
  bool writing = false;
  bool closed = false;
  int number = 0;
};

Links::Links(boost::asio::io_context& io, sessions::Registry& registry, mcp::Options options, std::size_t max_links)
    : io_(io), registry_(registry), options_(std::move(options)), max_links_(max_links), acceptor_(io) {}

Links::~Links() {
  stop();
}

Result<> Links::listen(const fs::path& socket) {
  // sockaddr_un holds a path of at most 107 bytes.
  if (socket.native().size() >= sizeof(sockaddr_un::sun_path)) {
    return err("the data folder's path is too long for a socket (" + socket.string() + ")");
  }
  boost::system::error_code ec;
  // Only the lock holder gets here: a socket file left behind is a dead server's.
  fs::remove(socket, ec);
  stream_protocol::endpoint endpoint(socket.string());
  // Created without rights for others, then bound: no moment where another user could connect.
  mode_t old_mask = ::umask(0077);
  process::open_not_inherited(acceptor_, endpoint.protocol(), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  ::umask(old_mask);
  if (!ec) acceptor_.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) return err("cannot listen on " + socket.string() + ": " + ec.message());
  socket_path_ = socket;
  accept();
  return {};
}

void Links::set_page_address(std::string address) {
  page_address_ = std::move(address);
  for (auto& link : links_) link->server->set_page_address(page_address_);
}

void Links::stop() {
  if (!acceptor_.is_open()) return;
  boost::system::error_code ec;
  acceptor_.close(ec);
  fs::remove(socket_path_, ec);
  for (auto& link : std::list(links_)) close(link, "the server is stopping");
}

void Links::accept() {
  acceptor_.async_wait(stream_protocol::acceptor::wait_read, [this](boost::system::error_code ec) {
    if (ec == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
    stream_protocol::socket socket(io_);
    if (!ec) socket = process::accept_not_inherited(acceptor_, ec);
    if (ec == boost::asio::error::would_block) return accept();
    if (ec) {
      spdlog::warn("joined assistants: cannot accept a connection: {}", ec.message());
      return accept();
    }
    auto uid = peer_uid(socket);
    if (!uid || (*uid != ::getuid() && *uid != 0)) {
      spdlog::warn("joined assistants: refused a connection from another user (uid {})", uid ? *uid : -1);
      return accept();
    }
    if (links_.size() >= max_links_) {
      spdlog::warn("joined assistants: {} already joined; refused one more", links_.size());
      return accept();
    }
    auto link = std::make_shared<Link>(std::move(socket));
    link->number = ++joined_;
    std::weak_ptr<Link> weak = link;
    auto write = [this, weak](mcp::Outgoing message) {
      auto link = weak.lock();
      if (!link || link->closed) return;
      if (link->output.size() >= limits::kJoinedQueue) {
        return close(link, "stopped reading its answers");
      }
      link->output.push_back(std::move(message));
      if (!link->writing) write_next(link);
    };
    link->server = std::make_unique<mcp::Server>(io_, registry_, std::move(write), options_);
    if (!page_address_.empty()) link->server->set_page_address(page_address_);
    links_.push_back(link);
    spdlog::info("joined assistants: assistant {} joined ({} now)", link->number, links_.size());
    read(link);
    accept();
  });
}

void Links::read(const std::shared_ptr<Link>& link) {
  boost::asio::async_read_until(link->socket, boost::asio::dynamic_buffer(link->input, limits::kMcpLine + 1), '\n',
                                [this, link](boost::system::error_code ec, std::size_t length) {
                                  if (link->closed) return;
                                  if (ec == boost::asio::error::eof) return close(link, "left");
                                  if (ec == boost::asio::error::not_found)
                                    return close(link, "sent a line over the limit");
                                  if (ec) return close(link, "was cut off (" + ec.message() + ")");
                                  std::string line = link->input.substr(0, length - 1);
                                  link->input.erase(0, length);
                                  link->server->handle_line(line);
                                  if (!link->closed) read(link);
                                });
}

void Links::write_next(const std::shared_ptr<Link>& link) {
  if (link->output.empty() || link->closed) {
    link->writing = false;
    return;
  }
  link->writing = true;
  auto& message = link->output.front();
  static const char newline = '\n';
  std::vector<boost::asio::const_buffer> buffers;
  if (message.parts.empty()) {
    buffers.emplace_back(message.text.data(), message.text.size());
  } else {
    for (auto part : message.parts) buffers.emplace_back(part.data(), part.size());
  }
  buffers.emplace_back(&newline, 1);
  boost::asio::async_write(link->socket, buffers, [this, link](boost::system::error_code ec, std::size_t) {
    if (link->closed) return;
    if (ec) return close(link, "cannot be written to (" + ec.message() + ")");
    link->output.pop_front();
    write_next(link);
  });
}

void Links::close(const std::shared_ptr<Link>& link, std::string_view why) {
  if (link->closed) return;
  link->closed = true;
  spdlog::info("joined assistants: assistant {} {}; its questions end with it", link->number, why);
  boost::system::error_code ec;
  link->socket.close(ec);
  link->output.clear();
  link->server->end_calls();
  links_.remove(link);
}

}  // namespace quillmere::join
