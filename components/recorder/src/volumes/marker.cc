// The volume marker file: read whole, trimmed, parsed; written through the file seam by the
// temporary-file-and-rename route, so a reader never sees half an id.
#include "recorder/volumes/marker.h"

#include <fmt/format.h>

#include "protocol/text/utf8.h"
#include "recorder/volumes/footage_folder.h"
#include "runtime/files/read_file.h"
#include "runtime/files/safe_write.h"
#include "runtime/files/footage_modes.h"

namespace ovist_recorder::volumes {
namespace {

constexpr mode_t kMarkerMode = files::kFootageFileMode;
// A marker holds one volume id; a larger file is no marker of ours.
constexpr std::size_t kMaxMarkerBytes = 4096;

// The stamp beside a marker, by the marker's bounded reader: none for no file or one that does
// not hold a UUID.
files::IoResult<std::optional<ovist_protocol::Uuid>> read_stamp_file(files::FileOps& ops,
                                                                     const std::filesystem::path& folder) {
  const auto path = folder / kStampFile;
  auto text = files::read_regular_file(ops, path, {.max_bytes = kMaxMarkerBytes});
  if (!text) {
    if (text.error().kind == files::IoError::Kind::not_found || text.error() == files::IoError::too_large(path, kMaxMarkerBytes))
      return std::optional<ovist_protocol::Uuid>();
    return std::unexpected(std::move(text.error()));
  }
  if (!ovist_protocol::text::valid_utf8(*text)) return std::optional<ovist_protocol::Uuid>();
  auto stamp = ovist_protocol::Uuid::parse(ovist_protocol::text::trim_white_space(*text));
  if (!stamp) return std::optional<ovist_protocol::Uuid>();
  return std::optional<ovist_protocol::Uuid>(*stamp);
}

}  // namespace

files::IoResult<std::optional<ovist_protocol::VolumeId>> read_marker(files::FileOps& ops,
                                                                     const std::filesystem::path& folder) {
  const auto path = folder / kMarkerFile;
  auto text = files::read_regular_file(ops, path, {.max_bytes = kMaxMarkerBytes});
  if (!text) {
    // Too long to be one is damaged, as text that doesn't parse is.
    if (text.error().kind == files::IoError::Kind::not_found || text.error() == files::IoError::too_large(path, kMaxMarkerBytes))
      return std::optional<ovist_protocol::VolumeId>();
    return std::unexpected(std::move(text.error()));
  }
  if (!ovist_protocol::text::valid_utf8(*text))
    return std::unexpected(files::IoError::invalid_data("stream did not contain valid UTF-8"));
  auto id = ovist_protocol::VolumeId::parse(ovist_protocol::text::trim_white_space(*text));
  if (!id) return std::optional<ovist_protocol::VolumeId>();
  return std::optional<ovist_protocol::VolumeId>(*id);
}

std::optional<ovist_protocol::Uuid> read_stamp(files::FileOps& ops, const std::filesystem::path& folder,
                                               const ovist_protocol::VolumeId& id) {
  const auto names_id = [&] {
    auto marker = read_marker(ops, folder);
    return marker && *marker && **marker == id;
  };
  if (!names_id()) return std::nullopt;
  auto stamp = read_stamp_file(ops, folder);
  if (!stamp || !*stamp || !names_id()) return std::nullopt;
  return **stamp;
}

files::IoResult<void> write_marker(files::FileOps& ops, const std::filesystem::path& folder,
                                   const ovist_protocol::VolumeId& id, MountTable* mounts) {
  if (auto made = create_footage_folder(ops, mounts, folder); !made) return made;
  auto current = read_marker(ops, folder);
  if (!current) return std::unexpected(std::move(current.error()));
  if (*current) {
    if (**current != id)
      return std::unexpected(files::IoError{files::IoError::Kind::already_exists,
                                            fmt::format("{} already belongs to volume {}", folder.string(),
                                                        (*current)->to_string())});
    // A marker an older build wrote: its stamp added, once, whoever of two recorders gets there
    // first; a stamp file that holds no stamp is replaced. The marker stands whatever becomes of
    // the stamp: without one, no folder under it is ever proven gone, which only keeps more.
    auto stamp = read_stamp_file(ops, folder);
    if (!stamp || *stamp) return {};
    auto made = files::create_file(ops, folder / kStampFile, ovist_protocol::Uuid::new_v7().to_string(), kMarkerMode);
    if (made && !*made) {
      auto again = read_stamp_file(ops, folder);
      if (again && !*again)
        (void)files::replace_file(ops, folder / kStampFile, ovist_protocol::Uuid::new_v7().to_string(), kMarkerMode);
    }
    return {};
  }
  // A new marking: a stamp left by an earlier one (an older build removes only the marker) is
  // no stamp of this one.
  if (auto stamped =
          files::replace_file(ops, folder / kStampFile, ovist_protocol::Uuid::new_v7().to_string(), kMarkerMode);
      !stamped)
    return stamped;
  return files::replace_file(ops, folder / kMarkerFile, id.to_string(), kMarkerMode);
}

files::IoResult<void> remove_marker(files::FileOps& ops, const std::filesystem::path& folder) {
  for (const auto name : {kMarkerFile, kStampFile}) {
    auto removed = ops.remove(folder / name);
    if (!removed && removed.error().kind != files::IoError::Kind::not_found) return removed;
  }
  return {};
}

std::optional<std::string> read_marker_at(files::FileOps& ops, MountTable& mounts,
                                          const ovist_protocol::library::StorageVolume& volume) {
  const auto names_volume = [&](const std::filesystem::path& folder) {
    auto id = read_marker(ops, folder);
    return id && *id && **id == volume.id;
  };
  if (names_volume(volume.path)) return volume.path;
  if (!removable_path(volume.path)) return std::nullopt;
  for (const auto& candidate : other_mount_candidates(volume.path, mounts.mount_points()))
    if (names_volume(candidate)) return candidate;
  return std::nullopt;
}

}  // namespace ovist_recorder::volumes
