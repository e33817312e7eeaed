#include "app/runtime.hpp"

#include <glib.h>
#include <malloc.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "api/api.hpp"
#include "api/site.hpp"
#include "api/web_content.hpp"
#include "channel/hub.hpp"
#include "commands/runner.hpp"
#include "common/loopback.hpp"
#include "doctor/checks.hpp"
#include "join/links.hpp"
#include "join/relay.hpp"
#include "join/server_file.hpp"
#include "join/server_link.hpp"
#include "launch/launcher.hpp"
#include "mcp/mcp_server.hpp"
#include "mcp/stdio.hpp"
#include "mcp_http/mcp_site.hpp"
#include "mcp_http/token.hpp"
#include "server_assets.hpp"
#include "sessions/registry.hpp"
#include "store/document_store.hpp"
#include "store/history_rules.hpp"
#include "store/person_settings.hpp"

namespace quillmere::app {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

fs::path data_folder() {
  if (auto dir = env_text("QUILLMERE_DATA_DIR"); !dir.empty()) return dir;
  if (auto config = env_text("XDG_CONFIG_HOME"); !config.empty()) return fs::path(config) / "quillmere";
  if (auto home = env_text("HOME"); !home.empty()) return fs::path(home) / ".config" / "quillmere";
  return fs::current_path() / ".quillmere";
}

namespace {

// Seconds from an environment variable (fractions allowed); `fallback` when unset or unusable.
std::chrono::milliseconds env_seconds(const char* name, std::chrono::milliseconds fallback) {
  auto text = env_text(name);
  if (text.empty()) return fallback;
  try {
    double seconds = std::stod(text);
    if (seconds > 0) return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  } catch (const std::exception&) {
  }
  spdlog::warn("{}=`{}` is not a positive number of seconds; using {} s", name, text, fallback.count() / 1000.0);
  return fallback;
}

class Runtime {
 public:
  explicit Runtime(const Options& options)
      : registry_(io_),
        runner_(io_, commands::Limits{limits::kMaxRunningCommands,
                                      env_seconds("QUILLMERE_COMMAND_TIMEOUT", limits::kCommandTimeout)}),
        hub_(io_, registry_, runner_),
        settings_(data_folder() / "settings.json", limits::kSettingsBody, json::object{}, writer_, poster()),
        history_(data_folder() / "session-history.json", limits::kHistoryBody,
                 json::object{{"sessions", json::array{}}}, writer_, poster()),
        log_level_(data_folder() / "log-level.json", limits::kLogLevelBody, json::object{{"logLevel", 2}}, writer_,
                   poster()),
        drafts_(data_folder() / "drafts", writer_, poster()),
        api_(registry_, settings_, history_, log_level_),
        web_(assets::server_assets(), env_text("QUILLMERE_WEB_DIR")),
        site_(io_, api_, drafts_, web_, hub_, registry_, std::string(kVersion)),
        signals_(io_, SIGINT, SIGTERM),
        options_(options) {}

