// Uploads through the running program: `ovist-recorder run --simulated --sim-speed 4` linked to
// the stand-in cloud over /v1/ws. A starred clip goes up and shows its cloud copy; turning on
// streamed sessions while a session records sends its segments and its end; a clip starred
// before starred clips went up goes only when a patch stars it again; a stop in the
// middle of an upload leaves the clip queued for the next run; strips made before sessions
// stream go up once they do; a FIFO or a link to /dev/zero in place of a clip's file fails its
// upload and holds neither the upload worker nor the stop; a stop while a worker still reads a
// clip ends in time and names the work; a copy to the cloud of a clip whose file was cut short
// fails at once, naming the file, and sends no bytes; a clip copied to the cloud comes back from it.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "cloud_stand_in/cloud_stand_in.h"
#include "library_support.h"
#include "protocol/json.h"
#include "recording_program.h"

namespace ovist_recorder::testing {
namespace {

namespace ps = ovist_protocol::settings;
using namespace std::chrono_literals;

class UploadProgram : public RecordingProgram {
 protected:
  void start() { launch({"--sim-speed", "4"}); }
  api::ResponseBody body(int id, const std::string& command) {
    auto result = request(id, command);
    if (const auto* ok = result.get<api::ResponseResult::Ok>()) return ok->body;
    ADD_FAILURE() << command << ": " << result.get<api::ResponseResult::Err>()->error.message;
    return api::ResponseBody(api::bodies::Empty{});
  }
  void link() {
    expect_ok(1, R"({"type":"linkCloud","url":")" + cloud_.url() + R"(","code":")" + cloud_.pairing_code() +
                     R"(","name":"Rig"})");
  }
  // The clip list synced, starred clips uploaded unless `starred` is false, sessions streamed when
  // `stream`.
  void cloud_settings(bool stream, bool starred = true) {
    auto pc = body(2, R"({"type":"getPcSettings"})").get<api::bodies::PcSettings>()->settings;
    pc.sync_clip_list = true;
    pc.cloud.stream_sessions = stream;
    expect_ok(3, R"({"type":"updatePcSettings","settings":)" + ovist_protocol::json::to_json(pc) + "}");
    auto account = body(4, R"({"type":"getAccountSettings"})").get<api::bodies::AccountSettings>()->settings;
    account.storage.upload_starred = starred;
    expect_ok(5, R"({"type":"updateAccountSettings","settings":)" + ovist_protocol::json::to_json(account) + "}");
  }
  // A session recording with a few seconds sealed, then a ready clip saved from it.
  pl::Clip saved_clip() {
    expect_ok(6, R"({"type":"startSession"})");
    EXPECT_TRUE(until([](const auto& e) {
      const auto* s = segment_of(e);
      return s && s->seq.value >= 2;
    }));
    const auto saved = body(7, R"({"type":"saveReplay","seconds":2})");
    const auto* c = saved.get<api::bodies::Clip>();
    EXPECT_NE(c, nullptr);
    if (!c) return pl::Clip{};
    const auto id = c->clip.id;
    EXPECT_TRUE(until([&](const auto& e) {
      const auto* u = e.template get<Ev::ClipUpdated>();
      return u && u->clip.id == id && u->clip.state.template is<pl::ClipReady>();
    }));
    return c->clip;
  }
  // A saved clip as it is once ready, with its copy on this PC.
  pl::Clip ready_clip() {
    const auto id = saved_clip().id;
    const auto ready = until([&](const auto& e) {
      const auto* u = e.template get<Ev::ClipUpdated>();
      return u && u->clip.id == id && u->clip.state.template is<pl::ClipReady>();
    });
    EXPECT_TRUE(ready);
    if (!ready) return pl::Clip{};
    return events_[*ready].template get<Ev::ClipUpdated>()->clip;
  }
  void star(int id, const pl::Clip& c) {
    expect_ok(id, R"({"type":"updateClip","clipId":")" + c.id.to_string() + R"(","patch":{"starred":true}})");
  }
  static const pl::MediaPlacement* cloud_copy(const pl::Clip& c) {
    for (const auto& p : c.placements)
      if (p.location.is<pl::CloudLocation>()) return &p;
    return nullptr;
  }

