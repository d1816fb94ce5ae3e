// The derivative routes against a real server: file-name shapes, folders found through the
// library, assembled session indexes with their window, and the strip cache behind them.
#include <utime.h>

#include <gmock/gmock.h>

#include "api_support.h"
#include "protocol/json.h"

namespace ovist_recorder::testing {
namespace {

using ::testing::HasSubstr;
using ovist_protocol::jobs::FilmstripIndex;
using ovist_protocol::jobs::FilmstripLevel;
using ovist_protocol::jobs::SegmentStrip;

// Media times here count microseconds, so this is one second.
constexpr std::int64_t kSecond = 1'000'000;

// Gives each test a running server with one session and one clip in the library. The two folder
// paths are only computed; a test writes the files it needs, and a level it leaves out stays
// missing on disk.
class DerivativeRoutesTest : public ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    session_ = add_session_in_library();
    clip_ = add_clip_with_file("MP4");
    session_folder_ = library_dir_ / "derivatives" / "sessions" / session_.to_string();
    clip_folder_ = library_dir_ / "derivatives" / "clips" / clip_.id.to_string();
    start();
  }
  // A strip record and its image in a session level folder.
  void write_strip(std::uint32_t seq, std::string_view level = "filmstrip") {
    // Strip n covers the 20 seconds from 20 * n, with ten tiles two seconds apart: strip 1 runs
    // from 20 s to 40 s with tiles at 20, 22 and so on to 38. It goes to disk only, so a level the
    // strip cache already holds does not pick it up.
    SegmentStrip s;
    s.seq = SegmentSeq{seq};
    s.range = {MediaTime{20 * kSecond * seq}, MediaTime{20 * kSecond * (seq + 1)}};
    s.file = fmt::format("{:08}.jpg", seq);
    s.tile_width = 160;
    s.tile_height = 90;
    for (int i = 0; i < 10; ++i) s.tiles.push_back(MediaTime{20 * kSecond * seq + 2 * kSecond * i});
    write_file(session_folder_ / level / fmt::format("{:08}.json", seq), ovist_protocol::json::to_json(s));
    // The image is plain text; these tests look at names and bodies and decode no picture.
    write_file(session_folder_ / level / *s.file, "STRIP" + std::to_string(seq));
  }
  std::string session_path(const std::string& rest) const {
    return with_token("/v1/sessions/" + session_.to_string() + "/" + rest);
  }
  std::string clip_path(const std::string& rest) const {
    return with_token("/v1/clips/" + clip_.id.to_string() + "/" + rest);
  }
  // The ASSERT macros need a void function, so a failure is recorded with EXPECT and an empty
  // index comes back.
  FilmstripIndex index_of(const std::string& target) {
    auto r = get(target);
    EXPECT_EQ(r.result_int(), 200) << target << " " << r.body();
    auto index = ovist_protocol::json::from_json<FilmstripIndex>(r.body());
    EXPECT_TRUE(index.has_value()) << r.body();
    return index ? *index : FilmstripIndex{};
  }

  SessionId session_;
  pl::Clip clip_;
  std::filesystem::path session_folder_;
  std::filesystem::path clip_folder_;
};

