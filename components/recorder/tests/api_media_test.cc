// The media routes against a real server and library: byte ranges, conditions, HEAD, the
// lookups' refusals, files gone or outside the library, and a failing library.
#include <sys/stat.h>
#include <utime.h>

#include <gmock/gmock.h>

#include "api_support.h"
#include "../src/api/http_date.h"

namespace ovist_recorder::testing {
namespace {

using ::testing::HasSubstr;

// Every test starts with one ready clip whose file and row exist before the server does. Tests add
// or change clips while the server runs and see the change in the next reply, so the routes must
// look the clip up for each request.
class MediaTest : public ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    clip_ = add_clip_with_file(bytes_);
    // A fixed modification time, so the date forms below name it.
    const std::string file = (library_dir_ / "clips" / (clip_.id.to_string() + ".mp4")).string();
    // utime sets the access and modification times in whole seconds. With no fraction left over, a
    // condition that names this very second compares as equal, which the 304 and 200 rows of the
    // conditions test rely on.
    struct utimbuf t{784111777, 784111777};  // Sun, 06 Nov 1994 08:49:37 GMT
    ::utime(file.c_str(), &t);
    start();
  }
  std::string file_path() const { return with_token("/v1/clips/" + clip_.id.to_string() + "/file"); }

  // No character repeats, so a body shows exactly which offsets were served: offset 10 is "a", and
  // offsets 18 and 19 are "ij".
  const std::string bytes_ = "0123456789abcdefghij";  // S = 20
  pl::Clip clip_;
};

TEST_F(MediaTest, RangesOfAReadyClip) {
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  };
  // Both ends of a range are inclusive, so 0-1 is two bytes. An end past the file is cut to the
  // last byte (18-100 becomes 18-19), and a suffix counts from the end: -3 starts at 20 - 3 = 17.
  // A start equal to the size is already out of range. Several ranges, another unit and ranges
  // that do not parse are refused with 416, not ignored and answered with the whole file.
  const std::vector<Case> cases = {
      {"", 200, "<none>", bytes_},
      {"bytes=0-1", 206, "bytes 0-1/20", "01"},
      {"bytes=0-", 206, "bytes 0-19/20", bytes_},
      {"bytes=18-100", 206, "bytes 18-19/20", "ij"},
      {"bytes=-3", 206, "bytes 17-19/20", "hij"},
      {"bytes=0-1,4-5", 416, "bytes */20", "Cannot serve multipart range requests"},
      {"bytes=20-", 416, "bytes */20", ""},
      {"bytes=5-2", 416, "bytes */20", ""},
      {"lines=0-1", 416, "bytes */20", ""},
      {"bytes=x-1", 416, "bytes */20", ""},
  };
  for (const auto& c : cases) {
    Headers h;
    // The empty row sends no Range header at all, which is a different request from one with an
    // empty value.
    if (!c.range.empty()) h.emplace_back("Range", c.range);
    auto r = get(file_path(), h);
    EXPECT_EQ(r.result_int(), c.status) << c.range;
    EXPECT_EQ(header(r, http::field::content_range), c.content_range) << c.range;
    EXPECT_EQ(r.body(), c.body) << c.range;
    EXPECT_EQ(header(r, http::field::accept_ranges), "bytes") << c.range;
    // A 416 carries an error text or nothing, so the video type and the length are checked for 200
    // and 206 only. The length is that of the part sent: "3" for bytes=-3, not "20".
    if (c.status != 416) {
      EXPECT_EQ(header(r, http::field::content_type), "video/mp4");
      EXPECT_EQ(header(r, http::field::content_length), std::to_string(c.body.size()));
    }
    // Last-Modified comes with the refusals too. It is the only validator a client gets, as no
    // ETag is sent.
    EXPECT_EQ(header(r, http::field::last_modified), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(header(r, http::field::cache_control), "<none>");
    EXPECT_EQ(header(r, http::field::etag), "<none>");
  }
}