  CloudStandIn cloud_;
};

TEST_F(UploadProgram, AStarredClipGoesUpAndAStreamedSessionFollows) {
  start();
  link();
  cloud_settings(false);
  const auto clip = saved_clip();
  // Unstarred, with sessions not streamed, nothing is sent.
  EXPECT_FALSE(cloud_.wait_requests("POST /v1/ingest/clips/{clip}/video/upload", 1, 500ms));
  star(8, clip);
  const auto uploaded = until([&](const auto& e) {
    const auto* u = e.template get<Ev::ClipUpdated>();
    return u && u->clip.id == clip.id && cloud_copy(u->clip);
  });
  ASSERT_TRUE(uploaded);
  const auto& copy = *cloud_copy(events_[*uploaded].template get<Ev::ClipUpdated>()->clip);
  EXPECT_EQ(copy.state, pl::PlacementState::present);
  const auto stored = cloud_.object("/v1/ingest/clips/" + clip.id.to_string() + "/video");
  ASSERT_TRUE(stored);
  EXPECT_EQ(copy.bytes, stored->size);
  EXPECT_EQ(copy.checksum, std::optional<std::string>(stored->sha256));
  EXPECT_GT(stored->size, 0u);

  // Streamed sessions turned on while the session records: it is announced and its segments go
  // up in order; its end follows the stop.
  cloud_settings(true);
  ASSERT_TRUE(cloud_.wait_requests("POST /v1/ingest/sessions", 1, 30s));
  const auto announced = cloud_.requests("POST /v1/ingest/sessions").at(0).body;
  // The members in this order (each looked for after the one before it).
  std::size_t at = 0;
  for (const char* key : {"sessionId", "deviceId", "startedAt", "tracks", "segmentDuration", "kind", "derivatives"}) {
    at = announced.find(std::string("\"") + key + "\":", at);
    ASSERT_NE(at, std::string::npos) << key << " in " << announced;
  }
  EXPECT_EQ(announced.rfind(R"({"sessionId":)", 0), 0u);
  EXPECT_NE(announced.find(R"("derivatives":"device")"), std::string::npos);
  ASSERT_TRUE(cloud_.wait_requests("POST /v1/ingest/sessions/{session}/segments/{seq}/complete", 3, 60s));
  // While sessions stream, a clip goes up once its cut has finished, starred or not.
  const auto saved = body(21, R"({"type":"saveReplay","seconds":2})");
  const auto* streamed = saved.get<api::bodies::Clip>();
  ASSERT_NE(streamed, nullptr);
  const auto streamed_id = streamed->clip.id;
  ASSERT_TRUE(until([&](const auto& e) {
    const auto* u = e.template get<Ev::ClipUpdated>();
    return u && u->clip.id == streamed_id && cloud_copy(u->clip);
  }));
  expect_ok(20, R"({"type":"stopSession"})");
  ASSERT_TRUE(cloud_.wait_requests("POST /v1/ingest/sessions/{session}/end", 1, 60s));
  const auto reports = cloud_.requests("POST /v1/ingest/sessions/{session}/segments/{seq}/complete");
  for (std::size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i].params.at("seq"), std::to_string(i));
  const auto end = cloud_.requests("POST /v1/ingest/sessions/{session}/end").at(0).body;
  EXPECT_EQ(end.rfind(R"({"endedAt":)", 0), 0u) << end;
  EXPECT_NE(end.find(R"(,"duration":)"), std::string::npos) << end;

  ws_.reset();
  process_->signal(SIGTERM);
  EXPECT_EQ(process_->wait_exit(), std::optional<int>(0)) << process_->err();
}

