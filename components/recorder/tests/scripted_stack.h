// The scripted WebRTC stack: the real pure operations unless the script fails them, and
// connections that give the queued outputs and record their inputs.
#pragma once

#include <utility>

#include "recorder/cloud/playback/direct/addresses.h"
#include "recorder/cloud/playback/direct/platform/webrtc_stack.h"
#include "webrtc/connection.h"

namespace ovist_recorder::cloud::playback::direct {

// The twin: the pure operations are the real stack's unless the script fails them; connections
// give the outputs the script queues and record every input. Every connection of one twin works
// on its one script.
class ScriptedStack final : public WebRtcStack {
 public:
  // One data channel as the test sets it up. A channel exists for the connections only once the
  // test has put it into Script::channels under its id.
  struct Channel {
    std::size_t buffered = 0;  // an accepted write adds its size
    std::deque<std::expected<WriteOutcome, StackError>> outcomes;  // empty: accepted
    // The flag is true for a binary message, and the bytes are a copy of the payload.
    std::vector<std::pair<bool, std::vector<std::uint8_t>>> accepted;
  };
  // The payload is copied out of the receive call, so a test can look at it after the caller's
  // buffer has gone.
  struct Received {
    StackInstant at;
    net::SocketAddress source;
    net::SocketAddress destination;
    DatagramKind kind;
    std::vector<std::uint8_t> bytes;
  };
  // Held jointly by the twin, its connections and the test through a shared_ptr, so the records
  // can still be read after the twin and its connections are destroyed.
  struct Script {
    // Guards the whole script and the closed_ flag of each connection. It is not recursive, so a
    // method that holds it must not call another that locks it.
    std::mutex m;
    // Failures of the pure operations and of building a connection.
    std::optional<std::string> offer_error, connect_error, accept_error, reflexive_error;
    // These stay in force until the test removes them, unlike the four errors above, which are
    // used up by the first call they fail.
    std::map<std::string, std::string> host_errors;  // by the IP address's text, whatever the port
    // The connection: outputs in order, then `deadline` whenever nothing is queued.
    std::deque<std::expected<StackOutput, StackError>> outputs;
    // The default means that no timer is due. A test that wants a tick sets an earlier instant.
    StackInstant deadline = StackInstant::max();
    // Each call takes one entry from the front, and an empty queue means success.
    std::deque<StackError> timeout_errors, receive_errors;  // the next tick or receipt fails
    std::map<ChannelId, Channel> channels;
    // False ends the connections from the far side: is_alive() turns false and channel() finds
    // nothing, while close() has not been called.
    bool alive = true;
    // What the connections were given.
    std::vector<std::pair<StackConfig, StackInstant>> connections;
    // `local` holds a candidate once, since repeats are turned away, whereas `remote` records each
    // one handed in, repeats included.
    std::vector<StackCandidate> local, remote;
    std::vector<StackOffer> offers;
    std::vector<StackInstant> ticks;
    std::vector<Received> received;
    // Counts calls and not connections, so closing one connection twice gives 2.
    std::size_t closes = 0;
    // Ticks, receipts, candidates and offers are noted here. Polls, channel lookups and writes on
    // a closed connection leave no entry.
    std::vector<std::string> after_close;  // the inputs a closed connection was given
  };

  ScriptedStack() : script_(std::make_shared<Script>()) {}
  std::shared_ptr<Script> script() const { return script_; }

  std::expected<StackOffer, StackError> parse_offer(std::string_view sdp) override;
  std::expected<std::unique_ptr<StackConnection>, StackError> connect(const StackConfig& config,
                                                                       StackInstant now) override;
  std::expected<StackCandidate, StackError> host_candidate(const net::SocketAddress& address,
                                                            std::string_view transport) override;
  std::expected<StackCandidate, StackError> server_reflexive_candidate(const net::SocketAddress& address,
                                                                        const net::SocketAddress& base,
                                                                        std::string_view transport) override;
  std::string candidate_text(const StackCandidate& candidate) override;
  std::expected<StackCandidate, StackError> parse_candidate(std::string_view text) override;
  std::string answer_text(const StackAnswer& answer) override;

 private:
  std::shared_ptr<Script> script_;
  // Does the work whenever the script has no failure for a call, so offers, candidates and answers
  // keep the real text formats.
  std::shared_ptr<WebRtcStack> real_ = webrtc_stack();
};

namespace scripted_stack_detail {

using StackScript = ScriptedStack::Script;

// Connections of one twin draw from the same queues and append to the same records. Only closed_
// belongs to the single connection, so closing one leaves the others usable.
class ScriptedConnection final : public StackConnection {
 public:
  explicit ScriptedConnection(std::shared_ptr<StackScript> script) : s_(std::move(script)) {}