TEST_F(MediaTest, ConditionsInEachDateForm) {
  struct Case {
    http::field field;
    std::string date;
    int status;
  };
  // A date equal to the file's time counts as not modified: If-Modified-Since gives 304 and
  // If-Unmodified-Since lets the request through. One second earlier turns both round, to 200 and
  // 412. A date that does not parse is ignored, so the file is served. The two-digit year 94 must
  // be read as 1994, and the third form pads a one-digit day with a space.
  const std::vector<Case> cases = {
      {http::field::if_modified_since, "Sun, 06 Nov 1994 08:49:37 GMT", 304},
      {http::field::if_modified_since, "Sunday, 06-Nov-94 08:49:37 GMT", 304},
      {http::field::if_modified_since, "Sun Nov  6 08:49:37 1994", 304},
      {http::field::if_modified_since, "Sun, 06 Nov 1994 08:49:36 GMT", 200},
      {http::field::if_modified_since, "not a date", 200},
      {http::field::if_unmodified_since, "Sun, 06 Nov 1994 08:49:36 GMT", 412},
      {http::field::if_unmodified_since, "Sun, 06 Nov 1994 08:49:37 GMT", 200},
      {http::field::if_unmodified_since, "Sat Nov  5 08:49:37 1994", 412},
  };
  for (const auto& c : cases) {
    auto r = get(file_path(), {{std::string(http::to_string(c.field)), c.date}});
    EXPECT_EQ(r.result_int(), c.status) << c.date;
    if (c.status != 200) {
      EXPECT_EQ(r.body(), "") << c.date;
    }
  }
  // The formatter is checked alone with the number given to utime in SetUp; the two must stay the
  // same.
  EXPECT_EQ(::ovist_recorder::api::format_http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST_F(MediaTest, HeadGivesTheHeadersWithoutTheBody) {
  for (const std::string range : {"", "bytes=2-5"}) {
    Headers h;
    if (!range.empty()) h.emplace_back("Range", range);
    auto r = request(http::verb::head, file_path(), h);
    EXPECT_EQ(r.result_int(), range.empty() ? 200 : 206);
    // The length is what a GET would have sent: 20 for the whole file, and 4 for offsets 2 to 5.
    EXPECT_EQ(header(r, http::field::content_length), range.empty() ? "20" : "4");
    EXPECT_EQ(r.body(), "");
  }
}

TEST_F(MediaTest, IdsInEveryUuidFormAndRefusals) {
  std::string hex = clip_.id.to_string();
  std::string upper = hex;
  // toupper is undefined for a negative char, hence the cast to unsigned char first.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string plain;
  for (char c : hex)
    if (c != '-') plain += c;
  // All four spellings reach the same clip, so the id has to be parsed into a value and not
  // compared as text.
  for (const auto& form : {upper, "{" + hex + "}", plain, "urn:uuid:" + hex}) {
    auto r = get(with_token("/v1/clips/" + form + "/file"));
    EXPECT_EQ(r.result_int(), 200) << form;
  }
  // Braces and the URN prefix hold the hyphenated form only.
  for (const auto& form : {std::string("123"), "{" + plain + "}", "urn:uuid:" + plain}) {
    auto bad = get(with_token("/v1/clips/" + form + "/file"));
    EXPECT_EQ(bad.result_int(), 400) << form;
    EXPECT_EQ(bad.body(), error_body("badRequest", "invalid id")) << form;
  }
  // A fresh id is well formed, so it passes the parsing that refused the ones above and fails only
  // at the lookup.
  auto unknown = get(with_token("/v1/clips/" + ClipId::generate().to_string() + "/thumbnail"));
  EXPECT_EQ(unknown.body(), error_body("notFound", "no such clip"));
}

TEST_F(MediaTest, ClipStatesAndThumbnails) {
  auto pending = add_clip_with_file("x", pl::ClipState{pl::ClipPending{}});
  auto failed = add_clip_with_file("x", pl::ClipState{pl::ClipFailed{"broken"}});
  auto thumb = write_file(library_dir_ / "clips" / "t.jpg", "JPEG");
  // Only the pending clip gets a thumbnail. It is served although the clip's own file is still
  // refused with 409, so the two routes must not share one state check.
  ok(library::clips::set_clip_thumbnail(lib(), pending.id, thumb));
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // The pending clip's thumbnail must stay the last row: the type checks below fetch cases.back().
  const std::vector<Case> cases = {
      {"/v1/clips/" + pending.id.to_string() + "/file", 409, error_body("conflict", "the clip is still being written")},
      {"/v1/clips/" + failed.id.to_string() + "/file", 404, error_body("notFound", "the clip has no file")},
      {"/v1/clips/" + failed.id.to_string() + "/thumbnail", 404,
       error_body("notFound", "the clip has no thumbnail yet")},
      {"/v1/clips/" + pending.id.to_string() + "/thumbnail", 200, "JPEG"},
  };
  for (const auto& c : cases) {
    auto r = get(with_token(c.path));
    EXPECT_EQ(r.result_int(), c.status) << c.path;
    EXPECT_EQ(r.body(), c.body) << c.path;
  }
  EXPECT_EQ(header(get(with_token(cases.back().path)), http::field::content_type), "image/jpeg");
  // A browser shows an SVG picture (the simulated backend's thumbnails) only under its own type;
  // the simulated backend's audio tests are WAV files; a Steam library's icon may be named in
  // capitals.
  const std::vector<std::pair<std::string, std::string>> types = {{"t.svg", "image/svg+xml"},
                                                                  {"t.JPG", "image/jpeg"},
                                                                  {"t.gif", "image/gif"},
                                                                  {"t.wav", "audio/wav"},
                                                                  {"t.dat", "application/octet-stream"}};
  for (const auto& [name, type] : types) {
    // The same clip is pointed at one file after another, each holding the same single byte, so
    // the type can come only from the name's ending. An unknown ending falls back to
    // application/octet-stream.
    ok(library::clips::set_clip_thumbnail(lib(), pending.id, write_file(library_dir_ / "clips" / name, "x")));
    EXPECT_EQ(header(get(with_token(cases.back().path)), http::field::content_type), type) << name;
  }
}

TEST_F(MediaTest, SegmentNumbers) {
  auto session = add_session_in_library();
  auto seg_file = write_file(library_dir_ / "sessions" / session.to_string() / "00000000.mp4", "SEG0");
  ok(library::sessions::insert_segment(
      lib(), pl::SegmentInfo{session, SegmentSeq{0}, MediaTime{0}, MediaTime{2'000'000}, Bytes{4}}, seg_file));
  auto dropped = write_file(library_dir_ / "sessions" / session.to_string() / "00000001.mp4", "SEG1");
  ok(library::sessions::insert_segment(
      lib(), pl::SegmentInfo{session, SegmentSeq{1}, MediaTime{2'000'000}, MediaTime{2'000'000}, Bytes{4}}, dropped));
  // Number 1 existed and was dropped, while 4294967295 below was never inserted; both get the same
  // 404 text.
  ok(library::sessions::drop_segment(lib(), session, {SegmentSeq{1}}, UnixMillis{9000}));
  const std::string base = "/v1/sessions/" + session.to_string() + "/segments/";
  const std::string not_int = error_body("badRequest", "segment number must be an integer");
  const std::string gone = error_body("notFound", "no such segment, or it left the buffer");
  struct Case {
    std::string seq;
    int status;
    std::string body;
  };
  // Numbers are unsigned 32-bit: 4294967295 parses and is merely not found, while 4294967296 is
  // refused. Were it wrapped round to 0, it would serve SEG0. A leading plus, leading zeros and an
  // escaped plus (%2B0 decodes to +0) all mean segment 0.
  const std::vector<Case> cases = {
      {"0", 200, "SEG0"},   {"+0", 200, "SEG0"},  {"000", 200, "SEG0"},     {"-1", 400, not_int},
      {"1.0", 400, not_int}, {"4294967296", 400, not_int}, {"%2B0", 200, "SEG0"}, {"1", 404, gone},
      {"4294967295", 404, gone},
  };
  for (const auto& c : cases) {
    auto r = get(with_token(base + c.seq));
    EXPECT_EQ(r.result_int(), c.status) << c.seq;
    EXPECT_EQ(r.body(), c.body) << c.seq;
  }
  // Both parts are bad here, and the answer names the id, so the id is checked before the number.
  EXPECT_EQ(get(with_token("/v1/sessions/nope/segments/x")).body(), error_body("badRequest", "invalid id"));
}

TEST_F(MediaTest, FilesGoneOrOutsideTheLibraryAnswerAsVanished) {
  // The row stays in the library and only the file goes. The 404 then has an empty body, unlike
  // the JSON error for an unknown clip.
  std::filesystem::remove(library_dir_ / "clips" / (clip_.id.to_string() + ".mp4"));
  auto gone = get(file_path());
  EXPECT_EQ(gone.result_int(), 404);
  EXPECT_EQ(gone.body(), "");

  TempDir outside;
  // This file exists and can be read during the requests, so its 404 comes from where it lies and
  // not from a missing file.
  auto secret = write_file(outside.path() / "secret.mp4", "SECRET");
  auto elsewhere = add_clip_with_file("x");
  ok(library::clips::set_clip_file(lib(), elsewhere.id, secret));
  auto linked = add_clip_with_file("x");
  const auto link = library_dir_ / "clips" / "link.mp4";
  // The link's own path is inside the library and only its target is outside, so a check on the
  // path as written would let it through; the link has to be resolved first.
  std::filesystem::create_symlink(secret, link);
  ok(library::clips::set_clip_file(lib(), linked.id, link));
  auto dir_clip = add_clip_with_file("x");
  // A directory inside the library passes the location check and must still be refused, as it is
  // no regular file.
  ok(library::clips::set_clip_file(lib(), dir_clip.id, library_dir_ / "clips"));
  for (const auto& c : {elsewhere, linked, dir_clip}) {
    auto r = get(with_token("/v1/clips/" + c.id.to_string() + "/file"));
    EXPECT_EQ(r.result_int(), 404);
    EXPECT_EQ(r.body(), "");
  }
}

TEST_F(MediaTest, EmptyHandlesGiveTheirNotFoundTexts) {
  // Nothing was registered for any of these names, so each lookup comes back empty and each route
  // answers with its own text.
  EXPECT_EQ(get(with_token("/v1/installed-games/cs2/icon")).body(),
            error_body("notFound", "no icon for that installed game"));
  EXPECT_EQ(get(with_token("/v1/audio-programs/abc/icon")).body(), error_body("notFound", "no icon for that program"));
  EXPECT_EQ(get(with_token("/v1/audio-tests/" + ClipId::generate().to_string() + "/file")).body(),
            error_body("notFound", "no such audio test, or it is still recording"));
  EXPECT_EQ(get(with_token("/v1/audio-tests/x/file")).body(), error_body("badRequest", "invalid id"));
}

TEST_F(MediaTest, ALibraryFailureIsAnInternalErrorAndIsLogged) {
  CapturedLog logs("trace");
  RawDb raw(db_path());
  // The table is dropped through a second connection while the server runs, so the next clip
  // lookup fails inside SQLite. An empty string from exec means success.
  ASSERT_EQ(raw.exec("DROP TABLE clips"), "");
  auto r = get(file_path());
  EXPECT_EQ(r.result_int(), 500);
  // The client gets a fixed text; the database's reason goes to the log line checked below.
  EXPECT_EQ(r.body(), error_body("internal", "internal error"));
  auto lines = logs.with("media route failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("ERROR ovist_recorder::api::media: media route failed err="));
  EXPECT_THAT(lines[0], HasSubstr("no such table"));
}

}  // namespace
}  // namespace ovist_recorder::testing
