// The X display going away under a running capture, through the running program: `ovist-recorder
// run` records an Xvfb of the test's own, which the test then kills. The capture ends, not the
// recorder: it blocks with captureLost, the session ends, the segment being written is removed and
// the sealed ones stay and are served.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "recording_program.h"
#include "xvfb.h"

namespace ovist_recorder::testing {
namespace {

using namespace std::chrono_literals;

class XDisplayGoneProgram : public RecordingProgram {
 protected:
  // The recorder on `display`, watching for no game (another test's stand-in game would start a
  // capture of its own).
  void launch_on(const std::string& display) {
    std::vector<std::string> env{"DISPLAY=" + display, "XDG_SESSION_TYPE=x11"};
    for (const char* name : {"PULSE_SERVER", "GST_REGISTRY_1_0"})
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    const auto no_packs = tmp_.path() / "no-packs";
    fs::create_directories(no_packs);
    launch_capturing(env, {"--packs-dir", no_packs.string()});
  }

  st::RecorderStatus status() {
    auto got = body(next_id(), R"({"type":"getStatus"})");
    const auto* s = got.get<api::bodies::Status>();
    EXPECT_NE(s, nullptr);
    return s ? s->status : st::RecorderStatus{};
  }

  // The segment files of session `id` on disk.
  std::set<std::string> footage_of(const std::string& id) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(tmp_.path(), ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file() && it->path().parent_path().filename() == id && it->path().extension() == ".mp4")
        out.insert(it->path().string());
    return out;
  }
};

TEST_F(XDisplayGoneProgram, KillingTheDisplayEndsTheCaptureNotTheRecorder) {
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  ASSERT_NO_FATAL_FAILURE(launch_on(xvfb.display()));

  const std::size_t from = events_.size();
  expect_ok(next_id(), R"({"type":"startSession"})");
  int sealed = 0;
  const auto first = until([&](const auto& e) { return segment_of(e) != nullptr && ++sealed >= 2; }, from);
  ASSERT_TRUE(first) << process_->out() << process_->err();
  const auto session = segment_of(events_[*first])->session_id.to_string();

  xvfb.stop();
  const auto blocked_at = until([](const auto& e) {
    const auto* s = status_of(e);
    const auto* blocked = s ? s->state.template get<st::RecorderState::Blocked>() : nullptr;
    return blocked && blocked->problem.template is<st::Problem::CaptureLost>();
  });
  ASSERT_TRUE(blocked_at) << process_->out() << process_->err();
  const auto& lost = status_of(events_[*blocked_at])->state.template get<st::RecorderState::Blocked>()->problem;
  EXPECT_TRUE(lost.template get<st::Problem::CaptureLost>()->detail.ends_with("the X display went away"))
      << ovist_protocol::json::to_json(lost);
  const auto over = until([&](const auto& e) {
    const auto* updated = session_of(e);
    return updated && updated->id.to_string() == session && updated->state.template is<pl::EndedSession>();
  }, from);
  ASSERT_TRUE(over) << process_->out();
  // Every segment sealed up to the end, those after the kill too.
  std::map<std::uint32_t, pl::SegmentInfo> kept;
  for (std::size_t i = from; i < events_.size(); ++i)
    if (const auto* s = segment_of(events_[i])) kept.emplace(s->seq.value, *s);

  // The recorder still answers; the session's folder holds its sealed segments and nothing else,
  // and each is served whole.
  const auto now = status();
  ASSERT_NE(now.state.get<st::RecorderState::Blocked>(), nullptr) << ovist_protocol::json::to_json(now);
  for (const auto& [seq, s] : kept) {
    const auto [code, bytes] =
        http_get(port_, fmt::format("/v1/sessions/{}/segments/{}", session, s.seq.value), token_);
    EXPECT_EQ(code, 200u) << seq;
    EXPECT_EQ(bytes.size(), s.size.value) << seq;
  }
  const auto files = footage_of(session);
  EXPECT_EQ(files.size(), kept.size()) << fmt::format("{}", fmt::join(files, " "));
  for (const auto& f : files) EXPECT_GT(fs::file_size(f), 0u) << f;
  EXPECT_EQ(query_text(data() / "library.sqlite3",
                       "SELECT count(*) FROM sessions WHERE ended_at IS NULL"),
            "0");
  EXPECT_NE(process_->out().find("removed a segment capture could not finish"), std::string::npos) << process_->out();
  stop();
}

}  // namespace
}  // namespace ovist_recorder::testing
