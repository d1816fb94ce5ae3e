// Small volume layouts for the pure volume decisions' tables: ids by number and volumes of a role
// with an optional cap.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "protocol/id.h"
#include "protocol/library/storage_volume.h"

namespace ovist_recorder::testing::volume_layouts {

template <class Id>
Id id_of(int n) {
  return *Id::parse(fmt::format("00000000-0000-7000-8000-{:012d}", n));
}
inline ovist_protocol::VolumeId vid(int n) { return id_of<ovist_protocol::VolumeId>(n); }
inline ovist_protocol::SessionId sid(int n) { return id_of<ovist_protocol::SessionId>(n); }

inline ovist_protocol::library::StorageVolume volume(int n, ovist_protocol::library::VolumeRole role,
                                                    std::optional<std::uint64_t> cap = std::nullopt) {
  ovist_protocol::library::StorageVolume v;
  v.id = vid(n);
  v.path = fmt::format("/v/{}", n);
  v.label = fmt::format("V{}", n);
  v.role = role;
  v.cap_bytes = cap;
  return v;
}

}  // namespace ovist_recorder::testing::volume_layouts
