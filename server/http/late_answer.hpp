// What a route that answers late (an MCP tool call waits for a person) may do
// besides answering once: hear that its client left, and answer as an event
// stream (text/event-stream) whose events go out as they come.
#pragma once

#include <functional>
#include <string>

#include "http/response_writer.hpp"

namespace quillmere::http {

class LateAnswer {
 public:
  // `gone` runs once if the client leaves before the answer is complete.
  virtual void on_client_gone(std::function<void()> gone) = 0;
  // Sends the status and fields of `head` as the start of an event stream
  // (its body is not sent); the connection closes when the stream ends.
  virtual void start_events(Response head) = 0;
  // One event: `data` is one line (a JSON message).
  virtual void send_event(std::string data) = 0;
  // Ends the stream once everything sent is written.
  virtual void end_events() = 0;

 protected:
  ~LateAnswer() = default;
};

}  // namespace quillmere::http
