// The connection: ICE carries STUN; DTLS runs on the pair the viewer nominated (or, before that,
// on an address that passed a check); SCTP runs inside DTLS once the viewer's certificate matched
// the offer; channels are the viewer's DCEP opens. Outputs leave in the order they arose.
#include "webrtc/connection.h"

#include <algorithm>
#include <deque>
#include <map>

#include "dcep.h"
#include "dtls/identity.h"
#include "dtls/session.h"
#include "ice/agent.h"
#include "random.h"
#include "sctp/association.h"

namespace ovist_webrtc {
namespace {

using std::chrono::milliseconds;

// Runs one peer connection as a state machine: datagrams, time and writes go in, and a queue of
// datagrams and events comes out. handle_receive and handle_timeout feed ICE, DTLS and SCTP, then
// pump moves what those layers produced into the queue. poll_output hands out one entry at a time
// or, when none is left, the next deadline. accept_offer creates the DTLS session, without which
// nothing above ICE runs. State also counts unacknowledged bytes, and that count limits writes.
constexpr std::uint16_t kLocalSctpPort = 5000;
// usrsctp's timers (retransmissions, delayed SACKs) are driven at this pace while data is on
// its way, and more slowly while idle.
constexpr milliseconds kSctpBusyTick{20};
constexpr milliseconds kSctpIdleTick{200};
// The deadline when nothing is due, so that poll_output has an instant to return even after close.
constexpr std::chrono::hours kFarAway{24};

IceState ice_state(ice::State s) {
  switch (s) {
    case ice::State::fresh: return IceState::fresh;
    case ice::State::checking: return IceState::checking;
    case ice::State::connected: return IceState::connected;
    case ice::State::disconnected: return IceState::disconnected;
    case ice::State::failed: return IceState::failed;
    case ice::State::closed: return IceState::closed;
  }
  return IceState::fresh;
}

// buffered is the payload that SCTP accepted for this channel and that is not yet known to be
// acknowledged.
struct OpenChannel {
  dcep::Open open;
  std::size_t buffered = 0;
};

// One entry for each message handed to SCTP, kept in sending order so that acknowledged bytes can
// be charged to the oldest first.
struct Unacked {
  std::optional<ChannelId> channel;  // none for control messages and closed channels
  std::size_t bytes;
};

}  // namespace

std::string_view ice_state_name(IceState state) {
  switch (state) {
    case IceState::fresh: return "new";
    case IceState::checking: return "checking";
    case IceState::connected: return "connected";
    case IceState::disconnected: return "disconnected";
    case IceState::failed: return "failed";
    case IceState::closed: return "closed";
  }
  return "new";
}

// The first byte tells the protocols apart: 0 begins a STUN binding request and 22 a DTLS
// handshake record. Values outside both ranges, such as 128, are errors.
std::expected<DatagramKind, Error> classify(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(Error::unknown_datagram());
  if (bytes[0] <= 3) return DatagramKind::stun;
  if (bytes[0] >= 20 && bytes[0] <= 63) return DatagramKind::dtls;
  return std::unexpected(Error::unknown_datagram());
}

struct Connection::State {
  State(const Config& c, Instant at, std::string ufrag, std::string pwd, std::uint64_t tie_breaker,
        std::uint64_t session, std::shared_ptr<const dtls::Identity> id)
      : config(c), now(at), ice(std::move(ufrag), std::move(pwd), tie_breaker, at), session_id(session),
        identity(std::move(id)) {}

  Config config;
  // Moves only forward: both entry points that take a time keep the later of the two.
  Instant now;
  ice::Agent ice;
  std::uint64_t session_id;
  std::shared_ptr<const dtls::Identity> identity;
  bool offer_taken = false;
  std::uint16_t remote_sctp_port = 5000;
  std::uint64_t remote_max_message = kDefaultMaxMessageSize;
  std::unique_ptr<dtls::Session> dtls;
  std::optional<ice::Path> dtls_path;  // where DTLS came from before a pair was nominated
  std::unique_ptr<sctp::Association> sctp;
  // Set when the association ends or fails to start, and never cleared, so start_sctp does not
  // make a second one.
  bool sctp_lost = false;
  std::map<ChannelId, OpenChannel> channels;
  // What each closed channel left unacknowledged when it closed.
  std::map<ChannelId, std::size_t> left;
  std::deque<Unacked> unacked;
  // Equals the sum of bytes over unacked; code that changes one must change the other.
  std::size_t unacked_total = 0;
  std::deque<std::variant<Transmit, Event>> out;
  std::vector<std::vector<std::uint8_t>> sctp_packets;  // reused: taken from the association in every pump
  bool closed = false;

