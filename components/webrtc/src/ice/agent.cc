// The ICE agent: checks paced at Ta, retransmitted on a doubling schedule, and consent kept on the
// selected pair. Timings: Ta 50 ms; retransmissions after 0.5, 1, 2, 2, 2 and 2 s (seven sends);
// consent every 4 to 6 s; disconnected after 8 s without consent, failed after 30 s.
#include "ice/agent.h"

#include <fmt/format.h>

#include <algorithm>

#include "random.h"

namespace ovist_webrtc::ice {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Pairs local bases with remote addresses, checks the pairs and keeps one selected, driven only by
// handle_stun() and handle_timeout(). next_to_check() picks a pair, send_check() records a
// transaction under a random id, and handle_response() finds it again and settles the pair's
// state. Datagrams and state changes wait in out_ and changes_ until they are polled. Pairs are
// named by index in triggered_, selected_ and transactions_; this holds because pairs_ only grows.
// After each input the caller needs deadline() again to know when to call handle_timeout().
constexpr milliseconds kTa{50};
// With the waits below, an unanswered check goes out at 0, 0.5, 1.5, 3.5, 5.5, 7.5 and 9.5 s, and
// its pair fails at 11.5 s.
constexpr int kMaxSends = 7;
constexpr seconds kDisconnectedAfter{8};
constexpr seconds kFailedAfter{30};

milliseconds retransmit_wait(int sent) { return sent == 1 ? milliseconds(500) : sent == 2 ? milliseconds(1000) : milliseconds(2000); }

milliseconds consent_interval() {
  const auto r = random_u64();
  // The remainder is 0 to 2000, so the interval is 4000 to 6000 ms. If no random number can be
  // had, it is a fixed 5000 ms.
  return milliseconds(4000 + (r ? static_cast<long>(*r % 2001) : 1000));
}

// Method and class of a message type (RFC 8489, section 5).
std::uint16_t method_of(std::uint16_t type) {
  // The two class bits sit between the method bits, so the method is put together from three
  // pieces: 0x0101 and 0x0111 both give method 1.
  return static_cast<std::uint16_t>(((type & 0x3E00) >> 2) | ((type & 0x00E0) >> 1) | (type & 0x000F));
}
// Gives 0 for a request (0x0001), 1 for an indication (0x0011), 2 for a success (0x0101) and 3 for
// an error (0x0111).
int class_of(std::uint16_t type) { return ((type & 0x0100) >> 7) | ((type & 0x0010) >> 4); }

// The port is left out, so candidates of one kind on the same base IP share a foundation.
std::string foundation_key(const Candidate& c) {
  return fmt::format("{} {}", static_cast<int>(c.kind), ip_text(c.base()));
}

}  // namespace

// last_consent_ starts at creation, so an agent that hears nothing at all still fails after
// kFailedAfter.
Agent::Agent(std::string local_ufrag, std::string local_pwd, std::uint64_t tie_breaker, Instant now)
    : local_ufrag_(std::move(local_ufrag)),
      local_pwd_(std::move(local_pwd)),
      tie_breaker_(tie_breaker),
      now_(now),
      last_consent_(now),
      next_check_(now),
      next_consent_(now) {}

// Until the password is set, handle_timeout() sends no checks; pairs formed earlier simply wait.
void Agent::set_remote_credentials(std::string ufrag, std::string pwd) {
  remote_ufrag_ = std::move(ufrag);
  remote_pwd_ = std::move(pwd);
}

// Several candidates can share a base; the one with the highest priority stands for it, the
// earlier one on a tie. The pointer goes into locals_ and is invalid after the next push_back.
const Candidate* Agent::local_for(const SocketAddress& base) const {
  const Candidate* best = nullptr;
  for (const auto& c : locals_)
    if (c.base() == base && (!best || c.priority > best->priority)) best = &c;
  return best;
}

