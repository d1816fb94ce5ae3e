// The folders the local API serves files from, through the running program: footage recorded
// after the library folder moved, and footage left on a volume that is no longer the library
// folder, plays over the file, segment and derivative routes; the data folder's files stay
// served, and a file outside every folder stays refused, also through a link.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "protocol/json.h"
#include "recording_program.h"

namespace ovist_recorder::testing {
namespace {

namespace ps = ovist_protocol::settings;
namespace jobs = ovist_protocol::jobs;
using ovist_protocol::VolumeId;

class ServeRootsProgram : public RecordingProgram {
 protected:
  // Changes the PC settings as the settings page does.
  void change_pc_settings(const std::function<void(ps::PcSettings&)>& edit) {
    auto got = body(next_id(), R"({"type":"getPcSettings"})");
    const auto* pc = got.get<api::bodies::PcSettings>();
    ASSERT_NE(pc, nullptr);
    auto settings = pc->settings;
    edit(settings);
    expect_ok(next_id(), R"({"type":"updatePcSettings","settings":)" + ovist_protocol::json::to_json(settings) + "}");
  }

  struct Recorded {
    pl::Session session;
    pl::Clip clip;  // ready, with its file
  };
  // A full session that runs past its 12 s poster segment, a six-second replay of it saved and
  // made ready, and the session stopped; the session's poster is made meanwhile.
  Recorded record_and_save() {
    Recorded out;
    const std::size_t from = events_.size();
    expect_ok(next_id(), R"({"type":"startSession"})");
    const auto live = until([](const auto& e) {
      const auto* s = session_of(e);
      return s && s->kind == pl::SessionKind::full && s->state.template is<pl::LiveSession>();
    }, from);
    if (!live) {
      ADD_FAILURE() << "no live session";
      return out;
    }
    out.session = *session_of(events_[*live]);
    const auto sid = out.session.id;
    const auto poster = until([&](const auto& e) {
      const auto* u = e.template get<Ev::DerivativesUpdated>();
      if (!u || u->kind != jobs::DerivativeKind::poster) return false;
      const auto* owner = u->owner.template get<jobs::DerivativeOwner::Session>();
      return owner && owner->session_id == sid;
    }, *live);
    if (!poster) {
      ADD_FAILURE() << "no poster for session " << sid.to_string();
      return out;
    }
    const auto saved = body(next_id(), R"({"type":"saveReplay","seconds":6})");
    const auto* clip = saved.get<api::bodies::Clip>();
    if (!clip) return out;
    const auto cid = clip->clip.id;
    const auto ready = until([&](const auto& e) {
      const auto* u = e.template get<Ev::ClipUpdated>();
      return u && u->clip.id == cid && u->clip.state.template is<pl::ClipReady>();
    }, *poster);
    if (!ready) {
      ADD_FAILURE() << "clip " << cid.to_string() << " never ready";
      return out;
    }
    out.clip = events_[*ready].get<Ev::ClipUpdated>()->clip;
    expect_ok(next_id(), R"({"type":"stopSession"})");
    return out;
  }

  std::string clip_file_of(const pl::Clip& clip) {
    RawDb sql(data() / "library.sqlite3");
    return sql.one("SELECT file FROM clips WHERE id = '" + clip.id.to_string() + "'").value_or("");
  }
  unsigned get(const std::string& target) { return http_get(port_, target, token_).first; }

  // Every route of a recording's files answers 200: the clip, a kept segment, the poster.
  void expect_played(const Recorded& r, const std::string& where) {
    const auto [status, file] = http_get(port_, "/v1/clips/" + r.clip.id.to_string() + "/file", token_);
    EXPECT_EQ(status, 200u) << where;
    ASSERT_TRUE(r.clip.size) << where;
    EXPECT_EQ(file.size(), r.clip.size->value) << where;
    const std::string session = "/v1/sessions/" + r.session.id.to_string();
    EXPECT_EQ(get(session + "/segments/1"), 200u) << where;
    EXPECT_EQ(get(session + "/poster.jpg"), 200u) << where;
  }

  fs::path moved() const { return tmp_.path() / "moved"; }
  fs::path second() const { return tmp_.path() / "second"; }
};

TEST_F(ServeRootsProgram, FootageOnEveryFolderAndVolumePlaysAndNothingOutsideIsServed) {
  fs::create_directories(library());
  fs::create_directories(moved());
  fs::create_directories(second());
  launch();
  const Recorded at_start = record_and_save();
  ASSERT_TRUE(at_start.clip.size);
  EXPECT_TRUE(clip_file_of(at_start.clip).starts_with(library().string())) << clip_file_of(at_start.clip);
  expect_played(at_start, "the start-up library folder");

  // The library folder moves: what is recorded now lies in the new folder.
  change_pc_settings([&](ps::PcSettings& pc) { pc.disk.library_dir = moved().string(); });
  const Recorded after_move = record_and_save();
  ASSERT_TRUE(after_move.clip.size);
  EXPECT_TRUE(clip_file_of(after_move.clip).starts_with(moved().string())) << clip_file_of(after_move.clip);
  expect_played(after_move, "the moved library folder");
  expect_played(at_start, "the start-up library folder after the move");

  // A second volume takes the recording: the moved folder is now only a volume's folder.
  change_pc_settings([&](ps::PcSettings& pc) {
    ASSERT_TRUE(pc.disk.volumes);
    for (auto& v : *pc.disk.volumes) v.role = pl::VolumeRole::overflow;
    pl::StorageVolume v;
    v.id = VolumeId::generate();
    v.path = second().string();
    v.label = "Second";
    v.role = pl::VolumeRole::record;
    pc.disk.volumes->push_back(v);
  });
  const Recorded on_second = record_and_save();
  ASSERT_TRUE(on_second.clip.size);
  EXPECT_TRUE(clip_file_of(on_second.clip).starts_with(second().string())) << clip_file_of(on_second.clip);
  expect_played(on_second, "the second volume");
  expect_played(after_move, "a volume that is no longer the library folder");

  // A clip whose file lies in the data folder is served; one outside every folder is not, nor
  // one reached through a link from inside a volume.
  const auto target = "/v1/clips/" + on_second.clip.id.to_string() + "/file";
  fs::create_directories(tmp_.path() / "outside");
  for (const auto& p : {data() / "inside.mp4", tmp_.path() / "outside" / "x.mp4"}) std::ofstream(p) << "footage";
  fs::create_symlink(tmp_.path() / "outside" / "x.mp4", second() / "clips" / "link.mp4");
  struct Case {
    fs::path file;
    unsigned status;
  };
  for (const Case& c : {Case{data() / "inside.mp4", 200}, Case{tmp_.path() / "outside" / "x.mp4", 404},
                        Case{second() / "clips" / "link.mp4", 404}}) {
    RawDb sql(data() / "library.sqlite3");
    ASSERT_EQ(sql.exec("UPDATE clips SET file = '" + c.file.string() + "' WHERE id = '" + on_second.clip.id.to_string() + "'"),
              "");
    const auto [status, got] = http_get(port_, target, token_);
    EXPECT_EQ(status, c.status) << c.file;
    EXPECT_EQ(got, c.status == 200 ? "footage" : "") << c.file;
  }
  stop();
}

}  // namespace
}  // namespace ovist_recorder::testing
