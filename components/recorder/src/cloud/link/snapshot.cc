// The catalog snapshot over the library's change log.
#include "recorder/cloud/link/snapshot.h"

#include "recorder/library/changes.h"

namespace ovist_recorder::cloud {

ovist_runtime::Task<library::LibraryResult<void>> save_snapshot(library::Library lib) {
  std::string key = "cloud_snapshot";
  auto taken = co_await lib.meta(key);
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  // The key's presence alone decides; its value is not looked at.
  const bool needed = !taken->has_value();
  library::RepairReport nothing_repaired;
  // Called even when no snapshot is needed, with needed as false, and its failure still ends the
  // function.
  auto on = co_await library::changes::snapshot(lib, needed, std::move(nothing_repaired));
  if (!on) co_return std::unexpected(std::move(on.error()));
  if (!needed) co_return library::LibraryResult<void>();
  std::optional<std::string> one = "1";
  // Marked last, so a snapshot that failed is taken again at the next call.
  auto marked = co_await lib.set_meta(std::move(key), std::move(one));
  co_return marked;
}

}  // namespace ovist_recorder::cloud