  // Loads the stores and opens the port; false (after logging why) when it cannot.
  bool start() {
    history_.set_check(store::history::check_shape);
    for (auto* store : {&settings_, &history_, &log_level_}) {
      if (auto loaded = store->load(); !loaded) spdlog::warn("{}", loaded.error().message);
    }
    auto port = chosen_port(options_, env_text("QUILLMERE_PORT"));
    if (!port) {
      spdlog::error("{}", port.error().message);
      return false;
    }
    auto listening = site_.listen(*port, true);
    if (!listening) {
      spdlog::error("{}", listening.error().message);
      return false;
    }
    port_ = *listening;
    std::fprintf(stderr, "quillmere %s listening on http://127.0.0.1:%u\n", std::string(kVersion).c_str(), port_);
    std::fflush(stderr);
    if ((options_.mode == Mode::serve || options_.mode == Mode::mcp) && !open_mcp_port()) return false;
    spdlog::info("data folder: {}", data_folder().string());

    auto ui_text = env_text("QUILLMERE_UI");
    auto ui = launch::parse_ui_mode(ui_text);
    if (!ui) {
      spdlog::warn("QUILLMERE_UI=`{}` is not desktop, browser or none; choosing by itself", ui_text);
      ui = launch::UiMode::automatic;
    }
    launcher_.emplace(io_, *ui, launch::current_environment(), url(),
                      launch::Launcher::Hooks{
                          [this] { return hub_.page_count(); },
                          [this] { return registry_.waiting(); },
                          [this] { explain_no_window(); },
                      });
    view_wait_ = env_seconds("QUILLMERE_VIEW_WAIT", limits::kViewWait);
    hub_.set_on_attach([this] { launcher_->page_connected(); });
    registry_.set_events({
        .opened =
            [this](const sessions::Session& session) {
              hub_.announce_new(session);
              bring_up_for(session);
            },
        .changed = [this](const sessions::Session& session) { hub_.announce_change(session); },
        .queued =
            [this](const sessions::Session& session) {
              hub_.announce_queued(session);
              bring_up_for(session);
            },
        .shown = [this](const sessions::Session& session) { hub_.announce_shown(session); },
        .inbox = [this] { hub_.announce_inbox(); },
    });
    launcher_->server_started();
    hub_.start_pings(env_seconds("QUILLMERE_PING_INTERVAL", limits::kPingInterval));
    schedule_trim();
    watch_signals();
    return true;
  }

  void watch_signals() {
    if (std::exchange(watching_signals_, true)) return;
    signals_.async_wait([this](const boost::system::error_code& ec, int signal) {
      if (ec) return;
      spdlog::info("signal {} received; shutting down", signal);
      shut_down(0);
    });
  }

