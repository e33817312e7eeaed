// The events of one resumable event stream, kept so that a client whose
// connection dropped gets, on its GET with Last-Event-ID, what it missed. An
// event's id names its stream and its place in it ("<stream>-<sequence>"), so
// the id alone finds the stream again; ids are unique within an MCP session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/late_answer.hpp"
#include "limits.hpp"

namespace quillmere::mcp_http {

struct EventId {
  std::uint64_t stream = 0;
  std::uint64_t sequence = 0;  // 0: the priming event, sent before anything else
};
std::string format_event_id(EventId id);
// Nothing for text that is not an id of ours.
std::optional<EventId> parse_event_id(std::string_view text);

class ReplayBuffer {
 public:
  explicit ReplayBuffer(std::uint64_t stream, std::size_t max_events = limits::kReplayEvents);

  // The event that opens the stream: an id to resume from before anything else
  // is sent, and how long to wait before resuming.
  http::StreamEvent priming() const;
  // Keeps `data` as the stream's next event and returns it with its id. Beyond
  // the limit the oldest go (superseded progress); the final one, the call's
  // answer, is last and so always kept.
  http::StreamEvent record(std::string data, bool final);
  // The events after `sequence`, oldest first.
  std::vector<http::StreamEvent> after(std::uint64_t sequence) const;
  // Whether the answer is among the events after `sequence`, or there is more to come.
  bool has_more_after(std::uint64_t sequence) const;
  bool finished() const { return finished_; }

 private:
  struct Kept {
    std::uint64_t sequence;
    std::string data;
  };
  std::uint64_t stream_;
  std::size_t max_events_;
  std::uint64_t next_sequence_ = 1;
  bool finished_ = false;
  std::deque<Kept> kept_;
};

}  // namespace quillmere::mcp_http