  // A nominated pair takes precedence over the address DTLS was last heard from. With neither
  // there is no path.
  std::optional<ice::Path> path() const {
    if (auto p = ice.selected()) return p;
    return dtls_path;
  }

  void flush_dtls() {
    if (!dtls) return;
    // The session is drained even when there is no path; datagrams polled then are discarded.
    while (auto d = dtls->poll_datagram()) {
      if (const auto p = path()) out.emplace_back(Transmit{p->local, p->remote, std::move(*d)});
    }
  }

  // May be called at any time: it does nothing until DTLS is connected, and nothing again once an
  // association exists or was lost.
  void start_sctp() {
    if (sctp || sctp_lost || !dtls || dtls->status() != dtls::Session::Status::connected) return;
    auto a = sctp::Association::start(kLocalSctpPort, remote_sctp_port, config.max_message_size);
    if (!a) {
      sctp_lost = true;
      return;
    }
    sctp = std::move(*a);
    // Gives the new association the current time before any packet reaches it.
    sctp->advance(now);
  }

  // The refresh comes first, so that left records only what is still unacknowledged. The channel's
  // entries stay in unacked without an owner, because SCTP may still hold their bytes: dropping
  // them would charge later acknowledgements to the wrong channels.
  void forget_channel(ChannelId id) {
    refresh_buffered();
    if (const auto it = channels.find(id); it != channels.end()) left[id] = it->second.buffered;
    channels.erase(id);
    for (auto& u : unacked)
      if (u.channel == id) u.channel.reset();
  }

  // Moves what the viewer acknowledged off the front of the unacknowledged bytes. An association
  // that is gone or aborted holds nothing, which is no acknowledgement: the counts then stay.
  void refresh_buffered() {
    if (!sctp || sctp_lost || closed) return;
    const std::size_t outstanding = sctp->queued_bytes();
    // What SCTP no longer holds counts as acknowledged, oldest first. With entries A 100 and B 50
    // and 70 bytes queued, 80 are acknowledged: A falls to 20 and the total to 70. When 30 are
    // queued, 40 more go: A's last 20, which removes its entry, then 20 of B, which keeps 30.
    std::size_t acked = unacked_total > outstanding ? unacked_total - outstanding : 0;
    while (acked > 0 && !unacked.empty()) {
      Unacked& u = unacked.front();
      const std::size_t take = std::min(u.bytes, acked);
      u.bytes -= take;
      acked -= take;
      unacked_total -= take;
      if (u.channel)
        if (auto it = channels.find(*u.channel); it != channels.end()) it->second.buffered -= take;
      if (u.bytes == 0) unacked.pop_front();
    }
  }

  void on_message(sctp::Message& m) {
    const auto open = channels.find(m.stream);
    switch (m.ppid) {
      case dcep::kPpidControl: {
        // Control messages other than an open are ignored, and so is a second open on a channel
        // that already exists.
        if (m.bytes.empty() || m.bytes[0] != dcep::kOpen || open != channels.end()) return;
        auto parsed = dcep::parse_open(m.bytes);
        if (!parsed) return;
        const auto ack = dcep::ack();
        // The channel comes into being only if SCTP takes the acknowledgement; otherwise nothing
        // is recorded and no event is raised.
        if (auto sent = sctp->send(m.stream, dcep::kPpidControl, ack, {}); !sent || *sent != sctp::SendOutcome::accepted)
          return;
        // The acknowledgement's one byte belongs to no channel but still counts towards the total,
        // which is compared with all that SCTP has queued.
        unacked.push_back(Unacked{std::nullopt, ack.size()});
        unacked_total += ack.size();
        // Copied before parsed is moved into the map, as the event needs the label too.
        std::string label = parsed->label;
        channels.emplace(m.stream, OpenChannel{std::move(*parsed), 0});
        // A reused id starts afresh, without the count its earlier channel left behind.
        left.erase(m.stream);
        out.emplace_back(Event{event::ChannelOpen{m.stream, std::move(label)}});
        return;
      }
      case dcep::kPpidString:
      case dcep::kPpidBinary:
        if (open != channels.end())
          out.emplace_back(Event{event::ChannelData{m.stream, m.ppid == dcep::kPpidBinary, std::move(m.bytes)}});
        return;
      case dcep::kPpidStringEmpty:
      case dcep::kPpidBinaryEmpty:
        // The sender has to put a filler byte in an empty message, so the event carries no bytes
        // whatever arrived.
        if (open != channels.end()) out.emplace_back(Event{event::ChannelData{m.stream, m.ppid == dcep::kPpidBinaryEmpty, {}}});
        return;
      default: return;
    }
  }

