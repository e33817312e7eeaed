// Sockets no child inherits. Asio opens sockets with plain socket(2) and takes
// connections with plain accept(2), so each would stay open in every program
// the server starts (a page's `sleep 8` would hold the server's port and its
// connections for eight seconds after the server died). Asio has no option for
// it (https://github.com/chriskohlhoff/asio/issues/523): these open and accept
// with SOCK_CLOEXEC themselves, so no other thread's spawn catches a descriptor
// in between. process::spawn closes everything above stderr in the child as well.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>

namespace quillmere::process {

// Opens `socket` (an Asio socket or acceptor, closed) for `protocol`, closed on exec.
template <typename Socket>
void open_not_inherited(Socket& socket, const typename Socket::protocol_type& protocol, boost::system::error_code& ec) {
  int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) {
    ec.assign(errno, boost::asio::error::get_system_category());
    return;
  }
  socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
}

// Takes the next connection from `acceptor` (after an async_wait for wait_read
// said one is there), closed on exec. `would_block` when there is none after
// all (another taker, or the connection was dropped before it was taken): wait again.
template <typename Acceptor>
typename Acceptor::protocol_type::socket accept_not_inherited(Acceptor& acceptor, boost::system::error_code& ec) {
  typename Acceptor::protocol_type::socket socket(acceptor.get_executor());
  ec.clear();
  if (!acceptor.non_blocking()) acceptor.non_blocking(true, ec);  // readiness may be gone by the time we take it
  if (ec) return socket;
  auto protocol = acceptor.local_endpoint(ec).protocol();
  if (ec) return socket;
  int fd = -1;
  do {
    fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    bool try_again = errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EPROTO;
    ec = try_again ? boost::system::error_code(boost::asio::error::would_block)
                   : boost::system::error_code(errno, boost::asio::error::get_system_category());
    return socket;
  }
  socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
  return socket;
}

}  // namespace quillmere::process