std::optional<Candidate> Agent::add_local(const Candidate& candidate) {
  if (state_ == State::closed || locals_.size() >= kMaxLocalCandidates) return std::nullopt;
  for (const auto& c : locals_)
    if (c.kind == candidate.kind && c.address == candidate.address && c.base() == candidate.base()) return std::nullopt;
  Candidate added = candidate;
  const std::string key = foundation_key(candidate);
  auto f = std::find(foundations_.begin(), foundations_.end(), key);
  if (f == foundations_.end()) f = foundations_.insert(foundations_.end(), key);
  // The position in foundations_ plus one: the first key gets "1", the next new key "2", and a
  // repeated key its old number.
  added.foundation = std::to_string(f - foundations_.begin() + 1);
  // Earlier candidates rank higher: the first gets 65535, the second 65534. The bound on locals_
  // keeps this from wrapping.
  const auto preference = static_cast<std::uint16_t>(65535 - locals_.size());
  added.priority = candidate_priority(candidate.kind, preference, candidate.component);
  // Has to be asked before the push_back, or the new candidate would find itself.
  const bool new_base = local_for(added.base()) == nullptr;
  locals_.push_back(added);
  if (new_base) {
    const Candidate& host = *local_for(added.base());
    // Pairs are formed per base, so a further candidate on a known base adds none: its checks
    // would leave from the same address.
    for (const auto& r : remotes_) add_pair(added.base(), host.priority, preference, r);
  }
  return added;
}

void Agent::add_remote(const Candidate& candidate) {
  if (state_ == State::closed || candidate.component != 1 || candidate.address.port == 0) return;
  for (auto& r : remotes_)
    if (r.address == candidate.address) return;
  if (remotes_.size() >= kMaxRemoteCandidates) return;
  remotes_.push_back(Remote{candidate.address, candidate.priority});
  std::vector<SocketAddress> bases;
  for (std::size_t i = 0; i < locals_.size(); ++i) {
    const SocketAddress& base = locals_[i].base();
    // Only the first candidate of each base gets this far, so i is that candidate's index and
    // 65535 - i is the preference add_local() gave it.
    if (std::find(bases.begin(), bases.end(), base) != bases.end()) continue;
    bases.push_back(base);
    add_pair(base, local_for(base)->priority, static_cast<std::uint16_t>(65535 - i), remotes_.back());
  }
}

// Quietly adds nothing for mixed address families, a full table or a pair that exists, so callers
// that need the pair have to look it up afterwards.
void Agent::add_pair(const SocketAddress& local, std::uint32_t local_priority, std::uint16_t local_preference,
                     const Remote& remote) {
  if (local.family != remote.address.family || pairs_.size() >= kMaxPairs) return;
  if (find_pair(local, remote.address)) return;
  Pair p;
  p.local = local;
  p.remote = remote.address;
  p.local_priority = local_priority;
  p.remote_priority = remote.priority;
  p.local_preference = local_preference;
  pairs_.push_back(p);
}

std::optional<std::size_t> Agent::find_pair(const SocketAddress& local, const SocketAddress& remote) const {
  for (std::size_t i = 0; i < pairs_.size(); ++i)
    if (pairs_[i].local == local && pairs_[i].remote == remote) return i;
  return std::nullopt;
}

