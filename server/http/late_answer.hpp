// What a route that answers late (an MCP tool call waits for a person) may do
// besides answering once: hear that its client left, and answer as an event
// stream (text/event-stream) whose events go out as they come.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "http/response_writer.hpp"

namespace quillmere::http {

// One event of a stream, as text/event-stream carries it.
struct StreamEvent {
  std::string data;     // one line (a JSON message); empty for an event that only names its id
  std::string id = {};  // what a client that resumes the stream sends back as Last-Event-ID; empty: none
  // How long a client whose connection dropped waits before it resumes; zero: not said.
  std::chrono::milliseconds retry{0};
};

class LateAnswer {
 public:
  // `gone` runs once if the client leaves before the answer is complete.
  virtual void on_client_gone(std::function<void()> gone) = 0;
  // Sends the status and fields of `head` as the start of an event stream
  // (its body is not sent); the connection closes when the stream ends.
  virtual void start_events(Response head) = 0;
  virtual void send_event(StreamEvent event) = 0;
  // Ends the stream once everything sent is written.
  virtual void end_events() = 0;

 protected:
  ~LateAnswer() = default;
};

}  // namespace quillmere::http
