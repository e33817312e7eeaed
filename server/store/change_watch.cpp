#include "store/change_watch.hpp"

#include <spdlog/spdlog.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace quillmere::store {

namespace {

// Every way a file in the folder is replaced, written, removed or re-stamped,
// and the folder itself going away.
constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

ChangeWatch::ChangeWatch(const std::filesystem::path& file) : name_(file.filename().string()) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    spdlog::debug("no change watch for {} ({}); it is checked on every read", file.string(), std::strerror(errno));
    return;
  }
  std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  if (::inotify_add_watch(fd_, folder.c_str(), kEvents) < 0) {
    spdlog::debug("no change watch on {} ({}); {} is checked on every read", folder.string(), std::strerror(errno),
                  name_);
    stop();
  }
}

ChangeWatch::~ChangeWatch() {
  stop();
}

void ChangeWatch::stop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ChangeWatch::maybe_changed() {
  if (fd_ < 0) return true;
  bool changed = false;
  alignas(inotify_event) std::array<char, 4096> buffer;
  for (;;) {
    ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return changed;
      spdlog::warn("the change watch for {} failed ({}); it is checked on every read", name_, std::strerror(errno));
      stop();
      return true;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        stop();  // the folder is gone, and with it the watch
        return true;
      }
      // An overflow means events were lost: any of them may have been the file's.
      if ((event->mask & IN_Q_OVERFLOW) || (event->len > 0 && name_ == event->name)) changed = true;
    }
  }
}

}  // namespace quillmere::store
