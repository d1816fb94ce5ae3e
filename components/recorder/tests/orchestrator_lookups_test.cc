// Lookups over the orchestrator's tables: queued derivatives by owner, volumes in use.
#include <gtest/gtest.h>

#include "orchestrator_support.h"
#include "orchestrator_seams.h"

namespace ovist_recorder::testing {
namespace {

namespace jobs = ovist_protocol::jobs;

// The quality serves as a tag that tells the tests which job was found. The source gets a random
// clip id unrelated to the owner, so a lookup that went by the source would find nothing.
orch::derivative_runs::DerivativeJob job_of(jobs::DerivativeOwner owner, std::uint8_t quality) {
  jobs::FilmstripSpec spec;
  spec.quality = quality;
  const pl::MediaSource source{pl::ClipSource{ClipId::generate()}};
  return orch::derivative_runs::DerivativeJob{jobs::JobSpec(jobs::JobSpecKinds::Filmstrip{source, spec}), std::move(owner),
                             std::nullopt, "/d", MediaTime{0}};
}

TEST(DerivativeLookup, FirstMatchOfKindAndIdClipQueueFirst) {
  // Both owners share one uuid, so the kind alone tells them apart.
  const auto uuid = ClipId::generate().uuid;
  const jobs::DerivativeOwner clip{jobs::DerivativeOwner::Clip{ClipId{uuid}}};
  const jobs::DerivativeOwner session{jobs::DerivativeOwner::Session{SessionId{uuid}}};
  orch::derivative_runs::DerivativeQueues q;
  EXPECT_EQ(orch::derivative_runs::find_by_key(q, clip), nullptr);
  q.sessions.push_back(job_of(session, 1));
  // A job owned by the clip sits in the sessions queue on purpose. Both queues then hold a match,
  // and the answer of 3 instead of 2 shows that the clips queue is searched first.
  q.sessions.push_back(job_of(clip, 2));
  q.clips.push_back(job_of(clip, 3));
  // The same 16 bytes under the other kind do not match.
  const auto* found = orch::derivative_runs::find_by_key(q, clip);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->spec.get<jobs::JobSpecKinds::Filmstrip>()->spec.quality, 3);
  found = orch::derivative_runs::find_by_key(q, session);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->spec.get<jobs::JobSpecKinds::Filmstrip>()->spec.quality, 1);
}

TEST(VolumesInUse, TransfersAndListsAddEachNamedVolumeOnce) {
  const auto a = VolumeId::generate(), b = VolumeId::generate(), c = VolumeId::generate();
  const auto device = DeviceId::generate();
  auto at = [&](std::optional<VolumeId> v) { return pl::PlacementLocation{pl::DeviceLocation{device, v}}; };
  auto transfer = [](pl::PlacementLocation from, pl::PlacementLocation to) {
    orch::RunningTransfer e;
    // The map is keyed by id, so each entry needs its own; with equal ids, emplace would keep the
    // first and drop the others.
    e.transfer.id = ovist_protocol::TransferId::generate();
    e.transfer.from = std::move(from);
    e.transfer.to = std::move(to);
    return e;
  };
  std::map<ovist_protocol::TransferId, orch::RunningTransfer> transfers;
  // Volume a is named by two transfers and b by one, while the transfer between locations without
  // a volume adds nothing.
  for (auto e : {transfer(pl::PlacementLocation::cloud(), at(a)), transfer(at(std::nullopt), at(std::nullopt)),
                 transfer(at(a), at(b))})
    transfers.emplace(e.transfer.id, std::move(e));
  std::set<VolumeId> in_use;
  // c appears in this first list alone and b repeats one from the transfers. The expected set
  // therefore needs both sources, and the empty entries must be skipped.
  const std::vector<std::optional<VolumeId>> first{std::nullopt, c}, second{b};
  orch::volume_upkeep::collect_in_use(in_use, first, transfers, second, std::nullopt);
  EXPECT_EQ(in_use, (std::set<VolumeId>{a, b, c}));
}

}  // namespace
}  // namespace ovist_recorder::testing
