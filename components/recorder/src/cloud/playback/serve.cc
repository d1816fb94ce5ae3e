// `servePlayback`, in its fixed order: the link, the table, the pieces, the viewer's offer, the
// session task, the plan.
#include "recorder/cloud/playback/serve.h"

#include <fmt/format.h>

#include "recorder/cloud/playback/plan_pieces.h"
#include "recorder/cloud/playback/session.h"
#include "runtime/log.h"
#include "cloud/playback/log_target.h"

namespace ovist_recorder::cloud::playback {
namespace {

namespace ps = ovist_protocol::settings;
using ovist_protocol::api::CommandError;

}  // namespace

ovist_runtime::Task<std::expected<ps::PlaybackPlan, CommandError>> serve(std::optional<DirectRequest> direct,
                                                                        ps::PlaybackSource source,
                                                                        std::shared_ptr<CloudHandle> cloud,
                                                                        std::shared_ptr<media::MediaBackend> media,
                                                                        ovist_protocol::PlaybackId playback_id) {
  auto client = cloud_client(*cloud);
  if (!client) co_return std::unexpected(CommandError::unavailable("this PC is not linked to Halvane Cloud"));
  auto entry = cloud->playbacks().insert(playback_id);
  if (!entry)
    co_return std::unexpected(
        CommandError::conflict(fmt::format("playback {} is already sending", playback_id.to_string())));

  PlanResult planned;
  if (const auto* clip = source.get<ps::ClipPlayback>()) {
    planned = co_await plan_clip(cloud->library(), cloud->blocking(), std::move(media), clip->clip_id,
                                 cloud->playback_dir(), playback_id);
  } else {
    planned = co_await plan_window(cloud->library(), cloud->blocking(), *source.get<ps::SessionPlayback>());
  }
  if (!planned) {
    cloud->playbacks().remove(playback_id, entry->ticket);
    co_return std::unexpected(std::move(planned.error()));
  }

  ps::PlaybackPlan plan;
  for (const auto& piece : planned->pieces) plan.pieces.push_back(piece.piece);

  std::optional<direct::DirectHandle> handle;
  if (direct) {
    auto opened = co_await cloud->direct_opener()->open(std::move(direct->offer), std::move(direct->stun_urls),
                                                        playback_id, *client);
    if (opened) {
      plan.answer = opened->answer;
      handle.emplace(std::move(*opened));
    } else {
      OVIST_LOG_WARN(kTarget, "the viewer's offer was not taken; relaying instead",
                     {"playback_id", playback_id.to_string()}, {"err", opened.error().display()});
    }
  }

  PlaybackSession playback{.client = std::move(*client),
                           .pieces = std::move(planned->pieces),
                           .work_folder = std::move(planned->work_folder),
                           .direct = std::move(handle),
                           .direct_wait = cloud->direct_wait(),
                           .cloud = cloud,
                           .stop = entry->stop,
                           .control = std::move(entry->control),
                           .playback_id = playback_id,
                           .ticket = entry->ticket};
  auto task = session(std::move(playback));
  const auto ex = co_await ovist_runtime::asio::this_coro::executor;
  (void)ovist_runtime::spawn(ex, std::move(task));
  co_return plan;
}

}  // namespace ovist_recorder::cloud::playback
