// A reply whose images travel as binary WebSocket frames instead of base64
// inside the JSON message. The page first sends a text frame
// `submit_feedback_binary` with `reply_id`, `feedback`, `settings` and the
// images' `name`, `size` and `type`; then one binary frame per image, in order:
//
//   4 bytes   length N of the part header, big-endian
//   N bytes   part header, JSON: {"reply_id": "...", "index": 0}
//   the rest  the image's bytes
//
// Each part is checked as it arrives and base64-encoded at once, so the reply
// is ready as soon as its last part is in. A refused part drops the whole
// reply; a page that goes away takes its unfinished reply with it.
#pragma once

#include <boost/json/object.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "limits.hpp"
#include "sessions/session.hpp"

namespace quillmere::channel {

struct BinaryReplyLimits {
  std::size_t max_images = limits::kReplyImages;
  std::size_t max_reply_bytes = limits::kBinaryReplyBytes;
  std::size_t max_part_header = limits::kBinaryPartHeader;
  std::size_t max_reply_id = limits::kReplyIdBytes;
};

struct BinaryOutcome {
  enum class Kind { waiting, complete, refused };
  Kind kind = Kind::waiting;
  std::string reply_id;
  sessions::Reply reply;  // when complete
  std::string problem;    // when refused
};

class BinaryReplies {
 public:
  explicit BinaryReplies(BinaryReplyLimits limits = {}) : limits_(limits) {}

  // The announcing text frame. A page has one reply in progress at a time: a
  // new announcement replaces an unfinished one. A reply without images is
  // complete at once.
  BinaryOutcome announce(std::uint64_t page, boost::json::object& message);
  // One binary frame from the page.
  BinaryOutcome part(std::uint64_t page, std::string_view frame);
  // The page is gone: its unfinished reply is dropped.
  void forget(std::uint64_t page) { pending_.erase(page); }

  // What unfinished replies hold, for logs and tests.
  std::size_t pending_replies() const { return pending_.size(); }
  std::size_t pending_bytes() const;

 private:
  struct Pending {
    std::string reply_id;
    sessions::Reply reply;         // images filled in as their parts arrive
    boost::json::array announced;  // name, size, type of every image
    std::size_t next = 0;          // index of the part expected next
  };

  BinaryOutcome refuse(std::uint64_t page, std::string reply_id, std::string problem);

  BinaryReplyLimits limits_;
  std::map<std::uint64_t, Pending> pending_;
};

}  // namespace quillmere::channel
