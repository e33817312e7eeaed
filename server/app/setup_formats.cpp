#include "app/setup_formats.hpp"

#include <fmt/format.h>

#include <boost/json.hpp>

namespace quillmere::app {

namespace json = boost::json;

namespace {

void pretty(std::string& out, const json::value& value, int depth) {
  std::string pad(static_cast<std::size_t>(depth) * 2, ' ');
  if (const auto* object = value.if_object(); object && !object->empty()) {
    out += "{\n";
    bool first = true;
    for (const auto& [key, item] : *object) {
      if (!first) out += ",\n";
      first = false;
      out += pad + "  " + json::serialize(json::string(key)) + ": ";
      pretty(out, item, depth + 1);
    }
    out += "\n" + pad + "}";
  } else if (const auto* array = value.if_array(); array && !array->empty()) {
    out += "[";
    bool first = true;
    for (const auto& item : *array) {
      if (!first) out += ", ";
      first = false;
      out += json::serialize(item);
    }
    out += "]";
  } else {
    out += json::serialize(value);
  }
}

bool is_bare_toml_key(std::string_view key) {
  return !key.empty() && key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") ==
                             std::string_view::npos;
}

std::string toml_value(const TomlValue& value) {
  struct Render {
    std::string operator()(const std::string& text) const { return toml_string(text); }
    std::string operator()(std::int64_t number) const { return std::to_string(number); }
    std::string operator()(const std::vector<std::string>& items) const {
      std::string out = "[";
      for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + toml_string(items[i]);
      return out + "]";
    }
    // An inline table stays on one line: TOML allows no line break inside one.
    std::string operator()(const TomlPairs& pairs) const {
      if (pairs.empty()) return "{}";
      std::string out = "{ ";
      for (std::size_t i = 0; i < pairs.size(); ++i)
        out += (i ? ", " : "") + toml_key(pairs[i].first) + " = " + toml_string(pairs[i].second);
      return out + " }";
    }
  };
  return std::visit(Render{}, value);
}

}  // namespace

std::string pretty_json(const json::value& value) {
  std::string out;
  pretty(out, value, 0);
  return out + "\n";
}

std::string shell_word(std::string_view word) {
  if (!word.empty() &&
      word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./:=@%+,") ==
          std::string_view::npos)
    return std::string(word);
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Other control characters may not appear raw in a basic string; bytes of
        // multi-byte UTF-8 characters (0x80 and up) may.
        if (byte < 0x20 || byte == 0x7f)
          out += fmt::format("\\u{:04X}", byte);
        else
          out += c;
    }
  }
  return out + "\"";
}

std::string toml_key(std::string_view key) {
  return is_bare_toml_key(key) ? std::string(key) : toml_string(key);
}

std::string toml_table(const std::vector<std::string>& name,
                       const std::vector<std::pair<std::string, TomlValue>>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < name.size(); ++i) out += (i ? "." : "") + toml_key(name[i]);
  out += "]\n";
  for (const auto& [key, value] : entries) out += toml_key(key) + " = " + toml_value(value) + "\n";
  return out;
}

}  // namespace quillmere::app
