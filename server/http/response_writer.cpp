#include "http/response_writer.hpp"

#include <boost/beast/http/status.hpp>
#include <boost/json/serialize.hpp>

namespace quillmere::http {

Response json_answer(unsigned status, const boost::json::value& body) {
  Response response;
  response.status = status;
  response.body = boost::json::serialize(body);
  return response;
}

boost::json::object error_body(std::string_view message) {
  return {{"status", "error"}, {"message", message}};
}

Response error_answer(unsigned status, std::string_view message) {
  return json_answer(status, error_body(message));
}

std::string response_head(const Response& response, unsigned version, bool keep_alive) {
  std::string head;
  head.reserve(response.fields.size() + response.content_type.size() + 160);
  head += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  head += std::to_string(response.status);
  head += ' ';
  head += boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(response.status));
  head += "\r\nServer: quillmere\r\nContent-Type: ";
  head += response.content_type;
  head += "\r\nX-Content-Type-Options: nosniff\r\n";
  head += response.fields;
  // A 304 has no body and must not claim the length of an empty one.
  if (response.open_ended) {
    if (version != 10) head += "Transfer-Encoding: chunked\r\n";
  } else if (response.status != 304) {
    head += "Content-Length: ";
    head += std::to_string(response.body.size());
    head += "\r\n";
  }
  if (!keep_alive) {
    head += "Connection: close\r\n";
  } else if (version == 10) {
    head += "Connection: keep-alive\r\n";
  }
  head += "\r\n";
  return head;
}

}  // namespace quillmere::http
