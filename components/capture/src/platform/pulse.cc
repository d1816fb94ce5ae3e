// The blocking PulseAudio client: each request runs the private loop until its reply or deadline.
#include "capture/platform/pulse.h"

#include <charconv>

#include "pulse_loop.h"

namespace ovist_capture::platform {

// Held through a pointer, so the loop keeps its address when a PulseClient is moved.
struct PulseClient::State {
  pulse::Loop loop;
};

namespace {

using pulse::Clock;

// Passed to the callback as userdata: it carries the conversion in and the collected items out.
template <class Info, class Out>
struct ListRequest {
  std::vector<Out> items;
  Out (*convert)(const Info*);
};

// PulseAudio calls this once per item with eol 0, then a last time with a nonzero eol and no item.
// The conversion happens here because info is valid only during the callback.
template <class Info, class Out>
void on_list_item(pa_context*, const Info* info, int eol, void* userdata) {
  auto* request = static_cast<ListRequest<Info, Out>*>(userdata);
  if (eol == 0 && info != nullptr) request->items.push_back(request->convert(info));
}

// Building a std::string from a null pointer is undefined, so absent texts become empty.
std::string text_or_empty(const char* s) { return s == nullptr ? std::string() : std::string(s); }

// A stream without the process id property, or with one that is not a plain number, gets an empty
// process id and is still listed.
SinkInputInfo convert_sink_input(const pa_sink_input_info* info) {
  return SinkInputInfo{info->index, info->sink,
                       parse_process_id(pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID)),
                       info->corked != 0, text_or_empty(info->name)};
}

PulseSinkInfo convert_sink(const pa_sink_info* info) {
  return PulseSinkInfo{info->index, text_or_empty(info->name), text_or_empty(info->description),
                       text_or_empty(info->monitor_source_name)};
}

PulseSourceInfo convert_source(const pa_source_info* info) {
  // A source that is not the monitor of a sink carries PA_INVALID_INDEX here.
  return PulseSourceInfo{info->index, text_or_empty(info->name), text_or_empty(info->description),
                         info->monitor_of_sink != PA_INVALID_INDEX};
}

// Starts one list request and blocks until it completes or fails. No items gives an empty vector,
// while a failed wait drops whatever was already collected.
template <class Info, class Out, class Start>
std::expected<std::vector<Out>, std::string> list(pulse::Loop& loop, Start start, Out (*convert)(const Info*),
                                                 std::chrono::milliseconds deadline) {
  ListRequest<Info, Out> request{{}, convert};
  // The callback writes into request on this stack frame, so it must not run after this function
  // returns.
  auto* op = start(loop.context(), &on_list_item<Info, Out>, &request);
  auto done = loop.wait_operation(op, Clock::now() + deadline);
  if (!done) return std::unexpected(done.error());
  // The move is explicit because a member of a local is not moved implicitly on return.
  return std::move(request.items);
}

}  // namespace

PulseClient::PulseClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here, where State is complete, as unique_ptr needs
// that to delete it. A moved-from client has a null state_ and must not be asked for anything
// until it is assigned again.
PulseClient::PulseClient(PulseClient&&) noexcept = default;
PulseClient& PulseClient::operator=(PulseClient&&) noexcept = default;
PulseClient::~PulseClient() = default;

// A client exists only after the loop has connected; on failure the state is destroyed and the
// loop's error is returned.
std::expected<PulseClient, std::string> PulseClient::connect(std::string_view app_name,
                                                             std::chrono::milliseconds deadline) {
  auto state = std::make_unique<State>();
  auto connected = state->loop.connect(app_name, Clock::now() + deadline);
  if (!connected) return std::unexpected(connected.error());
  return PulseClient(std::move(state));
}

// The server answers with a single callback, which copies the names into reply before info
// expires.
std::expected<PulseServerInfo, std::string> PulseClient::server_info(std::chrono::milliseconds deadline) {
  struct Reply {
    bool got = false;
    PulseServerInfo info;
  } reply;
  auto* op = pa_context_get_server_info(
      state_->loop.context(),
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* r = static_cast<Reply*>(userdata);
        if (info == nullptr) return;
        r->got = true;
        r->info = PulseServerInfo{text_or_empty(info->default_sink_name), text_or_empty(info->default_source_name)};
      },
      &reply);
  auto done = state_->loop.wait_operation(op, Clock::now() + deadline);
  if (!done) return std::unexpected(done.error());
  // The operation can finish with a null info, which leaves got false; the reason is then taken
  // from the loop.
  if (!reply.got) return std::unexpected(state_->loop.last_error());
  return reply.info;
}

// The explicit template arguments fix the callback type that the libpulse function expects.
std::expected<std::vector<SinkInputInfo>, std::string> PulseClient::sink_inputs(std::chrono::milliseconds deadline) {
  return list<pa_sink_input_info, SinkInputInfo>(state_->loop, &pa_context_get_sink_input_info_list,
                                                 &convert_sink_input, deadline);
}

std::expected<std::vector<PulseSinkInfo>, std::string> PulseClient::sinks(std::chrono::milliseconds deadline) {
  return list<pa_sink_info, PulseSinkInfo>(state_->loop, &pa_context_get_sink_info_list, &convert_sink, deadline);
}

std::expected<std::vector<PulseSourceInfo>, std::string> PulseClient::sources(std::chrono::milliseconds deadline) {
  return list<pa_source_info, PulseSourceInfo>(state_->loop, &pa_context_get_source_info_list, &convert_source,
                                               deadline);
}

// The property is text supplied by the client, so the whole string must be a decimal number within
// 32 bits: "812" passes, while "812 ", "-1" and an empty or null text give nullopt.
std::optional<std::uint32_t> parse_process_id(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view s(text);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace ovist_capture::platform