// A clip starred while starred clips stayed here is not sent once they go up when it is renamed
// or marked reviewed; only a patch that stars it sends it.
TEST_F(UploadProgram, OnlyAPatchThatStarsAClipSendsIt) {
  start();
  link();
  cloud_settings(false, false);
  const auto clip = saved_clip();
  star(8, clip);
  cloud_settings(false, true);
  const std::string edit = R"({"type":"updateClip","clipId":")" + clip.id.to_string() + R"(","patch":)";
  expect_ok(9, edit + R"({"title":"Renamed"}})");
  expect_ok(10, edit + R"({"reviewed":true}})");
  expect_ok(11, edit + R"({"title":"Renamed again","reviewed":false}})");
  EXPECT_FALSE(cloud_.wait_requests("POST /v1/ingest/clips/{clip}/video/upload", 1, 1s));
  star(12, clip);
  EXPECT_TRUE(until([&](const auto& e) {
    const auto* u = e.template get<Ev::ClipUpdated>();
    return u && u->clip.id == clip.id && cloud_copy(u->clip);
  }));
}

TEST_F(UploadProgram, StripsMadeBeforeSessionsStreamGoUpOnceTheyDo) {
  start();
  link();
  cloud_settings(false);
  expect_ok(6, R"({"type":"startSession"})");
  const auto first = until([](const auto& e) { return segment_of(e) != nullptr; });
  ASSERT_TRUE(first);
  const auto session = segment_of(events_[*first])->session_id.to_string();
  // The first segment's strip is made while sessions do not stream, and a segment more is sealed
  // after it.
  const auto made = [&] {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(library(), ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename() == "00000000.json" && it->path().parent_path().filename() == "filmstrip" &&
          it->path().parent_path().parent_path().filename() == session)
        return true;
    return false;
  };
  ASSERT_TRUE(ovist_runtime::testing::wait_until(made, 10ms));
  const auto later = events_.size();
  ASSERT_TRUE(until([](const auto& e) { return segment_of(e) != nullptr; }, later));

  cloud_settings(true);
  const auto sent = [&] {
    const std::string head = R"({"type":"sessionFilmstrip","sessionId":")" + session + R"(","strips":[)";
    for (const auto& set : cloud_.derivative_sets())
      if (set.set.rfind(head, 0) == 0 && set.set.find(R"({"seq":0,)") != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(ovist_runtime::testing::wait_until(sent, 10ms));

  ws_.reset();
  process_->signal(SIGTERM);
  EXPECT_EQ(process_->wait_exit(), std::optional<int>(0)) << process_->err();
}

// The copy's request announces the size the library recorded; a file cut short since would send
// a body that never reaches it and wait out the storage request's time-out.
TEST_F(UploadProgram, ACopyOfAClipWhoseFileWasCutShortFailsAtOnceNamingTheFile) {
  start();
  link();
  cloud_settings(false, false);
  const auto clip = ready_clip();
  ASSERT_EQ(clip.placements.size(), 1u);
  fs::path file;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(library(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().parent_path() == library() / "clips" && it->path().filename().string().starts_with(clip.id.to_string()))
      file = it->path();
  ASSERT_FALSE(file.empty());
  ASSERT_GT(clip.placements[0].bytes, 1000u);
  fs::resize_file(file, 1000);

  const auto mark = events_.size();
  const auto started = body(9, R"({"type":"copyPlacement","clipId":")" + clip.id.to_string() + R"(","from":)" +
                                   ovist_protocol::json::to_json(clip.placements[0].location) + R"(,"to":{"type":"cloud"}})");
  const auto* transfer = started.get<api::bodies::Transfer>();
  ASSERT_NE(transfer, nullptr);
  const auto id = transfer->transfer.id;
  const auto at = until([&](const auto& e) {
    const auto* t = e.template get<Ev::TransferUpdated>();
    return t && t->transfer.id == id && !t->transfer.state.live();
  }, mark);
  ASSERT_TRUE(at) << "the copy did not end";
  const auto* failed = events_[*at].template get<Ev::TransferUpdated>()->transfer.state.template get<pl::TransferFailed>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error, fmt::format("i/o on {}: the file holds 1000 bytes, not the {} recorded for the clip",
                                       file.string(), clip.placements[0].bytes));
  EXPECT_TRUE(cloud_.requests("PUT /storage/{object}").empty());
}

// A clip whose only copy is in the cloud comes back to a volume of this PC: the cloud's reply
// sends it on to storage, the bytes land under the clip's name there and the library names them.
TEST_F(UploadProgram, AClipCopiedToTheCloudComesBackFromIt) {
  start();
  link();
  cloud_settings(false, false);
  const auto clip = ready_clip();
  ASSERT_EQ(clip.placements.size(), 1u);
  const auto here = ovist_protocol::json::to_json(clip.placements[0].location);
  const auto ended = [&](int id, const std::string& from, const std::string& to) -> std::optional<pl::Transfer> {
    const auto mark = events_.size();
    const auto started = body(id, R"({"type":"copyPlacement","clipId":")" + clip.id.to_string() + R"(","from":)" + from +
                                      R"(,"to":)" + to + "}");
    const auto* transfer = started.get<api::bodies::Transfer>();
    if (!transfer) return std::nullopt;
    const auto transfer_id = transfer->transfer.id;
    const auto at = until([&](const auto& e) {
      const auto* t = e.template get<Ev::TransferUpdated>();
      return t && t->transfer.id == transfer_id && !t->transfer.state.live();
    }, mark);
    if (!at) return std::nullopt;
    return events_[*at].template get<Ev::TransferUpdated>()->transfer;
  };
  const auto up = ended(9, here, R"({"type":"cloud"})");
  ASSERT_TRUE(up);
  ASSERT_TRUE(up->state.template is<pl::TransferDone>()) << ovist_protocol::json::to_json(up->state);
  const auto stored = cloud_.object("/v1/ingest/clips/" + clip.id.to_string() + "/video");
  ASSERT_TRUE(stored);
  std::string bytes;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(library(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().parent_path() == library() / "clips" && it->path().filename().string().starts_with(clip.id.to_string()))
      bytes = slurp(it->path());
  ASSERT_EQ(bytes.size(), clip.placements[0].bytes);
  expect_ok(10, R"({"type":"removePlacement","clipId":")" + clip.id.to_string() + R"(","location":)" + here + "}");
  cloud_.add_download("/v1/clips/" + clip.id.to_string() + "/video", CloudStandIn::Download{.bytes = bytes, .redirect = true});

  const auto down = ended(11, R"({"type":"cloud"})", here);
  ASSERT_TRUE(down);
  ASSERT_TRUE(down->state.template is<pl::TransferDone>()) << ovist_protocol::json::to_json(down->state);
  const auto listed = body(12, R"({"type":"listClips","filter":{"includeDeleted":false}})");
  const auto* clips = listed.get<api::bodies::Clips>();
  ASSERT_NE(clips, nullptr);
  const pl::MediaPlacement* back = nullptr;
  for (const auto& c : clips->clips)
    if (c.id == clip.id)
      for (const auto& p : c.placements)
        if (p.location == clip.placements[0].location) back = &p;
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->state, pl::PlacementState::present);
  EXPECT_EQ(back->checksum, clip.placements[0].checksum);
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(library(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().parent_path() == library() / "clips" && it->path().filename().string().starts_with(clip.id.to_string()))
      files.push_back(it->path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".mp4");
  EXPECT_EQ(slurp(files[0]), bytes);
}

TEST_F(UploadProgram, AStopDuringAHeldUploadEndsPromptlyAndKeepsTheClipQueued) {
  start();
  link();
  cloud_settings(false);
  const auto clip = saved_clip();
  cloud_.fault("PUT /storage/{object}", StandInFault{.read_until = 10, .times = 1});
  star(8, clip);
  ASSERT_TRUE(ovist_runtime::testing::wait_until([&] { return cloud_.bodies_held() != 0; }, 10ms));
  ASSERT_EQ(cloud_.bodies_held(), 1u);

  ws_.reset();
  process_->signal(SIGTERM);
  EXPECT_EQ(process_->wait_exit(), std::optional<int>(0)) << process_->err();
  // The cloud side ended within its grace, and the clip waits for the next run as it was.
  EXPECT_EQ(process_->out().find("the cloud side did not stop in time"), std::string::npos) << process_->out();
  RawDb raw(data() / "library.sqlite3");
  EXPECT_EQ(raw.one("SELECT attempts || ' ' || COALESCE(failed, '-') FROM upload_clips WHERE clip_id = '" +
                    clip.id.to_string() + "'"),
            std::optional<std::string>("0 -"));
  cloud_.release();
}

// What stands in place of a clip's file and is no file: made at the name, and what the refusal
// says of it.
struct NoFile {
  const char* name;
  bool fifo;  // else a link to /dev/zero
  const char* says;
};

class UploadOfNoFile : public UploadProgram, public ::testing::WithParamInterface<NoFile> {};

TEST_P(UploadOfNoFile, FailsItsUploadAndHoldsNoStop) {
  start();
  link();
  cloud_settings(false);
  const auto clip = saved_clip();
  const std::string id = clip.id.to_string();
  RawDb raw(data() / "library.sqlite3");
  const auto file = raw.one("SELECT file FROM clips WHERE id = '" + id + "'");
  ASSERT_TRUE(file);
  fs::rename(*file, *file + ".aside");
  if (GetParam().fifo) {
    ASSERT_EQ(::mkfifo(file->c_str(), 0600), 0);
  } else {
    fs::create_symlink("/dev/zero", *file);
  }
  star(8, clip);

  const auto tried = [&] {
    return raw.one("SELECT last_error FROM upload_clips WHERE clip_id = '" + id + "' AND attempts > 0");
  };
  std::optional<std::string> error;
  ASSERT_TRUE(ovist_runtime::testing::wait_until([&] { return (error = tried()).has_value(); }, 10ms));
  // The file named once, and what it is.
  EXPECT_TRUE(error->ends_with(*file + ": " + GetParam().says)) << *error;
  EXPECT_EQ(error->find(*file), error->rfind(*file)) << *error;
  EXPECT_FALSE(cloud_.wait_requests("POST /v1/ingest/clips/{clip}/video/upload", 1, 100ms));

  ws_.reset();
  process_->signal(SIGTERM);
  EXPECT_EQ(process_->wait_exit(), std::optional<int>(0)) << process_->err();
}

INSTANTIATE_TEST_SUITE_P(Shapes, UploadOfNoFile,
                         ::testing::Values(NoFile{"Fifo", true, "a FIFO, not a regular file"},
                                           NoFile{"LinkToDevZero", false, "a character device, not a regular file"}),
                         [](const ::testing::TestParamInfo<NoFile>& p) { return std::string(p.param.name); });

// A stop while a blocking worker is still busy reading footage: a clip's file that reads for
// hours (a sparse terabyte, standing in for a disk that crawls) holds the upload's digest. The
// stop ends within its deadline all the same, with status 0, and the log names the work it left
// behind. Before, the process waited for the worker, without a deadline.
TEST_F(UploadProgram, AStopWhileAWorkerIsStillReadingEndsInTimeAndNamesTheWork) {
  start();
  link();
  cloud_settings(false);
  const auto clip = saved_clip();
  const std::string id = clip.id.to_string();
  RawDb raw(data() / "library.sqlite3");
  const auto file = raw.one("SELECT file FROM clips WHERE id = '" + id + "'");
  ASSERT_TRUE(file);
  fs::rename(*file, *file + ".aside");
  { std::ofstream(*file).flush(); }
  ASSERT_EQ(::truncate(file->c_str(), std::int64_t{1} << 40), 0);
  star(8, clip);
  // The digest has begun once the recorder holds the file open.
  const auto reading = [&] {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(fmt::format("/proc/{}/fd", process_->pid()), ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(fd.path(), link_ec) == fs::path(*file)) return true;
    }
    return false;
  };
  ASSERT_TRUE(ovist_runtime::testing::wait_until(reading, 10ms)) << process_->out();

  ws_.reset();
  process_->signal(SIGTERM);
  EXPECT_EQ(process_->wait_exit(), std::optional<int>(0)) << process_->err();
  const auto out = process_->out();
  const auto at = out.find("blocking work did not end in time; the process ends without it");
  ASSERT_NE(at, std::string::npos) << out;
  const auto line = out.substr(at, out.find('\n', at) - at);
  EXPECT_NE(line.find("job=\"taking the "), std::string::npos) << line;
  EXPECT_NE(line.find(*file + "\""), std::string::npos) << line;
}

}  // namespace
}  // namespace ovist_recorder::testing
