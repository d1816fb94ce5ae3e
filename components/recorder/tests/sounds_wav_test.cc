// The WAV reader over a table of small files, and the 24 built-in sounds it decodes.
#include "recorder/sounds/wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "recorder/sounds/output.h"
#include "recorder/sounds/packs.h"

namespace ovist_recorder::sounds {
namespace {

using Bytes = std::vector<std::uint8_t>;
using se_cue = ovist_protocol::settings::SoundCue;

// Appends the value least significant byte first, the order RIFF integers have in a file, whatever
// the host's own byte order. 48000 is 0xBB80 and becomes the bytes 80 bb 00 00.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Exactly four characters of the id are copied, so a shorter name has to be padded with spaces, as
// in "fmt ".
void chunk(Bytes& b, const char* id, const Bytes& body) {
  b.insert(b.end(), id, id + 4);
  put32(b, static_cast<std::uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  // The pad byte keeps the next chunk at an even offset and is not counted in the size field: a
  // body of 3 bytes states size 3 and takes 8 + 3 + 1 = 12 bytes.
  if (body.size() % 2) b.push_back(0);
}
// The defaults make the 16-byte body of a mono 16-bit PCM file, so a faulty case changes just the
// argument it is about. The byte rate and block size are derived: 48000 * 1 * 16 / 8 = 96000 and 1
// * 16 / 8 = 2.
Bytes fmt_body(std::uint16_t format = 1, std::uint16_t channels = 1, std::uint32_t rate = 48000,
               std::uint16_t bits = 16) {
  Bytes b;
  put16(b, format);
  put16(b, channels);
  put32(b, rate);
  put32(b, rate * channels * bits / 8);
  put16(b, static_cast<std::uint16_t>(channels * bits / 8));
  put16(b, bits);
  return b;
}
Bytes samples_body(std::initializer_list<std::int16_t> s) {
  Bytes b;
  for (auto v : s) put16(b, static_cast<std::uint16_t>(v));
  return b;
}
// RIFF, a size field that is never checked, WAVE, then the chunks.
Bytes wav(const std::vector<std::pair<const char*, Bytes>>& chunks) {
  Bytes b{'R', 'I', 'F', 'F'};
  put32(b, 0xdeadbeef);
  b.insert(b.end(), {'W', 'A', 'V', 'E'});
  for (const auto& [id, body] : chunks) chunk(b, id, body);
  return b;
}

// The expected errors also fix the order of the checks. Twelve bytes with a wrong signature are
// NotWav, while twelve correct ones are Truncated because no chunk follows. The 14 zero bytes of
// the short fmt are Truncated, not Unsupported, so its length is judged before its format.
TEST(Wav, TheTableOfFaults) {
  struct Case {
    std::string name;
    Bytes bytes;
    WavError error;
  };
  Bytes header_only = wav({});
  Bytes not_riff = wav({{"fmt ", fmt_body()}, {"data", samples_body({1})}});
  not_riff[0] = 'X';
  Bytes cut = wav({{"fmt ", fmt_body()}, {"data", samples_body({1, 2, 3})}});
  // The three samples take 6 bytes, an even size without a pad byte, so this removes half of the
  // last sample while the size field still says 6.
  cut.resize(cut.size() - 1);
  // RIFF takes bytes 0 to 3 and the size field 4 to 7, so b[8] and b[9] are the W and A of WAVE. A
  // chunk header needs 8 bytes: "16 bytes" ends after the id, and seven bytes after fmt are one
  // too few.
  const std::vector<Case> cases{
      {"11 bytes", Bytes(header_only.begin(), header_only.begin() + 11), WavError::Truncated},
      {"exactly 12 bytes", header_only, WavError::Truncated},
      {"not RIFF", not_riff, WavError::NotWav},
      {"not WAVE", [] { auto b = wav({{"fmt ", fmt_body()}}); b[8] = 'A'; return b; }(), WavError::NotWav},
      {"12 bytes, not WAVE", [] { auto b = wav({}); b[9] = 'x'; return b; }(), WavError::NotWav},
      {"16 bytes", [] { auto b = wav({}); b.insert(b.end(), {'f', 'm', 't', ' '}); return b; }(), WavError::Truncated},
      {"stereo", wav({{"fmt ", fmt_body(1, 2)}, {"data", samples_body({1, 2})}}), WavError::Unsupported},
      {"8-bit", wav({{"fmt ", fmt_body(1, 1, 48000, 8)}, {"data", samples_body({1})}}), WavError::Unsupported},
      {"float", wav({{"fmt ", fmt_body(3)}, {"data", samples_body({1})}}), WavError::Unsupported},
      {"short fmt", wav({{"fmt ", Bytes(14, 0)}, {"data", samples_body({1})}}), WavError::Truncated},
      {"data before fmt", wav({{"data", samples_body({1})}, {"fmt ", fmt_body()}}), WavError::NotWav},
      {"data cut short", cut, WavError::Truncated},
      {"no data chunk", wav({{"fmt ", fmt_body()}}), WavError::Truncated},
      {"seven bytes after fmt", [] { auto b = wav({{"fmt ", fmt_body()}}); b.insert(b.end(), 7, 0); return b; }(),
       WavError::Truncated},
  };
  for (const auto& c : cases) {
    auto got = decode_wav(c.bytes);
    // This must be fatal, since the next line asks for the error, which a successful result does
    // not hold.
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name << ": " << wav_error_name(got.error());
  }
}

// A reader that forgot the pad byte after the 3-byte chunk would look for the next id one byte
// early and miss the data chunk.
TEST(Wav, OtherChunksAreSkippedWithTheirPadByte) {
  // LIST between fmt and data, an odd-sized chunk with its pad byte, a chunk after data.
  const Bytes bytes = wav({{"fmt ", fmt_body(1, 1, 22050)},
                           {"LIST", Bytes{'I', 'N', 'F', 'O', 'a', 'b'}},
                           {"odd ", Bytes{1, 2, 3}},
                           {"data", samples_body({-32768, 0, 32767, -2})},
                           {"junk", Bytes{9}}});
  auto got = decode_wav(bytes);
  ASSERT_TRUE(got) << wav_error_name(got.error());
  EXPECT_EQ(got->sample_rate, 22050u);
  EXPECT_EQ(*got->samples, (std::vector<std::int16_t>{-32768, 0, 32767, -2}));

  // An odd data size ignores the last byte.
  Bytes odd = wav({{"fmt ", fmt_body()}});
  // Written by hand so that the size is an odd 3: the bytes 34 12 make the sample 0x1234, 7f is
  // half a sample and is dropped, and the final 0 is the pad byte.
  odd.insert(odd.end(), {'d', 'a', 't', 'a', 3, 0, 0, 0, 0x34, 0x12, 0x7f, 0});
  auto one = decode_wav(odd);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one->samples, (std::vector<std::int16_t>{0x1234}));
}

TEST(CueSounds, EveryBuiltInSoundDecodesWithItsLength) {
  using P = ovist_protocol::settings::SoundPack;
  // Lengths are in samples and stand in the numeric order of the cues, because the loop casts the
  // index to the enum. Reordering the enum means reordering these rows. At 48000 samples a second,
  // 14400 is 0.3 s.
  const std::vector<std::pair<P, std::vector<std::size_t>>> packs{
      {P::subtle, {5952, 3070, 7391, 7392, 3072, 4752, 7392, 9310}},
      {P::tape, {9792, 4487, 11037, 11232, 4512, 6335, 9312, 9845}},
      {P::chime, {14112, 12191, 14400, 14400, 12191, 14400, 14400, 14400}},
  };
  for (const auto& [pack, lengths] : packs) {
    for (std::size_t c = 0; c < lengths.size(); ++c) {
      const CueSound* sound = pack_sound(pack, static_cast<se_cue>(c));
      ASSERT_NE(sound, nullptr);
      EXPECT_EQ(sound->sample_rate, 48000u);
      ASSERT_EQ(sound->samples->size(), lengths[c]) << pack_name(pack) << " cue " << c;
      // A sound, not silence, and not clipped.
      const auto [lo, hi] = std::minmax_element(sound->samples->begin(), sound->samples->end());
      EXPECT_GT(*hi, 3000) << pack_name(pack) << " cue " << c;
      EXPECT_GT(*lo, -32768);
    }
  }
  // Decoded once: the same samples every time.
  EXPECT_EQ(pack_sound(P::tape, se_cue::problem)->samples, pack_sound(P::tape, se_cue::problem)->samples);
  // A pack without sounds gives a null pointer instead of an empty sound, so a caller has to check
  // before it reads the samples.
  EXPECT_EQ(pack_sound(P::none, se_cue::clip_saved), nullptr);
}

}  // namespace
}  // namespace ovist_recorder::sounds
