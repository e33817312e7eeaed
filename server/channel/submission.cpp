#include "channel/submission.hpp"

#include <glib.h>

#include <array>

namespace quillmere::channel {

namespace json = boost::json;

namespace {

constexpr std::array<bool, 256> make_alphabet() {
  std::array<bool, 256> table{};
  for (char c = 'A'; c <= 'Z'; ++c) table[static_cast<unsigned char>(c)] = true;
  for (char c = 'a'; c <= 'z'; ++c) table[static_cast<unsigned char>(c)] = true;
  for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = true;
  table['+'] = true;
  table['/'] = true;
  return table;
}
constexpr auto kAlphabet = make_alphabet();

std::size_t decoded_size(std::string_view base64) {
  while (!base64.empty() && base64.back() == '=') base64.remove_suffix(1);
  return base64.size() * 3 / 4;
}

}  // namespace

bool is_base64(std::string_view text) {
  std::size_t end = text.size();
  std::size_t padding = 0;
  while (end > 0 && text[end - 1] == '=' && padding < 2) {
    --end;
    ++padding;
  }
  if (end == 0) return false;
  if (padding > 0 && text.size() % 4 != 0) return false;
  if (end % 4 == 1) return false;  // a lone sixth of a byte cannot end a stream
  // Branch-free range checks over blocks, which the compiler turns into vector
  // code: images arrive as many megabytes of base64.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  constexpr std::size_t kBlock = 64;
  std::size_t i = 0;
  for (; i + kBlock <= end; i += kBlock) {
    unsigned char bad = 0;
    for (std::size_t j = 0; j < kBlock; ++j) {
      unsigned char c = bytes[i + j];
      unsigned char upper = static_cast<unsigned char>(c - 'A') < 26;
      unsigned char lower = static_cast<unsigned char>(c - 'a') < 26;
      unsigned char digit = static_cast<unsigned char>(c - '0') < 10;
      unsigned char sign = (c == '+') | (c == '/');
      bad |= static_cast<unsigned char>(!(upper | lower | digit | sign));
    }
    if (bad) return false;
  }
  for (; i < end; ++i) {
    if (!kAlphabet[bytes[i]]) return false;
  }
  return true;
}

std::string_view sniff_image_bytes(std::string_view magic) {
  if (magic.starts_with("\x89PNG")) return "image/png";
  if (magic.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (magic.starts_with("GIF8")) return "image/gif";
  if (magic.size() >= 12 && magic.starts_with("RIFF") && magic.substr(8, 4) == "WEBP") return "image/webp";
  if (magic.starts_with("BM")) return "image/bmp";
  return {};
}

std::string_view sniff_image_type(std::string_view base64) {
  std::string head(base64.substr(0, 16 - base64.substr(0, 16).size() % 4));
  if (head.empty()) return {};
  gsize length = 0;
  guchar* bytes = g_base64_decode(head.c_str(), &length);
  std::string_view type = sniff_image_bytes(std::string_view(reinterpret_cast<const char*>(bytes), length));
  g_free(bytes);
  return type;
}

Result<std::string> answered_session(const json::object& message) {
  auto* id = message.if_contains("session_id");
  if (!id || id->is_null()) return std::string();
  if (!id->is_string()) return err("`session_id` must be a text");
  return std::string(id->get_string());
}

Result<sessions::Reply> parse_submission(json::object& message) {
  sessions::Reply reply;
  auto session = answered_session(message);
  if (!session) return err(session.error().message);
  reply.session_id = std::move(session).value();
  if (auto* feedback = message.if_contains("feedback")) {
    if (!feedback->is_string() && !feedback->is_null()) return err("`feedback` must be a text");
    if (feedback->is_string()) reply.text = std::string(feedback->get_string());
  }
  if (auto* settings = message.if_contains("settings"); settings && settings->is_object()) {
    reply.settings = std::move(settings->get_object());
  }
  auto* images = message.if_contains("images");
  if (images && !images->is_null()) {
    if (!images->is_array()) return err("`images` must be a list of image records");
    auto& list = images->get_array();
    reply.images.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::string where = "image " + std::to_string(i + 1);
      if (!list[i].is_object()) return err(where + " is not an image record");
      auto& image = list[i].get_object();
      auto* data = image.if_contains("data");
      if (!data || !data->is_string() || data->get_string().empty()) return err(where + " has no base64 `data`");
      json::string& text = data->get_string();
      std::string declared;
      if (auto* type = image.if_contains("type"); type && type->is_string()) declared = type->get_string();
      // Tolerate a data URL, taking its type when none was given.
      std::string_view view(text);
      if (view.starts_with("data:")) {
        auto comma = view.find(',');
        auto marker = view.find(";base64");
        if (comma == std::string_view::npos || marker == std::string_view::npos || marker > comma) {
          return err(where + " has a data URL that is not base64");
        }
        if (declared.empty()) declared = std::string(view.substr(5, marker - 5));
        text.erase(0, comma + 1);
        view = text;
      }
      if (!is_base64(view)) return err(where + " has `data` that is not valid base64");
      if (declared.empty() || !declared.starts_with("image/")) {
        std::string_view sniffed = sniff_image_type(view);
        if (sniffed.empty()) {
          return err(where + " has no image `type` and its bytes are not a known image format");
        }
        declared = sniffed;
      }
      // Measured before the record gains keys: adding one may move its values,
      // and `view` points into the data string.
      std::size_t size = decoded_size(view);
      image["type"] = declared;
      if (!image.contains("name") || !image["name"].is_string()) image["name"] = where;
      image["size"] = size;
      reply.images.push_back(std::move(list[i]));
    }
  }
  return reply;
}

}  // namespace quillmere::channel