  // The MCP port, when --mcp-port or QUILLMERE_MCP_PORT asks for one; false (after logging why) when it cannot open.
  bool open_mcp_port() {
    auto port = chosen_mcp_port(options_, env_text("QUILLMERE_MCP_PORT"));
    if (!port) {
      spdlog::error("{}", port.error().message);
      return false;
    }
    if (!*port) return true;
    auto options = mcp_options();
    if (!options) {
      spdlog::error("{}", options.error().message);
      return false;
    }
    auto token = mcp_http::load_or_make_token(data_folder() / mcp_http::kTokenFileName);
    if (!token) {
      spdlog::error("{}", token.error().message);
      return false;
    }
    options->ask_by_form = false;  // this port answers each request once and sends no requests of its own
    mcp_site_.emplace(io_, registry_, hub_, std::move(*options), std::move(*token));
    auto listening = mcp_site_->listen(**port);
    if (!listening && options_.mode == Mode::mcp) {
      // Each assistant starts its own `quillmere mcp`, all with the same
      // QUILLMERE_MCP_PORT: the first holds the port, the others still serve stdio.
      spdlog::warn("MCP port: {}; serving MCP on stdio only", listening.error().message);
      mcp_site_.reset();
      return true;
    }
    if (!listening) {
      spdlog::error("MCP port: {}", listening.error().message);
      return false;
    }
    mcp_site_->endpoint().set_page_address(url());
    std::fprintf(stderr, "quillmere %s mcp on http://127.0.0.1:%u/mcp\n", std::string(kVersion).c_str(), *listening);
    std::fflush(stderr);
    spdlog::info("MCP port: requests need the bearer token in {}", (data_folder() / mcp_http::kTokenFileName).string());
    return true;
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // Ends the sessions, says goodbye to the pages, then stops the loop once the
  // last frames had a moment to leave.
  void shut_down(int status) {
    if (stopping_) return;
    stopping_ = true;
    exit_status_ = status;
    // Joined assistants are cut off before any question ends, so that they take
    // over their questions instead of hearing that the server is going away.
    if (links_) {
      links_->stop();
      join::remove_server_file(data_folder());
    }
    if (server_link_) server_link_->close();
    keep_running_.reset();
    if (mcp_) mcp_->shut_down();
    if (mcp_site_) mcp_site_->stop();
    registry_.shutdown();
    hub_.shut_down("The feedback server is shutting down");
    site_.stop();
    signals_.cancel();
    trim_timer_.cancel();
    runner_.kill_all();
    auto timer = std::make_shared<boost::asio::steady_timer>(io_, limits::kGoodbyeGrace);
    timer->async_wait([this, timer](const boost::system::error_code&) { io_.stop(); });
  }

  int run_loop() {
    io_.run();
    writer_.flush();
    if (stdio_ && !stdio_->flush(limits::kStdoutFlush)) {
      // The client no longer reads stdout: the writer thread is stuck in a write
      // and cannot be joined, so leave without running destructors.
      spdlog::warn("stdout is not being read; exiting without flushing it");
      spdlog::shutdown();
      std::_Exit(exit_status_);
    }
    return exit_status_;
  }

  int serve() {
    if (!start()) return 1;
    auto lock = join::take_server_lock(data_folder());
    if (!lock) {
      spdlog::warn("assistants cannot join this server: {}", lock.error().message);
    } else if (!*lock) {
      spdlog::warn("another feedback server runs for {}; new assistants join that one", data_folder().string());
    } else {
      offer_joining(std::move(**lock));
    }
    if (options_.demo) {
      registry_.open(
          "## Demo session\n\nThis is a **sample summary** so the feedback page can be looked at.\n\n"
          "- Write a reply, attach images, try the command box.\n- Submitting prints the reply in the server log.",
          fs::current_path().string(), std::chrono::milliseconds(0), [](sessions::End end, sessions::Reply* reply) {
            if (reply) {
              spdlog::info("demo reply: {} ({} images)", reply->text, reply->images.size());
            } else {
              spdlog::info("demo session ended: {}", sessions::end_text(end));
            }
          });
      spdlog::info("demo session open at {}", url());
    }
    return run_loop();
  }

  int mcp() {
    auto options = mcp_options();
    if (!options) {
      spdlog::error("{}", options.error().message);
      return 1;
    }
    mcp_options_ = std::move(*options);
    stdio_.emplace(io_, STDIN_FILENO, STDOUT_FILENO);
    relay_.emplace([this](mcp::Outgoing message) { stdio_->write(std::move(message)); });
    // A joined process may have nothing else in flight (between a lost server
    // and the next message from its assistant): the loop runs until shut_down.
    keep_running_.emplace(io_.get_executor());
    watch_signals();
    bool ready = options_.alone ? serve_myself(std::nullopt) : join_or_serve();
    if (!ready) return 1;
    stdio_->start([this](const std::string& line) { relay_->from_client(line); },
                  [this] {
                    spdlog::info("stdin closed; shutting down");
                    shut_down(0);
                  },
                  [this](std::size_t bytes) {
                    stdio_->write(mcp::Outgoing{mcp::overlong_line_error(bytes, limits::kMcpLine), nullptr, {}});
                  });
    return run_loop();
  }

  int ask() {
    if (!start()) return 1;
    json::object arguments{{"summary", options_.summary}};
    arguments["project_directory"] = options_.project.empty() ? fs::current_path().string() : options_.project;
    if (options_.timeout) arguments["timeout"] = *options_.timeout;
    auto parsed = mcp::parse_feedback_arguments(arguments, limits::kFeedbackTimeout);
    if (!parsed) {
      spdlog::error("{}", parsed.error().message);
      return 1;
    }
    auto& request = parsed.value();
    registry_.open(request.summary, request.project_directory,
                   std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout),
                   [this](sessions::End end, sessions::Reply* reply) {
                     if (reply) {
                       std::cout << reply->text << std::endl;
                       for (const auto& image : reply->images) {
                         const auto& record = image.as_object();
                         std::fprintf(stderr, "image: %s (%s, %s bytes)\n",
                                      json::value_to<std::string>(record.at("name")).c_str(),
                                      json::value_to<std::string>(record.at("type")).c_str(),
                                      json::serialize(record.at("size")).c_str());
                       }
                       boost::asio::post(io_, [this] { shut_down(0); });
                       return;
                     }
                     spdlog::error("no reply: the question {}", sessions::end_text(end));
                     int status = end == sessions::End::timed_out ? 2 : 1;
                     boost::asio::post(io_, [this, status] { shut_down(status); });
                   });
    return run_loop();
  }