  std::expected<StackOutput, StackError> poll_output() override {
    std::lock_guard lock(s_->m);
    // A closed connection reports that nothing is due and leaves the queued outputs where they
    // are.
    if (closed_) return StackInstant::max();
    // The deadline is not used up: polling an empty queue again gives the same instant, which is
    // how a caller's poll loop learns that it can wait.
    if (s_->outputs.empty()) return s_->deadline;
    auto out = std::move(s_->outputs.front());
    s_->outputs.pop_front();
    return out;
  }

  std::expected<void, StackError> handle_timeout(StackInstant now) override {
    std::lock_guard lock(s_->m);
    if (closed_) {
      // A late tick is noted but succeeds, while a late receipt or offer is an error.
      s_->after_close.emplace_back("tick");
      return {};
    }
    // Recorded before the scripted failure is looked up, so a failing tick is in the list too.
    s_->ticks.push_back(now);
    return next_failure(s_->timeout_errors);
  }

  // Uses the real classifier and touches no script state, so it needs no lock and works on a
  // closed connection.
  std::expected<DatagramKind, StackError> classify(std::span<const std::uint8_t> bytes) const override {
    const auto kind = ovist_webrtc::classify(bytes);
    if (!kind) return std::unexpected(StackError{kind.error().message});
    // Whatever the classifier accepts other than STUN is reported as DTLS.
    return *kind == ovist_webrtc::DatagramKind::stun ? DatagramKind::stun : DatagramKind::dtls;
  }

  std::expected<void, StackError> handle_receive(const StackReceive& d) override {
    std::lock_guard lock(s_->m);
    if (closed_) {
      s_->after_close.emplace_back("receive");
      return std::unexpected(StackError{"the connection is closed"});
    }
    // Recorded before the scripted failure is looked up, so a receipt that fails can still be
    // inspected.
    s_->received.push_back({d.at, d.source, d.destination, d.kind, {d.bytes.begin(), d.bytes.end()}});
    return next_failure(s_->receive_errors);
  }

  void add_remote_candidate(const StackCandidate& candidate) override {
    std::lock_guard lock(s_->m);
    if (closed_) {
      s_->after_close.emplace_back("remote candidate");
      return;
    }
    s_->remote.push_back(candidate);
  }

  std::optional<StackCandidate> add_local_candidate(const StackCandidate& candidate) override {
    std::lock_guard lock(s_->m);
    if (closed_) {
      s_->after_close.emplace_back("local candidate");
      return std::nullopt;
    }
    // A candidate equal to an earlier one is refused. Adding the same one twice gives the
    // candidate, then nullopt, and `local` keeps one entry.
    for (const auto& had : s_->local)
      if (had == candidate) return std::nullopt;
    s_->local.push_back(candidate);
    return candidate;
  }

  std::expected<StackAnswer, StackError> accept_offer(const StackOffer& offer) override {
    std::lock_guard lock(s_->m);
    if (closed_) {
      s_->after_close.emplace_back("offer");
      return std::unexpected(StackError{"the connection is closed"});
    }
    // The offer is kept even when accepting it fails on the next line.
    s_->offers.push_back(offer);
    // The exchange clears the error as it takes it, so a second attempt succeeds.
    if (auto error = std::exchange(s_->accept_error, std::nullopt)) return std::unexpected(StackError{std::move(*error)});
    // The form, mid, bundling, SCTP port and media positions come from the offer so that the
    // answer matches it. The rest is fixed, which makes answers repeatable.
    StackAnswer a;
    a.session_id = 1;
    a.form = offer.form;
    a.mid = offer.mid;
    a.bundled = offer.bundled;
    // ICE asks for at least 4 characters here and at least 22 in the password. These have 8 and
    // 24.
    a.ice_ufrag = "twinufrg";
    a.ice_pwd = "twin-password-0123456789";
    a.fingerprint.digest.assign(32, 0x11);
    // The two sides need opposite DTLS roles: an active offerer gets a passive answer, and an
    // offer with another role gets an active one.
    a.setup = offer.setup == ovist_webrtc::SetupRole::active ? ovist_webrtc::SetupRole::passive
                                                             : ovist_webrtc::SetupRole::active;
    a.sctp_port = offer.sctp_port;
    a.max_message_size = 262144;
    // A snapshot: local candidates added after this call are not in the answer.
    a.candidates = s_->local;
    a.data_index = offer.data_index;
    a.others = offer.others;
    return a;
  }

  std::optional<StackChannel> channel(ChannelId id) override {
    std::lock_guard lock(s_->m);
    // The id must have been scripted, and both this connection and the script must still be alive.
    if (closed_ || !s_->alive || !s_->channels.contains(id)) return std::nullopt;
    return StackChannel(*this, id);
  }

  // The script's count stays as it was when the channel or the connection ended.
  std::size_t unacknowledged(ChannelId id) override { return channel_buffered(id); }

  bool is_alive() const override {
    std::lock_guard lock(s_->m);
    return !closed_ && s_->alive;
  }

