#include "channel/binary_reply.hpp"

#include <glib.h>

#include <array>
#include <boost/json/parse.hpp>

#include "channel/submission.hpp"

namespace quillmere::channel {

namespace json = boost::json;

namespace {

constexpr std::array<std::string_view, 5> kSniffedTypes = {"image/png", "image/jpeg", "image/gif", "image/webp",
                                                           "image/bmp"};

std::string_view canonical_type(std::string_view type) {
  return type == "image/jpg" ? "image/jpeg" : type;
}

// Whether the bytes can be what the page said they are: a format we recognise
// must be the one declared, and a declared format we recognise must be there.
// Other image types (SVG, AVIF, ...) pass as the JSON path lets them pass.
bool bytes_match_type(std::string_view bytes, std::string_view declared) {
  declared = canonical_type(declared);
  std::string_view sniffed = sniff_image_bytes(bytes);
  if (!sniffed.empty()) return sniffed == declared;
  for (auto known : kSniffedTypes) {
    if (known == declared) return false;
  }
  return true;
}

// Encoded straight into the JSON string that goes into the reply: the only
// base64 encoding the image ever gets on its way to the assistant.
json::string to_base64(std::string_view bytes) {
  json::string out;
  out.resize((bytes.size() / 3 + 1) * 4 + 4);
  gint state = 0;
  gint save = 0;
  auto* input = reinterpret_cast<const guchar*>(bytes.data());
  gsize written = g_base64_encode_step(input, bytes.size(), FALSE, out.data(), &state, &save);
  written += g_base64_encode_close(FALSE, out.data() + written, &state, &save);
  out.resize(written);
  return out;
}

std::string image_name(std::size_t index) {
  return "image " + std::to_string(index + 1);
}

}  // namespace

std::size_t BinaryReplies::pending_bytes() const {
  std::size_t total = 0;
  for (const auto& [page, pending] : pending_) {
    for (const auto& image : pending.reply.images) total += image.as_object().at("data").as_string().size();
  }
  return total;
}

BinaryOutcome BinaryReplies::refuse(std::uint64_t page, std::string reply_id, std::string problem) {
  pending_.erase(page);
  BinaryOutcome outcome;
  outcome.kind = BinaryOutcome::Kind::refused;
  outcome.reply_id = std::move(reply_id);
  outcome.problem = std::move(problem);
  return outcome;
}

BinaryOutcome BinaryReplies::announce(std::uint64_t page, json::object& message) {
  pending_.erase(page);  // a new announcement replaces an unfinished reply
  Pending pending;
  auto* id = message.if_contains("reply_id");
  if (!id || !id->is_string() || id->get_string().empty() || id->get_string().size() > limits_.max_reply_id) {
    return refuse(page, "",
                  "`reply_id` must be a text of 1 to " + std::to_string(limits_.max_reply_id) + " characters");
  }
  pending.reply_id = std::string(id->get_string());
  if (auto* feedback = message.if_contains("feedback")) {
    if (!feedback->is_string() && !feedback->is_null())
      return refuse(page, pending.reply_id, "`feedback` must be a text");
    if (feedback->is_string()) pending.reply.text = std::string(feedback->get_string());
  }
  if (auto* settings = message.if_contains("settings"); settings && settings->is_object()) {
    pending.reply.settings = std::move(settings->get_object());
  }
  auto session = answered_session(message);
  if (!session) return refuse(page, pending.reply_id, session.error().message);
  pending.reply.session_id = std::move(session).value();
  auto* images = message.if_contains("images");
  if (images && !images->is_null()) {
    if (!images->is_array()) return refuse(page, pending.reply_id, "`images` must be a list of image records");
    auto& list = images->get_array();
    if (list.size() > limits_.max_images) {
      return refuse(page, pending.reply_id,
                    "the reply has " + std::to_string(list.size()) + " images, more than the " +
                        std::to_string(limits_.max_images) + " a reply may carry");
    }
    std::size_t total = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::string where = image_name(i);
      if (!list[i].is_object()) return refuse(page, pending.reply_id, where + " is not an image record");
      auto& image = list[i].get_object();
      auto* size = image.if_contains("size");
      std::uint64_t bytes = 0;
      if (size && size->is_int64() && size->get_int64() > 0) bytes = static_cast<std::uint64_t>(size->get_int64());
      if (size && size->is_uint64()) bytes = size->get_uint64();
      if (bytes == 0) return refuse(page, pending.reply_id, where + " has no byte `size`");
      if (bytes > limits_.max_reply_bytes - total) {
        return refuse(
            page, pending.reply_id,
            "the images are over the limit of " + std::to_string(limits_.max_reply_bytes) + " bytes a reply may carry");
      }
      total += bytes;
      auto* type = image.if_contains("type");
      if (!type || !type->is_string() || !type->get_string().starts_with("image/")) {
        return refuse(page, pending.reply_id, where + " has no image `type`");
      }
      if (!image.contains("name") || !image["name"].is_string()) image["name"] = where;
      image["size"] = bytes;
    }
    pending.announced = std::move(list);
  }
  if (pending.announced.empty()) {
    BinaryOutcome outcome;
    outcome.kind = BinaryOutcome::Kind::complete;
    outcome.reply_id = std::move(pending.reply_id);
    outcome.reply = std::move(pending.reply);
    return outcome;
  }
  pending.reply.images.reserve(pending.announced.size());
  BinaryOutcome outcome;
  outcome.reply_id = pending.reply_id;
  pending_.emplace(page, std::move(pending));
  return outcome;
}

