#include "mcp_http/replay_buffer.hpp"

#include <charconv>

namespace quillmere::mcp_http {

namespace {

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string format_event_id(EventId id) {
  return std::to_string(id.stream) + "-" + std::to_string(id.sequence);
}

std::optional<EventId> parse_event_id(std::string_view text) {
  auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto stream = number(text.substr(0, dash));
  auto sequence = number(text.substr(dash + 1));
  if (!stream || !sequence) return std::nullopt;
  return EventId{*stream, *sequence};
}

ReplayBuffer::ReplayBuffer(std::uint64_t stream, std::size_t max_events) : stream_(stream), max_events_(max_events) {}

http::StreamEvent ReplayBuffer::priming() const {
  return http::StreamEvent{"", format_event_id({stream_, 0}), limits::kEventStreamRetry};
}

http::StreamEvent ReplayBuffer::record(std::string data, bool final) {
  std::uint64_t sequence = next_sequence_++;
  finished_ = final;
  kept_.push_back(Kept{sequence, data});
  while (kept_.size() > max_events_ && kept_.size() > 1) kept_.pop_front();
  return http::StreamEvent{std::move(data), format_event_id({stream_, sequence})};
}

std::vector<http::StreamEvent> ReplayBuffer::after(std::uint64_t sequence) const {
  std::vector<http::StreamEvent> events;
  for (const auto& kept : kept_) {
    if (kept.sequence > sequence) events.push_back({kept.data, format_event_id({stream_, kept.sequence})});
  }
  return events;
}

bool ReplayBuffer::has_more_after(std::uint64_t sequence) const {
  return !finished_ || (!kept_.empty() && kept_.back().sequence > sequence);
}

}  // namespace quillmere::mcp_http
