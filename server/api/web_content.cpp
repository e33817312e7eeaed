#include "api/web_content.hpp"

#include <spdlog/spdlog.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fstream>
#include <sstream>

#include "api/page_language.hpp"

namespace quillmere::api {

namespace fs = std::filesystem;
namespace json = boost::json;

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string fill_page(std::string_view markup, std::string_view session_id, std::string_view project_directory) {
  const std::string id = html_escape(session_id);
  const std::string folder = html_escape(project_directory);
  std::string out;
  out.reserve(markup.size() + 256);
  std::size_t pos = 0;
  while (pos < markup.size()) {
    auto open = markup.find("{{", pos);
    if (open == std::string_view::npos) break;
    out.append(markup.substr(pos, open - pos));
    if (markup.substr(open).starts_with("{{session_id}}")) {
      out += id;
      pos = open + 14;
    } else if (markup.substr(open).starts_with("{{project_directory}}")) {
      out += folder;
      pos = open + 21;
    } else {
      out += "{{";
      pos = open + 2;
    }
  }
  out.append(markup.substr(std::min(pos, markup.size())));
  return out;
}

WebContent::WebContent(const assets::AssetTable& table, fs::path disk_root)
    : table_(table), disk_root_(std::move(disk_root)) {}

std::optional<std::string> WebContent::read(std::string_view key) const {
  if (disk_root_.empty()) return table_.read(key);
  fs::path file = disk_root_ / fs::path(std::string(key.substr(1)));
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::optional<StaticFile> WebContent::static_file(std::string_view path, bool accepts_brotli) const {
  // Refuse anything that could step outside the folder before looking.
  if (!path.starts_with("/static/") || path.find("..") != std::string_view::npos ||
      path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  StaticFile file;
  file.content_type = std::string(assets::content_type_for(path));
  if (disk_root_.empty()) {
    const auto* asset = table_.find(path);
    if (!asset) return std::nullopt;
    if (accepts_brotli) {
      file.body = std::string(asset->brotli);
      file.brotli = true;
      return file;
    }
    auto bytes = assets::decompress(*asset);
    if (!bytes) return std::nullopt;
    file.body = std::move(*bytes);
    return file;
  }
  auto bytes = read(path);
  if (!bytes) return std::nullopt;
  file.body = std::move(*bytes);
  return file;
}

Result<std::string> WebContent::page(const sessions::Session* session, std::string_view language) {
  auto markup = read("/templates/feedback.html");
  if (!markup) return err("the feedback page template /templates/feedback.html is missing");
  auto filled = fill_page(*markup, session ? session->id : "", session ? session->project_directory : "");
  const auto& tables = translation_tables();
  auto* table = tables.if_contains(language);
  return translate_page(filled, language, table && table->is_object() ? table->get_object() : json::object{});
}

const json::object& WebContent::translation_tables() {
  if (disk_root_.empty() && !tables_.empty()) return tables_;
  json::object tables;
  for (const char* language : {"zh-TW", "zh-CN", "en"}) {
    std::string key = std::string("/locales/") + language + ".json";
    auto text = read(key);
    json::value table = json::object{};
    if (!text) {
      spdlog::warn("translation table {} is missing; serving an empty one", key);
    } else {
      boost::system::error_code ec;
      json::value parsed = json::parse(*text, ec);
      if (ec || !parsed.is_object()) {
        spdlog::error("translation table {} is not a JSON object ({}); serving an empty one", key,
                      ec ? ec.message() : "wrong kind");
      } else {
        table = std::move(parsed);
      }
    }
    tables[language] = std::move(table);
  }
  tables_ = std::move(tables);
  return tables_;
}

std::string WebContent::translations() {
  if (disk_root_.empty() && !translations_cache_.empty()) return translations_cache_;
  std::string body = json::serialize(translation_tables());
  if (disk_root_.empty()) translations_cache_ = body;
  return body;
}

}  // namespace quillmere::api
