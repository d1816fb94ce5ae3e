// The stored device role: two meta keys written together and read back at start-up.
#include "recorder/role.h"

#include "recorder/library/open.h"
#include "runtime/log.h"

namespace ovist_recorder::role {
namespace {

using ovist_protocol::status::BufferState;
using library::LibraryResult;

constexpr std::string_view kTarget = "ovist_recorder::role";
constexpr std::string_view kRoleKey = "device_role";
constexpr std::string_view kReceivingKey = "box_receiving";

}  // namespace

ovist_runtime::Task<LibraryResult<void>> persist(const library::Library& lib, Receiving receiving) {
  std::vector<std::pair<std::string, std::optional<std::string>>> values;
  values.emplace_back(std::string(kRoleKey), std::string(receiving ? "storageBox" : "recorder"));
  values.emplace_back(std::string(kReceivingKey),
                      receiving == BufferState::paused ? std::optional<std::string>("paused") : std::nullopt);
  return lib.set_meta_values(std::move(values));
}

ovist_runtime::Task<LibraryResult<Receiving>> load(const library::Library& lib) {
  return lib.call([](library::Db& db) -> LibraryResult<Receiving> {
    auto role = library::read_meta(db.conn, kRoleKey);
    if (!role) return std::unexpected(std::move(role.error()));
    if (!*role || **role == "recorder") return Receiving{};
    if (**role != "storageBox") {
      OVIST_LOG_WARN(kTarget, "unknown stored role; recording as usual", {"role", **role});
      return Receiving{};
    }
    auto receiving = library::read_meta(db.conn, kReceivingKey);
    if (!receiving) return std::unexpected(std::move(receiving.error()));
    return Receiving{*receiving == std::optional<std::string>("paused") ? BufferState::paused : BufferState::open};
  });
}

}  // namespace ovist_recorder::role
