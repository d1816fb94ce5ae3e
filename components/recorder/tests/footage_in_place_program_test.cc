// A clip's file swapped for something that is no file, through the running program with
// GStreamer's media jobs: a FIFO nobody writes, a link to /dev/zero, a folder. Every reader of
// the clip (its thumbnail, a picked thumbnail, an export, which copies the clip's streams through
// the cut, the file route) fails at once with the file named and what it is, and the stop after
// them ends with status 0. Before, the media jobs opened the clip with a plain open(): a FIFO held their worker
// for good, and the recorder then outlived its SIGTERM.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/json.h"
#include "recording_program.h"

namespace ovist_recorder::testing {
namespace {

namespace jobs = ovist_protocol::jobs;
using ovist_protocol::MediaTime;

class FootageInPlaceProgram : public RecordingProgram {
 protected:
  // A session with a few segments and a saved replay made ready, by the simulated recorder.
  pl::Clip recorded_clip() {
    expect_ok(next_id(), R"({"type":"startSession"})");
    EXPECT_TRUE(until([](const auto& e) {
      const auto* s = segment_of(e);
      return s && s->seq.value >= 2;
    }));
    const auto saved = body(next_id(), R"({"type":"saveReplay","seconds":2})");
    const auto* c = saved.get<api::bodies::Clip>();
    EXPECT_NE(c, nullptr);
    if (!c) return pl::Clip{};
    const auto id = c->clip.id;
    EXPECT_TRUE(until([&](const auto& e) {
      const auto* u = e.template get<Ev::ClipUpdated>();
      return u && u->clip.id == id && u->clip.state.template is<pl::ClipReady>();
    }));
    expect_ok(next_id(), R"({"type":"stopSession"})");
    return c->clip;
  }

  // Starts job `spec` and waits for its end: its error, or "done" / "no end".
  std::string job_end(const jobs::JobSpec& spec) {
    const auto created = body(next_id(), R"({"type":"createJob","spec":)" + ovist_protocol::json::to_json(spec) +
                                             R"(,"placement":)" +
                                             ovist_protocol::json::to_json(jobs::Placement(jobs::PlacementKinds::Local{})) +
                                             "}");
    const auto* job = created.get<api::bodies::Job>();
    if (!job) return "not created: " + created.serialize();
    const auto id = job->job.id;
    return job_end(id, events_.size());
  }
  std::string job_end(const ovist_protocol::JobId& id, std::size_t from) {
    const auto ended = until(
        [&](const auto& e) {
          const auto* j = e.template get<Ev::JobUpdated>();
          return j && j->job.id == id && (j->job.state.template is<jobs::JobStateKinds::Done>() ||
                                          j->job.state.template is<jobs::JobStateKinds::Failed>());
        },
        from);
    if (!ended) return "no end";
    const auto& state = events_[*ended].get<Ev::JobUpdated>()->job.state;
    if (const auto* failed = state.get<jobs::JobStateKinds::Failed>()) return failed->error;
    return "done";
  }
};

TEST_F(FootageInPlaceProgram, EveryReaderOfAClipFailsAtOnceOnWhatIsNoFileAndTheStopEnds) {
  launch();
  const pl::Clip clip = recorded_clip();
  ASSERT_FALSE(HasFailure());
  stop();
  RawDb raw(data() / "library.sqlite3");
  const auto stored = raw.one("SELECT file FROM clips WHERE id = '" + clip.id.to_string() + "'");
  ASSERT_TRUE(stored);
  const fs::path file = *stored;
  fs::rename(file, file.string() + ".aside");

  const fs::path no_packs = tmp_.path() / "no-packs";
  fs::create_directories(no_packs);
  ASSERT_NO_FATAL_FAILURE(launch_capturing({}, {"--packs-dir", no_packs.string()}));

  struct Shape {
    const char* name;
    std::function<void()> make;
    std::string says;  // what the refusal says after the file's name
  };
  const Shape shapes[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "a FIFO, not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, "a character device, not a regular file"},
      {"a folder", [&] { fs::create_directory(file); }, "Is a directory (os error 21)"},
  };
  const std::string cid = clip.id.to_string();
  const pl::MediaRange first_second{MediaTime{0}, MediaTime{1'000'000}};
  struct Reader {
    const char* name;
    std::function<std::string()> end;
  };
  const Reader readers[] = {
      {"thumbnail", [&]() -> std::string { return job_end(jobs::JobSpec(jobs::JobSpecKinds::Thumbnail{clip.id, MediaTime{0}})); }},
      {"picked thumbnail",
       [&]() -> std::string { return job_end(jobs::JobSpec(jobs::JobSpecKinds::PickThumbnail{clip.id, jobs::ThumbnailPick{}})); }},
      {"export", [&]() -> std::string {
         return job_end(jobs::JobSpec(jobs::JobSpecKinds::Export{
             clip.id, jobs::ExportPreset(jobs::ExportPresetKinds::FullQuality{}), {first_second}, std::nullopt}));
       }},
      {"file route", [&]() -> std::string {
         const auto [status, bytes] = http_get(port_, "/v1/clips/" + cid + "/file", token_);
         return "HTTP " + std::to_string(status);
       }},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    shape.make();
    for (const auto& reader : readers) {
      SCOPED_TRACE(reader.name);
      // A reader held by the shape never ends: `until` gives up on it at its deadline.
      const std::string end = reader.end();
      if (std::string(reader.name) == "file route") {
        EXPECT_EQ(end, "HTTP 404");
      } else {
        EXPECT_NE(end.find(file.string() + ": " + shape.says), std::string::npos) << end;
      }
    }
    std::error_code ec;
    fs::remove(file, ec);
  }
  ASSERT_TRUE(process_->running()) << process_->out();
  stop();
}

}  // namespace
}  // namespace ovist_recorder::testing
