// Removing this PC's copy of a clip.
#include "orchestrator/own_copies/remove_placement.h"

#include <fmt/format.h>

#include "recorder/commands/command_errors.h"
#include "recorder/commands/copy_removal.h"
#include "recorder/library/clips.h"
#include "runtime/log.h"
#include "orchestrator/removals/remove_file.h"

namespace ovist_recorder::orchestrator::own_copies {
namespace {

namespace pl = ovist_protocol::library;
using ovist_protocol::api::CommandError;
using Result = std::expected<pl::Clip, CommandError>;

constexpr std::string_view kTarget = "ovist_recorder::orchestrator::library";

CommandError from_library(const library::LibraryError& e) { return CommandError::internal(e.message()); }

using commands::errors::last_copy;
using commands::errors::no_clip;
using commands::errors::no_copy;

// A location that is not a device location gives a null pointer, so a copy kept anywhere but on a
// PC never counts as this PC's.
bool on_this_pc(const pl::MediaPlacement& p, const ovist_protocol::DeviceId& device) {
  const auto* d = p.location.get<pl::DeviceLocation>();
  return d && d->device_id == device;
}

// The clip's copy the request names, or the request itself when none matches.
pl::PlacementLocation resolve(const pl::Clip& clip, const ovist_protocol::DeviceId& device,
                              const pl::PlacementLocation& given) {
  const auto* d = given.get<pl::DeviceLocation>();
  if (!d) return given;
  for (const auto& p : clip.placements) {
    if (!on_this_pc(p, device)) continue;
    // Without a volume in the request, the first match in the clip's placement order wins: with
    // copies on this PC's volumes A and B listed in that order, the answer is the one on A.
    if (!d->volume_id) return p.location;
    if (d->device_id == device && p.location.get<pl::DeviceLocation>()->volume_id == d->volume_id) return p.location;
  }
  // The location goes back as it was given, so the checks that follow judge, and their errors
  // name, the place that was asked for.
  return given;
}

}  // namespace

ovist_runtime::Task<Result> remove_placement(RemovalContext ctx, ovist_protocol::ClipId clip,
                                             pl::PlacementLocation location) {
  auto row = co_await library::clips::get_clip(ctx.lib, clip);
  if (!row) co_return std::unexpected(from_library(row.error()));
  if (!*row) co_return std::unexpected(no_clip(clip));
  const auto& stored = (*row)->clip;
  const auto at = resolve(stored, ctx.device, location);
  if (auto allowed = commands::check_copy_removal(stored, at); !allowed) co_return std::unexpected(std::move(allowed.error()));
  // The set was filled by the caller before the call; a transfer that starts later is not in it.
  if (ctx.transferring.contains(clip)) co_return std::unexpected(commands::errors::transfer_running());

  auto removed = co_await library::clips::remove_local_copy(ctx.lib, clip, at);
  if (!removed) co_return std::unexpected(from_library(removed.error()));
  // The checks above ran on a row read earlier, and the library may have changed while this
  // coroutine was suspended, so the refusals are answered again from the outcome of the removal
  // itself.
  switch (removed->outcome) {
    case library::clips::LocalCopyRemoval::no_clip: co_return std::unexpected(no_clip(clip));
    case library::clips::LocalCopyRemoval::no_copy: co_return std::unexpected(no_copy(clip, at));
    case library::clips::LocalCopyRemoval::last_copy: co_return std::unexpected(last_copy());
    case library::clips::LocalCopyRemoval::removed: break;
  }
  if (removed->file) {
    // The file operations and the path are captured by value because the wait on the pool is
    // bounded: the deletion may still be running after this coroutine has returned.
    std::function<void()> remove = [files = ctx.files, file = *removed->file] {
      if (auto gone = files->remove(file); !gone)
        OVIST_LOG_WARN(kTarget, "cannot remove file", {"path", file.string()}, {"err", gone.error().message});
    };
    // The size comes from the clip as read before the removal, and is 0 when that clip has no
    // placement at the location.
    const auto* was = pl::find_placement(stored, at);
    const std::uint64_t bytes = was ? was->bytes : 0;
    if (ctx.blocking)
      co_await removals::remove_on_pool(*ctx.blocking, ctx.removals, *removed->file, std::move(remove), bytes);
    else remove();
  }
  auto now = std::move(*removed->clip);
  (void)ctx.events.send(ovist_protocol::status::DaemonEvent{ovist_protocol::status::DaemonEventKinds::ClipUpdated{now}});
  co_return now;
}

}  // namespace ovist_recorder::orchestrator::own_copies