std::uint64_t Agent::pair_priority(const Pair& p) const {
  const std::uint64_t g = controlling_ ? p.local_priority : p.remote_priority;
  const std::uint64_t d = controlling_ ? p.remote_priority : p.local_priority;
  // g is the controlling side's priority and d the controlled side's, so both agents compute the
  // same number. With g = 5 and d = 3 it is 3 * 2^32 + 10 + 1; with the two swapped, the last 1 is
  // missing.
  return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

bool Agent::checked(const SocketAddress& remote) const {
  return std::find(checked_.begin(), checked_.end(), remote) != checked_.end();
}

// A disconnected agent still reports its path, since consent may come back; a failed or closed one
// does not.
std::optional<Path> Agent::selected() const {
  if (!selected_ || state_ == State::failed || state_ == State::closed) return std::nullopt;
  return Path{pairs_[*selected_].local, pairs_[*selected_].remote};
}

void Agent::set_state(State state) {
  // Only real changes are queued, so repeated calls with the same state do not show up in
  // poll_state().
  if (state == state_) return;
  state_ = state;
  changes_.push_back(state);
}

std::optional<State> Agent::poll_state() {
  if (changes_.empty()) return std::nullopt;
  const State s = changes_.front();
  changes_.pop_front();
  return s;
}

std::optional<Transmit> Agent::poll_transmit() {
  if (out_.empty()) return std::nullopt;
  Transmit t = std::move(out_.front());
  out_.pop_front();
  return t;
}

// out_ and changes_ are kept, so queued datagrams and the change to closed can still be polled.
void Agent::close() {
  set_state(State::closed);
  transactions_.clear();
  triggered_.clear();
}

void Agent::send_check(std::size_t index, bool consent) {
  stun::TransactionId id{};
  // Without a random id nothing is sent and the pair keeps its state, so a waiting pair is picked
  // again later.
  if (!random_fill(id)) return;
  Pair& p = pairs_[index];
  const bool use_candidate = controlling_ && p.nominate && !consent;
  stun::Builder b(stun::kBindingRequest, id);
  // The receiver's ufrag comes first: remote "abcd" and local "wxyz" give "abcd:wxyz".
  // handle_request() tests the same order from the other side.
  b.add_text(stun::attribute::kUsername, fmt::format("{}:{}", remote_ufrag_, local_ufrag_));
  // The priority the peer should give this address if it first learns of it from this check, hence
  // the peer-reflexive kind.
  b.add_u32(stun::attribute::kPriority, candidate_priority(CandidateKind::peer_reflexive, p.local_preference));
  if (controlling_) {
    b.add_u64(stun::attribute::kIceControlling, tie_breaker_);
    if (use_candidate) b.add_flag(stun::attribute::kUseCandidate);
  } else {
    b.add_u64(stun::attribute::kIceControlled, tie_breaker_);
  }
  // FINGERPRINT has to be the last attribute, so integrity is added first. The key is the peer's
  // password, which also verifies the response.
  b.add_integrity(remote_pwd_).add_fingerprint();
  Transaction t;
  t.pair = index;
  t.bytes = std::move(b).finish();
  t.sent = 1;
  t.use_candidate = use_candidate;
  t.as_controlling = controlling_;
  t.consent = consent;
  // For consent this is when the request is given up, as it is sent only once; for a check it is
  // the first retransmission.
  t.next = now_ + (consent ? milliseconds(5000) : retransmit_wait(1));
  // The bytes are copied here, before the move below, because the transaction keeps its own for
  // retransmission.
  out_.push_back(Transmit{p.local, p.remote, t.bytes});
  transactions_.emplace(id, std::move(t));
  // A consent request leaves the pair succeeded, so the scheduler does not take it for an open
  // check.
  if (!consent) p.state = PairState::in_progress;
  if (state_ == State::fresh) set_state(State::checking);
}

void Agent::respond(const stun::Message& request, const SocketAddress& from, const SocketAddress& to,
                    std::optional<std::uint16_t> error) {
  stun::Builder b(error ? stun::kBindingError : stun::kBindingSuccess, request.header.transaction_id);
  if (error) b.add_error_code(*error, "Role Conflict");
  else b.add_xor_address(from);
  b.add_integrity(local_pwd_).add_fingerprint();
  // The answer leaves from the address the request arrived at, since the requester accepts it only
  // on the same pair.
  out_.push_back(Transmit{to, from, std::move(b).finish()});
}

// Queues a pair ahead of the ordinary ones. One in progress is left to its running transaction, a
// failed one gets another try, and a succeeded one goes back to waiting only if it is to be
// nominated.
void Agent::trigger(std::size_t pair) {
  Pair& p = pairs_[pair];
  if (p.state == PairState::in_progress) return;
  if (p.state != PairState::succeeded || p.nominate) p.state = PairState::waiting;
  if (std::find(triggered_.begin(), triggered_.end(), pair) == triggered_.end()) triggered_.push_back(pair);
}

void Agent::nominate(std::size_t pair) {
  pairs_[pair].nominated = true;
  pairs_[pair].nominate = false;
  // A later nomination replaces the selected pair only with a higher priority, but any nomination
  // counts as a sign of the peer and restarts the consent timers.
  if (!selected_ || pair_priority(pairs_[pair]) > pair_priority(pairs_[*selected_])) selected_ = pair;
  last_consent_ = now_;
  next_consent_ = now_ + consent_interval();
  if (state_ != State::closed && state_ != State::failed) set_state(State::connected);
}

std::expected<void, Error> Agent::handle_stun(Instant at, const SocketAddress& from, const SocketAddress& to,
                                              std::span<const std::uint8_t> bytes) {
  // Time never runs backwards here, even if a datagram arrives with an older instant than the last
  // timeout.
  now_ = std::max(now_, at);
  if (state_ == State::closed) return std::unexpected(Error::closed());
  const auto m = stun::parse(bytes);
  if (!m) return std::unexpected(Error::refused(Refusal::stun_malformed));
  if (m->fingerprint_at && !stun::fingerprint_matches(*m)) return std::unexpected(Error::refused(Refusal::stun_bad_fingerprint));
  if (method_of(m->header.type) != 0x0001) return std::unexpected(Error::refused(Refusal::stun_not_binding));
  switch (class_of(m->header.type)) {
    case 0: return handle_request(*m, from, to);
    case 1: return {};  // an indication keeps NAT bindings open; nothing to do
    default: return handle_response(*m, from, to);
  }
}

std::expected<void, Error> Agent::handle_request(const stun::Message& m, const SocketAddress& from,
                                                 const SocketAddress& to) {
  const std::string prefix = local_ufrag_ + ":";
  if (!m.username || !m.username->starts_with(prefix)) return std::unexpected(Error::refused(Refusal::stun_other_ufrag));
  // Nothing of the agent's pairs, roles or remotes changes before this test passes.
  if (!stun::integrity_matches(m, local_pwd_)) return std::unexpected(Error::refused(Refusal::stun_no_integrity));
  // PRIORITY is required because it becomes the remote priority if the sender's address is new.
  if (!m.priority) return std::unexpected(Error::refused(Refusal::stun_no_priority));
  if (!local_for(to)) return std::unexpected(Error::refused(Refusal::unknown_local_address));
  if (state_ == State::failed) return {};

  // Role conflicts (RFC 8445, section 7.3.1.1): the larger tie-breaker keeps its role.
  if (!controlling_ && m.ice_controlled) {
    if (tie_breaker_ >= *m.ice_controlled) {
      respond(m, from, to, stun::kRoleConflict);
      return {};
    }
    controlling_ = true;
  } else if (controlling_ && m.ice_controlling) {
    if (tie_breaker_ >= *m.ice_controlling) {
      respond(m, from, to, stun::kRoleConflict);
      return {};
    }
    controlling_ = false;
  }
  respond(m, from, to, std::nullopt);
  if (!checked(from)) checked_.push_back(from);

  auto pair = find_pair(to, from);
  // A request from an address no candidate named makes a peer-reflexive remote, unless the table
  // is full.
  if (!pair) {
    bool known = false;
    for (const auto& r : remotes_) known = known || r.address == from;
    if (!known && remotes_.size() < kMaxRemoteCandidates) {
      remotes_.push_back(Remote{from, *m.priority});
      const Candidate& host = *local_for(to);
      const auto index = static_cast<std::size_t>(&host - locals_.data());
      add_pair(to, host.priority, static_cast<std::uint16_t>(65535 - index), remotes_.back());
    }
    // add_pair() may have refused, so the pair is looked up again. Without one the request has
    // been answered all the same, but no check goes back.
    pair = find_pair(to, from);
    if (!pair) return {};
  }
  if (pairs_[*pair].state != PairState::succeeded) trigger(*pair);
  if (m.use_candidate && !controlling_) {
    // Remembered on the pair: if this side's own check has not succeeded yet, handle_response()
    // does the nomination once it has.
    pairs_[*pair].remote_nominated = true;
    if (pairs_[*pair].state == PairState::succeeded) nominate(*pair);
  }
  return {};
}

std::expected<void, Error> Agent::handle_response(const stun::Message& m, const SocketAddress& from,
                                                  const SocketAddress& to) {
  const auto it = transactions_.find(m.header.transaction_id);
  if (it == transactions_.end()) return std::unexpected(Error::refused(Refusal::stun_unknown_transaction));
  // Tested before the transaction is erased, so a response with a wrong key does not use it up and
  // the real one can still arrive.
  if (!stun::integrity_matches(m, remote_pwd_)) return std::unexpected(Error::refused(Refusal::stun_no_integrity));
  const Transaction t = std::move(it->second);
  transactions_.erase(it);
  Pair& p = pairs_[t.pair];
  const bool success = class_of(m.header.type) == 2;
  // A response counts only if it comes back over exactly the pair its request went out on.
  if (from != p.remote || to != p.local) {
    if (!t.consent) p.state = PairState::failed;
    return {};
  }
  if (t.consent) {
    // An answer for a pair that is no longer the selected one says nothing about the current path.
    if (success && selected_ == t.pair) {
      last_consent_ = now_;
      update_liveness();
    }
    return {};
  }
  if (!success) {
    if (m.error_code == stun::kRoleConflict) {
      // Set from the role the request was sent in, not toggled: two conflict answers to checks
      // sent in the same role then change it only once.
      controlling_ = !t.as_controlling;
      p.state = PairState::waiting;
      trigger(t.pair);
    } else {
      p.state = PairState::failed;
    }
    return {};
  }
  p.state = PairState::succeeded;
  if (!checked(p.remote)) checked_.push_back(p.remote);
  // Before a pair is selected, each successful check holds off the failure timer.
  if (!selected_) last_consent_ = now_;
  if (controlling_) {
    if (t.use_candidate) {
      nominate(t.pair);
    } else if (!selected_ && std::none_of(pairs_.begin(), pairs_.end(), [](const Pair& q) { return q.nominate; })) {
      // Nomination takes a second check: the flag has to be set before trigger(), which only then
      // puts the succeeded pair back to waiting, and send_check() adds USE-CANDIDATE. One flagged
      // pair at a time.
      p.nominate = true;
      trigger(t.pair);
    }
  } else if (p.remote_nominated) {
    nominate(t.pair);
  }
  return {};
}

// Triggered pairs go first, in the order they were queued; then the waiting pair with the highest
// priority, the earlier one on a tie.
std::optional<std::size_t> Agent::next_to_check() const {
  for (std::size_t i : triggered_)
    if (pairs_[i].state == PairState::waiting) return i;
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < pairs_.size(); ++i)
    if (pairs_[i].state == PairState::waiting && (!best || pair_priority(pairs_[i]) > pair_priority(pairs_[*best])))
      best = i;
  return best;
}

