// The page files: the feedback page (filled in for the current session), the
// static folder and the translation tables. Embedded at build time, or read
// from a folder on disk when QUILLMERE_WEB_DIR is set (for page development).
#pragma once

#include <boost/json/object.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "asset_table.hpp"
#include "common/result.hpp"
#include "sessions/session.hpp"

namespace quillmere::api {

std::string html_escape(std::string_view text);

// Replaces every `{{session_id}}` and `{{project_directory}}` with the escaped values.
std::string fill_page(std::string_view markup, std::string_view session_id, std::string_view project_directory);

struct StaticFile {
  std::string body;
  std::string content_type;
  bool brotli = false;  // body is Brotli-compressed (send Content-Encoding: br)
};

class WebContent {
 public:
  // `disk_root` is a folder holding static/, templates/ and locales/; empty = embedded.
  WebContent(const assets::AssetTable& table, std::filesystem::path disk_root);

  // A file under /static/; nothing when absent or when the path tries to leave the folder.
  std::optional<StaticFile> static_file(std::string_view path, bool accepts_brotli) const;
  // The feedback page for `session` (none: empty placeholders) in `language`
  // (see page_language.hpp), or an error when the template is missing.
  Result<std::string> page(const sessions::Session* session, std::string_view language);
  // The MCP Apps view document (built with the program, also when the page is served from disk); nothing when absent.
  std::optional<std::string> view_document() const { return table_.read("/templates/view.html"); }
  // {"zh-TW":{...},"zh-CN":{...},"en":{...}}; a missing or broken table is an empty object, logged.
  std::string translations();

 private:
  std::optional<std::string> read(std::string_view key) const;

  const assets::AssetTable& table_;
  std::filesystem::path disk_root_;
  // Every language's table, parsed once (read anew each time when served from disk).
  const boost::json::object& translation_tables();
  boost::json::object tables_;
  std::string translations_cache_;
};

}  // namespace quillmere::api