  void close() override {
    std::lock_guard lock(s_->m);
    ++s_->closes;
    closed_ = true;
  }

 protected:
  // Does not look at closed_, so the count outlives the connection. An unknown id counts as 0.
  // Writes only raise the count, so a test that wants the buffer to drain lowers it in the script.
  std::size_t channel_buffered(ChannelId id) override {
    std::lock_guard lock(s_->m);
    const auto it = s_->channels.find(id);
    return it == s_->channels.end() ? 0 : it->second.buffered;
  }

  // An accepted message adds its size to the channel's buffered bytes.
  std::expected<WriteOutcome, StackError> channel_write(ChannelId id, bool binary,
                                                        std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(s_->m);
    const auto it = s_->channels.find(id);
    // Returns before the queue is touched, so a write to a closed connection does not use up a
    // scripted outcome.
    if (closed_ || it == s_->channels.end()) return std::unexpected(StackError{"the data channel is closed"});
    auto& ch = it->second;
    std::expected<WriteOutcome, StackError> outcome = WriteOutcome::accepted;
    if (!ch.outcomes.empty()) {
      outcome = std::move(ch.outcomes.front());
      ch.outcomes.pop_front();
    }
    // Only an accepted write leaves a trace. With 100 bytes buffered, an accepted write of 40
    // gives 140, and a following one with another outcome or an error leaves it at 140.
    if (outcome && *outcome == WriteOutcome::accepted) {
      ch.accepted.emplace_back(binary, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
      ch.buffered += bytes.size();
    }
    return outcome;
  }

 private:
  // The caller holds the script's lock. With two errors queued, the first two calls fail and the
  // third succeeds.
  static std::expected<void, StackError> next_failure(std::deque<StackError>& failures) {
    if (failures.empty()) return {};
    auto e = std::move(failures.front());
    failures.pop_front();
    return std::unexpected(std::move(e));
  }

  std::shared_ptr<StackScript> s_;
  bool closed_ = false;  // s_->m
};

// The scripted failure, once, in place of the real operation's result.
inline std::optional<StackError> take(std::optional<std::string>& failure) {
  // Moving out of the optional would leave it engaged, so the exchange with nullopt is what makes
  // the failure happen once. The caller holds the script's lock.
  auto f = std::exchange(failure, std::nullopt);
  if (!f) return std::nullopt;
  return StackError{std::move(*f)};
}

}  // namespace scripted_stack_detail

inline std::expected<StackOffer, StackError> ScriptedStack::parse_offer(std::string_view sdp) {
  {
    // The inner block releases the lock before the real parser runs, so only the script access is
    // serialized.
    std::lock_guard lock(script_->m);
    if (auto e = scripted_stack_detail::take(script_->offer_error)) return std::unexpected(std::move(*e));
  }
  return real_->parse_offer(sdp);
}

inline std::expected<std::unique_ptr<StackConnection>, StackError> ScriptedStack::connect(const StackConfig& config,
                                                                                    StackInstant now) {
  std::lock_guard lock(script_->m);
  // Recorded before the failure is taken, so refused attempts count among the connections too.
  script_->connections.emplace_back(config, now);
  if (auto e = scripted_stack_detail::take(script_->connect_error)) return std::unexpected(std::move(*e));
  return std::make_unique<scripted_stack_detail::ScriptedConnection>(script_);
}

inline std::expected<StackCandidate, StackError> ScriptedStack::host_candidate(const net::SocketAddress& address,
                                                                         std::string_view transport) {
  {
    std::lock_guard lock(script_->m);
    // The error is copied and not taken, so each later attempt with this IP address fails as well,
    // on whatever port.
    if (const auto it = script_->host_errors.find(ip_text(address)); it != script_->host_errors.end())
      return std::unexpected(StackError{it->second});
  }
  return real_->host_candidate(address, transport);
}

inline std::expected<StackCandidate, StackError> ScriptedStack::server_reflexive_candidate(const net::SocketAddress& address,
                                                                                     const net::SocketAddress& base,
                                                                                     std::string_view transport) {
  {
    std::lock_guard lock(script_->m);
    // Fails one call only. The next goes through to the real stack unless the test sets the error
    // again.
    if (auto e = scripted_stack_detail::take(script_->reflexive_error)) return std::unexpected(std::move(*e));
  }
  return real_->server_reflexive_candidate(address, base, transport);
}

inline std::string ScriptedStack::candidate_text(const StackCandidate& candidate) { return real_->candidate_text(candidate); }

inline std::expected<StackCandidate, StackError> ScriptedStack::parse_candidate(std::string_view text) {
  return real_->parse_candidate(text);
}

inline std::string ScriptedStack::answer_text(const StackAnswer& answer) { return real_->answer_text(answer); }

}  // namespace ovist_recorder::cloud::playback::direct
