// Volumes in use by running work.
#include "orchestrator/volume_upkeep/in_use.h"

namespace ovist_recorder::orchestrator::volume_upkeep {
namespace {

namespace pl = ovist_protocol::library;

// An empty optional adds nothing, so callers can pass a volume that may be unset without checking
// it first.
void add(std::set<ovist_protocol::VolumeId>& in_use, const std::optional<ovist_protocol::VolumeId>& v) {
  if (v) in_use.insert(*v);
}

// Any location that is not a device location is passed over. The device id is not compared, so the
// volume counts whichever device the location names.
void add(std::set<ovist_protocol::VolumeId>& in_use, const pl::PlacementLocation& at) {
  if (const auto* d = at.get<pl::DeviceLocation>()) add(in_use, d->volume_id);
}

}  // namespace

// Only adds: what the caller already put in the set stays. A transfer from volume A to a location
// that is not on a device adds A alone.
void collect_in_use(std::set<ovist_protocol::VolumeId>& in_use,
                    std::span<const std::optional<ovist_protocol::VolumeId>> first,
                    const std::map<ovist_protocol::TransferId, RunningTransfer>& transfers,
                    std::span<const std::optional<ovist_protocol::VolumeId>> second,
                    const std::optional<ovist_protocol::VolumeId>& last) {
  for (const auto& v : first) add(in_use, v);
  for (const auto& [id, entry] : transfers) {
    add(in_use, entry.transfer.from);
    add(in_use, entry.transfer.to);
  }
  for (const auto& v : second) add(in_use, v);
  add(in_use, last);
}

}  // namespace ovist_recorder::orchestrator::volume_upkeep
