#include "join/server_link.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "limits.hpp"
#include "process/no_inherit.hpp"

namespace quillmere::join {

using stream_protocol = boost::asio::local::stream_protocol;

Result<std::shared_ptr<ServerLink>> ServerLink::connect(boost::asio::io_context& io,
                                                        const std::filesystem::path& socket) {
  stream_protocol::socket connection(io);
  boost::system::error_code ec;
  process::open_not_inherited(connection, stream_protocol(), ec);
  if (!ec) connection.connect(stream_protocol::endpoint(socket.string()), ec);
  if (ec) return err("cannot connect to " + socket.string() + ": " + ec.message());
  return std::make_shared<ServerLink>(std::move(connection));
}

void ServerLink::start(OnLine on_line, OnLost on_lost) {
  on_line_ = std::move(on_line);
  on_lost_ = std::move(on_lost);
  read();
}

void ServerLink::read() {
  // The handlers hold the link, so it lives until its last operation ends.
  auto self = shared_from_this();
  boost::asio::async_read_until(socket_, boost::asio::dynamic_buffer(input_, limits::kJoinedAnswer + 1), '\n',
                                [self](boost::system::error_code ec, std::size_t length) {
                                  if (self->closed_) return;
                                  if (ec == boost::asio::error::eof)
                                    return self->lost("the server closed the connection");
                                  if (ec) return self->lost(ec.message());
                                  std::string line = self->input_.substr(0, length - 1);
                                  self->input_.erase(0, length);
                                  self->on_line_(std::move(line));
                                  if (!self->closed_) self->read();
                                });
}

void ServerLink::send(std::string line) {
  if (closed_) return;
  line += '\n';
  output_.push_back(std::move(line));
  if (!writing_) write_next();
}

void ServerLink::write_next() {
  if (output_.empty() || closed_) {
    writing_ = false;
    return;
  }
  writing_ = true;
  auto self = shared_from_this();
  boost::asio::async_write(socket_, boost::asio::buffer(output_.front()),
                           [self](boost::system::error_code ec, std::size_t) {
                             if (self->closed_) return;
                             if (ec) return self->lost(ec.message());
                             self->output_.pop_front();
                             self->write_next();
                           });
}

void ServerLink::lost(std::string why) {
  if (closed_) return;
  close();
  if (on_lost_) on_lost_(std::move(why));
}

void ServerLink::close() {
  closed_ = true;
  output_.clear();
  boost::system::error_code ec;
  socket_.close(ec);
}

}  // namespace quillmere::join
