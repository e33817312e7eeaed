// An answer and the bytes of its head. The head is small and fixed in shape:
// formatting it directly is cheaper than Beast's general message serialiser,
// which matters when a page reloads dozens of files.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

namespace quillmere::http {

struct Response {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string fields;  // extra "Name: value\r\n" lines
  std::string body;
  // An event stream: sent in chunks as its events come (HTTP/1.1), or, to an
  // HTTP/1.0 client, without a length until the connection closes.
  bool open_ended = false;

  void set(std::string_view name, std::string_view value) {
    fields.append(name).append(": ").append(value).append("\r\n");
  }
};

// `body` serialised as a JSON answer.
Response json_answer(unsigned status, const boost::json::value& body);
// {"status":"error","message":...}: the shape of every error answer, the
// server's own (404, 413, ...) and its handlers'.
boost::json::object error_body(std::string_view message);
Response error_answer(unsigned status, std::string_view message);

// The status line and header fields of `response` for an HTTP/1.`version`
// client (10 or 11), ending with the blank line. A 304 carries no length.
std::string response_head(const Response& response, unsigned version, bool keep_alive);

}  // namespace quillmere::http