BinaryOutcome BinaryReplies::part(std::uint64_t page, std::string_view frame) {
  auto it = pending_.find(page);
  std::string reply_id = it == pending_.end() ? std::string() : it->second.reply_id;
  if (frame.size() < 4) return refuse(page, reply_id, "a binary frame has no part header");
  auto* head = reinterpret_cast<const unsigned char*>(frame.data());
  std::size_t header_size =
      (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) | (std::size_t{head[2]} << 8) | std::size_t{head[3]};
  if (header_size > limits_.max_part_header || header_size > frame.size() - 4) {
    return refuse(page, reply_id, "a binary frame has no part header");
  }
  boost::system::error_code ec;
  json::value header = json::parse(frame.substr(4, header_size), ec);
  const json::object* fields = !ec && header.is_object() ? &header.get_object() : nullptr;
  const json::value* id = fields ? fields->if_contains("reply_id") : nullptr;
  const json::value* index = fields ? fields->if_contains("index") : nullptr;
  if (!id || !id->is_string() || !index || !(index->is_int64() || index->is_uint64())) {
    return refuse(page, reply_id, "a binary frame has a part header that cannot be read");
  }
  if (it == pending_.end() || it->second.reply_id != id->get_string()) {
    // A stray frame must not cost the reply in progress, if any.
    BinaryOutcome outcome;
    outcome.kind = BinaryOutcome::Kind::refused;
    outcome.reply_id = std::string(id->get_string());
    outcome.problem = "a binary frame belongs to no pending reply";
    if (it != pending_.end()) pending_.erase(it);
    return outcome;
  }
  Pending& pending = it->second;
  auto position = index->to_number<std::int64_t>();
  if (position < 0 || static_cast<std::size_t>(position) != pending.next) {
    return refuse(page, reply_id,
                  "image part " + std::to_string(position + 1) + " arrived out of order or twice (expected part " +
                      std::to_string(pending.next + 1) + ")");
  }
  std::string_view bytes = frame.substr(4 + header_size);
  json::object& image = pending.announced[pending.next].get_object();
  std::string where = image_name(pending.next);
  auto declared_size = image.at("size").to_number<std::uint64_t>();
  if (bytes.size() != declared_size) {
    return refuse(page, reply_id,
                  where + " has " + std::to_string(bytes.size()) + " bytes, not the " + std::to_string(declared_size) +
                      " it announced");
  }
  std::string_view type = image.at("type").as_string();
  if (!bytes_match_type(bytes, type)) {
    return refuse(page, reply_id, where + " has bytes that are not a `" + std::string(type) + "` image");
  }
  image["data"] = to_base64(bytes);
  pending.reply.images.push_back(std::move(image));
  ++pending.next;
  BinaryOutcome outcome;
  outcome.reply_id = reply_id;
  if (pending.next < pending.announced.size()) return outcome;
  outcome.kind = BinaryOutcome::Kind::complete;
  outcome.reply = std::move(pending.reply);
  pending_.erase(it);
  return outcome;
}

}  // namespace quillmere::channel