 private:
  // Joins the feedback server running for the data folder, else becomes it
  // (taking the lock, so that others join this one). A server that holds the
  // lock but has not written its file yet is starting: it gets a moment. False
  // (logged) when this process cannot serve either.
  bool join_or_serve() {
    auto give_up = std::chrono::steady_clock::now() + limits::kJoinWait;
    for (;;) {
      auto lock = join::take_server_lock(data_folder());
      if (!lock) {
        spdlog::warn("cannot tell whether a feedback server runs ({}); serving alone", lock.error().message);
        return serve_myself(std::nullopt);
      }
      if (*lock) return serve_myself(std::move(**lock));
      auto joined = join_running();
      if (joined) return true;
      if (std::chrono::steady_clock::now() >= give_up) {
        spdlog::warn("cannot join the running feedback server ({}); serving alone", joined.error().message);
        return serve_myself(std::nullopt);
      }
      std::this_thread::sleep_for(limits::kJoinRetry);
    }
  }

  // Connects to the running server and sends it this assistant's messages.
  Result<> join_running() {
    auto running = join::find_running_server(data_folder(), limits::kHealthWait);
    if (!running) return err(running.error().message);
    auto link = join::ServerLink::connect(io_, running->socket);
    if (!link) return err(link.error().message);
    server_link_ = std::move(*link);
    server_link_->start(
        [this](std::string line) {
          relay_->from_server(mcp::Outgoing{std::move(line), nullptr, {}});
        },
        [this](const std::string& why) { server_lost(why); });
    relay_->set_server([link = server_link_](std::string line) { link->send(std::move(line)); });
    std::fprintf(stderr, "quillmere %s joined the feedback server on http://127.0.0.1:%u\n",
                 std::string(kVersion).c_str(), running->port);
    std::fflush(stderr);
    return {};
  }

  // The joined server went away. A question still waiting goes to the next
  // server at once (this one, when none runs); an assistant with nothing open
  // looks for one when it next sends something, so that the one with a waiting
  // question becomes the server, not whichever noticed first.
  void server_lost(const std::string& why) {
    if (stopping_) return;
    server_link_.reset();
    spdlog::warn("the feedback server went away ({})", why);
    if (relay_->open_requests() > 0) {
      if (!join_or_serve()) shut_down(1);
      return;
    }
    relay_->server_gone([this] {
      if (std::exchange(looking_for_server_, true)) return;
      boost::asio::post(io_, [this] {
        looking_for_server_ = false;
        if (!stopping_ && !server_link_ && !mcp_ && !join_or_serve()) shut_down(1);
      });
    });
  }

  // Serves this assistant itself; with the lock, lets others join.
  bool serve_myself(std::optional<store::FileLock> lock) {
    if (!start()) return false;
    mcp_.emplace(
        io_, registry_, [this](mcp::Outgoing message) { relay_->from_server(std::move(message)); }, mcp_options_);
    mcp_->set_page_address(url());
    relay_->set_server([this](const std::string& line) { mcp_->handle_line(line); });
    if (lock) offer_joining(std::move(*lock));
    return true;
  }

  // Listens for assistants that join, and writes the file that leads them here.
  void offer_joining(store::FileLock lock) {
    lock_.emplace(std::move(lock));
    links_.emplace(io_, registry_, mcp_options_);
    auto listening = links_->listen(data_folder() / join::kSocketFileName);
    if (!listening) {
      spdlog::warn("assistants cannot join this server: {}", listening.error().message);
      links_.reset();
      return;
    }
    links_->set_page_address(url());
    auto written = join::write_server_file(data_folder(), {::getpid(), port_, data_folder() / join::kSocketFileName});
    if (!written) {
      spdlog::warn("assistants cannot join this server: {}", written.error().message);
      links_.reset();
      return;
    }
    spdlog::info("assistants started later join this server");
  }

