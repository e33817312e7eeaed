#include "mcp/mcp_server.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/serialize.hpp>
#include <cmath>
#include <utility>

#include "common/logging.hpp"
#include "mcp/view_resource.hpp"

namespace quillmere::mcp {

namespace json = boost::json;
using namespace std::chrono;

namespace {

constexpr std::array<std::string_view, 4> kProtocols = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

constexpr std::string_view kInstructions =
    "Call interactive_feedback whenever you want the user's opinion on your work; it shows them your summary and "
    "waits for their reply. If the result says the user has not answered yet, call interactive_feedback again with "
    "the same project_directory and the session_id it gives: the user still has the same question open, is not "
    "asked twice, and their reply goes to your new call.";

}  // namespace

bool is_supported_protocol(std::string_view version) {
  return std::find(kProtocols.begin(), kProtocols.end(), version) != kProtocols.end();
}

milliseconds early_answer_after(milliseconds deadline) {
  auto margin = std::clamp<milliseconds>(deadline / 10, limits::kDeadlineMarginMin, limits::kDeadlineMarginMax);
  return deadline - margin;
}

Result<milliseconds> parse_client_deadline(std::string_view text, std::string_view source) {
  std::string copy(text);
  std::size_t used = 0;
  double seconds = 0;
  try {
    seconds = std::stod(copy, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  auto minimum = duration_cast<std::chrono::seconds>(limits::kMinClientDeadline).count();
  if (used == 0 || used != copy.size() || !std::isfinite(seconds)) {
    return err(fmt::format("{} must be a number of seconds, not `{}`", source, text));
  }
  if (seconds < static_cast<double>(minimum)) {
    return err(fmt::format("{} must be at least {} seconds (`{}` was given)", source, minimum, text));
  }
  return milliseconds(static_cast<long long>(std::min(seconds, 1e9) * 1000));
}

// One tools/call of the tool, from the request until its result is given.
struct Server::Call {
  explicit Call(boost::asio::io_context& io) : progress_timer(io), deadline_timer(io) {}
  json::value id;              // the request's id
  json::value progress_token;  // null when the client asked for no progress
  std::string session_id;
  std::string project;
  // What it asked, to know its retry by; the question keeps the summary itself,
  // which may be large, so the call keeps only this.
  std::size_t summary_hash = 0;
  std::string task_id;  // set when the result goes to a task rather than an answer
  bool record = true;   // results carry `structuredContent` (client_policy.hpp)
  bool modern = false;  // asked in protocol 2026-07-28
  seconds timeout{0};
  boost::asio::steady_timer progress_timer;
  boost::asio::steady_timer deadline_timer;
  steady_clock::time_point started = steady_clock::now();
  std::int64_t progress = 0;
  bool done = false;

  void stop_timers() {
    progress_timer.cancel();
    deadline_timer.cancel();
  }
};

Server::Server(boost::asio::io_context& io, sessions::Registry& registry, Write write, Options options)
    : io_(io),
      registry_(registry),
      write_(std::move(write)),
      options_(std::move(options)),
      tasks_(io, [this](Task& task) { task_expired(task); }),
      app_tool_deps_{registry,
                     options_.submit_reply,
                     options_.save_draft,
                     options_.draft_text,
                     options_.drop_draft,
                     options_.history_level,
                     options_.prompts} {}

Server::~Server() {
  run_without_throwing("stopping the calls' timers", [this] {
    for (auto& call : calls_) call->stop_timers();
    tasks_.clear();
  });
}

void Server::handle_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  if (line.empty()) return;
  Message message = parse_message(line);
  if (auto* request = std::get_if<Request>(&message)) {
    handle_request(*request);
  } else if (auto* notification = std::get_if<Notification>(&message)) {
    handle_notification(*notification);
  } else if (auto* response = std::get_if<ClientResponse>(&message)) {
    handle_response(*response);
  } else if (auto* invalid = std::get_if<Invalid>(&message)) {
    spdlog::warn("MCP: {}", invalid->message);
    send_line(error_line(invalid->id, invalid->code, invalid->message));
  }
}

void Server::refuse_overlong_line(std::size_t bytes, std::size_t limit) {
  send_line(overlong_line_error(bytes, limit));
}

void Server::handle_request(Request& request) {
  spdlog::debug("MCP request {}", request.method);
  const auto& method = request.method;
  Era era = era_of(request);
  if (era.modern) {
    handle_modern(request, era);
  } else if (method == "initialize") {
    initialize(request);
  } else if (method == "ping") {
    send_line(result_line(request.id, json::object{}));
  } else if (method == "tools/list") {
    send_line(result_line(request.id, tools_list(era)));
  } else if (method == "tools/call") {
    call_tool(request, era);
  } else if ((method == "resources/list" || method == "resources/read") && offers_view(era)) {
    serve_resources(request, era);
  } else if (method == "tasks/get") {
    get_task(request, era);
  } else if (method == "tasks/result") {
    task_result(request);
  } else if (method == "tasks/list") {
    list_tasks(request);
  } else if (method == "tasks/cancel") {
    cancel_task(request, era);
  } else {
    send_line(error_line(request.id, error_code::method_not_found, "Method not found: " + method));
  }
}

void Server::handle_modern(Request& request, const Era& era) {
  const auto& method = request.method;
  if (era.version != kModernProtocol) {
    send_line(error_line(request.id, error_code::unsupported_protocol, "Unsupported protocol version",
                         json::object{{"supported", json::array{kModernProtocol}}, {"requested", era.version}}));
  } else if (method == "server/discover") {
    discover(request, era);
  } else if (method == "tools/list") {
    auto listed = tools_list(era);
    listed["ttlMs"] = limits::kDiscoveryCacheTime.count();
    // The list depends on who asks (the shape each client reads whole, the view
    // for those that show it): no shared cache may keep it.
    listed["cacheScope"] = "private";
    send_line(answer_line(request, era, std::move(listed)));
  } else if (method == "tools/call") {
    call_tool(request, era);
  } else if ((method == "resources/list" || method == "resources/read") && offers_view(era)) {
    serve_resources(request, era);
  } else if (method == "tasks/get") {
    get_task(request, era);
  } else if (method == "tasks/cancel") {
    cancel_task(request, era);
  } else if (method == "tasks/update") {
    update_task(request, era);
  } else {
    send_line(error_line(request.id, error_code::method_not_found,
                         "Method not found in protocol " + era.version + ": " + method));
  }
}

json::object Server::server_info() const {
  json::object info{{"name", "quillmere"}, {"title", "Quillmere feedback"}, {"version", options_.version}};
  if (!options_.icons.empty()) info["icons"] = options_.icons;
  return info;
}

std::string Server::answer_line(const Request& request, const Era& era, json::object result) const {
  return result_line(request.id, era.modern ? modern_result(std::move(result), server_info()) : std::move(result));
}

json::object Server::result_extra(bool modern) const {
  if (!modern) return {};
  return modern_result({}, server_info());
}

const ClientAbilities& Server::abilities(const Era& era) const {
  return era.modern ? era.abilities : client_abilities_;
}

const ClientPolicy& Server::policy(const Era& era) const {
  return policy_for(era.modern ? era.client_name : client_name_);
}

bool Server::offers_view(const Era& era) const {
  return !options_.view_document.empty() && abilities(era).views;
}

json::object Server::tools_list(const Era& era) const {
  const auto& client = policy(era);
  auto tool = tool_description(options_.icons, client.reads_content_beside_record, client.waits_on_tasks);
  if (!offers_view(era)) return {{"tools", json::array{std::move(tool)}}};
  json::array tools{linked_to_view(std::move(tool))};
  for (auto& tool : app_tool_descriptions()) tools.push_back(std::move(tool));
  return {{"tools", std::move(tools)}};
}

void Server::serve_resources(const Request& request, const Era& era) {
  json::object result;
  if (request.method == "resources/list") {
    result = view_resources();
  } else {
    auto read = read_view_resource(request.params, options_.view_document);
    if (!read) {
      send_line(error_line(request.id, error_code::invalid_params, read.error().message));
      return;
    }
    result = std::move(read).value();
  }
  if (era.modern) {
    result["ttlMs"] = limits::kDiscoveryCacheTime.count();
    result["cacheScope"] = "public";  // the same view for every client that may read it
  }
  send_line(answer_line(request, era, std::move(result)));
}

void Server::discover(const Request& request, const Era& era) {
  json::object extensions{{kTasksExtension, json::object{}}};
  json::object capabilities{{"tools", json::object{{"listChanged", false}}}};
  if (offers_view(era)) {
    capabilities["resources"] = json::object{{"listChanged", false}};
    extensions[kUiExtension] = json::object{};
  }
  capabilities["extensions"] = std::move(extensions);
  send_line(result_line(
      request.id, modern_result(json::object{{"supportedVersions", json::array{kModernProtocol}},
                                             {"capabilities", std::move(capabilities)},
                                             {"instructions", kInstructions},
                                             {"ttlMs", limits::kDiscoveryCacheTime.count()},
                                             {"cacheScope", options_.view_document.empty() ? "public" : "private"}},
                                server_info())));
}

void Server::initialize(Request& request) {
  std::string_view asked;
  if (auto* version = request.params.if_contains("protocolVersion"); version && version->is_string()) {
    asked = version->get_string();
  }
  if (auto* info = request.params.if_contains("clientInfo"); info && info->is_object()) {
    if (auto* name = info->get_object().if_contains("name"); name && name->is_string()) {
      client_name_ = std::string(name->get_string());
    }
  }
  std::string_view chosen = is_supported_protocol(asked) ? asked : kLatestProtocol;
  client_abilities_ = abilities_of_initialize(request.params);
  json::object capabilities{
      {"tools", json::object{{"listChanged", false}}},
      {"tasks", json::object{{"list", json::object{}},
                             {"cancel", json::object{}},
                             {"requests", json::object{{"tools", json::object{{"call", json::object{}}}}}}}},
  };
  if (offers_view(Era{})) {  // an era-less request: the abilities `initialize` declared
    capabilities["resources"] = json::object{{"listChanged", false}};
    capabilities["extensions"] = json::object{{kUiExtension, json::object{}}};
  }
  send_line(result_line(request.id, json::object{{"protocolVersion", chosen},
                                                 {"capabilities", std::move(capabilities)},
                                                 {"serverInfo", server_info()},
                                                 {"instructions", kInstructions}}));
}

void Server::handle_notification(Notification& notification) {
  if (notification.method != "notifications/cancelled") return;  // initialized and others need nothing
  auto* request_id = notification.params.if_contains("requestId");
  if (!request_id) return;
  auto found = std::find_if(calls_.begin(), calls_.end(), [&](const auto& call) {
    return !call->done && call->task_id.empty() && call->id == *request_id;
  });
  if (found == calls_.end()) return;
  auto call = *found;
  std::string reason = "cancelled by the client";
  if (auto* text = notification.params.if_contains("reason"); text && text->is_string()) {
    reason += ": " + std::string(text->get_string());
  }
  // The client gave up on this call (often its own time-out), not on the
  // question: the person keeps it and what they typed, and the next call for
  // the project picks it up. A cancelled request gets no answer.
  spdlog::info("MCP: feedback request {} {}; the question stays open", json::serialize(call->id), reason);
  call->done = true;
  call->stop_timers();
  calls_.remove(call);
  registry_.let_go(call->session_id);
}

void Server::call_tool(Request& request, const Era& era) {
  auto* name = request.params.if_contains("name");
  if (!name || !name->is_string()) {
    send_line(error_line(request.id, error_code::invalid_params, "tools/call needs a tool `name`"));
    return;
  }
  bool app_tool = is_app_tool(name->get_string()) && offers_view(era);
  if (name->get_string() != kToolName && !app_tool) {
    send_line(error_line(request.id, error_code::invalid_params, "Unknown tool: " + std::string(name->get_string())));
    return;
  }
  json::object arguments;
  if (auto* given = request.params.if_contains("arguments")) {
    if (!given->is_object() && !given->is_null()) {
      send_line(error_line(request.id, error_code::invalid_params, "`arguments` must be an object"));
      return;
    }
    if (given->is_object()) arguments = given->get_object();
  }
  if (app_tool) {
    send_line(answer_line(request, era, call_app_tool(name->get_string(), arguments, app_tool_deps_)));
    return;
  }
  const json::object* task_params = nullptr;
  if (auto* task = request.params.if_contains("task")) {
    if (!task->is_object()) {
      send_line(error_line(request.id, error_code::invalid_params, "`task` must be an object"));
      return;
    }
    task_params = &task->get_object();
  }
  const auto& client = policy(era);
  auto parsed = parse_feedback_arguments(arguments, options_.default_timeout);
  if (!parsed) {
    Facts facts{Outcome::invalid_arguments, "", "", std::nullopt, client.reads_content_beside_record};
    send_line(answer_line(request, era, text_result("Invalid arguments: " + parsed.error().message, facts, true)));
    return;
  }
  auto& ask = parsed.value();
  // The retry of a 2026-07-28 call whose form the client showed: the answer comes
  // with it, and the state we gave names the question.
  std::optional<FormAnswer> answered_in_form;
  if (auto* responses = request.params.if_contains("inputResponses");
      era.modern && responses && responses->is_object()) {
    if (auto* reply = responses->get_object().if_contains("reply"); reply && reply->is_object()) {
      answered_in_form = read_form_result(reply->get_object());
    }
    if (auto* state = request.params.if_contains("requestState");
        state && state->is_string() && ask.session_id.empty()) {
      ask.session_id = std::string(state->get_string());
    }
  }
  if (answered_in_form && unattended_form_answer(ask.session_id, *answered_in_form)) answered_in_form.reset();
  // A client offered the view answers there, never in a form.
  // A client holds its call behind the form it shows, so a reply given on an open
  // page would wait unseen: with a page open, the page is where the person answers.
  bool page_open = options_.pages_open && options_.pages_open();
  bool form = options_.ask_by_form && abilities(era).forms && !offers_view(era) && !forms_unattended_ && !page_open;

  auto call = std::make_shared<Call>(io_);
  call->id = request.id;
  call->modern = era.modern;
  call->project = ask.project_directory;
  call->summary_hash = std::hash<std::string>{}(ask.summary);
  call->record = client.reads_content_beside_record;
  call->timeout = ask.timeout;
  if (auto* meta = request.params.if_contains("_meta"); meta && meta->is_object()) {
    if (auto* token = meta->get_object().if_contains("progressToken")) call->progress_token = *token;
  }

  bool as_task = era.modern ? era.tasks : task_params != nullptr;
  if (as_task && !client.waits_on_tasks) {
    // This client would move a task to the background and hand the person's
    // answer over later as a notice that is not their words: it waits inline.
    spdlog::info("MCP: feedback request {} from {} is answered inline, not as a task", json::serialize(request.id),
                 client.client);
    as_task = false;
  }
  auto waiting_limit = mcp::waiting_limit(client, options_.client_deadline, options_.client_background_after);
  if (as_task) {
    auto ttl = task_ttl(task_params, duration_cast<milliseconds>(ask.timeout) + limits::kTaskResultGrace);
    if (!ttl) {
      send_line(error_line(request.id, error_code::invalid_params, ttl.error().message));
      return;
    }
    std::string message = "Waiting for the user's feedback";
    if (!page_address_.empty()) message += " on " + page_address_;
    auto task = tasks_.create("", *ttl, std::move(message), kept_task_id(request.params));
    if (!task) {
      send_line(error_line(request.id, error_code::invalid_params, task.error().message));
      return;
    }
    (*task)->modern = era.modern;
    call->task_id = (*task)->id;
    spdlog::info("MCP: feedback request {} runs as task {}", json::serialize(request.id), call->task_id);
    auto record = task_record(**task, limits::kTaskPollInterval);
    if (era.modern) {
      record["resultType"] = "task";
      send_line(answer_line(request, era, std::move(record)));
    } else {
      send_line(result_line(request.id, json::object{{"task", std::move(record)}}));
    }
  } else if (waiting_limit) {
    auto after = early_answer_after(*waiting_limit);
    if (after < duration_cast<milliseconds>(ask.timeout)) {
      call->deadline_timer.expires_after(after);
      std::weak_ptr<Call> weak = call;
      call->deadline_timer.async_wait([this, weak](const boost::system::error_code& ec) {
        if (auto call = weak.lock(); !ec && call && !call->done) answer_early(call);
      });
    }
  } else if (call->progress_token.is_null() && !deadline_hint_logged_) {
    deadline_hint_logged_ = true;
    spdlog::info(
        "MCP: the client asked for no progress; if it cuts tool calls after a fixed time, set "
        "QUILLMERE_CLIENT_DEADLINE (or `quillmere mcp --deadline SECONDS`) to that time so the question survives it");
  }

  supersede_retried(call->project, ask.summary);
  calls_.push_back(call);
  sessions::Registry::Claim claim{call->project, ask.summary, ask.session_id,
                                  [this](std::string_view id) { return asked_here_.contains(std::string(id)); }};
  if (auto picked = registry_.pick_up(claim, waiter_for(call))) {
    call->session_id = *picked;
    spdlog::info("MCP: feedback request {} picks up session {}", json::serialize(call->id), call->session_id);
  } else {
    call->session_id =
        registry_
            .open(std::move(ask.summary), std::move(ask.project_directory), duration_cast<milliseconds>(ask.timeout),
                  waiter_for(call), era.modern ? era.client_name : client_name_, offers_view(era))
            .id;
  }
  asked_here_.insert(call->session_id);
  if (auto* task = tasks_.find(call->task_id)) task->session_id = call->session_id;
  if (!call->progress_token.is_null() && !call->done) send_progress(call);
  if (call->done) return;
  if (answered_in_form) {
    apply_form_answer(call->session_id, std::move(*answered_in_form));
  } else if (form && call->task_id.empty()) {
    ask_by_form(call);
  }
}

sessions::Registry::Waiter Server::waiter_for(const std::shared_ptr<Call>& call) {
  std::weak_ptr<Call> weak = call;
  return [this, weak](sessions::End end, sessions::Reply* reply) {
    auto call = weak.lock();
    if (!call || call->done) return;
    Facts facts{Outcome::ended, call->session_id, call->project, std::nullopt, call->record};
    switch (end) {
      case sessions::End::replied:
        facts.outcome = Outcome::replied;
        finish(call, ToolResult{std::make_shared<const sessions::Reply>(std::move(*reply)), {}, facts});
        return;
      case sessions::End::timed_out:
        facts.outcome = Outcome::timed_out;
        if (options_.started_reply) facts.started = options_.started_reply(call->project);
        finish(call,
               ToolResult{nullptr, text_result(timeout_text(call->timeout, facts.started) + answer_hint(), facts, true),
                          facts});
        return;
      case sessions::End::declined:
      case sessions::End::dismissed:
        facts.outcome = Outcome::declined;
        finish(call,
               ToolResult{nullptr,
                          text_result(end == sessions::End::declined ? "The user declined to answer in the form."
                                                                     : "The user closed the form without answering.",
                                      facts, false),
                          facts});
        return;
      case sessions::End::cancelled:
        facts.outcome = Outcome::cancelled;
        if (options_.started_reply) facts.started = options_.started_reply(call->project);
        finish(call,
               ToolResult{nullptr,
                          text_result("The feedback request was cancelled; the user's draft is kept.", facts, true),
                          facts});
        return;
      default:
        finish(call, ToolResult{nullptr,
                                text_result("The feedback request ended without a reply: " +
                                                std::string(sessions::end_text(end)) + ".",
                                            facts, true),
                                facts});
        return;
    }
  };
}

// `call` must not be a reference into calls_, from which it is removed here.
void Server::finish(const std::shared_ptr<Call>& call, const ToolResult& result) {
  call->done = true;
  call->stop_timers();
  calls_.remove(call);
  withdraw_form(call->session_id);
  if (call->task_id.empty()) {
    write_(result_message(call->id, result, result_extra(call->modern)));
    return;
  }
  if (auto* task = tasks_.find(call->task_id)) task_finished(*task, result);
}

// As for finish: `call` is the caller's own handle, not an element of calls_.
void Server::answer_early(const std::shared_ptr<Call>& call) {
  call->done = true;
  call->stop_timers();
  calls_.remove(call);
  registry_.let_go(call->session_id);
  withdraw_form(call->session_id);
  Facts facts{Outcome::still_waiting, call->session_id, call->project, std::nullopt, call->record};
  if (options_.started_reply) facts.started = options_.started_reply(call->project);
  auto waited = duration_cast<seconds>(steady_clock::now() - call->started);
  const auto* session = registry_.find(call->session_id);
  bool in_view = session && session->in_client_view;
  spdlog::info("MCP: feedback request {} answered before the client's deadline; session {} stays open",
               json::serialize(call->id), call->session_id);
  std::string text = still_waiting_text(facts, waited, in_view);
  if (!page_address_.empty() && !in_view) text += " They answer on " + page_address_ + ".";
  write_(result_message(call->id, ToolResult{nullptr, text_result(std::move(text), facts, false), facts},
                        result_extra(call->modern)));
}

void Server::send_progress(const std::shared_ptr<Call>& call) {
  call->progress_timer.expires_after(options_.progress_interval);
  std::weak_ptr<Call> weak = call;
  call->progress_timer.async_wait([this, weak](const boost::system::error_code& ec) {
    auto call = weak.lock();
    if (ec || !call || call->done) return;
    auto waited = duration_cast<seconds>(steady_clock::now() - call->started);
    send_line(
        notification_line("notifications/progress",
                          {{"progressToken", call->progress_token},
                           {"progress", ++call->progress},
                           {"message", "Waiting for the user's feedback (" + std::to_string(waited.count()) +
                                           " s so far)" + (page_address_.empty() ? "" : " on " + page_address_)}}));
    send_progress(call);
  });
}

void Server::ask_by_form(const std::shared_ptr<Call>& call) {
  const auto* session = registry_.find(call->session_id);
  if (!session) return;
  spdlog::info("MCP: no window can come up here; session {} is asked in the client's form", call->session_id);
  auto params = form_params(session->summary, session->project_directory, page_address_);
  form_asked_at_[call->session_id] = steady_clock::now();
  if (!call->modern) {
    std::string id = "quillmere-form-" + std::to_string(next_form_++);
    forms_[id] = call->session_id;
    send_line(form_request(json::value(id), std::move(params)));
    return;
  }
  // The call ends here; its retry with the form's answer picks the question up
  // again, which stays open on the page meanwhile (the state names it, for the
  // client to echo; nothing is taken from it on the way back).
  call->done = true;
  call->stop_timers();
  calls_.remove(call);
  registry_.let_go(call->session_id);
  json::object request{{"method", "elicitation/create"}, {"params", std::move(params)}};
  send_line(
      result_line(call->id, modern_result(json::object{{"resultType", "input_required"},
                                                       {"inputRequests", json::object{{"reply", std::move(request)}}},
                                                       {"requestState", call->session_id}},
                                          server_info())));
}

void Server::withdraw_form(const std::string& session_id) {
  auto found = std::find_if(forms_.begin(), forms_.end(), [&](const auto& form) { return form.second == session_id; });
  if (found == forms_.end()) return;
  send_line(notification_line("notifications/cancelled",
                              {{"requestId", found->first}, {"reason", "the question was settled elsewhere"}}));
  forms_.erase(found);
}

void Server::handle_response(const ClientResponse& response) {
  auto found = response.id.is_string() ? forms_.find(std::string(response.id.get_string())) : forms_.end();
  if (found == forms_.end()) {
    spdlog::debug("MCP: an answer to request {} that we did not send (or no longer wait for) was dropped",
                  json::serialize(response.id));
    return;
  }
  std::string session_id = std::move(found->second);
  forms_.erase(found);
  apply_form_answer(session_id, read_form_answer(response));
}

bool Server::unattended_form_answer(const std::string& session_id, const FormAnswer& answer) {
  auto asked = form_asked_at_.find(session_id);
  if (asked == form_asked_at_.end()) return false;
  auto took = duration_cast<milliseconds>(steady_clock::now() - asked->second);
  form_asked_at_.erase(asked);
  bool closed = answer.kind == FormAnswer::Kind::declined || answer.kind == FormAnswer::Kind::dismissed;
  if (!closed || took >= options_.fastest_form_answer) return false;
  forms_unattended_ = true;
  spdlog::warn(
      "MCP: the client closed the form for session {} after {} ms, before anyone could read it: it runs without a "
      "person at its forms. The question stays open{}; this client is asked there from now on",
      session_id, took.count(), page_address_.empty() ? "" : " on " + page_address_);
  return true;
}

void Server::supersede_retried(const std::string& project, const std::string& summary) {
  auto found = std::find_if(calls_.begin(), calls_.end(), [&](const auto& call) {
    return !call->done && call->task_id.empty() && call->project == project &&
           call->summary_hash == std::hash<std::string>{}(summary);
  });
  if (found == calls_.end()) return;
  auto earlier = *found;  // a handle of its own: it leaves calls_ here
  earlier->done = true;
  earlier->stop_timers();
  calls_.erase(found);
  registry_.let_go(earlier->session_id);
  spdlog::info("MCP: feedback request {} gives way to a newer call asking the same question (session {})",
               json::serialize(earlier->id), earlier->session_id);
  // A client that still listens for it (two calls side by side) is told where the answer goes.
  Facts facts{Outcome::ended, earlier->session_id, earlier->project, std::nullopt, earlier->record};
  write_(result_message(earlier->id,
                        ToolResult{nullptr,
                                   text_result("A newer call asked this same question; the user's answer goes to that "
                                               "call, not to this one.",
                                               facts, false),
                                   facts},
                        result_extra(earlier->modern)));
}

void Server::apply_form_answer(const std::string& session_id, FormAnswer answer) {
  if (unattended_form_answer(session_id, answer)) return;  // the call waits on, for the page
  switch (answer.kind) {
    case FormAnswer::Kind::reply: {
      sessions::Reply reply;
      reply.text = std::move(answer.text);
      reply.session_id = session_id;
      auto submitted = registry_.submit(std::move(reply), session_id);
      if (submitted != sessions::Registry::SubmitResult::accepted)
        spdlog::warn("MCP: the form's reply for session {} came after the question was settled; it is kept with it",
                     session_id);
      return;
    }
    case FormAnswer::Kind::declined:
      registry_.end(session_id, sessions::status::completed, sessions::End::declined);
      return;
    case FormAnswer::Kind::dismissed:
      registry_.end(session_id, sessions::status::completed, sessions::End::dismissed);
      return;
    case FormAnswer::Kind::failed:
      spdlog::warn("MCP: the client's form for session {} failed ({}); the question stays open{}", session_id,
                   answer.text, page_address_.empty() ? "" : " on " + page_address_);
      return;
  }
}

std::string Server::answer_hint() const {
  if (page_address_.empty()) return {};
  return " The page to answer on was " + page_address_ +
         "; if no window appeared, open it in a browser, and run `quillmere doctor` to find out why.";
}

// --- tasks -------------------------------------------------------------------

Task* Server::task_named(const Request& request) {
  auto* id = request.params.if_contains("taskId");
  if (!id || !id->is_string()) {
    send_line(error_line(request.id, error_code::invalid_params, request.method + " needs a `taskId`"));
    return nullptr;
  }
  auto* task = tasks_.find(id->get_string());
  if (!task) {
    send_line(error_line(request.id, error_code::invalid_params,
                         "Unknown task `" + std::string(id->get_string()) +
                             "`: it never existed here, or its time to live ran out and it was forgotten"));
  }
  return task;
}

void Server::get_task(const Request& request, const Era& era) {
  auto* task = task_named(request);
  if (!task) return;
  auto record = task_record(*task, limits::kTaskPollInterval);
  if (!era.modern) {
    send_line(result_line(request.id, std::move(record)));
    return;
  }
  // The tasks extension gives the result with the task, once it has one.
  auto fields_object = modern_result(std::move(record), server_info());
  if (!task->result || task->status == task_status::cancelled) {
    send_line(result_line(request.id, std::move(fields_object)));
    return;
  }
  std::string fields = json::serialize(fields_object);
  fields.pop_back();  // the closing brace: the result goes in before it
  write_(wrap(result_prefix(request.id) + fields + R"(,"result":)", result_body(*task->result), "}}"));
}

void Server::update_task(const Request& request, const Era& era) {
  // The tool never asks the client for input, so no answer is outstanding: acknowledged and ignored.
  if (task_named(request)) send_line(answer_line(request, era, {}));
}

void Server::task_result(const Request& request) {
  auto* task = task_named(request);
  if (!task) return;
  if (task->result) {
    write_(result_message(request.id, *task->result, related_task_meta(task->id)));
  } else {
    task->result_requests.push_back(request.id);  // answered when the task ends
  }
}

void Server::list_tasks(const Request& request) {
  std::string_view cursor;
  if (auto* given = request.params.if_contains("cursor")) {
    if (!given->is_string() || !tasks_.find(given->get_string())) {
      send_line(error_line(request.id, error_code::invalid_params, "Unknown `cursor` for tasks/list"));
      return;
    }
    cursor = given->get_string();
  }
  std::optional<std::string> next;
  json::array records;
  for (const auto* task : tasks_.list(cursor, limits::kTasksListPage, next)) {
    records.push_back(task_record(*task, limits::kTaskPollInterval));
  }
  json::object result{{"tasks", std::move(records)}};
  if (next) result["nextCursor"] = *next;
  send_line(result_line(request.id, std::move(result)));
}

void Server::cancel_task(const Request& request, const Era& era) {
  auto* task = task_named(request);
  if (!task) return;
  if (task->terminal() && era.modern) {
    send_line(answer_line(request, era, {}));  // cancelling is a request, and this one has nothing left to do
    return;
  }
  if (task->terminal()) {
    send_line(error_line(request.id, error_code::invalid_params,
                         "Task `" + task->id + "` is already " + task->status + "; it cannot be cancelled"));
    return;
  }
  spdlog::info("MCP: task {} cancelled by the client; session {} ends, the draft is kept", task->id, task->session_id);
  std::string id = task->id;
  if (!registry_.end(task->session_id, sessions::status::completed, sessions::End::cancelled)) {
    // The question had already ended some other way: end the task here.
    auto found = std::find_if(calls_.begin(), calls_.end(), [&](const auto& call) { return call->task_id == id; });
    if (found != calls_.end()) {
      auto call = *found;  // a handle of its own: finish removes it from calls_
      Facts facts{Outcome::cancelled, call->session_id, call->project, std::nullopt, call->record};
      finish(call, ToolResult{nullptr, text_result("The feedback request was cancelled.", facts, true), facts});
    }
  }
  if (era.modern) {
    send_line(answer_line(request, era, {}));
  } else if (auto* after = tasks_.find(id)) {
    send_line(result_line(request.id, task_record(*after, limits::kTaskPollInterval)));
  }
}

void Server::task_finished(Task& task, const ToolResult& result) {
  task.result = result;
  if (result.facts.outcome == Outcome::cancelled) {
    task.status = std::string(task_status::cancelled);
  } else if (task.modern) {
    task.status = std::string(task_status::completed);  // a tool's error result is a result too
  } else {
    task.status = std::string(result.is_error() ? task_status::failed : task_status::completed);
  }
  task.status_message = result.facts.outcome == Outcome::replied
                            ? "The user replied"
                            : "Ended without a reply (" + std::string(outcome_name(result.facts.outcome)) + ")";
  task.updated_at = system_clock::now();
  if (!task.modern) send_task_status(task);  // the extension delivers status only on a subscription stream
  for (const auto& id : std::exchange(task.result_requests, {})) {
    write_(result_message(id, result, related_task_meta(task.id)));  // only 2025-11-25 has tasks/result
  }
}

void Server::task_expired(Task& task) {
  if (!task.terminal()) registry_.end(task.session_id, sessions::status::timeout, sessions::End::timed_out);
  for (const auto& id : std::exchange(task.result_requests, {})) {
    send_line(error_line(id, error_code::invalid_params,
                         "Task `" + task.id + "` reached the end of its time to live before it finished"));
  }
}

void Server::send_task_status(const Task& task) {
  send_line(notification_line("notifications/tasks/status", task_record(task, limits::kTaskPollInterval)));
}

void Server::let_go_calls() {
  for (auto& call : std::exchange(calls_, {})) {
    call->done = true;
    call->stop_timers();
    if (!call->session_id.empty()) registry_.let_go(call->session_id);
  }
}

void Server::end_calls() {
  for (auto& call : std::exchange(calls_, {})) {
    call->done = true;
    call->stop_timers();
    if (!call->session_id.empty())
      registry_.end(call->session_id, sessions::status::completed, sessions::End::cancelled);
  }
}

void Server::shut_down() {
  for (auto& call : calls_) call->stop_timers();
  registry_.shutdown();
}

}  // namespace quillmere::mcp
