#include "api/page_language.hpp"

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

#include "api/web_content.hpp"
#include "http/header_text.hpp"

namespace quillmere::api {

namespace json = boost::json;

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool contains_nocase(std::string_view text, std::string_view part) {
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (starts_with_nocase(text.substr(i), part)) return true;
  }
  return false;
}

// The text at dotted `key` in `table`, when there is one.
std::optional<std::string_view> text_at(const json::object& table, std::string_view key) {
  const json::value* node = nullptr;
  const json::object* level = &table;
  while (true) {
    auto dot = key.find('.');
    auto* found = level->if_contains(key.substr(0, dot));
    if (!found) return std::nullopt;
    node = found;
    if (dot == std::string_view::npos) break;
    if (!node->is_object()) return std::nullopt;
    level = &node->get_object();
    key.remove_prefix(dot + 1);
  }
  if (!node->is_string() || node->get_string().empty()) return std::nullopt;
  return std::string_view(node->get_string());
}

struct Attribute {
  std::string_view name;
  std::string_view value;
  std::size_t value_begin = 0;  // within the tag; npos for an attribute without a value
  std::size_t value_end = 0;
};

// The attributes of the start tag `tag` ("<name ...>").
std::vector<Attribute> attributes_of(std::string_view tag) {
  std::vector<Attribute> found;
  std::size_t at = tag.find_first_of(" \t\n\r");
  while (at != std::string_view::npos && at < tag.size()) {
    at = tag.find_first_not_of(" \t\n\r/>", at);
    if (at == std::string_view::npos) break;
    std::size_t name_end = tag.find_first_of(" \t\n\r=/>", at);
    if (name_end == std::string_view::npos) break;
    Attribute attribute{tag.substr(at, name_end - at), {}, std::string_view::npos, std::string_view::npos};
    at = name_end;
    if (tag[at] == '=' && at + 1 < tag.size() && (tag[at + 1] == '"' || tag[at + 1] == '\'')) {
      char quote = tag[at + 1];
      std::size_t close = tag.find(quote, at + 2);
      if (close == std::string_view::npos) break;
      attribute.value_begin = at + 2;
      attribute.value_end = close;
      attribute.value = tag.substr(at + 2, close - at - 2);
      at = close + 1;
    }
    found.push_back(attribute);
  }
  return found;
}

// The start tag `tag` with its marked attributes translated; sets `text_key`
// when the element's text is marked too.
std::string translate_tag(std::string_view tag, const json::object& table, std::string_view& text_key) {
  auto attributes = attributes_of(tag);
  struct Change {
    std::size_t begin, end;
    std::string text;
  };
  std::vector<Change> changes;
  for (const auto& marker : attributes) {
    if (marker.name == "data-i18n") text_key = marker.value;
    if (!marker.name.starts_with("data-i18n-")) continue;
    std::string_view target = marker.name.substr(10);  // placeholder, title, aria-label
    auto text = text_at(table, marker.value);
    if (!text) continue;
    for (const auto& attribute : attributes) {
      if (attribute.name == target && attribute.value_begin != std::string_view::npos) {
        changes.push_back({attribute.value_begin, attribute.value_end, html_escape(*text)});
      }
    }
  }
  if (changes.empty()) return std::string(tag);
  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.begin < b.begin; });
  std::string out;
  std::size_t at = 0;
  for (const auto& change : changes) {
    out.append(tag.substr(at, change.begin - at)).append(change.text);
    at = change.end;
  }
  out.append(tag.substr(at));
  return out;
}

}  // namespace

std::string_view supported_language(std::string_view tag) {
  tag = http::trim_blanks(tag);
  if (starts_with_nocase(tag, "en")) return (tag.size() == 2 || tag[2] == '-' || tag[2] == '_') ? "en" : "";
  if (!starts_with_nocase(tag, "zh") || !(tag.size() == 2 || tag[2] == '-' || tag[2] == '_')) return "";
  if (contains_nocase(tag, "hant") || contains_nocase(tag, "-tw") || contains_nocase(tag, "_tw") ||
      contains_nocase(tag, "-hk") || contains_nocase(tag, "-mo")) {
    return "zh-TW";
  }
  return "zh-CN";
}