  // What every MCP server gets, on stdio and on the MCP port alike.
  Result<mcp::Options> mcp_options() {
    auto deadline = client_deadline();
    if (!deadline) return err(deadline.error().message);
    mcp::Options options;
    options.version = std::string(kVersion);
    options.client_deadline = *deadline;
    options.client_background_after = claude_code_background_threshold();
    options.icons = app_icons();
    // With no display, neither the window nor a browser can come up for the person.
    options.ask_by_form = !launch::current_environment().has_display;
    options.progress_interval = env_seconds("QUILLMERE_PROGRESS_INTERVAL", limits::kProgressInterval);
    options.started_reply = [this](std::string_view project) -> std::optional<mcp::StartedReply> {
      auto started = drafts_.started(project);
      if (!started) return std::nullopt;
      return mcp::StartedReply{started->characters, started->images};
    };
    options.view_document = view_document();
    options.submit_reply = [this](sessions::Reply reply) { return hub_.hand_over(std::move(reply)); };
    options.save_draft = [this](json::object draft) { return save_view_draft(std::move(draft)); };
    options.drop_draft = [this](std::string_view project) {
      json::object nothing{{"project_directory", project}, {"text", ""}};
      auto dropped = drafts_.save(std::move(nothing), [project = std::string(project)](const Result<>& written) {
        if (!written) spdlog::error("the draft of {} was not dropped: {}", project, written.error().message);
      });
      if (!dropped) spdlog::error("the draft of {} was not dropped: {}", project, dropped.error().message);
    };
    options.history_level = [this] { return store::history_level(settings_.document()); };
    options.prompts = [this] { return store::view_prompts(settings_.document()); };
    options.draft_text = [this](std::string_view project) -> std::optional<std::string> {
      auto loaded = drafts_.load(project);
      if (!loaded) {
        spdlog::warn("the draft of {} could not be read for the view: {}", project, loaded.error().message);
        return std::nullopt;
      }
      if (!*loaded) return std::nullopt;
      auto* text = (**loaded).if_contains("text");
      if (!text || !text->is_string() || text->get_string().empty()) return std::nullopt;
      return std::string(text->get_string());
    };
    return options;
  }

  // The MCP Apps view offered to clients that show views, unless QUILLMERE_VIEW=off.
  std::string view_document() {
    if (env_text("QUILLMERE_VIEW") == "off") {
      spdlog::info("QUILLMERE_VIEW=off: no client is offered the feedback view");
      return {};
    }
    auto document = web_.view_document();
    if (!document) spdlog::warn("this build has no feedback view (/templates/view.html); clients get the tool alone");
    return document.value_or(std::string());
  }

  // The view keeps the text only: the images the page saved with the project's draft stay with it.
  Result<> save_view_draft(json::object draft) {
    auto project = std::string(draft.at("project_directory").as_string());
    if (auto saved = drafts_.load(project); saved && *saved) {
      for (const char* key : {"images", "omitted_images"}) {
        if (auto* kept = (**saved).if_contains(key)) draft[key] = *kept;
      }
    }
    if (auto checked = store::DraftStore::check(draft); !checked) return checked;
    return drafts_.save(std::move(draft), [project](const Result<>& written) {
      if (!written) spdlog::error("the view's draft for {} was not saved: {}", project, written.error().message);
    });
  }

  // Claude Code moves a call that runs longer than CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS
  // to the background; it hands that variable on to the servers it starts.
  static std::optional<std::chrono::milliseconds> claude_code_background_threshold() {
    auto text = env_text("CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS");
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    long long ms = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || ms < 0) {
      spdlog::warn(
          "CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS is not a number of milliseconds (`{}`); Claude Code's default "
          "is assumed",
          text);
      return std::nullopt;
    }
    // Never below the shortest deadline we can answer before.
    return ms == 0 ? std::chrono::milliseconds(0)
                   : std::max<std::chrono::milliseconds>(std::chrono::milliseconds(ms), limits::kMinClientDeadline);
  }

  // --deadline, else QUILLMERE_CLIENT_DEADLINE, else none.
  Result<std::optional<std::chrono::milliseconds>> client_deadline() const {
    if (options_.deadline) return std::optional(*options_.deadline);
    auto text = env_text("QUILLMERE_CLIENT_DEADLINE");
    if (text.empty()) return std::optional<std::chrono::milliseconds>();
    auto parsed = mcp::parse_client_deadline(text, "QUILLMERE_CLIENT_DEADLINE");
    if (!parsed) return err(parsed.error().message);
    return std::optional(*parsed);
  }

