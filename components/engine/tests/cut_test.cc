// The stream-copy cut over real 2 s segments, judged by ffprobe and ffmpeg; its failures leave
// nothing behind.
#include "engine/cut.h"

#include "engine/errors.h"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <fmt/format.h>

#include <fstream>

#include "support/faulty_file_ops.h"
#include "fixtures.h"
#include "temp_dir.h"

namespace ovist_engine::cut {
namespace {

using ovist_protocol::Bytes;
using testing::Packet;

constexpr std::int64_t kS = 1'000'000;
const SessionId kSession = SessionId::parse("0190c3de-0000-7000-8000-000000000000").value();

// The fixture's segments in a folder store.
struct Segments {
  // Declared first because the store is built from its path; members are also destroyed in
  // reverse, so the folder outlives the store.
  testing::TempDir dir;
  std::shared_ptr<store::FolderSegmentStore> store = std::make_shared<store::FolderSegmentStore>(dir.path());
  std::vector<index::SegmentInfo> infos;
  Segments() {
    const auto& fx = testing::fixtures();
    std::filesystem::create_directories(store::session_dir(dir.path(), kSession));
    // Segment i covers the 2 s from 2 * i on, so the third starts at 4,000,000 us. The sizes are
    // read from the copied files, to agree with what the store holds.
    for (std::uint32_t i = 0; i < fx.segments.size(); ++i) {
      const SegmentKey key{kSession, SegmentSeq{i}};
      std::filesystem::copy_file(fx.segments[i], store->path(key));
      infos.push_back(index::SegmentInfo{kSession, SegmentSeq{i}, MediaTime{i * 2 * kS}, MediaTime{2 * kS},
                                         Bytes{std::filesystem::file_size(store->path(key))}});
    }
  }
};

// Lists the types of the outermost boxes in file order, without looking inside them. A box with a
// 64-bit length is marked with /16, the size of its header, so that a test can tell the two forms
// apart. Reading stops when fewer than 8 bytes are left.
std::vector<std::string> top_level_boxes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> out;
  for (;;) {
    unsigned char h[16];
    if (!in.read(reinterpret_cast<char*>(h), 8)) break;
    std::uint64_t size = (std::uint64_t{h[0]} << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
    std::string type(reinterpret_cast<char*>(h + 4), 4);
    std::uint64_t header = 8;
    // A 32-bit size of 1 says that the real length follows the type as 8 more bytes.
    if (size == 1) {
      in.read(reinterpret_cast<char*>(h + 8), 8);
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | h[i];
      header = 16;
      type += "/16";
    }
    out.push_back(type);
    // The size includes the header that was just read: for a box of 24 bytes with an 8-byte
    // header, 16 are skipped.
    in.seekg(static_cast<std::streamoff>(size - header), std::ios::cur);
  }
  return out;
}

// The source packets of one stream whose presentation overlaps [from, to) on the session timeline.
std::vector<long long> overlapping_sizes(const std::string& stream, double from, double to, double frame) {
  std::vector<long long> out;
  const auto& fx = testing::fixtures();
  for (std::size_t i = 0; i < fx.segments.size(); ++i) {
    for (const auto& p : testing::probe_packets(fx.segments[i], stream)) {
      // Packet times start anew in each segment, so 2 s per segment puts them on the session
      // timeline.
      const double t = p.pts_time + 2.0 * static_cast<double>(i);
      // The small tolerance keeps out packets that merely touch an edge. With from at 2.0, a frame
      // that ends at 2.0 is left out even if rounding puts its end slightly later.
      if (t + frame > from + 1e-4 && t < to - 1e-4) out.push_back(p.size);
    }
  }
  return out;
}

// Packet sizes serve as a fingerprint: a stream copy keeps them and their order, while a new
// encode, a lost packet or a doubled one would change the list.
std::vector<long long> sizes(const std::vector<Packet>& packets) {
  std::vector<long long> out;
  for (const auto& p : packets) out.push_back(p.size);
  return out;
}

TEST(Cut, KeyframeCutOverRealSegments) {
  Segments s;
  const auto out = s.dir / "clip.mp4";
  std::vector<float> progress;
  auto r = cut(s.store, s.infos, MediaTime{2'500'000}, MediaTime{7'500'000}, CutPrecision::keyframe, out,
               [&](float f) { progress.push_back(f); }, nullptr);
  ASSERT_TRUE(r) << error_chain_text(r.error());
  // The wanted 2.5 s lies inside the second segment, so the cut goes back to the keyframe at 2 s;
  // the end is not moved.
  EXPECT_EQ(r->start.value, 2 * kS);
  EXPECT_EQ(r->end.value, 7'500'000);
  EXPECT_EQ(r->size, std::filesystem::file_size(out));
  // The clip is built under the .part name, which must be gone once it has been renamed.
  EXPECT_FALSE(std::filesystem::exists(s.dir / "clip.mp4.part"));
  ASSERT_FALSE(progress.empty());
  EXPECT_FLOAT_EQ(progress.back(), 1.0f);

  // The index comes before the media, so a player can start without reading to the end; /16 shows
  // the 64-bit length of the media box.
  EXPECT_EQ(top_level_boxes(out), (std::vector<std::string>{"ftyp", "moov", "mdat/16"}));
  const auto video = testing::probe_packets(out, "v:0");
  ASSERT_FALSE(video.empty());
  EXPECT_TRUE(video.front().key);
  EXPECT_EQ(sizes(video), overlapping_sizes("v:0", 2.0, 7.5, 1.0 / 30));
  // 7.5 s less 2.0 s at 30 frames per second is 165 frames.
  EXPECT_EQ(video.size(), 165u) << video.back().pts_time;
  const auto audio = testing::probe_packets(out, "a:0");
  EXPECT_EQ(sizes(audio), overlapping_sizes("a:0", 2.0, 7.5, 1024.0 / 48000));
  EXPECT_NEAR(testing::probe_duration(out), 5.5, 1.0 / 30);
  EXPECT_EQ(testing::decode_errors(out), "");
}

TEST(Cut, ExactCutKeepsTheSamplesAndStartsPlaybackAtTheStart) {
  Segments s;
  const auto out = s.dir / "exact.mp4";
  auto r = cut(s.store, s.infos, MediaTime{2'500'000}, MediaTime{7'500'000}, CutPrecision::exact, out, nullptr, nullptr);
  ASSERT_TRUE(r) << error_chain_text(r.error());
  EXPECT_EQ(r->start.value, 2'500'000);
  const auto video = testing::probe_packets(out, "v:0");
  // The same packets as in a keyframe cut from 2.0 s: the frames from 2.5 s on cannot be decoded
  // without those before them, so these stay in the file and are hidden.
  EXPECT_EQ(sizes(video), overlapping_sizes("v:0", 2.0, 7.5, 1.0 / 30));
  // Players see 5.0 s, not the 5.5 s that are stored.
  EXPECT_NEAR(testing::probe_duration(out), 5.0, 1.0 / 30);
  EXPECT_EQ(testing::decode_errors(out), "");
  // The edit list starts the video half a second into its media.
  auto movie = mp4::read_file(mp4::FileSource(out)).value();
  // The shift is negative because the media moves earlier by the hidden half second; with a
  // timescale of 30000 it would be -15000.
  EXPECT_EQ(movie.tracks[0].edit_shift, -mp4::rescale(500'000, 1'000'000, movie.tracks[0].header.timescale));
}

TEST(Cut, FailuresLeaveNothingBehind) {
  Segments s;
  const auto out = s.dir / "out.mp4";
  const auto part = s.dir / "out.mp4.part";
  // An older file stands at the target to show that a failed cut neither replaces nor removes it.
  std::ofstream(out) << "earlier clip";

  // Cancel during copying.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The flag is raised from the progress callback, so the cancel arrives while the cut is already
  // at work.
  auto cancelled = cut(s.store, s.infos, MediaTime{0}, MediaTime{10 * kS}, CutPrecision::keyframe, out,
                       [&](float) { cancel->store(true); }, cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(), "cancelled");
  EXPECT_FALSE(std::filesystem::exists(part));
  std::ifstream kept(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "earlier clip");
  std::filesystem::remove(out);
  // The flag is still set from the run before, and this time there is no older file, so nothing at
  // all may appear at the target.
  EXPECT_FALSE(cut(s.store, s.infos, MediaTime{0}, MediaTime{10 * kS}, CutPrecision::keyframe, out,
                   [&](float) { cancel->store(true); }, cancel));
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(part));

  // Write, sync and rename failures.
  struct Case {
    // The failing operation and the path its error must name: writing and syncing concern the
    // .part file, renaming the final one.
    ovist_runtime::files::testing::Op op;
    std::filesystem::path named;
  };
  for (const auto& c : {Case{ovist_runtime::files::testing::Op::write, part}, Case{ovist_runtime::files::testing::Op::sync, part}, Case{ovist_runtime::files::testing::Op::rename, out}}) {
    auto ops = std::make_shared<ovist_runtime::files::testing::FaultyFileOps>(c.op, 1);
    auto r = cut(s.store, s.infos, MediaTime{0}, MediaTime{4 * kS}, CutPrecision::keyframe, out, nullptr, nullptr,
                 WriteOptions{ops});
    ASSERT_FALSE(r);
    // Proves that the planned fault was reached, so the error below does not come from something
    // else.
    EXPECT_TRUE(ops->fired());
    EXPECT_EQ(r.error().display(), "writing " + c.named.string());
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_FALSE(std::filesystem::exists(out));
  }

  // A range past the end of the media: the file would hold half of it, and is not named.
  const auto& fx = testing::fixtures();
  // The segment is 2 s long, so a range from 1 s to 3 s finds 1 s of media for 2 s planned. The
  // mismatch shows when the finished file is read back, before it gets its final name.
  auto short_of = cut_file(fx.segments[0], MediaTime{0}, MediaTime{1 * kS}, MediaTime{3 * kS}, CutPrecision::exact, out,
                           nullptr, nullptr);
  ASSERT_FALSE(short_of);
  ASSERT_TRUE(short_of.error().is<ReadBack>()) << short_of.error().debug();
  const auto text = short_of.error().display();
  // The digits after 1.0 are left open, since the end of the media depends on whole frames.
  EXPECT_TRUE(text.starts_with("reading back " + out.string() + ": it lasts 1.0")) << text;
  EXPECT_TRUE(text.ends_with(", 2.000 s were planned")) << text;
  EXPECT_FALSE(std::filesystem::exists(part));
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(Cut, JoinRefusals) {
  const auto& fx = testing::fixtures();
  auto segment = mp4::read_file(mp4::FileSource(fx.segments[0])).value();
  auto audio = mp4::read_file(mp4::FileSource(fx.audio_only)).value();
  // Each copy differs from the good segment in one point, so that a refusal can have just one
  // cause.
  auto three = segment;
  three.tracks.push_back(segment.tracks[0]);
  auto no_keys = segment;
  for (auto& t : no_keys.tracks)
    for (auto& smp : t.samples) smp.sync = false;
  auto texty = segment;
  texty.tracks[1].header.kind = mp4::HandlerKind::Other;
  // These letters are 116, 101, 120 and 116, the numbers the expected message prints.
  texty.tracks[1].header.handler = {'t', 'e', 'x', 't'};
  const std::string audio_kind = segment.tracks[1].header.kind == mp4::HandlerKind::Audio ? "Audio" : "Video";
  // The finest timescale: a segment near the largest media time is no 64-bit number of its ticks.
  auto fine = segment;
  for (auto& t : fine.tracks) t.header.timescale = 0xffff'ffffu;
  // About 4.6e15 us. At nearly 4295 ticks per microsecond this is around 2e19 ticks, past the
  // signed 64-bit limit of about 9.2e18, while the microseconds themselves still fit.
  const std::int64_t far = std::numeric_limits<std::int64_t>::max() / 2000 - 4 * kS;

  struct Case {
    // The sources point at the movies above, which therefore have to outlive the cases.
    std::vector<ParsedSource> sources;
    MediaTime start, end;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, MediaTime{0}, MediaTime{kS}, "no media to cut"},
      {{{&three, MediaTime{0}}, {&segment, MediaTime{2 * kS}}}, MediaTime{0}, MediaTime{kS},
       "source 1 cannot be joined: 2 tracks, expected 3"},
      {{{&segment, MediaTime{0}}, {&texty, MediaTime{2 * kS}}}, MediaTime{0}, MediaTime{kS},
       fmt::format("source 1 cannot be joined: track {} is Other([116, 101, 120, 116])@{}, expected {}@{}",
                   texty.tracks[1].header.track_id, texty.tracks[1].header.timescale, audio_kind,
                   segment.tracks[1].header.timescale)},
      {{{&no_keys, MediaTime{0}}}, MediaTime{0}, MediaTime{kS}, "no keyframe found in the covered media"},
      // Before the first keyframe: starts at it, and a range ending before it is empty.
      {{{&segment, MediaTime{5 * kS}}}, MediaTime{0}, MediaTime{4 * kS}, "the range contains no media"},
      {{{&fine, MediaTime{far}}}, MediaTime{far}, MediaTime{far + kS},
       "source 0 cannot be joined: its times in the session pass 64 bits"},
  };
  for (const auto& c : cases) {
    auto r = join_tracks(c.sources, c.start, c.end, CutPrecision::keyframe);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().display(), c.error);
  }
  // Audio only: the audio track is the reference.
  auto plan = join_tracks({{&audio, MediaTime{0}}}, MediaTime{0}, MediaTime{kS}, CutPrecision::keyframe);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->tracks.size(), 1u);

