// The three text forms `quillmere setup` prints a registration in: JSON the way
// people keep their settings files, a POSIX shell command line, and a TOML table.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillmere::app {

// Two-space indented JSON with arrays kept on one line, ending in a newline.
std::string pretty_json(const boost::json::value& value);

// `word` as one POSIX shell word: as it is when a shell would read nothing in it
// specially, else single-quoted (a quote inside as '\'').
std::string shell_word(std::string_view word);

// `text` as a TOML basic string, quotes included.
std::string toml_string(std::string_view text);

// `key` as a TOML key: bare when it is only letters, digits, '_' and '-', else quoted.
std::string toml_key(std::string_view key);

using TomlPairs = std::vector<std::pair<std::string, std::string>>;
// What a registration's table holds: a string, an integer, an array of strings,
// or an inline table of strings (the server's environment).
using TomlValue = std::variant<std::string, std::int64_t, std::vector<std::string>, TomlPairs>;

// A TOML table `[name.parts]` with one `key = value` line per entry, ending in a newline.
std::string toml_table(const std::vector<std::string>& name,
                       const std::vector<std::pair<std::string, TomlValue>>& entries);

}  // namespace quillmere::app