  // The app's icon as a data address, so clients on any machine can show it.
  json::array app_icons() const {
    auto icon = web_.static_file("/static/icon.svg", false);
    if (!icon) return {};
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(icon->body.data()), icon->body.size());
    std::string src = std::string("data:image/svg+xml;base64,") + encoded;
    g_free(encoded);
    return json::array{json::object{{"src", src}, {"mimeType", "image/svg+xml"}, {"sizes", json::array{"any"}}}};
  }

  // A window for a new question, unless the asking client shows it in our view:
  // then only when that view has not read it within the view wait (a host that
  // declared views but did not show ours), so no question waits unseen.
  void bring_up_for(const sessions::Session& session) {
    if (!session.in_client_view) return launcher_->session_opened();
    auto timer = std::make_shared<boost::asio::steady_timer>(io_, view_wait_);
    timer->async_wait([this, timer, id = session.id](const boost::system::error_code& ec) {
      const auto* waiting = registry_.find(id);
      if (ec || stopping_ || !waiting || waiting->status != sessions::status::waiting || waiting->seen_in_view) return;
      spdlog::info("the client's view has not shown session {}; bringing up a window for it", id);
      launcher_->session_opened();
    });
  }

  // What a window needs, checked and logged, so the log says why none appeared.
  // The checks run programs (ldd, fc-list, dbus-send): on a thread of their own, so
  // the pages and MCP are not kept waiting; they touch only their own copies and the log.
  void explain_no_window() {
    std::thread([inputs = doctor::current_inputs(data_folder(), port_)] {
      for (const auto& check : doctor::run_checks(inputs, doctor::Scope{false, false, false})) {
        if (check.verdict != doctor::Verdict::ok) spdlog::warn("{}", doctor::format(check));
      }
      spdlog::warn("`quillmere doctor` checks all of this, and whether the desktop shell starts here");
    }).detach();
  }

  // Gives memory left over from large replies back to the system once things are quiet.
  void schedule_trim() {
    trim_timer_.expires_after(std::chrono::seconds(20));
    trim_timer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec || stopping_) return;
      malloc_trim(0);
      schedule_trim();
    });
  }

  store::DocumentStore::Post poster() {
    return [this](std::function<void()> job) { boost::asio::post(io_, std::move(job)); };
  }

  boost::asio::io_context io_;
  store::DocumentWriter writer_;
  sessions::Registry registry_;
  commands::Runner runner_;
  channel::Hub hub_;
  store::DocumentStore settings_;
  store::DocumentStore history_;
  store::DocumentStore log_level_;
  store::DraftStore drafts_;
  api::Api api_;
  api::WebContent web_;
  api::Site site_;
  boost::asio::signal_set signals_;
  boost::asio::steady_timer trim_timer_{io_};
  Options options_;
  std::optional<launch::Launcher> launcher_;
  // How long a question shown in the client's view may go unread before a window comes up.
  std::chrono::milliseconds view_wait_ = limits::kViewWait;
  std::optional<mcp::Stdio> stdio_;
  std::optional<mcp::Server> mcp_;
  mcp::Options mcp_options_;
  std::optional<join::Relay> relay_;               // the assistant's messages, to whichever server answers
  std::shared_ptr<join::ServerLink> server_link_;  // to the running server, when this one joined it
  std::optional<store::FileLock> lock_;            // held while this process is the data folder's server
  std::optional<join::Links> links_;               // the assistants that joined this one
  bool looking_for_server_ = false;
  bool watching_signals_ = false;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_running_;
  std::optional<mcp_http::McpSite> mcp_site_;
  unsigned short port_ = 0;
  bool stopping_ = false;
  int exit_status_ = 0;
};

}  // namespace

int run(const Options& options) {
  std::signal(SIGPIPE, SIG_IGN);
  // A reply with images is tens of megabytes in a few large strings. Served from
  // the heap instead of fresh mappings, they are not page-faulted in anew (and
  // zeroed by the kernel) on every reply; idle memory is handed back by the
  // periodic trim below.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  Runtime runtime(options);
  switch (options.mode) {
    case Mode::serve:
      return runtime.serve();
    case Mode::mcp:
      return runtime.mcp();
    case Mode::ask:
      return runtime.ask();
    default:
      return 1;
  }
}

}  // namespace quillmere::app
