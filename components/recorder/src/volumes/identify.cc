// The volume list check of a settings record: pure record work but for the marker read that
// names the first volume.
#include "recorder/volumes/identify.h"

#include <filesystem>

#include "protocol/settings/validation.h"
#include "recorder/volumes/marker.h"

namespace ovist_recorder::volumes {
namespace {

namespace pl = ovist_protocol::library;
namespace ps = ovist_protocol::settings;
using ovist_protocol::Bytes;

// Keeps a settings record's volume list in agreement with its single-folder fields, library_dir
// and max_size. The list comes from the new record, else from the previous one, else from a first
// volume built out of those fields. Changed fields may overwrite the record volume in the list,
// and afterwards that volume is copied back into the fields. The same choice of record volume
// serves both directions.
std::optional<std::uint64_t> cap_of(const std::optional<Bytes>& size) {
  if (!size) return std::nullopt;
  return size->value;
}

std::optional<Bytes> size_of(const std::optional<std::uint64_t>& cap) {
  if (!cap) return std::nullopt;
  return Bytes{*cap};
}

bool has_list(const ps::StorageSettings& s) { return s.volumes && !s.volumes->empty(); }

// The record volume follows the single-folder fields.
void apply_single_folder(const ps::StorageSettings& settings, std::vector<pl::StorageVolume>& list) {
  if (auto* record = record_volume(list)) {
    record->path = settings.library_dir;
    record->cap_bytes = cap_of(settings.max_size);
  }
}

}  // namespace

// An active volume with the record role wins, then the first active one of another role. Null
// means that none is active.
const pl::StorageVolume* record_volume(const std::vector<pl::StorageVolume>& list) {
  for (const auto& v : list)
    if (v.role == pl::VolumeRole::record && v.state.active()) return &v;
  for (const auto& v : list)
    if (v.state.active()) return &v;
  return nullptr;
}

pl::StorageVolume* record_volume(std::vector<pl::StorageVolume>& list) {
  return const_cast<pl::StorageVolume*>(record_volume(std::as_const(list)));
}

void identify(ps::StorageSettings& settings, const ps::StorageSettings* previous, ovist_runtime::files::FileOps& ops) {
  std::vector<pl::StorageVolume> list;
  if (has_list(settings)) {
    list = *settings.volumes;
    // The fields win only when the list is unchanged and they are not; if the list changed too,
    // the list wins.
    if (previous && has_list(*previous) && *previous->volumes == list &&
        (settings.library_dir != previous->library_dir || settings.max_size != previous->max_size))
      apply_single_folder(settings, list);
  } else if (previous && has_list(*previous)) {
    // Starting from the previous list keeps the other volumes when a record arrives with only the
    // single-folder fields.
    list = *previous->volumes;
    apply_single_folder(settings, list);
  } else {
    pl::StorageVolume first;
    auto marker = read_marker(ops, std::filesystem::path(settings.library_dir));
    // An id found in the folder's marker is reused; a failed read or an absent marker gives a new
    // one.
    first.id = marker && *marker ? **marker : ovist_protocol::VolumeId::generate();
    first.path = settings.library_dir;
    first.label = "Library";
    first.cap_bytes = cap_of(settings.max_size);
    first.role = pl::VolumeRole::record;
    list.push_back(std::move(first));
  }
  // Without an active volume the single-folder fields stay as they came.
  if (const auto* record = record_volume(list)) {
    settings.library_dir = record->path;
    settings.max_size = size_of(record->cap_bytes);
  }
  settings.volumes = std::move(list);
  if (!settings.volume_policy)
    settings.volume_policy = previous && previous->volume_policy ? *previous->volume_policy : pl::VolumePolicy{};
}

void normalise_paths(ps::StorageSettings& settings) {
  settings.library_dir = ps::normal_volume_path(settings.library_dir);
  if (!settings.volumes) return;
  for (auto& v : *settings.volumes) v.path = ps::normal_volume_path(v.path);
}

}  // namespace ovist_recorder::volumes
