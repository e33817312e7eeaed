// The pages connected over the WebSocket: greets them, routes what they send,
// and tells them about sessions. Lives on the I/O thread.
//
// A page that connects while no session is open stays connected (it is told
// "no_session" in its status) and receives `session_updated` as soon as the
// assistant's next request arrives, so a window opened early is never stranded.
// Close code 4004 is therefore not used; a new session is announced in place
// rather than by closing with 1000 "會話更新".
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "channel/binary_reply.hpp"
#include "channel/inbox_changes.hpp"
#include "channel/messages.hpp"
#include "commands/runner.hpp"
#include "sessions/registry.hpp"

namespace quillmere::channel {

// One connected page, as the hub sees it (the WebSocket session implements it).
class PageLink {
 public:
  virtual ~PageLink() = default;
  virtual void send(Frame frame) = 0;
  virtual void close(unsigned short code, std::string_view reason) = 0;
  // False while the page's write queue is full; Hub::drained follows when it empties.
  virtual bool has_room() const { return true; }
};

class Hub {
 public:
  Hub(boost::asio::io_context& io, sessions::Registry& registry, commands::Runner& runner);
  ~Hub();

  // Returns the page's id. Sends `connection_established`, then tells `on_attach`.
  std::uint64_t attach(std::shared_ptr<PageLink> link);
  void set_on_attach(std::function<void()> on_attach) { on_attach_ = std::move(on_attach); }
  // The page is gone: its commands are killed.
  void detach(std::uint64_t page);
  // One text frame from a page. Bad frames are answered with an error and logged.
  void receive(std::uint64_t page, std::string_view frame);
  // One binary frame: a part of the page's reply in progress (binary_reply.hpp).
  void receive_binary(std::uint64_t page, std::string_view frame);
  // The page's write queue has room again: its commands' output flows again.
  void drained(std::uint64_t page);

  // Hands a reply to its question (reply.session_id; empty: the one shown) and
  // tells the pages; `from_page` (0: none, e.g. an MCP Apps view) hears
  // `feedback_received` instead of the status update. The one way replies reach
  // the registry, whichever channel brought them.
  sessions::Registry::SubmitResult hand_over(sessions::Reply reply, std::uint64_t from_page = 0);

  void announce_new(const sessions::Session& session);
  void announce_change(const sessions::Session& session, std::uint64_t except = 0);
  void announce_queued(const sessions::Session& session);
  void announce_shown(const sessions::Session& session);
  // The waiting questions changed: pages that follow the inbox (they said
  // `follow_inbox`) hear what changed, the others get the whole list again.
  void announce_inbox();

  // Pings every page every `interval`; pongs are only noted.
  void start_pings(std::chrono::milliseconds interval);
  // Asks the desktop windows to close, then closes every socket.
  void shut_down(std::string_view message);

  std::size_t page_count() const { return pages_.size(); }
  const boost::json::object& timeout_settings() const { return timeout_settings_; }

 private:
  void send(std::uint64_t page, Frame frame);
  void broadcast(const Frame& frame, std::uint64_t except = 0);
  void submit(std::uint64_t page, boost::json::object& message);
  void settle(std::uint64_t page, BinaryOutcome outcome);
  // Hands the reply to the waiting session; true when it was taken.
  bool deliver(std::uint64_t page, sessions::Reply reply);
  void run_command(std::uint64_t page, const boost::json::object& message);
  void schedule_ping();
  // The whole list of waiting questions as one frame, shared by every page it goes to.
  Frame whole_inbox();

  boost::asio::io_context& io_;
  sessions::Registry& registry_;
  commands::Runner& runner_;
  std::map<std::uint64_t, std::shared_ptr<PageLink>> pages_;
  std::uint64_t next_page_ = 1;
  std::function<void()> on_attach_;
  boost::json::object timeout_settings_;
  BinaryReplies binary_replies_;
  // Replies already delivered, by id: a page that lost its connection before
  // the acknowledgement sends its reply again, and is acknowledged again
  // without the assistant getting it twice, naming the question it answered.
  struct Delivered {
    std::string reply_id;
    std::string session_id;
  };
  std::deque<Delivered> delivered_;
  // The question the pages were last told is shown. A page message that names
  // no question (an older page) is for this one, and only while it still
  // waits: never for one that came up after the page last heard.
  std::string announced_;
  std::string for_announced(std::string_view named) const;
  void note_announced(const sessions::Session* session);
  InboxMirror inbox_;                             // the waiting questions as the pages last heard of them
  std::set<std::uint64_t> inbox_followers_;       // pages that take the inbox's changes (a subset of pages_)
  std::weak_ptr<const std::string> whole_inbox_;  // kept while a page's queue holds it; dropped on a change
  boost::asio::steady_timer ping_timer_;
  std::chrono::milliseconds ping_interval_{0};
};

}  // namespace quillmere::channel
