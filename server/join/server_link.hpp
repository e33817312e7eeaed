// A joined `quillmere mcp`'s connection to the running server's socket: lines
// out, lines in, and word when the server is gone.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"

namespace quillmere::join {

class ServerLink : public std::enable_shared_from_this<ServerLink> {
 public:
  using OnLine = std::function<void(std::string line)>;
  using OnLost = std::function<void(std::string why)>;

  // Connected to `socket`, or why not.
  static Result<std::shared_ptr<ServerLink>> connect(boost::asio::io_context& io, const std::filesystem::path& socket);

  // Starts reading; `on_lost` is called once, when the server closes the
  // connection or it breaks (not after close()).
  void start(OnLine on_line, OnLost on_lost);
  void send(std::string line);
  void close();

  explicit ServerLink(boost::asio::local::stream_protocol::socket socket) : socket_(std::move(socket)) {}

 private:
  void read();
  void write_next();
  void lost(std::string why);

  boost::asio::local::stream_protocol::socket socket_;
  std::string input_;
  std::deque<std::string> output_;  // requests of one assistant: a handful at a time
  bool writing_ = false;
  bool closed_ = false;
  OnLine on_line_;
  OnLost on_lost_;
};

}  // namespace quillmere::join
