#include "http/page_stream.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "limits.hpp"

namespace quillmere::http {

namespace {

struct Drain : std::enable_shared_from_this<Drain> {
  Drain(PageStream& stream, std::function<void(boost::beast::error_code)> done)
      : stream(stream), done(std::move(done)) {}

  void read() {
    stream.async_read_some(boost::asio::buffer(buffer),
                           [self = shared_from_this()](boost::beast::error_code ec, std::size_t bytes) {
                             self->left -= std::min(bytes, self->left);
                             if (!ec && self->left > 0) return self->read();
                             self->finish();
                           });
  }

  void finish() {
    boost::beast::error_code ignored;
    stream.socket().close(ignored);
    done({});
  }

  PageStream& stream;
  std::function<void(boost::beast::error_code)> done;
  std::array<char, limits::kWebSocketTeardownChunk> buffer{};
  std::size_t left = limits::kWebSocketTeardownBytes;
};

}  // namespace

void drain_and_close(PageStream& stream, std::function<void(boost::beast::error_code)> done) {
  boost::beast::error_code ignored;
  stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  stream.expires_after(limits::kWebSocketTeardown);
  std::make_shared<Drain>(stream, std::move(done))->read();
}

}  // namespace quillmere::http