  void on_sctp_event(sctp::Event& e) {
    if (auto* m = std::get_if<sctp::Message>(&e)) {
      on_message(*m);
    } else if (std::holds_alternative<sctp::Lost>(e)) {
      sctp_lost = true;
      // Each channel's count is kept in left before the map is cleared, so unacknowledged can
      // still answer for it.
      for (const auto& [id, c] : channels) {
        left[id] = c.buffered;
        out.emplace_back(Event{event::ChannelClose{id}});
      }
      channels.clear();
    } else if (std::holds_alternative<sctp::SenderDry>(e)) {
      // Nothing is outstanding any more, so all counts go to zero together, including those of
      // closed channels.
      unacked.clear();
      unacked_total = 0;
      for (auto& [id, c] : channels) c.buffered = 0;
      for (auto& [id, bytes] : left) bytes = 0;
    } else if (auto* r = std::get_if<sctp::StreamsReset>(&e)) {
      // The ids are copied because forget_channel erases from channels, which must not happen
      // while that map is being walked. An empty list stands for every open channel.
      std::vector<ChannelId> ids = r->streams;
      if (ids.empty())
        for (const auto& [id, c] : channels) ids.push_back(id);
      for (ChannelId id : ids) {
        // An id that is not open, or that appears twice, raises no further close event.
        if (!channels.contains(id)) continue;
        // Resets this side's direction of the stream in answer to the viewer's reset.
        sctp->reset_outgoing(id);
        forget_channel(id);
        out.emplace_back(Event{event::ChannelClose{id}});
      }
    }
  }

  // The order follows the layers: ICE may select the pair DTLS needs, DTLS must be connected
  // before SCTP starts, and SCTP's packets become DTLS datagrams, so DTLS is flushed last.
  void pump() {
    if (closed) return;
    while (auto t = ice.poll_transmit())
      out.emplace_back(Transmit{std::move(t->source), std::move(t->destination), std::move(t->bytes)});
    while (auto st = ice.poll_state()) out.emplace_back(Event{event::IceStateChanged{ice_state(*st)}});
    if (!dtls) return;
    // Only the client opens the handshake, and it waits for a nominated pair. A server answers
    // what it receives, on dtls_path if need be.
    if (dtls->status() == dtls::Session::Status::idle && dtls->client() && ice.selected()) dtls->start();
    start_sctp();
    if (sctp && !sctp_lost) {
      // Events come before packets, because handling them can send an acknowledgement or reset a
      // stream, and those packets then leave in the same pass.
      for (auto& e : sctp->poll()) on_sctp_event(e);
      sctp->take_packets(sctp_packets);
      for (const auto& packet : sctp_packets)
        if (dtls->status() == dtls::Session::Status::connected) (void)dtls->send(packet);
    }
    flush_dtls();
  }

  // The earliest of the ICE, DTLS and SCTP times. If ICE is due in 50 ms and DTLS has no timer, an
  // idle association leaves 50 ms, but one unacknowledged byte brings it down to 20 ms.
  Instant deadline() const {
    if (closed) return now + kFarAway;
    Instant d = now + kFarAway;
    if (const auto i = ice.deadline()) d = std::min(d, *i);
    if (dtls)
      if (const auto t = dtls->timeout()) d = std::min(d, now + std::chrono::duration_cast<Instant::duration>(*t));
    if (sctp && !sctp_lost) d = std::min(d, now + (unacked_total > 0 ? kSctpBusyTick : kSctpIdleTick));
    return d;
  }

