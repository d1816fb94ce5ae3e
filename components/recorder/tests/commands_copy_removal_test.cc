// The copy removal check: which copies count as another copy, and the not-found texts.
#include <gtest/gtest.h>

#include <vector>

#include "recorder/commands/command_errors.h"
#include "recorder/commands/copy_removal.h"

namespace ovist_recorder::commands {
namespace {

namespace pl = ovist_protocol::library;
using ovist_protocol::api::CommandErrorKind;
using ovist_protocol::ClipId;
using ovist_protocol::DeviceId;
using ovist_protocol::VolumeId;
using State = pl::PlacementState;

// The ids are generated anew on each run, so nothing below may compare against a fixed id;
// expected texts are built with to_string() on these same constants. Two volumes and two PCs are
// enough to vary one part of a location at a time.
const DeviceId kPc = DeviceId::generate();
const DeviceId kOther = DeviceId::generate();
const VolumeId kVol = VolumeId::generate();
const VolumeId kVol2 = VolumeId::generate();

// The location is taken by value, so the move empties only the parameter and the tables below can
// pass the same on_vol or cloud again and again. Leaving out the state gives a present copy, the
// only state that a row does not have to spell out.
pl::MediaPlacement at(pl::PlacementLocation loc, State state = State::present) {
  return pl::MediaPlacement{std::move(loc), state, 10, std::nullopt, ovist_protocol::UnixMillis{5}};
}

// Each call makes a new clip id, so a test that needs the id in a text must read it from the clip
// it got back.
pl::Clip clip_with(std::vector<pl::MediaPlacement> placements) {
  pl::Clip c;
  c.id = ClipId::generate();
  c.placements = std::move(placements);
  return c;
}

TEST(CopyRemoval, WhatCountsAsAnotherCopy) {
  const auto cloud = pl::PlacementLocation::cloud();
  const auto on_vol = pl::PlacementLocation::device(kPc, kVol);
  const auto on_pc = pl::PlacementLocation::device(kPc);
  struct Case {
    const char* name;
    std::vector<pl::MediaPlacement> placements;
    pl::PlacementLocation remove;
    bool allowed;
  };
  // In the first row the volume copy is the one to remove and the cloud copy has failed, so no
  // other present copy is left and the removal is refused. In the second the cloud copy is to go
  // while the others are copying and removing, with the same result. The remaining rows pair two
  // present copies that differ in just one respect.
  const Case cases[] = {
      {"a local copy with a failed cloud copy", {at(on_vol), at(cloud, State::failed)}, on_vol, false},
      {"copying and removing copies never count", {at(cloud), at(on_vol, State::copying), at(on_pc, State::removing)},
       cloud, false},
      {"local with cloud: the local copy", {at(on_vol), at(cloud)}, on_vol, true},
      {"local with cloud: the cloud copy", {at(on_vol), at(cloud)}, cloud, true},
      {"another PC counts", {at(on_vol), at(pl::PlacementLocation::device(kOther))}, on_vol, true},
      {"the same PC without a volume is another location", {at(on_vol), at(on_pc)}, on_vol, true},
      {"and the other way round", {at(on_vol), at(on_pc)}, on_pc, true},
      {"another volume of the same PC", {at(on_vol), at(pl::PlacementLocation::device(kPc, kVol2))}, on_vol, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = check_copy_removal(clip_with(c.placements), c.remove);
    EXPECT_EQ(got.has_value(), c.allowed);
    // EXPECT_EQ does not stop the test, so this guard keeps error() from being read on a row that
    // was allowed by mistake.
    if (!got) {
      EXPECT_EQ(got.error().kind, CommandErrorKind::conflict);
      EXPECT_EQ(got.error().text, "this is the last copy of the clip; it can only be moved");
    }
  }
}

TEST(CopyRemoval, NotFoundTexts) {
  const auto clip = clip_with({at(pl::PlacementLocation::device(kPc, kVol)), at(pl::PlacementLocation::cloud())});
  // The clip has a copy on kVol of the same PC and one in the cloud, so a match on the device
  // alone would wrongly find something. The volume has to match too, and the absent copy gives
  // not_found, not the conflict of the last copy.
  const auto missing = check_copy_removal(clip, pl::PlacementLocation::device(kPc, kVol2));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, CommandErrorKind::not_found);
  EXPECT_EQ(missing.error().text,
            "clip " + clip.id.to_string() + " has no copy at " + kPc.to_string() + ":" + kVol2.to_string());

  const auto session = ovist_protocol::SessionId::generate();
  struct Case {
    ovist_protocol::api::CommandError got;
    std::string text;
  };
  const Case cases[] = {
      {commands::errors::no_session(session), "session " + session.to_string() + " does not exist"},
      {commands::errors::no_clip(clip.id), "clip " + clip.id.to_string() + " does not exist"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.kind, CommandErrorKind::not_found);
    EXPECT_EQ(c.got.text, c.text);
  }
}

}  // namespace
}  // namespace ovist_recorder::commands