std::string_view choose_language(std::string_view asked, std::string_view stored, std::string_view accept_language) {
  for (auto tag : {asked, stored}) {
    // Only the exact names: a stored or asked value is one the page itself wrote.
    for (std::string_view known : {"zh-TW", "zh-CN", "en"}) {
      if (tag == known) return known;
    }
  }
  std::string_view best;
  double best_weight = 0;
  while (!accept_language.empty()) {
    auto comma = accept_language.find(',');
    std::string_view item = accept_language.substr(0, comma);
    accept_language = comma == std::string_view::npos ? std::string_view() : accept_language.substr(comma + 1);
    double weight = 1;
    if (auto semicolon = item.find(';'); semicolon != std::string_view::npos) {
      std::string_view parameter = http::trim_blanks(item.substr(semicolon + 1));
      item = item.substr(0, semicolon);
      if (!parameter.starts_with("q=")) continue;
      parameter.remove_prefix(2);
      auto [end, ec] = std::from_chars(parameter.data(), parameter.data() + parameter.size(), weight);
      if (ec != std::errc() || end != parameter.data() + parameter.size() || weight < 0 || weight > 1) continue;
    }
    auto language = supported_language(item);
    if (!language.empty() && weight > best_weight) {
      best = language;
      best_weight = weight;
    }
  }
  return best.empty() ? kDefaultLanguage : best;
}

std::string translate_page(std::string_view markup, std::string_view language, const json::object& table) {
  std::string out;
  out.reserve(markup.size() + (std::size_t{64} << 10));
  std::size_t at = 0;
  while (at < markup.size()) {
    std::size_t open = markup.find('<', at);
    if (open == std::string_view::npos) break;
    out.append(markup.substr(at, open - at));
    std::size_t close = markup.find('>', open);
    if (close == std::string_view::npos) {
      at = open;
      break;
    }
    std::string_view tag = markup.substr(open, close + 1 - open);
    at = close + 1;
    if (tag.starts_with("<html")) {
      out.append("<html lang=\"").append(language).append("\">");
      continue;
    }
    if (tag.starts_with("<script") || tag.starts_with("<style")) {
      // Their contents are not markup: copied as they are, up to the end tag.
      std::string end = tag.starts_with("<script") ? "</script>" : "</style>";
      std::size_t finish = markup.find(end, at);
      finish = finish == std::string_view::npos ? markup.size() : finish + end.size();
      out.append(tag).append(markup.substr(at, finish - at));
      at = finish;
      continue;
    }
    if (tag.starts_with("</head")) {
      // The table the page would otherwise fetch before drawing anything.
      std::string data = json::serialize(table);
      for (std::size_t slash = data.find("</"); slash != std::string::npos; slash = data.find("</", slash + 3)) {
        data.replace(slash, 2, "<\\/");
      }
      out.append("<script type=\"application/json\" id=\"pageTranslations\" data-language=\"")
          .append(language)
          .append("\">")
          .append(data)
          .append("</script>\n");
    }
    if (tag.find("data-i18n") == std::string_view::npos) {
      out.append(tag);
      continue;
    }
    std::string_view text_key;
    out.append(translate_tag(tag, table, text_key));
    if (text_key.empty()) continue;
    auto text = text_at(table, text_key);
    std::size_t text_end = markup.find('<', at);
    // Only an element holding just text: the page replaces all of an element's
    // content, and this leaves one with children for it to do.
    if (!text || text_end == std::string_view::npos || markup.substr(text_end, 2) != "</") continue;
    out.append(html_escape(*text));
    at = text_end;
  }
  out.append(markup.substr(std::min(at, markup.size())));
  return out;
}

}  // namespace quillmere::api