// Accepted names have their files on disk, so a 200 shows that the shape passed and the file was
// found.
TEST_F(DerivativeRoutesTest, FileNameShapes) {
  for (const std::string name : {"sheet-7.jpg", "sheet-0012.jpg", "index.json", "index.vtt"})
    write_file(clip_folder_ / "filmstrip" / name, "C");
  write_file(session_folder_ / "storyboard" / "00000003.jpg", "S");
  write_file(clip_folder_ / "peaks" / "0-100.dat", "P");
  write_file(session_folder_ / "peaks" / "0-100.dat", "P");
  const std::string no_such = error_body("notFound", "no such derivative file");
  struct Case {
    std::string target;
    int status;
  };
  std::vector<Case> cases = {
      {clip_path("filmstrip/sheet-7.jpg"), 200},      {clip_path("filmstrip/sheet-0012.jpg"), 200},
      {session_path("storyboard/00000003.jpg"), 200}, {clip_path("peaks/0-100.dat"), 200},
      {session_path("peaks/0-100.dat"), 200},
  };
  // Each name departs from the clip shape in its own way: no digits, wrong case, a letter among
  // the digits, a session's image name, or an encoded slash (%2F) that would lead out of the
  // folder.
  for (const std::string bad : {"sheet-.jpg", "Sheet-000.jpg", "sheet-000.JPG", "sheet-00a.jpg", "index.JSON",
                                "00000003.jpg", "..%2Findex.json", "..%2F..%2F..%2Fclips"})
    cases.push_back({clip_path("filmstrip/" + bad), 404});
  // Session images need exactly eight digits, so one digit and nine both fail. The .json record of
  // a strip is refused as well, although it lies in the same folder.
  for (const std::string bad : {"3.jpg", "000000003.jpg", "sheet-000.jpg", "0000000a.jpg", "00000003.JPG",
                                "..%2Findex.json", "00000003.json"})
    cases.push_back({session_path("storyboard/" + bad), 404});
  // Peak files are two numbers joined by one dash, under the same rule for clips and sessions.
  for (const std::string bad : {"-100.dat", "0-.dat", "0-1-2.dat", "a-100.dat", "0-100.DAT", "0100.dat"}) {
    cases.push_back({clip_path("peaks/" + bad), 404});
    cases.push_back({session_path("peaks/" + bad), 404});
  }
  for (const auto& c : cases) {
    auto r = get(c.target);
    EXPECT_EQ(r.result_int(), c.status) << c.target;
    // The body matters as much as the status: a well-formed name without a file also gives 404,
    // but with "not derived yet".
    if (c.status == 404) {
      EXPECT_EQ(r.body(), no_such) << c.target;
    }
  }
}

TEST_F(DerivativeRoutesTest, NotDerivedYetForUnknownOwnersAndMissingFiles) {
  const std::string not_yet = error_body("notFound", "not derived yet");
  const std::string other_session = SessionId::generate().to_string();
  // Unknown sessions, an unknown clip and known owners without files must all give the same
  // answer.
  for (const std::string& target : std::vector<std::string>{
           with_token("/v1/sessions/" + other_session + "/filmstrip/00000000.jpg"),
        with_token("/v1/sessions/" + other_session + "/filmstrip/index.json"),
        with_token("/v1/sessions/" + other_session + "/poster.jpg"),
        with_token("/v1/clips/" + ClipId::generate().to_string() + "/peaks/1-100.dat"), session_path("poster.jpg"),
        clip_path("storyboard/index.json"), session_path("storyboard/index.vtt")}) {
    auto r = get(target);
    EXPECT_EQ(r.result_int(), 404) << target;
    EXPECT_EQ(r.body(), not_yet) << target;
  }
  write_file(session_folder_ / "poster.jpg", "POSTER");
  auto poster = get(session_path("poster.jpg"));
  EXPECT_EQ(poster.body(), "POSTER");
  EXPECT_EQ(header(poster, http::field::content_type), "image/jpeg");
  // An id that does not parse is a bad request, unlike a well-formed id that nobody owns.
  EXPECT_EQ(get(with_token("/v1/sessions/nope/poster.jpg")).body(), error_body("badRequest", "invalid id"));
}

