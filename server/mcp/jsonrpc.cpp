#include "mcp/jsonrpc.hpp"

#include <spdlog/spdlog.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <charconv>

namespace quillmere::mcp {

namespace json = boost::json;

std::string Outgoing::joined() const {
  if (parts.empty()) return text;
  std::string out;
  for (auto part : parts) out += part;
  return out;
}

Outgoing wrap(std::string before, Outgoing inner, std::string after) {
  struct Held {
    std::string before;
    std::string after;
    Outgoing inner;
  };
  auto held = std::make_shared<Held>(Held{std::move(before), std::move(after), std::move(inner)});
  Outgoing out;
  out.parts.reserve(held->inner.parts.size() + 3);
  out.parts.emplace_back(held->before);
  if (held->inner.parts.empty()) {
    out.parts.emplace_back(held->inner.text);
  } else {
    out.parts.insert(out.parts.end(), held->inner.parts.begin(), held->inner.parts.end());
  }
  out.parts.emplace_back(held->after);
  out.owner = std::move(held);
  return out;
}

std::string result_prefix(const json::value& id) {
  return R"({"jsonrpc":"2.0","id":)" + json::serialize(id) + R"(,"result":)";
}

std::string overlong_line_error(std::size_t bytes, std::size_t limit) {
  std::string message = "Request line over the limit of " + std::to_string(limit) + " bytes (" + std::to_string(bytes) +
                        " read before it was dropped)";
  spdlog::error("MCP: {}", message);
  return error_line(nullptr, error_code::invalid_request, message);
}

namespace {
// Every answer starts so (result_prefix and error_line build them in this order).
constexpr std::string_view kAnswerStart = R"({"jsonrpc":"2.0","id":)";
}  // namespace

std::optional<RenamedAnswer> renamed_answer(const Outgoing& message) {
  std::string_view first = message.parts.empty() ? std::string_view(message.text) : message.parts.front();
  if (!first.starts_with(kAnswerStart)) return std::nullopt;
  RenamedAnswer answer;
  const char* digits = first.data() + kAnswerStart.size();
  auto [end, ec] = std::from_chars(digits, first.data() + first.size(), answer.id);
  if (ec != std::errc() || end == first.data() + first.size() || *end != ',') return std::nullopt;
  answer.end = static_cast<std::size_t>(end - first.data());
  return answer;
}

Outgoing with_client_id(Outgoing message, const RenamedAnswer& answer, const json::value& id) {
  std::string start = std::string(kAnswerStart) + json::serialize(id);
  if (message.parts.empty()) {
    message.text.replace(0, answer.end, start);
    return message;
  }
  message.parts.front().remove_prefix(answer.end);
  return wrap(std::move(start), std::move(message), {});
}

namespace {

ClientResponse response_of(json::value id, json::object& message) {
  ClientResponse response{std::move(id), {}, std::nullopt};
  if (auto* error = message.if_contains("error")) {
    response.error = error->is_object() ? std::move(error->get_object())
                                        : json::object{{"message", "an error that is not an object"}};
  } else if (auto* result = message.if_contains("result"); result->is_object()) {
    response.result = std::move(result->get_object());
  }
  return response;
}

}  // namespace

Message parse_message(std::string_view line) {
  boost::system::error_code ec;
  json::value parsed = json::parse(line, ec);
  if (ec) return Invalid{nullptr, error_code::parse_error, "Parse error: " + ec.message()};
  if (parsed.is_array()) return Invalid{nullptr, error_code::invalid_request, "Batch requests are not supported"};
  if (!parsed.is_object()) return Invalid{nullptr, error_code::invalid_request, "A message must be a JSON object"};
  json::object& message = parsed.get_object();

  json::value id = nullptr;
  bool has_id = false;
  if (auto* found = message.if_contains("id")) {
    has_id = true;
    if (!found->is_string() && !found->is_int64() && !found->is_uint64()) {
      return Invalid{nullptr, error_code::invalid_request, "`id` must be a string or an integer"};
    }
    id = *found;
  }
  auto* version = message.if_contains("jsonrpc");
  if (!version || !version->is_string() || version->get_string() != "2.0") {
    return Invalid{id, error_code::invalid_request, "`jsonrpc` must be \"2.0\""};
  }
  auto* method = message.if_contains("method");
  if (!method) {
    if (has_id && (message.contains("result") || message.contains("error"))) return response_of(std::move(id), message);
    return Invalid{id, error_code::invalid_request, "A request needs a `method`"};
  }
  if (!method->is_string()) return Invalid{id, error_code::invalid_request, "`method` must be a text"};
  json::object params;
  if (auto* found = message.if_contains("params")) {
    if (found->is_object()) {
      params = std::move(found->get_object());
    } else if (!found->is_null()) {
      return Invalid{id, error_code::invalid_params, "`params` must be an object"};
    }
  }
  if (!has_id) return Notification{std::string(method->get_string()), std::move(params)};
  return Request{std::move(id), std::string(method->get_string()), std::move(params)};
}

std::string result_line(const json::value& id, json::value result) {
  json::object message;
  message.reserve(3);
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["result"] = std::move(result);
  return json::serialize(message);
}

std::string error_line(const json::value& id, int code, std::string_view text, json::value data) {
  json::object error{{"code", code}, {"message", text}};
  if (!data.is_null()) error["data"] = std::move(data);
  return json::serialize(json::object{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}});
}

std::string notification_line(std::string_view method, json::object params) {
  return json::serialize(json::object{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

}  // namespace quillmere::mcp
