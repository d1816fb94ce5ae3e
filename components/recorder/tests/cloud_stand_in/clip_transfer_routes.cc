// Transfers between PCs as the cloud runs them: POST /v1/clips/{clip}/transfers answers the new
// `Transfer` at once, then a hand-over coroutine sends each PC its leg as a `peerTransfer`
// command over that PC's gateway session (send to the source, receive to the target, confirm to
// the source) and follows the PCs' replies and `transferUpdated` events. A PC whose gateway
// session is replaced (a restart) gets its current leg again. What the stand-in knows of a
// clip comes from the catalog pushes it took. Faults come from the route's usual `fault()`.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "protocol/api/client_message.h"
#include "protocol/api/server_message.h"
#include "protocol/json.h"
#include "stand_in_impl.h"

namespace ovist_recorder::testing {

namespace json = ovist_protocol::json;
namespace pl = ovist_protocol::library;
namespace cat = ovist_protocol::catalog;
namespace api = ovist_protocol::api;
using ovist_protocol::DeviceId;
using ovist_protocol::TransferId;

namespace stand_in {

struct ClipTransferState {
  mutable std::mutex m;
  std::map<TransferId, pl::Transfer> transfers;
  std::vector<CloudStandIn::SentLeg> legs;
  // Ids of the commands the stand-in sends, apart from any a test sends itself.
  std::uint32_t next_id = 3'000'000'000u;
};

}  // namespace stand_in

namespace {

using asio::awaitable;

// A hand-over gives up after this long without its legs ending (a guard, never a measure).
constexpr auto kHandOverLimit = std::chrono::minutes(5);
constexpr auto kPoll = std::chrono::milliseconds(10);

StandInResponse refused(unsigned status, std::string_view code, std::string message) {
  return StandInResponse::api_error(status, code, message);
}

const pl::DeviceLocation* device_of(const pl::PlacementLocation& at) { return at.get<pl::DeviceLocation>(); }

// The clip as the pushes so far describe it: its last full record with the placement changes
// after it applied in order.
std::optional<pl::Clip> catalog_clip(const std::vector<cat::CatalogPush>& pushes, const ovist_protocol::ClipId& id) {
  std::optional<pl::Clip> clip;
  for (const auto& push : pushes) {
    for (const auto& entry : push.changes) {
      const auto& change = entry.change;
      if (const auto* up = change.get<cat::ClipUpserted>(); up && up->clip.id == id) {
        clip = up->clip;
      } else if (const auto* placed = change.get<cat::PlacementChanged>()) {
        const auto* entity = placed->entity.get<cat::ClipEntity>();
        if (!clip || !entity || entity->clip_id != id) continue;
        std::erase_if(clip->placements, [&](const auto& p) { return p.location == placed->placement.location; });
        clip->placements.push_back(placed->placement);
      } else if (const auto* removed = change.get<cat::PlacementRemoved>()) {
        const auto* entity = removed->entity.get<cat::ClipEntity>();
        if (!clip || !entity || entity->clip_id != id) continue;
        std::erase_if(clip->placements, [&](const auto& p) { return p.location == removed->location; });
      } else if (const auto* purged = change.get<cat::ClipPurged>(); purged && purged->clip_id == id) {
        clip.reset();
      }
    }
  }
  return clip;
}

// The copy a request names: a location without a volume is that PC's first copy.
const pl::MediaPlacement* copy_at(const pl::Clip& clip, const pl::PlacementLocation& at) {
  if (const auto* exact = pl::find_placement(clip, at)) return exact;
  const auto* d = device_of(at);
  if (!d || d->volume_id) return nullptr;
  for (const auto& p : clip.placements)
    if (const auto* pd = device_of(p.location); pd && pd->device_id == d->device_id) return &p;
  return nullptr;
}

awaitable<void> nap() {
  asio::steady_timer timer(co_await asio::this_coro::executor, kPoll);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// How one leg ended on its PC: the record it left, or the failure's text.
using LegEnd = std::expected<pl::Transfer, std::string>;

// Whether a record the PC reports ends the leg `step`, and how.
std::optional<LegEnd> ends_leg(const pl::PeerStep& step, const pl::Transfer& t) {
  if (t.state.is<pl::TransferDone>()) return LegEnd(t);
  if (step.is<pl::PeerSend>() && t.peer && t.peer->stage.is<pl::PeerRelayed>()) return LegEnd(t);
  if (const auto* f = t.state.get<pl::TransferFailed>()) return LegEnd(std::unexpected(f->error));
  if (t.state.is<pl::TransferCancelled>()) return LegEnd(std::unexpected(std::string("the PC cancelled the transfer")));
  return std::nullopt;
}

class HandOver {
 public:
  HandOver(CloudStandIn::Impl* impl, stand_in::ClipTransferState* state, pl::Transfer transfer, pl::Clip clip,
           std::optional<std::string> sha256, pl::TransferPriority priority)
      : impl_(impl),
        state_(state),
        transfer_(std::move(transfer)),
        clip_(std::move(clip)),
        sha256_(std::move(sha256)),
        priority_(priority) {}

  awaitable<void> run() {
    deadline_ = StandInClock::now() + kHandOverLimit;
    const auto source = device_of(transfer_.from)->device_id;
    const auto target = device_of(transfer_.to)->device_id;
    update([](pl::Transfer& t) { t.state = pl::TransferState{pl::TransferRunning{0, 0}}; });

    // Each step is made in a statement of its own: GCC 12 destroys a temporary built inside a
    // co_await expression twice.
    pl::PeerStep send{pl::PeerSend{}};
    auto sent = co_await send_leg(source, std::move(send));
    if (!sent) {
      fail(sent.error());
      co_return;
    }
    if (!sha256_) sha256_ = relayed_sha256();
    if (!sha256_) {
      fail("the relay holds no checksum of the file");
      co_return;
    }

    pl::PeerStep receive{pl::PeerReceive{clip_, *sha256_}};
    auto received = co_await send_leg(target, std::move(receive));
    if (!received) {
      fail(received.error());
      co_return;
    }
    update([&](pl::Transfer& t) { t.state = pl::TransferState{pl::TransferRunning{1, t.bytes}}; });

    pl::MediaPlacement arrived;
    arrived.location = received->to;
    arrived.state = pl::PlacementState::present;
    arrived.bytes = transfer_.bytes;
    arrived.checksum = *sha256_;
    arrived.updated_at = ovist_protocol::now_ms();
    pl::PeerStep confirm{pl::PeerConfirm{arrived}};
    auto confirmed = co_await send_leg(source, std::move(confirm));
    if (!confirmed) {
      fail(confirmed.error());
      co_return;
    }
    update([&](pl::Transfer& t) {
      t.to = arrived.location;
      t.state = pl::TransferState{pl::TransferDone{}};
    });
  }

 private:
  template <class F>
  void update(F f) {
    std::lock_guard lock(state_->m);
    auto& t = state_->transfers.at(transfer_.id);
    f(t);
    t.updated_at = ovist_protocol::now_ms();
  }
  void fail(std::string error) {
    update([&](pl::Transfer& t) { t.state = pl::TransferState{pl::TransferFailed{std::move(error)}}; });
  }

  // The newest open gateway session of `device`.
  std::shared_ptr<stand_in::GatewaySessionImpl> session_of(const DeviceId& device) const {
    std::vector<std::shared_ptr<stand_in::GatewaySessionImpl>> sessions;
    {
      std::lock_guard lock(impl_->m);
      sessions = impl_->sessions;
    }
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it)
      if (!(*it)->ended() && impl_->bearer_device((*it)->upgrade()) == device) return *it;
    return nullptr;
  }

  // The SHA-256 the sending PC gave the relay with its upload request.
  std::optional<std::string> relayed_sha256() const {
    const std::string path = fmt::format("/v1/transfers/{}/relay/upload", transfer_.id.to_string());
    std::optional<std::string> found;
    std::lock_guard lock(impl_->m);
    for (const auto& r : impl_->seen)
      if (r.path == path)
        if (auto digest = json::from_json<ovist_protocol::cloud::UploadDigest>(r.body)) found = digest->sha256;
    return found;
  }

  // A record the PC published after answering the leg (answered at `answered`): its progress
  // is the transfer's, and it may end the leg. A failure not newer than the answer is one the PC
  // recorded before it took the leg again, so it ends nothing.
  std::optional<LegEnd> followed(const pl::PeerStep& step, const pl::Transfer& t, ovist_protocol::UnixMillis answered) {
    if (t.state.is<pl::TransferFailed>() && t.updated_at <= answered) return std::nullopt;
    // The send is the first half of the transfer, the fetch the second.
    if (const auto* running = t.state.get<pl::TransferRunning>())
      update([&](pl::Transfer& mine) {
        const float done = (step.is<pl::PeerSend>() ? 0.0f : 0.5f) + running->progress / 2;
        mine.state = pl::TransferState{pl::TransferRunning{done, running->bytes_done}};
      });
    return ends_leg(step, t);
  }

  // Sends the leg to `device` (again over each new session it opens) until the PC's reply or
  // a later `transferUpdated` of this transfer ends it.
  awaitable<LegEnd> send_leg(const DeviceId& device, pl::PeerStep step) {
    pl::PeerLeg leg;
    leg.transfer_id = transfer_.id;
    leg.clip_id = transfer_.clip_id;
    leg.kind = transfer_.kind;
    leg.from = transfer_.from;
    leg.to = transfer_.to;
    leg.bytes = transfer_.bytes;
    leg.priority = priority_;
    leg.step = std::move(step);

    std::shared_ptr<stand_in::GatewaySessionImpl> session;
    std::size_t scanned = 0;
    std::uint32_t frame_id = 0;
    // The record the PC answered the leg with; its events before that time are older news.
    std::optional<ovist_protocol::UnixMillis> answered_at;
    std::vector<pl::Transfer> early;
    while (!impl_->stopping.load()) {
      if (StandInClock::now() > deadline_) co_return LegEnd(std::unexpected(std::string("the hand-over took too long")));
      if (auto now = session_of(device); now && now != session) {
        session = std::move(now);
        scanned = 0;
        answered_at.reset();
        early.clear();
        {
          std::lock_guard lock(state_->m);
          frame_id = state_->next_id++;
          state_->legs.push_back(CloudStandIn::SentLeg{device, leg});
        }
        api::ClientMessage message{frame_id, api::Command(api::commands::PeerTransfer{leg})};
        session->send_text(message.serialize());
      }
      if (session) {
        const auto texts = session->texts();
        for (; scanned < texts.size(); ++scanned) {
          auto message = api::ServerMessage::deserialize(texts[scanned]);
          if (!message) continue;
          if (const auto* r = message->get<api::ServerMessage::Response>(); r && r->id == frame_id) {
            if (const auto* err = r->result.get<api::ResponseResult::Err>())
              co_return LegEnd(std::unexpected(err->error.message));
            const auto* body = r->result.get<api::ResponseResult::Ok>()->body.get<api::bodies::Transfer>();
            if (!body) co_return LegEnd(std::unexpected(std::string("the PC answered the leg without its transfer")));
            // A confirmation ends with its answer; a leg already carried out answers its record.
            if (auto end = ends_leg(leg.step, body->transfer)) co_return *end;
            answered_at = body->transfer.updated_at;
            // Events and replies are not ordered against each other: what came first counts now.
            for (const auto& t : early)
              if (auto end = followed(leg.step, t, *answered_at)) co_return *end;
            early.clear();
            continue;
          }
          const auto* event = message->get<api::ServerMessage::Event>();
          const auto* updated = event ? event->event.get<ovist_protocol::status::DaemonEventKinds::TransferUpdated>() : nullptr;
          if (!updated || updated->transfer.id != transfer_.id) continue;
          if (!answered_at) {
            early.push_back(updated->transfer);
            continue;
          }
          if (auto end = followed(leg.step, updated->transfer, *answered_at)) co_return *end;
        }
      }
      co_await nap();
    }
    co_return LegEnd(std::unexpected(std::string("the cloud stopped")));
  }

  CloudStandIn::Impl* impl_;
  stand_in::ClipTransferState* state_;
  const pl::Transfer transfer_;
  const pl::Clip clip_;
  std::optional<std::string> sha256_;
  const pl::TransferPriority priority_;
  StandInClock::time_point deadline_{};
};

awaitable<void> hand_over(std::shared_ptr<HandOver> running) { co_await running->run(); }

}  // namespace

void CloudStandIn::Impl::add_clip_transfer_routes() {
  clip_transfers = std::make_shared<stand_in::ClipTransferState>();
  auto* state = clip_transfers.get();

  builtin("POST", "/v1/clips/{clip}/transfers", [this, state](const SeenRequest& r) {
    auto clip_id = ovist_protocol::ClipId::parse(r.params.at("clip"));
    if (!clip_id) return refused(400, "badRequest", "the clip id is not a UUID");
    auto request = json::from_json<pl::TransferRequest>(r.body);
    if (!request) return refused(400, "badRequest", fmt::format("the body is no TransferRequest: {}", request.error().display()));
    const auto* from = device_of(request->from);
    const auto* to = device_of(request->to);
    if (!from || !to || from->device_id == to->device_id)
      return refused(422, "badRequest", "a transfer between PCs goes from one PC to another");

    std::optional<pl::Clip> clip;
    {
      std::lock_guard lock(m);
      for (const auto* d : {from, to})
        if (!devices.contains(d->device_id))
          return refused(422, "badRequest", fmt::format("{} is not a PC of this account", d->device_id.to_string()));
      clip = catalog_clip(pushes, *clip_id);
    }
    if (!clip) return refused(404, "notFound", fmt::format("clip {} is not in the catalog", clip_id->to_string()));
    const auto* source = copy_at(*clip, request->from);
    if (!source || source->state != pl::PlacementState::present)
      return refused(409, "conflict", fmt::format("the clip has no copy at {}", request->from.to_key()));
    if (const auto* there = copy_at(*clip, request->to); there && there->state != pl::PlacementState::failed)
      return refused(409, "conflict", fmt::format("the clip already has a copy at {}", request->to.to_key()));

    const auto now = ovist_protocol::now_ms();
    pl::Transfer transfer;
    transfer.id = TransferId::generate();
    transfer.clip_id = *clip_id;
    transfer.kind = request->kind;
    transfer.from = request->from;
    transfer.to = request->to;
    transfer.state = pl::TransferState{pl::TransferQueued{}};
    transfer.bytes = source->bytes;
    transfer.created_at = now;
    transfer.updated_at = now;
    {
      std::lock_guard lock(state->m);
      for (const auto& [id, t] : state->transfers)
        if (t.clip_id == *clip_id && t.state.live()) return refused(409, "conflict", "a transfer of this clip is running");
      state->transfers.emplace(transfer.id, transfer);
    }
    auto running = std::make_shared<HandOver>(this, state, transfer, std::move(*clip), source->checksum,
                                              request->priority);
    asio::co_spawn(io, hand_over(std::move(running)), asio::detached);
    return StandInResponse::json(201, json::to_json(transfer));
  });
}

std::optional<pl::Transfer> CloudStandIn::transfer(const TransferId& id) const {
  std::lock_guard lock(impl_->clip_transfers->m);
  const auto it = impl_->clip_transfers->transfers.find(id);
  if (it == impl_->clip_transfers->transfers.end()) return std::nullopt;
  return it->second;
}

std::vector<CloudStandIn::SentLeg> CloudStandIn::sent_legs() const {
  std::lock_guard lock(impl_->clip_transfers->m);
  return impl_->clip_transfers->legs;
}

}  // namespace ovist_recorder::testing
