// One HTTP connection: reads a request head, runs the door check, sets the
// route's body limit, reads the body, asks the router for the answer and
// writes it; an upgrade to /ws becomes a WebSocket session.
#pragma once

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/late_answer.hpp"
#include "http/response_writer.hpp"
#include "http/shared_state.hpp"

namespace quillmere::http {

class HttpSession : public std::enable_shared_from_this<HttpSession>, public LateAnswer {
 public:
  HttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<SharedState> state);

  ~HttpSession();

  void start() { read_header(); }
  // Answers 403 before reading anything: the other end is not ours to serve.
  void refuse(const std::string& message);
  // 503 at once: every connection slot is busy with a live request or page.
  void turn_away();

  // For the late answer of the request being served.
  void on_client_gone(std::function<void()> gone) override;
  void start_events(Response head) override;
  void send_event(StreamEvent event) override;
  void end_events() override;

 private:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  void read_header();
  void stop_waiting();
  void on_header(boost::beast::error_code ec);
  void on_body(boost::beast::error_code ec);
  // Refuses the request whose body was being read: what was read of it is freed
  // and handed back to the system at once, not when the connection closes.
  void refuse_body(unsigned status, const std::string& message);
  void route(Request request);
  void respond_and_close(unsigned status, const std::string& message);
  void send(Response response, unsigned version, bool keep_alive);
  void on_write(boost::beast::error_code ec, bool keep_alive);
  void linger();
  // While a late answer is awaited: a client that closes its end is noticed
  // at once, not when the answer is finally written.
  void watch_for_leaving();
  void client_left();
  void write_events();
  void drain_more();
  // The connection ended at `step` (an error, or the client left): close our side.
  void fail(boost::beast::error_code ec, std::string_view step);

  boost::beast::tcp_stream stream_;
  std::shared_ptr<SharedState> state_;
  std::unique_ptr<ConnectionSlot> slot_;
  std::uint64_t waiting_ticket_ = 0;
  boost::beast::flat_buffer buffer_;  // at most a request head and limits::kReadAhead
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  // The body being read: its limit and the path it is for, named when it is refused.
  std::size_t body_limit_ = 0;
  std::string body_path_;
  std::shared_ptr<std::array<char, limits::kLingerChunk>> drain_;
  bool head_only_ = false;
  bool answering_late_ = false;  // the route answers late: the connection waits without a time limit
  // The late answer of the request being served (reset when it is answered).
  std::uint64_t request_number_ = 0;
  bool late_pending_ = false;
  std::function<void()> on_gone_;
  // An event stream: its events waiting to be written (bounded by kStreamEvents).
  std::deque<std::string> events_;
  bool streaming_ = false;
  bool chunked_ = false;  // HTTP/1.1: events go as chunks and the connection stays open after
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool writing_events_ = false;
  bool ending_events_ = false;
};

}  // namespace quillmere::http
