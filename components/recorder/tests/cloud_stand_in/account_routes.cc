// The account's routes: pairing (a code from pairing_code() works once and makes the device with
// a token), the device's own record, the catalog push and the removal of placements.
#include <fmt/format.h>

#include "protocol/json.h"
#include "stand_in_impl.h"

namespace ovist_recorder::testing {

namespace json = ovist_protocol::json;
namespace pc = ovist_protocol::cloud;
namespace cat = ovist_protocol::catalog;
using ovist_protocol::DeviceId;

namespace {

// Implements device pairing, device updates, catalog pushes and placement removals, together with
// the calls a test uses to prepare and inspect them. Routes and test calls share the state in Impl
// under its mutex `m`. A code from pairing_code() or accept_pairing_code() is spent by the pair
// route, which stores a device and a token for it; add_device() reaches the same state without a
// code. The updates, pushes and removals that arrive are appended to lists that the getters return
// as copies.
struct PairAsk {
  std::string code;
  std::string name;
  ovist_protocol::settings::DeviceRole role = ovist_protocol::settings::DeviceRole::recorder;
  DeviceId device_id;
  static constexpr std::string_view kJsonName = "PairRequest";
  // Ties the JSON keys to the members; device_id travels as "deviceId".
  static constexpr auto fields() {
    return json::fields(json::field("code", &PairAsk::code), json::field("name", &PairAsk::name),
                        json::field("role", &PairAsk::role), json::field("deviceId", &PairAsk::device_id));
  }
  bool operator==(const PairAsk&) const = default;
};

StandInResponse unreadable(std::string_view what, std::string_view error) {
  return StandInResponse::api_error(400, "badRequest", fmt::format("the body is no {}: {}", what, error));
}

}  // namespace

void CloudStandIn::Impl::add_account_routes() {
  builtin(
      "POST", "/v1/devices/pair",
      [this](const SeenRequest& r) {
        // Parsed before any code is touched, so an unreadable body does not use up the pairing
        // code.
        auto ask = json::from_json<PairAsk>(r.body);
        if (!ask) return unreadable("PairRequest", ask.error().display());
        std::lock_guard lock(m);
        // erase() checks and spends the code in one step under the lock. The first request removes
        // one entry and goes on; a second with the same code removes none and gets the 400.
        if (!codes.erase(ask->code)) return StandInResponse::api_error(400, "badRequest", "the pairing code is not valid");
        pc::Device device;
        device.id = ask->device_id;
        device.owner = account;
        device.name = ask->name;
        device.role = ask->role;
        const auto token = stand_in::random_text(24);
        devices[device.id] = device;
        tokens[token] = device.id;
        return StandInResponse::json(200, json::to_json(pc::PairedDevice{device, token}));
      },
      Auth::none);

  builtin("PATCH", "/v1/devices/me", [this](const SeenRequest& r) {
    auto update = json::from_json<pc::DeviceUpdate>(r.body);
    if (!update) return unreadable("DeviceUpdate", update.error().display());
    const auto id = bearer_device(r);
    std::lock_guard lock(m);
    // Kept as received, so a test can tell which fields were sent and not only the resulting
    // record.
    updates.push_back(*update);
    // Creates the record if the device has none yet, which is why id and owner are filled in
    // again.
    auto& device = devices[*id];
    device.id = *id;
    device.owner = account;
    // Only fields present in the update are written; the others keep their values.
    if (update->name) device.name = *update->name;
    if (update->role) device.role = *update->role;
    if (update->capabilities) device.capabilities = *update->capabilities;
    return StandInResponse::json(200, json::to_json(device));
  });

  builtin("POST", "/v1/sync/changes", [this](const SeenRequest& r) {
    auto push = json::from_json<cat::CatalogPush>(r.body);
    if (!push) return unreadable("ChangePush", push.error().display());
    std::lock_guard lock(m);
    pushes.push_back(*push);
    // Acknowledges the last change in the push: changes 5, 6, 7 give 7 and an empty push gives 0.
    // After ack_through(6) the answer is 6 whatever was pushed.
    const std::uint64_t last = push->changes.empty() ? 0 : push->changes.back().seq;
    return StandInResponse::json(200, json::to_json(cat::CatalogAck{ack.value_or(last)}));
  });

  builtin("DELETE", "/v1/clips/{clip}/placements/{key}", [this](const SeenRequest& r) {
    std::lock_guard lock(m);
    // Every request is noted in order, without a check that the placement exists, so a repeated
    // removal shows up twice.
    removed.emplace_back(r.params.at("clip"), r.params.at("key"));
    return StandInResponse::empty(204);
  });
}

std::string CloudStandIn::pairing_code() {
  auto code = stand_in::random_text(4);
  std::lock_guard lock(impl_->m);
  impl_->codes.insert(code);
  return code;
}

void CloudStandIn::accept_pairing_code(std::string code) {
  std::lock_guard lock(impl_->m);
  impl_->codes.insert(std::move(code));
}

// Adding the same id again replaces its record and issues another token; the earlier token is not
// withdrawn.
std::string CloudStandIn::add_device(const DeviceId& id, std::string name) {
  const auto token = stand_in::random_text(24);
  std::lock_guard lock(impl_->m);
  pc::Device device;
  device.id = id;
  device.owner = impl_->account;
  device.name = std::move(name);
  impl_->devices[id] = device;
  impl_->tokens[token] = id;
  return token;
}

std::optional<pc::Device> CloudStandIn::device(const DeviceId& id) const {
  std::lock_guard lock(impl_->m);
  const auto it = impl_->devices.find(id);
  if (it == impl_->devices.end()) return std::nullopt;
  return it->second;
}

// Devices stay on record, so device() still finds them. Only the tokens known at this moment go;
// pairing or add_device() can issue new ones afterwards.
void CloudStandIn::revoke_tokens() {
  std::lock_guard lock(impl_->m);
  impl_->tokens.clear();
}

std::vector<pc::DeviceUpdate> CloudStandIn::device_updates() const {
  std::lock_guard lock(impl_->m);
  return impl_->updates;
}

std::vector<cat::CatalogPush> CloudStandIn::pushes() const {
  std::lock_guard lock(impl_->m);
  return impl_->pushes;
}

// Overrides the answer to all later pushes until it is called with nullopt, which brings back the
// acknowledgement of each push's last change.
void CloudStandIn::ack_through(std::optional<std::uint64_t> ack) {
  std::lock_guard lock(impl_->m);
  impl_->ack = ack;
}

std::vector<std::pair<std::string, std::string>> CloudStandIn::removed_placements() const {
  std::lock_guard lock(impl_->m);
  return impl_->removed;
}

}  // namespace ovist_recorder::testing
