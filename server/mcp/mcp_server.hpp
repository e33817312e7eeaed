// The MCP side: `initialize`, `ping`, `tools/list`, the `interactive_feedback`
// tool, and tasks. A call opens a question (or picks up the one it asked
// before) and answers once the person has replied; a call made as a task is
// answered at once and its result fetched later; a call that would outlive the
// client's own deadline answers "still waiting" shortly before it, leaving the
// question open for the next call.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "limits.hpp"
#include "mcp/app_tools.hpp"
#include "mcp/client_abilities.hpp"
#include "mcp/client_policy.hpp"
#include "mcp/era.hpp"
#include "mcp/feedback_tool.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/reply_form.hpp"
#include "mcp/tasks.hpp"
#include "sessions/registry.hpp"

namespace quillmere::mcp {

inline constexpr std::string_view kLatestProtocol = "2025-11-25";
bool is_supported_protocol(std::string_view version);

struct Options {
  std::string version = "0.0.0";
  std::chrono::milliseconds progress_interval = limits::kProgressInterval;
  std::chrono::seconds default_timeout = limits::kFeedbackTimeout;
  // The unsent reply of a project, if the person had started one.
  std::function<std::optional<StartedReply>(std::string_view project)> started_reply;
  // How long the client lets one call run (QUILLMERE_CLIENT_DEADLINE); none: no limit known.
  std::optional<std::chrono::milliseconds> client_deadline = std::nullopt;
  // The background threshold the person gave a client that moves long calls to
  // the background (client_policy.hpp), read from that client's own variable; none: its default.
  std::optional<std::chrono::milliseconds> client_background_after = std::nullopt;
  // The app's icon, for the server and the tool (empty: none).
  boost::json::array icons = {};
  // No window or browser can come up here, and requests of ours reach the
  // client: a client that shows forms (and no views) is asked with a form.
  bool ask_by_form = false;
  // A page is open on the feedback server: the person answers there, and no form is
  // needed (a client holds its call behind an open form); unset: none is.
  std::function<bool()> pages_open = {};
  // A form declined or closed sooner than this after it went out was closed by no person.
  std::chrono::milliseconds fastest_form_answer = limits::kFastestFormAnswer;
  // The MCP Apps view document (view_resource.hpp); empty: no client is offered a view (QUILLMERE_VIEW=off).
  std::string view_document = {};
  // How the view's replies reach their question (app_tools.hpp); unset: straight to the registry.
  std::function<sessions::Registry::SubmitResult(sessions::Reply)> submit_reply = {};
  // How the view's drafts are kept; unset: they are not.
  std::function<Result<>(boost::json::object draft)> save_draft = {};
  // The text of a project's kept draft; unset: none.
  std::function<std::optional<std::string>(std::string_view project)> draft_text = {};
  // Drops a project's draft once the view sent its reply; unset: nothing is dropped.
  std::function<void(std::string_view project)> drop_draft = {};
  // How much of a view's reply the history keeps ("full", "basic", "disabled"); unset: "full".
  std::function<std::string()> history_level = {};
  // The saved prompts the view offers beside its reply box; unset: none.
  std::function<boost::json::array()> prompts = {};
};

// When a call's "still waiting" answer goes out: a margin before the deadline.
std::chrono::milliseconds early_answer_after(std::chrono::milliseconds deadline);
// A client deadline in seconds, as QUILLMERE_CLIENT_DEADLINE or --deadline give it, checked.
Result<std::chrono::milliseconds> parse_client_deadline(std::string_view text, std::string_view source);

class Server {
 public:
  using Write = std::function<void(Outgoing message)>;

  Server(boost::asio::io_context& io, sessions::Registry& registry, Write write, Options options);
  ~Server();