  // A disconnected ICE state still counts as alive, since it can recover; so does a connection
  // that has no DTLS session yet.
  bool alive() const {
    if (closed || sctp_lost) return false;
    if (ice.state() == ice::State::failed || ice.state() == ice::State::closed) return false;
    if (dtls && (dtls->status() == dtls::Session::Status::failed || dtls->status() == dtls::Session::Status::closed))
      return false;
    return true;
  }
};

Connection::Connection(std::unique_ptr<State> state) : s_(std::move(state)) {}
Connection::~Connection() = default;

std::expected<std::unique_ptr<Connection>, Error> Connection::create(const Config& config, Instant now) {
  auto identity = dtls::Identity::get();
  if (!identity) return std::unexpected(identity.error());
  auto ufrag = random_ice_text(8);
  auto pwd = random_ice_text(24);
  auto tie_breaker = random_u64();
  auto session = random_u64();
  if (!ufrag || !pwd || !tie_breaker || !session) return std::unexpected(Error::crypto("the random source failed"));
  // The shift clears the top bit, so the session id also fits a signed 64-bit number.
  auto state = std::make_unique<State>(config, now, std::move(*ufrag), std::move(*pwd), *tie_breaker, *session >> 1,
                                       std::move(*identity));
  return std::unique_ptr<Connection>(new Connection(std::move(state)));
}

std::optional<Candidate> Connection::add_local_candidate(const Candidate& candidate) {
  if (s_->closed) return std::nullopt;
  return s_->ice.add_local(candidate);
}

void Connection::add_remote_candidate(const Candidate& candidate) {
  if (!s_->closed) s_->ice.add_remote(candidate);
}

std::expected<SdpAnswer, Error> Connection::accept_offer(const SdpOffer& offer) {
  State& s = *s_;
  if (s.closed) return std::unexpected(Error::closed());
  if (s.offer_taken) return std::unexpected(Error::offer_taken());
  // To actpass or passive this side is the DTLS client; to active, the server.
  const bool client = offer.setup != SetupRole::active;
  // Created before any state changes, so an offer that fails here leaves the connection able to
  // take another.
  auto session = dtls::Session::create(s.identity, client, offer.fingerprints);
  if (!session) return std::unexpected(session.error());
  s.dtls = std::move(*session);
  s.offer_taken = true;
  s.remote_sctp_port = offer.sctp_port;
  s.remote_max_message = offer.max_message_size;
  s.ice.set_remote_credentials(offer.ice_ufrag, offer.ice_pwd);
  for (const auto& c : offer.candidates) s.ice.add_remote(c);

  SdpAnswer a;
  a.session_id = s.session_id;
  a.form = offer.form;
  a.mid = offer.mid;
  a.bundled = offer.bundled;
  a.ice_ufrag = s.ice.local_ufrag();
  a.ice_pwd = s.ice.local_pwd();
  a.fingerprint = s.identity->fingerprint();
  a.setup = client ? SetupRole::active : SetupRole::passive;
  a.sctp_port = kLocalSctpPort;
  a.max_message_size = s.config.max_message_size;
  // Other kinds of local candidate are left out of the answer.
  for (const auto& c : s.ice.local_candidates())
    if (c.kind == CandidateKind::host) a.candidates.push_back(c);
  a.data_index = offer.data_index;
  a.others = offer.others;
  // Queues what the offer set in motion, so the caller should poll for output after this returns.
  s.pump();
  return a;
}

// Callers repeat this until it returns a deadline. After close it hands out what is still queued,
// then deadlines a day ahead.
std::expected<Output, Error> Connection::poll_output() {
  State& s = *s_;
  if (s.out.empty()) s.pump();
  if (s.out.empty()) return Output{s.deadline()};
  auto next = std::move(s.out.front());
  s.out.pop_front();
  if (auto* t = std::get_if<Transmit>(&next)) return Output{std::move(*t)};
  return Output{std::move(std::get<Event>(next))};
}

std::expected<void, Error> Connection::handle_timeout(Instant now) {
  State& s = *s_;
  s.now = std::max(s.now, now);
  if (s.closed) return {};
  s.ice.handle_timeout(s.now);
  if (s.dtls) s.dtls->handle_timeout();
  if (s.sctp) s.sctp->advance(s.now);
  s.pump();
  return {};
}

std::expected<void, Error> Connection::handle_receive(const Received& d) {
  State& s = *s_;
  s.now = std::max(s.now, d.at);
  if (s.closed) return std::unexpected(Error::closed());
  std::expected<void, Error> result;
  if (d.kind == DatagramKind::stun) {
    result = s.ice.handle_stun(d.at, d.source, d.destination, d.bytes);
  } else if (!s.dtls) {
    result = std::unexpected(Error::refused(Refusal::dtls_before_offer));
  } else if (!s.ice.checked(d.source)) {
    // Data from an address that passed no ICE check is turned away before it reaches the DTLS
    // session.
    result = std::unexpected(Error::refused(Refusal::dtls_unchecked_source));
  } else {
    // Until a pair is nominated, replies go back to where the latest accepted DTLS datagram came
    // from. The datagram's destination is the local end of that path.
    if (!s.ice.selected()) s.dtls_path = ice::Path{d.destination, d.source};
    // Each packet goes to SCTP as DTLS reads it; the association starts with the first.
    // The counts are brought up to date before each packet: one that ends the association leaves
    // them as the acknowledgements before it made them.
    result = s.dtls->receive(d.bytes, [&s](std::span<const std::uint8_t> packet) {
      s.start_sctp();
      if (s.unacked_total > 0) s.refresh_buffered();
      if (s.sctp) s.sctp->receive(packet);
    });
    // The handshake can complete without any application packet, in which case the callback did
    // not run and the association starts here.
    s.start_sctp();
  }
  // Runs after an error as well, so that anything the layers produced, such as an alert, is still
  // queued.
  s.pump();
  return result;
}

std::optional<Channel> Connection::channel(ChannelId id) {
  if (!is_alive() || !s_->channels.contains(id)) return std::nullopt;
  // The handle holds a plain pointer to this connection and must not outlive it.
  return Channel(this, id);
}

bool Connection::is_alive() const { return s_->alive(); }

std::size_t Connection::unacknowledged(ChannelId id) {
  if (s_->channels.contains(id)) return buffered(id);
  // A closed channel's count stays as it was at closing until SCTP reports that all is
  // acknowledged or the id is opened again.
  const auto it = s_->left.find(id);
  return it == s_->left.end() ? 0 : it->second;
}

std::size_t Connection::buffered(ChannelId id) {
  s_->refresh_buffered();
  const auto it = s_->channels.find(id);
  return it == s_->channels.end() ? 0 : it->second.buffered;
}

std::expected<WriteOutcome, Error> Connection::write(ChannelId id, bool binary, std::span<const std::uint8_t> bytes) {
  State& s = *s_;
  const auto it = s.channels.find(id);
  if (!s.alive() || it == s.channels.end() || !s.sctp) return std::unexpected(Error::closed());
  // A remote maximum of 0 means no limit, so it skips the check.
  if (s.remote_max_message != 0 && bytes.size() > s.remote_max_message)
    return std::unexpected(Error::too_large(bytes.size(), s.remote_max_message));
  // Counts recent acknowledgements first, so that the room they freed is available to this write.
  s.refresh_buffered();
  // An empty message travels as one zero byte (RFC 8831, section 6.6).
  static constexpr std::uint8_t kEmpty[1] = {0};
  const std::span<const std::uint8_t> payload = bytes.empty() ? std::span<const std::uint8_t>(kEmpty) : bytes;
  // The limit covers the whole connection, not one channel. With a limit of 1000 and 900
  // outstanding, 100 bytes fit and 101 do not. A refusal changes no counts, so the caller can try
  // the same message again later.
  if (s.unacked_total + payload.size() > s.config.buffered_limit) return WriteOutcome::not_accepted;
  const dcep::Open& open = it->second.open;
  sctp::SendOptions options;
  options.unordered = !open.ordered;
  if (open.reliability == dcep::Reliability::limited_retransmits) options.policy = sctp::SendOptions::Policy::retransmits;
  if (open.reliability == dcep::Reliability::limited_lifetime) options.policy = sctp::SendOptions::Policy::lifetime;
  options.value = open.reliability_parameter;
  // The identifier is what tells the viewer that the filler byte stands for an empty message.
  const std::uint32_t ppid = bytes.empty() ? (binary ? dcep::kPpidBinaryEmpty : dcep::kPpidStringEmpty)
                                           : (binary ? dcep::kPpidBinary : dcep::kPpidString);
  auto sent = s.sctp->send(id, ppid, payload, options);
  if (!sent) return std::unexpected(sent.error());
  if (*sent == sctp::SendOutcome::full) return WriteOutcome::not_accepted;
  // Recorded only once SCTP has accepted the message. The queue entry, the total and the channel's
  // count must grow by the same amount.
  s.unacked.push_back(Unacked{id, payload.size()});
  s.unacked_total += payload.size();
  it->second.buffered += payload.size();
  return WriteOutcome::accepted;
}

// Works from the top layer down. The abort packet has to be encrypted while DTLS is still
// connected, and DTLS flushed while ICE can still name the selected pair. The ICE states are
// drained here because pump does nothing once closed is set. A second call has no effect.
void Connection::close() {
  State& s = *s_;
  if (s.closed) return;
  if (s.sctp && !s.sctp_lost) {
    s.sctp->abort();
    s.sctp->take_packets(s.sctp_packets);
    for (const auto& packet : s.sctp_packets)
      if (s.dtls && s.dtls->status() == dtls::Session::Status::connected) (void)s.dtls->send(packet);
  }
  if (s.dtls) s.dtls->close();
  s.flush_dtls();
  s.ice.close();
  while (auto st = s.ice.poll_state()) s.out.emplace_back(Event{event::IceStateChanged{ice_state(*st)}});
  s.closed = true;
}

std::size_t Channel::buffered() const { return connection_->buffered(id_); }

std::expected<WriteOutcome, Error> Channel::write(bool binary, std::span<const std::uint8_t> bytes) {
  return connection_->write(id_, binary, bytes);
}

}  // namespace ovist_webrtc