TEST_F(DerivativeRoutesTest, ClipIndexesAreFilesAndSessionIndexesAreAssembled) {
  // The clip's index files are served as they lie on disk; the session gets only strip records, so
  // its index has to be built from them.
  write_file(clip_folder_ / "storyboard" / "index.vtt", "WEBVTT\n");
  write_file(clip_folder_ / "storyboard" / "index.json", R"({"tileWidth":1,"tileHeight":1,"sheets":[],"tiles":[]})");
  write_strip(0, "storyboard");
  write_strip(1, "storyboard");

  auto clip_vtt = get(clip_path("storyboard/index.vtt"));
  EXPECT_EQ(header(clip_vtt, http::field::content_type), "text/vtt");
  auto session_vtt = get(session_path("storyboard/index.vtt"));
  EXPECT_EQ(session_vtt.result_int(), 200);
  EXPECT_EQ(header(session_vtt, http::field::content_type), "text/vtt; charset=utf-8");
  // The second tile of the second strip: one tile width of 160 to the right, in the top row, 160
  // by 90 in size.
  EXPECT_THAT(session_vtt.body(), HasSubstr("00000001.jpg#xywh=160,0,160,90"));

  auto clip_json = get(clip_path("storyboard/index.json"));
  const std::string modified = header(clip_json, http::field::last_modified);
  ASSERT_NE(modified, "<none>");
  EXPECT_EQ(get(clip_path("storyboard/index.json"), {{"If-Modified-Since", modified}}).result_int(), 304);
  // The same date gets a full answer here, because an assembled index carries no modification time
  // to compare with.
  auto session_json = get(session_path("storyboard/index.json"), {{"If-Modified-Since", modified}});
  EXPECT_EQ(session_json.result_int(), 200);
  EXPECT_EQ(header(session_json, http::field::last_modified), "<none>");
  EXPECT_EQ(header(session_json, http::field::content_type), "application/json");
}

TEST_F(DerivativeRoutesTest, TheWindowQuery) {
  write_strip(0);
  write_strip(1);
  write_strip(2);
  auto all = index_of(session_path("filmstrip/index.json"));
  // Three strips of ten tiles each.
  EXPECT_EQ(all.tiles.size(), 30u);
  EXPECT_EQ(all.sheets.size(), 3u);
  // %2B is an encoded plus sign, so a signed number is accepted. 25 s lies in strip 1, which
  // covers 20 s to 40 s; strip 0 drops out, and the tiles' sheet numbers start again at 0 for the
  // sheets that remain.
  auto late = index_of(session_path("filmstrip/index.json?from=%2B25000000"));
  EXPECT_EQ(late.sheets.front(), "00000001.jpg");
  EXPECT_EQ(late.tiles.front().sheet, 0u);
  // A window whose ends are equal is empty, even though a tile sits exactly at 4 s; the request
  // still succeeds.
  auto none = index_of(session_path("filmstrip/index.json?from=4000000&to=4000000"));
  EXPECT_TRUE(none.tiles.empty());
  EXPECT_EQ(get(session_path("filmstrip/index.vtt?from=4000000&to=4000000")).body(), "WEBVTT\n");
  // A negative end is a valid number that lies before all the footage, so it gives an empty index
  // and no error.
  auto early = index_of(session_path("filmstrip/index.json?to=-1"));
  EXPECT_TRUE(early.tiles.empty());

  // An empty value, a fraction, a repeated key, a word, and a number one past the largest signed
  // 64-bit value.
  for (const std::string q : {"from=", "from=1.5", "from=1&from=2", "from=abc", "to=9223372036854775808"}) {
    auto r = get(session_path("filmstrip/index.json?" + q));
    EXPECT_EQ(r.result_int(), 400) << q;
    EXPECT_EQ(header(r, http::field::content_type), "text/plain; charset=utf-8") << q;
    // The query is checked for a session's image too, although the image itself has no window.
    EXPECT_EQ(get(session_path("filmstrip/00000000.jpg?" + q)).result_int(), 400) << q;
  }
  write_file(clip_folder_ / "filmstrip" / "sheet-000.jpg", "SHEET");
  // Clip files ignore the query, so the same bad value does no harm here.
  EXPECT_EQ(get(clip_path("filmstrip/sheet-000.jpg?from=abc")).body(), "SHEET");
}