  void handle_line(std::string_view line);
  // Where the person answers; named in progress messages and the time-out result,
  // so the assistant's user can find the page when no window appeared.
  void set_page_address(std::string address) { page_address_ = std::move(address); }
  // A line too long to read was dropped: the client is told (JSON-RPC's answer
  // to a request it cannot read carries a null id).
  void refuse_overlong_line(std::size_t bytes, std::size_t limit);
  // Pending calls end with an error result (the server is going away).
  void shut_down();
  // The client went away for good (an HTTP session ended): its pending calls stop
  // waiting, and their questions stay open for the person and a later call.
  void let_go_calls();
  // A task still waits for its question's end (its client polls it): the client is not done with this server.
  bool has_working_tasks() const { return tasks_.working() > 0; }
  // The client is gone for good (a joined assistant left): its pending calls
  // end, and their questions with them; other clients' questions stay.
  void end_calls();

 private:
  struct Call;
  void handle_request(Request& request);
  void handle_modern(Request& request, const Era& era);
  void handle_notification(Notification& notification);
  void handle_response(const ClientResponse& response);
  void initialize(Request& request);
  // What the client declared: on the request itself (2026-07-28), else in `initialize`.
  const ClientAbilities& abilities(const Era& era) const;
  // What this client gets (client_policy.hpp), by the name it gave.
  const ClientPolicy& policy(const Era& era) const;
  // Whether the client of this request is offered the view and the tools it calls.
  bool offers_view(const Era& era) const;
  boost::json::object tools_list(const Era& era) const;
  void serve_resources(const Request& request, const Era& era);
  void discover(const Request& request, const Era& era);
  boost::json::object server_info() const;
  // A result in the request's era: a modern one says its type and who answers.
  std::string answer_line(const Request& request, const Era& era, boost::json::object result) const;
  boost::json::object result_extra(bool modern) const;
  void call_tool(Request& request, const Era& era);
  sessions::Registry::Waiter waiter_for(const std::shared_ptr<Call>& call);
  void finish(const std::shared_ptr<Call>& call, const ToolResult& result);
  void answer_early(const std::shared_ptr<Call>& call);
  void send_progress(const std::shared_ptr<Call>& call);
  std::string answer_hint() const;
  // The question as a form (reply_form.hpp), when this client gets one; withdrawn
  // when the call ends another way (the person answered on a page, a time-out).
  // A 2026-07-28 call gets the form in an `input_required` result instead, and
  // its retry brings the answer back.
  void ask_by_form(const std::shared_ptr<Call>& call);
  void withdraw_form(const std::string& session_id);
  void apply_form_answer(const std::string& session_id, FormAnswer answer);
  // A decline or dismissal of our form that came faster than a person reads it
  // came from a client with nobody at its form: no more forms go to it, and the
  // question stays open on the page. True when that was the case.
  bool unattended_form_answer(const std::string& session_id, const FormAnswer& answer);
  // An earlier call of this connection that asks the same question (the
  // client's retry, its cancel not here yet) gives way to the new one.
  void supersede_retried(const std::string& project, const std::string& summary);
  void send_line(std::string line) { write_(Outgoing{std::move(line), nullptr, {}}); }

  // Tasks.
  Task* task_named(const Request& request);  // answers the error itself when there is none
  void get_task(const Request& request, const Era& era);
  void task_result(const Request& request);
  void list_tasks(const Request& request);
  void cancel_task(const Request& request, const Era& era);
  void update_task(const Request& request, const Era& era);
  void task_finished(Task& task, const ToolResult& result);
  void task_expired(Task& task);
  void send_task_status(const Task& task);

  boost::asio::io_context& io_;
  sessions::Registry& registry_;
  Write write_;
  Options options_;
  std::list<std::shared_ptr<Call>> calls_;
  TaskStore tasks_;
  std::string page_address_;
  std::string client_name_;
  ClientAbilities client_abilities_;  // as `initialize` declared them
  AppToolDeps app_tool_deps_;
  std::map<std::string, std::string> forms_;                                    // our form request's id → its session
  std::map<std::string, std::chrono::steady_clock::time_point> form_asked_at_;  // session → when its form went out
  bool forms_unattended_ = false;     // the client answers forms without a person: none are sent
  std::set<std::string> asked_here_;  // the questions this connection's calls asked or picked up
  std::uint64_t next_form_ = 1;
  bool deadline_hint_logged_ = false;
};

}  // namespace quillmere::mcp
