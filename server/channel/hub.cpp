#include "channel/hub.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <ctime>

#include "channel/submission.hpp"
#include "common/logging.hpp"
#include "limits.hpp"

namespace quillmere::channel {

namespace json = boost::json;

Hub::Hub(boost::asio::io_context& io, sessions::Registry& registry, commands::Runner& runner)
    : io_(io), registry_(registry), runner_(runner), ping_timer_(io) {}

Hub::~Hub() {
  run_without_throwing("stopping the ping timer", [this] { ping_timer_.cancel(); });
}

std::uint64_t Hub::attach(std::shared_ptr<PageLink> link) {
  // Whatever changed and was not told yet goes to the pages already here first,
  // so the list this page starts from and the changes after it agree.
  announce_inbox();
  std::uint64_t id = next_page_++;
  pages_.emplace(id, std::move(link));
  spdlog::info("page {} connected ({} open)", id, pages_.size());
  note_announced(registry_.current());
  send(id, connection_established(registry_.current()));
  send(id, whole_inbox());
  if (on_attach_) on_attach_();
  return id;
}

void Hub::detach(std::uint64_t page) {
  if (pages_.erase(page) == 0) return;
  inbox_followers_.erase(page);
  binary_replies_.forget(page);
  runner_.kill_owner(page);
  spdlog::info("page {} disconnected ({} open)", page, pages_.size());
}

void Hub::drained(std::uint64_t page) {
  runner_.resume(page);
}

void Hub::send(std::uint64_t page, Frame frame) {
  auto it = pages_.find(page);
  if (it != pages_.end()) it->second->send(std::move(frame));
}

void Hub::broadcast(const Frame& frame, std::uint64_t except) {
  // Copy first: a send may fail and detach a page while we walk the list.
  auto pages = pages_;
  for (auto& [id, link] : pages) {
    if (id != except) link->send(frame);
  }
}

void Hub::note_announced(const sessions::Session* session) {
  if (session) announced_ = session->id;
}

std::string Hub::for_announced(std::string_view named) const {
  return named.empty() ? announced_ : std::string(named);
}

// These frames carry the question's summary, which may be megabytes: none is made
// while no page is open to take it (the question is still noted as the one announced).

void Hub::announce_new(const sessions::Session& session) {
  note_announced(&session);
  if (!pages_.empty()) broadcast(session_created(session));
}

void Hub::announce_change(const sessions::Session& session, std::uint64_t except) {
  note_announced(&session);
  if (!pages_.empty()) broadcast(status_update(&session), except);
}

void Hub::announce_queued(const sessions::Session& session) {
  if (!pages_.empty()) broadcast(question_queued(session));
}

void Hub::announce_shown(const sessions::Session& session) {
  note_announced(&session);
  if (!pages_.empty()) broadcast(session_shown(session));
}

void Hub::announce_inbox() {
  auto change = inbox_.catch_up(registry_.waiting_questions());
  if (change.empty()) return;
  whole_inbox_.reset();
  // Each frame is made once, when a page first needs it, and shared.
  Frame changed;
  Frame whole;
  auto pages = pages_;  // a send may fail and detach a page while we walk the list
  for (auto& [id, link] : pages) {
    if (!change.reordered && inbox_followers_.contains(id)) {
      if (!changed) changed = inbox_changed(change);
      link->send(changed);
    } else {
      if (!whole) whole = whole_inbox();
      link->send(whole);
    }
  }
}

Frame Hub::whole_inbox() {
  if (auto shared = whole_inbox_.lock()) return shared;
  Frame frame = inbox_update(registry_.waiting_questions());
  whole_inbox_ = frame;
  return frame;
}

void Hub::receive(std::uint64_t page, std::string_view frame) {
  auto started = std::chrono::steady_clock::now();
  struct Timing {
    std::chrono::steady_clock::time_point started;
    std::size_t bytes;
    double cpu_started = cpu_ms();
    static double cpu_ms() {
      timespec ts{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
      return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
    }
    ~Timing() {
      auto spent = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      spdlog::debug("frame of {} bytes handled in {:.3f} ms ({:.3f} ms of CPU)", bytes, spent, cpu_ms() - cpu_started);
    }
  } timing{started, frame.size()};
  boost::system::error_code ec;
  json::value parsed = json::parse(frame, ec);
  if (ec || !parsed.is_object()) {
    spdlog::warn("page {} sent a frame that is not a JSON object ({} bytes); ignored", page, frame.size());
    send(page, error("error.invalidInput", "Frame is not a JSON object"));
    return;
  }
  json::object& message = parsed.get_object();
  auto* type_value = message.if_contains("type");
  if (!type_value || !type_value->is_string()) {
    spdlog::warn("page {} sent a message without a `type`; ignored", page);
    send(page, error("error.invalidInput", "Message has no `type`"));
    return;
  }
  std::string_view type = type_value->get_string();
  if (type == "get_status") {
    note_announced(registry_.current());
    send(page, status_update(registry_.current()));
  } else if (type == "heartbeat") {
    send(page, heartbeat_response(message.if_contains("timestamp")));
  } else if (type == "pong") {
    spdlog::trace("page {} answered a ping", page);
  } else if (type == "submit_feedback") {
    submit(page, message);
  } else if (type == "submit_feedback_binary") {
    settle(page, binary_replies_.announce(page, message));
  } else if (type == "follow_inbox") {
    // From now on this page gets what changed in the inbox, not the whole list:
    // it holds the list it was greeted with, and every change since reached it.
    inbox_followers_.insert(page);
  } else if (type == "show_session") {
    auto* id = message.if_contains("session_id");
    if (!id || !id->is_string() || !registry_.show(id->get_string())) {
      send(page, error("session.notWaiting", "That question is no longer waiting"));
    }
  } else if (type == "run_command") {
    run_command(page, message);
  } else if (type == "update_timeout_settings") {
    auto* settings = message.if_contains("settings");
    if (!settings || !settings->is_object()) {
      send(page, error("error.invalidInput", "update_timeout_settings needs a `settings` record"));
      return;
    }
    timeout_settings_ = settings->get_object();
    broadcast(update_timeout_settings(timeout_settings_), page);
  } else if (type == "user_timeout") {
    // The page counts the person's idle time for one question and names it.
    auto* named = message.if_contains("session_id");
    if (named && !named->is_string()) {
      send(page, error("error.invalidInput", "`session_id` must be a text"));
      return;
    }
    std::string id = for_announced(named ? std::string_view(named->get_string()) : std::string_view());
    spdlog::info("page {} reports the user idle time-out for session {}", page, id);
    if (id.empty() || !registry_.end(id, sessions::status::timeout, sessions::End::user_timeout)) {
      spdlog::info("session {} was no longer waiting; the idle time-out ends nothing", id);
    }
  } else {
    spdlog::info("page {} sent an unknown message type `{}`; ignored", page, type);
  }
}

void Hub::submit(std::uint64_t page, json::object& message) {
  auto parsed = parse_submission(message);
  if (!parsed) {
    spdlog::warn("page {} sent a reply that cannot be used: {}", page, parsed.error().message);
    send(page, error("error.invalidInput", "Feedback not accepted: " + parsed.error().message));
    return;
  }
  deliver(page, std::move(parsed).value());
}

void Hub::receive_binary(std::uint64_t page, std::string_view frame) {
  settle(page, binary_replies_.part(page, frame));
}

void Hub::settle(std::uint64_t page, BinaryOutcome outcome) {
  switch (outcome.kind) {
    case BinaryOutcome::Kind::waiting:
      return;
    case BinaryOutcome::Kind::refused:
      spdlog::warn("page {} sent a reply that cannot be used: {}", page, outcome.problem);
      send(page,
           error("error.invalidInput", "Feedback not accepted: " + outcome.problem, {{"reply_id", outcome.reply_id}}));
      return;
    case BinaryOutcome::Kind::complete:
      spdlog::info("page {} sent reply {} with {} image(s) as binary frames", page, outcome.reply_id,
                   outcome.reply.images.size());
      break;
  }
  auto earlier = std::find_if(delivered_.begin(), delivered_.end(),
                              [&](const Delivered& d) { return d.reply_id == outcome.reply_id; });
  if (earlier != delivered_.end()) {
    // Acknowledged for the question it answered, not whichever is shown by now.
    spdlog::info("page {} sent reply {} again after a lost connection; acknowledged again", page, outcome.reply_id);
    send(page, feedback_received(earlier->session_id));
    return;
  }
  std::string answers = for_announced(outcome.reply.session_id);
  if (deliver(page, std::move(outcome.reply))) {
    delivered_.push_back(Delivered{std::move(outcome.reply_id), std::move(answers)});
    if (delivered_.size() > limits::kRememberedReplies) delivered_.pop_front();
  }
}

sessions::Registry::SubmitResult Hub::hand_over(sessions::Reply reply, std::uint64_t from_page) {
  // A page's reply is for the question it names; one naming none, for the
  // question the pages were last told of (a reply from no page, for the one shown).
  std::string named = from_page != 0 ? for_announced(reply.session_id) : reply.session_id;
  if (from_page != 0 && named.empty()) return sessions::Registry::SubmitResult::no_session;
  std::string answered = named.empty() && registry_.current() ? registry_.current()->id : named;
  reply.session_id = named;
  auto result = registry_.submit(std::move(reply), named);
  if (result != sessions::Registry::SubmitResult::accepted) return result;
  if (from_page != 0) send(from_page, feedback_received(answered));
  // The page that replied learns it from feedback_received; a status update
  // right behind it would be coalesced with it there and swallow it. When
  // the next question came up in its place, the pages heard of that instead.
  if (const auto* shown = registry_.current(); shown && shown->id == answered) announce_change(*shown, from_page);
  return result;
}

bool Hub::deliver(std::uint64_t page, sessions::Reply reply) {
  std::string named = for_announced(reply.session_id);
  switch (hand_over(std::move(reply), page)) {
    case sessions::Registry::SubmitResult::accepted:
      return true;
    case sessions::Registry::SubmitResult::not_waiting:
      send(page, error("session.notWaiting", "Session " + named + " is not waiting for a reply: nothing was sent",
                       {{"session_id", named}}));
      break;
    case sessions::Registry::SubmitResult::no_session:
      send(page, error("session.noActiveSession",
                       "No session is waiting for feedback: the reply was not delivered (it is logged by the server)"));
      break;
    case sessions::Registry::SubmitResult::already_answered:
      // First answer wins: this page's person keeps what they typed.
      send(page, error("session.answeredElsewhere",
                       "Session " + named +
                           " was already answered elsewhere: this reply was not sent (it is kept "
                           "with the session)",
                       {{"session_id", named}}));
      break;
  }
  return false;
}

void Hub::run_command(std::uint64_t page, const json::object& message) {
  auto* command_value = message.if_contains("command");
  if (!command_value || !command_value->is_string() || command_value->get_string().empty()) {
    send(page, command_error("no command given"));
    return;
  }
  std::string command(command_value->get_string());
  std::filesystem::path cwd;
  // In the project of the question the page names (an older page names none: the one it was last shown).
  auto* named = message.if_contains("session_id");
  std::string id =
      for_announced(named && named->is_string() ? std::string_view(named->get_string()) : std::string_view());
  const auto* session = registry_.find(id);
  if (!session) session = registry_.current();
  if (session && !session->project_directory.empty()) {
    cwd = session->project_directory;
  } else {
    std::error_code ec;
    cwd = std::filesystem::current_path(ec);
  }
  commands::Sink sink{
      [this, page](std::string text) { send(page, command_output(std::move(text))); },
      [this, page](int code) { send(page, command_complete(code)); },
      [this, page](const std::string& text) { send(page, command_error(text)); },
      [this, page] {
        auto it = pages_.find(page);
        return it != pages_.end() && it->second->has_room();
      },
  };
  if (auto started = runner_.start(page, command, cwd, std::move(sink)); !started) {
    spdlog::warn("page {}: command refused: {}", page, started.error().message);
    send(page, command_error(started.error().message));
  }
}

void Hub::start_pings(std::chrono::milliseconds interval) {
  ping_interval_ = interval;
  schedule_ping();
}

void Hub::schedule_ping() {
  if (ping_interval_.count() <= 0) return;
  ping_timer_.expires_after(ping_interval_);
  ping_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    broadcast(ping(now_millis()));
    schedule_ping();
  });
}

void Hub::shut_down(std::string_view message) {
  ping_timer_.cancel();
  broadcast(desktop_close_request(message));
  auto pages = std::move(pages_);
  pages_.clear();
  inbox_followers_.clear();
  for (auto& [id, link] : pages) {
    runner_.kill_owner(id);
    link->close(1001, "server shutting down");
  }
}

}  // namespace quillmere::channel