TEST_F(DerivativeRoutesTest, AMissingLevelFolderLeavesAnEntryTheOrchestratorFills) {
  const std::string not_yet = error_body("notFound", "not derived yet");
  // The first request finds no folder, yet it leaves an empty entry in the strip cache, and that
  // entry answers from then on.
  EXPECT_EQ(get(session_path("filmstrip/index.json")).body(), not_yet);
  EXPECT_EQ(strips_->entry_count(), 1u);
  // Written to disk after the entry exists: not seen.
  write_strip(0);
  EXPECT_EQ(get(session_path("filmstrip/index.json")).body(), not_yet);
  SegmentStrip finished;
  finished.seq = SegmentSeq{4};
  finished.range = {MediaTime{80 * kSecond}, MediaTime{100 * kSecond}};
  finished.file = "00000004.jpg";
  finished.tile_width = 160;
  finished.tile_height = 90;
  finished.tiles = {MediaTime{80 * kSecond}, MediaTime{90 * kSecond}};
  // The returned time equals the end of the added strip, 100 s.
  EXPECT_EQ(strips_->add_strip(session_, FilmstripLevel::strip, finished), MediaTime{100 * kSecond});
  auto index = index_of(session_path("filmstrip/index.json"));
  // Only the strip added through the cache appears; strip 0, written to disk after the entry was
  // made, stays out.
  EXPECT_EQ(index.sheets, std::vector<std::string>{"00000004.jpg"});
  EXPECT_EQ(index.tiles.size(), 2u);
}

TEST_F(DerivativeRoutesTest, BrokenRecordsAreLeftOutAndUnlistableFoldersLogged) {
  write_strip(0);
  // One record has a proper name but broken JSON, the other a name that is not eight digits;
  // neither may spoil the index of the good one.
  write_file(session_folder_ / "filmstrip" / "00000001.json", "{broken");
  write_file(session_folder_ / "filmstrip" / "12a.json", "{}");
  auto index = index_of(session_path("filmstrip/index.json"));
  EXPECT_EQ(index.sheets, std::vector<std::string>{"00000000.jpg"});

  // Capturing starts after the first request, so the lines counted below belong to the storyboard
  // request.
  CapturedLog logs("trace");
  // A level "folder" that is a file cannot be listed.
  write_file(session_folder_ / "storyboard", "not a folder");
  EXPECT_EQ(get(session_path("storyboard/index.json")).body(), error_body("notFound", "not derived yet"));
  auto lines = logs.with("cannot read filmstrip manifests");
  // An ASSERT, because lines[0] below would be out of range if nothing had been logged.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("WARN ovist_recorder::derivatives: cannot read filmstrip manifests session_id=" +
                                  session_.to_string()));
  // The one entry is the filmstrip's. A missing folder leaves an entry, but a failed listing does
  // not.
  EXPECT_EQ(strips_->entry_count(), 1u) << "no entry for the level that failed";
}

TEST_F(DerivativeRoutesTest, ASymlinkInsideADerivativeFolderToAFileOutsideIsNotServed) {
  TempDir outside;
  // The target lies in a separate temporary folder, outside the library.
  auto secret = write_file(outside.path() / "secret", "SECRET");
  std::filesystem::create_directories(clip_folder_ / "filmstrip");
  // The link has a valid sheet name, so the refusal cannot come from the check of the name's
  // shape.
  std::filesystem::create_symlink(secret, clip_folder_ / "filmstrip" / "sheet-000.jpg");
  auto r = get(clip_path("filmstrip/sheet-000.jpg"));
  EXPECT_EQ(r.result_int(), 404);
  // The body is empty, unlike the error bodies for a bad name or a missing file, and holds nothing
  // of the linked file.
  EXPECT_EQ(r.body(), "");
}

}  // namespace
}  // namespace ovist_recorder::testing