void Agent::update_liveness() {
  if (state_ == State::closed || state_ == State::failed) return;
  const auto quiet = now_ - last_consent_;
  // Holds in every live state, so checking that never succeeds ends here as well.
  if (quiet >= kFailedAfter) {
    set_state(State::failed);
    transactions_.clear();
    return;
  }
  // Exactly 8 s of quiet still counts as connected; the change comes only beyond that.
  if (state_ == State::connected && quiet > kDisconnectedAfter) set_state(State::disconnected);
  else if (state_ == State::disconnected && quiet <= kDisconnectedAfter) set_state(State::connected);
}

void Agent::handle_timeout(Instant now) {
  now_ = std::max(now_, now);
  if (state_ == State::closed || state_ == State::failed) return;
  for (auto it = transactions_.begin(); it != transactions_.end();) {
    Transaction& t = it->second;
    if (t.next > now_) {
      ++it;
      continue;
    }
    // A consent request that runs out is just dropped: the pair stays succeeded, and
    // update_liveness() judges the silence.
    if (t.consent || t.sent >= kMaxSends) {
      if (!t.consent && pairs_[t.pair].state == PairState::in_progress) pairs_[t.pair].state = PairState::failed;
      it = transactions_.erase(it);
      continue;
    }
    // The same bytes and so the same id, which lets an answer to any of the sends match the
    // transaction.
    out_.push_back(Transmit{pairs_[t.pair].local, pairs_[t.pair].remote, t.bytes});
    t.next = now_ + retransmit_wait(++t.sent);
    ++it;
  }
  // At most one new check leaves per call, and the next no sooner than kTa later.
  if (!remote_pwd_.empty() && now_ >= next_check_) {
    if (const auto next = next_to_check()) {
      // Taken out of the queue before sending, or the pair could be checked again on a stale
      // entry.
      triggered_.erase(std::remove(triggered_.begin(), triggered_.end(), *next), triggered_.end());
      send_check(*next, false);
      next_check_ = now_ + kTa;
    }
  }
  if (selected_ && now_ >= next_consent_) {
    send_check(*selected_, true);
    next_consent_ = now_ + consent_interval();
  }
  update_liveness();
}

std::optional<Instant> Agent::deadline() const {
  if (state_ == State::closed || state_ == State::failed) return std::nullopt;
  Instant d = last_consent_ + kFailedAfter;
  // The extra millisecond takes the wake-up past the limit, because update_liveness() compares
  // with a strict greater-than.
  if (state_ == State::connected) d = std::min(d, last_consent_ + kDisconnectedAfter + milliseconds(1));
  for (const auto& [id, t] : transactions_) d = std::min(d, t.next);
  // next_check_ counts only while a pair is waiting. Otherwise it would lie in the past and wake
  // the caller again and again with nothing to send.
  if (!remote_pwd_.empty() && next_to_check()) d = std::min(d, next_check_);
  if (selected_) d = std::min(d, next_consent_);
  return d;
}

}  // namespace ovist_webrtc::ice
