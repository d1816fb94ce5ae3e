// The stack of components/webrtc behind the recorder's interface: address and event conversions,
// and the stack's errors as texts.
#include "recorder/cloud/playback/direct/platform/webrtc_stack.h"

#include "recorder/cloud/playback/direct/addresses.h"
#include "webrtc/connection.h"

namespace ovist_recorder::cloud::playback::direct {

std::size_t StackChannel::buffered() const { return connection_->channel_buffered(id_); }

std::expected<WriteOutcome, StackError> StackChannel::write(bool binary, std::span<const std::uint8_t> bytes) {
  return connection_->channel_write(id_, binary, bytes);
}

namespace {

namespace webrtc = ovist_webrtc;

StackError error_of(const webrtc::Error& e) { return StackError{e.message}; }

template <class T>
std::expected<T, StackError> carried(std::expected<T, webrtc::Error> r) {
  if (!r) return std::unexpected(error_of(r.error()));
  return std::move(*r);
}

std::expected<void, StackError> carried(const std::expected<void, webrtc::Error>& r) {
  if (!r) return std::unexpected(error_of(r.error()));
  return {};
}

StackEvent event_of(webrtc::Event&& e) {
  return std::visit(
      [](auto&& v) -> StackEvent {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, webrtc::event::IceStateChanged>)
          return stack_event::IceStateChanged{std::string(webrtc::ice_state_name(v.state))};
        else if constexpr (std::is_same_v<T, webrtc::event::ChannelOpen>)
          return stack_event::ChannelOpen{v.id, std::move(v.label)};
        else if constexpr (std::is_same_v<T, webrtc::event::ChannelData>)
          return stack_event::ChannelData{v.id, v.binary, std::move(v.bytes)};
        else
          return stack_event::ChannelClose{v.id};
      },
      std::move(e));
}

class Connection final : public StackConnection {
 public:
  explicit Connection(std::unique_ptr<webrtc::Connection> c) : c_(std::move(c)) {}

  std::expected<StackOutput, StackError> poll_output() override {
    auto out = c_->poll_output();
    if (!out) return std::unexpected(error_of(out.error()));
    if (auto* t = std::get_if<webrtc::Transmit>(&*out))
      return StackTransmit{from_stack(t->source), from_stack(t->destination), std::move(t->bytes)};
    if (auto* e = std::get_if<webrtc::Event>(&*out)) return event_of(std::move(*e));
    return std::get<webrtc::Instant>(*out);
  }
  std::expected<void, StackError> handle_timeout(StackInstant now) override { return carried(c_->handle_timeout(now)); }
  std::expected<DatagramKind, StackError> classify(std::span<const std::uint8_t> bytes) const override {
    const auto kind = webrtc::classify(bytes);
    if (!kind) return std::unexpected(error_of(kind.error()));
    return *kind == webrtc::DatagramKind::stun ? DatagramKind::stun : DatagramKind::dtls;
  }
  std::expected<void, StackError> handle_receive(const StackReceive& d) override {
    return carried(c_->handle_receive(webrtc::Received{
        d.at, to_stack(d.source), to_stack(d.destination),
        d.kind == DatagramKind::stun ? webrtc::DatagramKind::stun : webrtc::DatagramKind::dtls, d.bytes}));
  }
  void add_remote_candidate(const StackCandidate& candidate) override { c_->add_remote_candidate(candidate); }
  std::optional<StackCandidate> add_local_candidate(const StackCandidate& candidate) override {
    return c_->add_local_candidate(candidate);
  }
  std::expected<StackAnswer, StackError> accept_offer(const StackOffer& offer) override {
    return carried(c_->accept_offer(offer));
  }
  std::optional<StackChannel> channel(ChannelId id) override {
    if (!c_->channel(id)) return std::nullopt;
    return StackChannel(*this, id);
  }
  std::size_t unacknowledged(ChannelId id) override { return c_->unacknowledged(id); }
  bool is_alive() const override { return c_->is_alive(); }
  void close() override { c_->close(); }

 protected:
  std::size_t channel_buffered(ChannelId id) override {
    const auto ch = c_->channel(id);
    return ch ? ch->buffered() : 0;
  }
  std::expected<WriteOutcome, StackError> channel_write(ChannelId id, bool binary,
                                                        std::span<const std::uint8_t> bytes) override {
    auto ch = c_->channel(id);
    if (!ch) return std::unexpected(StackError{"the data channel is closed"});
    const auto r = ch->write(binary, bytes);
    if (!r) return std::unexpected(error_of(r.error()));
    return *r == webrtc::WriteOutcome::accepted ? WriteOutcome::accepted : WriteOutcome::not_accepted;
  }

 private:
  std::unique_ptr<webrtc::Connection> c_;
};

class Stack final : public WebRtcStack {
 public:
  std::expected<StackOffer, StackError> parse_offer(std::string_view sdp) override {
    return carried(webrtc::parse_offer(sdp));
  }
  std::expected<std::unique_ptr<StackConnection>, StackError> connect(const StackConfig& config,
                                                                       StackInstant now) override {
    webrtc::Config c;
    c.buffered_limit = config.buffered_limit;
    auto made = webrtc::Connection::create(c, now);
    if (!made) return std::unexpected(error_of(made.error()));
    return std::make_unique<Connection>(std::move(*made));
  }
  std::expected<StackCandidate, StackError> host_candidate(const net::SocketAddress& address,
                                                            std::string_view transport) override {
    return carried(webrtc::host_candidate(to_stack(address), transport));
  }
  std::expected<StackCandidate, StackError> server_reflexive_candidate(const net::SocketAddress& address,
                                                                        const net::SocketAddress& base,
                                                                        std::string_view transport) override {
    return carried(webrtc::server_reflexive_candidate(to_stack(address), to_stack(base), transport));
  }
  std::string candidate_text(const StackCandidate& candidate) override { return webrtc::candidate_text(candidate); }
  std::expected<StackCandidate, StackError> parse_candidate(std::string_view text) override {
    return carried(webrtc::parse_candidate(text));
  }
  std::string answer_text(const StackAnswer& answer) override { return webrtc::write_answer(answer); }
};

}  // namespace

std::shared_ptr<WebRtcStack> webrtc_stack() {
  static const auto stack = std::make_shared<Stack>();
  return stack;
}

}  // namespace ovist_recorder::cloud::playback::direct
