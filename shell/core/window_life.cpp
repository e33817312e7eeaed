/*
 * Turns start-up settings into life options and then answers each window event with the step the
 * caller is to take. choose_life checks and limits the idle time; WindowLife keeps those options
 * and one piece of state, whether the window counts as shown. Only close_requested and
 * show_requested change that state, and they do so before the step is carried out. The other
 * events read it or ignore it.
 */
#include "window_life.hpp"

#include <charconv>
#include <cmath>

namespace quillmere::shell {
namespace {

// The longest idle time taken: a week. The event loop's timers count in 32-bit
// milliseconds (49 days), and a window nobody asked for in a week is forgotten.
constexpr std::chrono::milliseconds kMaxWindowIdle = std::chrono::hours(24 * 7);

std::string seconds_text(std::chrono::milliseconds value) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(value).count()) + " s";
}

}  // namespace

Result<LifeChoice> choose_life(bool served, bool hidden, std::optional<std::string_view> idle_text) {
  if (hidden && !served)
    return err("--hidden needs --served: only a feedback server can show a window that starts hidden");
  LifeChoice choice;
  choice.options.served = served;
  choice.options.start_hidden = hidden;
  if (!idle_text) return choice;

  std::string_view text = *idle_text;
  double seconds = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars also accepts "inf" and "nan", and stops quietly at trailing text, so "30s" is
  // caught by the end check. The default idle time stays in place.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) || seconds < 0) {
    choice.warning = "QUILLMERE_WINDOW_IDLE=`" + std::string(text) +
                     "` is not a number of seconds (0 or more); the hidden window waits " +
                     seconds_text(kDefaultWindowIdle);
    return choice;
  }
  // Compared as double before rounding, since a value such as 1e300 would not fit the integer that
  // llround returns. The limit is 604800000 ms.
  if (seconds * 1000 > static_cast<double>(kMaxWindowIdle.count())) {
    choice.options.idle = kMaxWindowIdle;
    choice.warning = "QUILLMERE_WINDOW_IDLE=" + std::string(text) + " is longer than the longest idle time; " +
                     "the hidden window waits " + seconds_text(kMaxWindowIdle);
    return choice;
  }
  // 0.5 becomes 500 ms; anything under 0.0005 rounds to 0, which means no hidden window.
  choice.options.idle = std::chrono::milliseconds(std::llround(seconds * 1000));
  return choice;
}

std::string_view step_name(LifeStep step) {
  switch (step) {
    case LifeStep::stay:
      return "stay";
    case LifeStep::show:
      return "show";
    case LifeStep::hide:
      return "hide";
    case LifeStep::quit:
      return "quit";
  }
  return "stay";
}

WindowLife::WindowLife(LifeOptions options) : options_(options), shown_(!options.start_hidden) {}

bool WindowLife::keeps_hidden_window() const {
  return options_.served && options_.idle.count() > 0;
}

std::optional<std::chrono::milliseconds> WindowLife::idle_clock() const {
  if (shown_ || !keeps_hidden_window()) return std::nullopt;
  return options_.idle;
}

LifeStep WindowLife::close_requested() {
  if (!keeps_hidden_window()) return LifeStep::quit;
  if (!shown_) return LifeStep::stay;
  shown_ = false;
  return LifeStep::hide;
}

LifeStep WindowLife::show_requested() {
  shown_ = true;
  return LifeStep::show;
}

LifeStep WindowLife::server_gone() {
  return LifeStep::quit;
}

LifeStep WindowLife::web_process_gone() {
  // A shown window stays: the person sees what happened, and the server
  // replaces a window whose page is gone when the next question comes.
  return shown_ ? LifeStep::stay : LifeStep::quit;
}

// Asks idle_clock again, so a timer that fires after the window was shown ends nothing.
LifeStep WindowLife::idle_elapsed() {
  return idle_clock() ? LifeStep::quit : LifeStep::stay;
}

}  // namespace quillmere::shell
