// Claiming the record volume at start-up: its marker written, the volume list stored when
// identifying the volumes changed it, and older clips without a volume put on it.
#include "orchestrator/recovery/recovery.h"

#include "recorder/library/settings.h"
#include "recorder/library/volumes.h"
#include "recorder/volumes/identify.h"
#include "recorder/volumes/marker.h"
#include "runtime/log.h"

namespace ovist_recorder::orchestrator::volume_upkeep {
namespace {

namespace pl = ovist_protocol::library;
namespace ps = ovist_protocol::settings;

constexpr std::string_view kVolumesTarget = "ovist_recorder::orchestrator::volumes";

}  // namespace

// Returns the settings as stored when the volume list changed and was saved, and nullopt when
// nothing changed or the save failed. Each failing step is logged and the later steps still run.
ovist_runtime::Task<std::optional<ps::PcSettings>> claim_record_volume(const RecoveryInputs& in) {
  // Identification edits this copy, so comparing it with the input further down shows whether
  // anything has to be saved.
  ps::PcSettings copy = in.pc_settings;
  volumes::identify(copy.disk, nullptr, *in.files);

  if (const auto* record = volumes::record_volume(*copy.disk.volumes)) {
    // The job gets its own copies of the path and id, because record points into the local copy. A
    // failed join and a failed write are told apart, and neither stops the claim.
    auto handle = in.pool->spawn([files = in.files, mounts = in.mounts, path = std::filesystem::path(record->path),
                                  id = record->id] {
      return volumes::write_marker(*files, path, id, mounts.get());
    });
    auto joined = co_await handle.join();
    if (!joined)
      OVIST_LOG_WARN(kVolumesTarget, "volume claim task failed", {"err", joined.error().message()});
    else if (!*joined)
      OVIST_LOG_WARN(kVolumesTarget, "cannot claim the record volume", {"volume", record->id.to_string()},
                     {"err", joined->error().message});
  }

  std::optional<ps::PcSettings> stored;
  if (copy != in.pc_settings) {
    auto written = co_await library::settings::write_scope(in.lib, copy, ovist_protocol::now_ms());
    if (!written)
      OVIST_LOG_ERROR(kVolumesTarget, "cannot save the volume list", {"err", written.error().message()});
    else
      stored = std::move(copy);
  }

  // After a failed save the input settings count, so clips are not put on a volume that only the
  // unsaved copy knows. If the input has no volume list, record is null and no clip is adopted.
  const ps::PcSettings& current = stored ? *stored : in.pc_settings;
  // Looked up afresh, since the list the earlier pointer referred to may have been moved into
  // stored.
  const pl::StorageVolume* record =
      current.disk.volumes ? volumes::record_volume(*current.disk.volumes) : nullptr;
  if (record) {
    auto adopted = co_await library::volumes::adopt_record_volume(in.lib, record->id);
    if (!adopted)
      OVIST_LOG_ERROR(kVolumesTarget, "cannot put older clips on the record volume", {"err", adopted.error().message()});
    else if (!adopted->empty())
      OVIST_LOG_INFO(kVolumesTarget, "clips put on the record volume", {"clips", adopted->size()},
                     {"volume", record->id.to_string()});
  }
  co_return stored;
}

}  // namespace ovist_recorder::orchestrator::volume_upkeep
