/*
 * Runs a page's command and returns its value or an error that names the command. Arguments sent
 * as text are parsed and passed on to invoke(), which compares names one by one and decodes what
 * the matching command needs. The getters read the state given at construction; the setters write
 * one line to the sink and return null.
 */
#include "commands.hpp"

#include <boost/json.hpp>
#include <string>

namespace quillmere::shell {
namespace json = boost::json;
namespace {

// Kept apart from the comparisons in invoke(), so a new command has to be added in both places.
constexpr std::string_view kNames[] = {"get_web_url", "set_web_url", "is_desktop_mode", "set_desktop_mode"};

std::string_view kind_name(const json::value& v) {
  // With no default case a compiler can warn about an unhandled kind; the return after the switch
  // covers values outside the enum.
  switch (v.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return "a boolean";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
      return "a number";
    case json::kind::string:
      return "a string";
    case json::kind::array:
      return "an array";
    case json::kind::object:
      return "an object";
  }
  return "a value";
}

// Decoders for the named argument types a command can take.
template <typename T>
struct Arg;

// The general template has no body, so decoding to a type without a specialisation fails to
// compile. In a specialisation, get() gives null on a kind mismatch, and take() copies the value
// out.
template <>
struct Arg<std::string> {
  static constexpr std::string_view kType = "a string";
  static const json::string* get(const json::value& v) { return v.if_string(); }
  static std::string take(const json::string* s) { return std::string(*s); }
};

template <>
struct Arg<bool> {
  static constexpr std::string_view kType = "a boolean";
  static const bool* get(const json::value& v) { return v.if_bool(); }
  static bool take(const bool* b) { return *b; }
};

template <typename T>
Result<T> decode(const json::object& args, std::string_view command, std::string_view name) {
  // Missing and mistyped are told apart: {} reports a missing argument, while {"enabled": 1} for
  // set_desktop_mode reports that it must be a boolean, not a number. An explicit null counts as
  // mistyped.
  auto it = args.find(name);
  if (it == args.end())
    return err(std::string(command) + ": missing argument \"" + std::string(name) + "\" (" +
               std::string(Arg<T>::kType) + ")");
  auto* typed = Arg<T>::get(it->value());
  if (!typed)
    return err(std::string(command) + ": argument \"" + std::string(name) + "\" must be " + std::string(Arg<T>::kType) +
               ", not " + std::string(kind_name(it->value())));
  return Arg<T>::take(typed);
}

}  // namespace

std::span<const std::string_view> CommandDispatcher::command_names() {
  return kNames;
}

CommandResult CommandDispatcher::invoke(std::string_view command, const json::value& args_value) const {
  static const json::object kNoArgs;
  // Null stands for an empty object, so a setter called without arguments reports which one is
  // missing.
  const json::object* args = args_value.is_null() ? &kNoArgs : args_value.if_object();
  // Comes before the name match, so an unknown command sent with an array gets this error first.
  if (!args)
    return err(std::string(command) + ": arguments must be a JSON object keyed by name, not " +
               std::string(kind_name(args_value)));

  if (command == "get_web_url") {
    return json::value(json::string(state_.web_url));
  }
  if (command == "set_web_url") {
    auto url = decode<std::string>(*args, command, "url");
    // Returning here keeps a bad argument from writing a line.
    if (!url) return url.error();
    // Announces the URL only; AppState stays as it was registered.
    out_.write_line(std::string(lines::kSetWebUrl) + url.value());
    return json::value(nullptr);
  }
  if (command == "is_desktop_mode") {
    return json::value(state_.desktop_mode);
  }
  if (command == "set_desktop_mode") {
    auto enabled = decode<bool>(*args, command, "enabled");
    if (!enabled) return enabled.error();
    // A later is_desktop_mode still answers from AppState, which this does not touch.
    out_.write_line(std::string(lines::kSetDesktopMode) + (enabled.value() ? "true" : "false"));
    return json::value(nullptr);
  }
  return err("unknown command \"" + std::string(command) + "\"");
}

CommandResult CommandDispatcher::invoke_json(std::string_view command, std::string_view args_json) const {
  // Empty text is not valid JSON, so it has to be caught before the parse.
  if (args_json.empty()) return invoke(command, json::value(nullptr));
  boost::system::error_code ec;
  json::value args = json::parse(args_json, ec);
  if (ec) return err(std::string(command) + ": arguments are not valid JSON (" + ec.message() + ")");
  return invoke(command, args);
}

}  // namespace quillmere::shell