  // Two keyframes at one time in adjacent sources: the later source's is chosen.
  auto shorter = segment;
  // Without a shift both copies put their first keyframe at exactly 0, which creates the tie.
  for (auto& t : shorter.tracks) t.edit_shift = 0;
  auto joined = join_tracks({{&shorter, MediaTime{0}}, {&shorter, MediaTime{0}}}, MediaTime{kS / 2}, MediaTime{kS},
                            CutPrecision::keyframe);
  ASSERT_TRUE(joined);
  // One second at 30 frames per second, counted from the keyframe at 0; frames from both sources
  // would make 60.
  EXPECT_EQ(joined->tracks[0].samples.size(), 30u) << "only the later source's frames";
}

TEST(CutHelpers, SampleEntriesInternAndAtomicWrite) {
  struct Case {
    std::vector<JoinedSample> samples;
    std::string error;
  };
  // As the cases show, a duration is the gap between the second numbers of neighbouring samples,
  // and the composition offset is the third number less the second. A duration must fit 32
  // unsigned bits and an offset 32 signed ones, so 2^32 and 2^31 are the first values refused.
  // Times of 10 then 5 give -5.
  const std::vector<Case> cases = {
      {{{0, 0, 0, 0, 1, 10, 0, true}, {0, std::int64_t{1} << 32, std::int64_t{1} << 32, 0, 1, 10, 0, true}},
       "sample duration 4294967296 out of range"},
      {{{0, 10, 10, 0, 1, 10, 0, true}, {0, 5, 5, 0, 1, 10, 0, true}}, "sample duration -5 out of range"},
      {{{0, 0, std::int64_t{1} << 31, 0, 1, 10, 0, true}}, "composition offset 2147483648 out of range"},
      // Whole numbers at every size, never rounded to a float's digits.
      {{{0, 0, 0, 0, 1, 10, 0, true}, {0, 12345678901234567, 12345678901234567, 0, 1, 10, 0, true}},
       "sample duration 12345678901234567 out of range"},
      {{{0, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), 0, 1, 10, 0, true},
        {0, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min(), 0, 1, 10, 0, true}},
       "sample duration -18446744073709551615 out of range"},
      {{{0, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 0, 1, 10, 0, true}},
       "composition offset 18446744073709551615 out of range"},
  };
  // The extreme cases need a difference wider than 64 bits: the largest signed number less the
  // smallest is 2^64 - 1 = 18446744073709551615, and the message has to print it in full.
  for (const auto& c : cases) EXPECT_EQ(sample_entries(c.samples).error(), c.error);
  // With no following sample there is no gap to measure, so the sample's own 77 is used. The
  // offset of -2^31 is the lowest one that still fits.
  auto ok = sample_entries({{0, 0, -(std::int64_t{1} << 31), 0, 1, 77, 0, true}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->at(0).duration, 77u) << "a single sample keeps its own duration";
  EXPECT_EQ(ok->at(0).composition_offset, std::numeric_limits<std::int32_t>::min());

  std::vector<std::string> list;
  EXPECT_EQ(intern(list, "a"), 0u);
  EXPECT_EQ(intern(list, "b"), 1u);
  // An equal entry gives back its first index and is not added again, so the list stays at two.
  EXPECT_EQ(intern(list, "a"), 0u);
  EXPECT_EQ(list.size(), 2u);

  testing::TempDir dir;
  // The folder new does not exist yet and is made on the way; the .tmp file must be gone after the
  // rename.
  ASSERT_TRUE(write_file_atomic(dir / "new/thumb.jpg", "jpeg"));
  EXPECT_EQ(std::filesystem::file_size(dir / "new/thumb.jpg"), 4u);
  EXPECT_FALSE(std::filesystem::exists(dir / "new/thumb.jpg.tmp"));
  // Here a is missing as well, so b cannot be made inside it, and the error names the folder
  // rather than the file.
  auto deep = write_file_atomic(dir / "a/b/c.json", "{}");
  ASSERT_FALSE(deep) << "one folder level only";
  EXPECT_EQ(deep.error().display(), "i/o on " + (dir / "a/b").string());
  for (auto op : {ovist_runtime::files::testing::Op::write, ovist_runtime::files::testing::Op::sync, ovist_runtime::files::testing::Op::rename}) {
    ovist_runtime::files::testing::FaultyFileOps ops(op, 1);
    auto r = write_file_atomic(dir / "new/thumb.jpg", "other", &ops);
    ASSERT_FALSE(r);
    // Before the rename the work is on the .tmp file, so write and sync errors name that one.
    EXPECT_EQ(r.error().display(), "i/o on " + (op == ovist_runtime::files::testing::Op::rename ? dir / "new/thumb.jpg" : dir / "new/thumb.jpg.tmp").string());
    EXPECT_FALSE(std::filesystem::exists(dir / "new/thumb.jpg.tmp"));
    // Still the 4 bytes of jpeg and not the 5 of other: a failed write leaves the earlier file as
    // it was.
    EXPECT_EQ(std::filesystem::file_size(dir / "new/thumb.jpg"), 4u);
  }
}

}  // namespace
}  // namespace ovist_engine::cut
