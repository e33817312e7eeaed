#include "store/draft_store.hpp"

#include <glib.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>

#include "store/atomic_file.hpp"

namespace quillmere::store {

namespace json = boost::json;

namespace {

const json::string* string_field(const json::object& object, std::string_view key) {
  auto* found = object.if_contains(key);
  return found && found->is_string() ? &found->get_string() : nullptr;
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

double now_seconds() {
  using namespace std::chrono;
  return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) ++count;
  }
  return count;
}

DraftStore::DraftStore(std::filesystem::path folder, DocumentWriter& writer, Post post)
    : folder_(std::move(folder)), writer_(writer), post_(std::move(post)) {}

std::filesystem::path DraftStore::file_for(std::string_view project) const {
  gchar* hash =
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(project.data()), project.size());
  std::string name(hash);
  g_free(hash);
  return folder_ / (name + ".json");
}

Result<> DraftStore::check(const json::object& draft) {
  const auto* project = string_field(draft, "project_directory");
  if (!project || project->empty()) return err("a draft needs its `project_directory`");
  if (project->size() > limits::kDraftProjectBytes) {
    return err("`project_directory` is over " + std::to_string(limits::kDraftProjectBytes) + " bytes");
  }
  if (!string_field(draft, "text")) return err("a draft needs its `text`");
  if (auto* images = draft.if_contains("images")) {
    if (!images->is_array()) return err("`images` must be a list");
    if (images->get_array().size() > limits::kDraftImages) {
      return err("a draft keeps at most " + std::to_string(limits::kDraftImages) + " images");
    }
    for (const auto& image : images->get_array()) {
      if (!image.is_object()) return err("each image must be an object");
      const auto& record = image.get_object();
      const auto* type = string_field(record, "type");
      if (!string_field(record, "name") || !string_field(record, "data") || !type ||
          std::string_view(*type).substr(0, 6) != "image/") {
        return err("each image needs a `name`, an image `type` and its `data`");
      }
    }
  }
  if (auto* omitted = draft.if_contains("omitted_images")) {
    if (!omitted->is_array() || omitted->get_array().size() > limits::kDraftOmittedNames) {
      return err("`omitted_images` must be a list of at most " + std::to_string(limits::kDraftOmittedNames) + " names");
    }
    for (const auto& name : omitted->get_array()) {
      if (!name.is_string()) return err("`omitted_images` must hold names");
    }
  }
  return {};
}

Result<> DraftStore::save(json::object draft, Saved saved) {
  std::string project(draft.at("project_directory").get_string());
  auto path = file_for(project);
  const auto& text = draft.at("text").get_string();
  auto* images = draft.if_contains("images");
  bool empty = blank(text) && (!images || images->get_array().empty());

  std::shared_ptr<const std::string> bytes;
  if (!empty) {
    json::object stored{
        {"project_directory", project},
        {"text", text},
        {"images", images ? *images : json::array{}},
        {"omitted_images", draft.contains("omitted_images") ? draft.at("omitted_images") : json::array{}},
        {"saved_at", now_seconds()}};
    bytes = std::make_shared<const std::string>(json::serialize(stored));
    if (bytes->size() > limits::kDraftBytes) {
      return err("the draft is " + std::to_string(bytes->size()) + " bytes, over the limit of " +
                 std::to_string(limits::kDraftBytes) + " bytes");
    }
  }
  auto generation = ++generation_;
  unwritten_[path] = {bytes, generation};
  writer_.write(path, bytes, [this, post = post_, path, generation, saved = std::move(saved)](const Result<>& written) {
    post([this, path, generation, saved, written] {
      auto found = unwritten_.find(path);
      if (found != unwritten_.end() && found->second.generation == generation) unwritten_.erase(found);
      if (saved) saved(written);
    });
  });
  return {};
}

Result<std::optional<json::object>> DraftStore::load(std::string_view project) {
  const std::optional<json::object> none;
  auto path = file_for(project);
  std::optional<json::value> document;
  if (auto found = unwritten_.find(path); found != unwritten_.end()) {
    if (!found->second.bytes) return none;
    document = json::parse(*found->second.bytes);
  } else {
    auto loaded = load_document(path, limits::kDraftBytes);
    if (!loaded) return loaded.error();
    document = std::move(*loaded);
  }
  if (!document) return none;

  Result<> usable = document->is_object() ? check(document->get_object()) : err("not a JSON object");
  if (!usable) {
    return err(path.string() + " is not a draft (" + usable.error().message + "); " + set_aside_and_tell(path));
  }
  const auto* stored_project = string_field(document->get_object(), "project_directory");
  if (*stored_project != project) return none;  // another project's draft under a colliding name: not ours
  return std::optional<json::object>(std::move(document->get_object()));
}

std::optional<DraftStore::Started> DraftStore::started(std::string_view project) {
  auto loaded = load(project);
  if (!loaded || !*loaded) return std::nullopt;
  const json::object& draft = **loaded;
  Started started;
  started.characters = count_characters(draft.at("text").get_string());
  if (auto* images = draft.if_contains("images")) started.images = images->get_array().size();
  if (started.characters == 0 && started.images == 0) return std::nullopt;
  return started;
}

}  // namespace quillmere::store
