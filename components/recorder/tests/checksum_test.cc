// File digests: known vectors, part boundaries, missing files.
#include "recorder/checksum.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "recorder/blocking_io.h"
#include "runtime/runtime.h"
#include "temp_dir.h"

namespace ovist_recorder {
namespace {

using testing::put;
using testing::TempDir;

// MD5 of the whole text in one call, in padded base64: the judge for the streamed digests.
std::string md5_base64(const std::string& data) {
  // Room for the longest digest EVP can give; for MD5, len comes back as 16.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  // Sixteen bytes encode to 24 characters, and EVP_EncodeBlock adds a terminating zero, so 25 of
  // the 32 bytes are used. The returned length leaves out that zero.
  unsigned char text[32] = {};
  const int n = EVP_EncodeBlock(text, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n));
}

TEST(Checksum, KnownVectors) {
  TempDir tmp;
  struct Case {
    std::string content;
    std::string sha256;
    std::vector<std::string> parts;
  };
  // An empty file still has one part, with the MD5 of no bytes, and not an empty list. The other
  // two texts also fit in a single part.
  const std::vector<Case> cases{
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", {"1B2M2Y8AsgTpgAmY7PhCfg=="}},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", {"kAFQmDzST7DWlj99KOF/cg=="}},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", {"ghXvB5aiC8qq4RbTh2xmSg=="}},
  };
  for (const auto& c : cases) {
    // Each case writes to the same path, so put has to replace the earlier content entirely.
    const auto path = tmp.path() / "f";
    put(path, c.content);
    EXPECT_EQ(checksum::hash_file_blocking(path), c.sha256) << c.content;
    EXPECT_EQ(checksum::part_md5s_blocking(path, checksum::kUploadPartSize), c.parts) << c.content;
  }
}

TEST(Checksum, PartsEndAtThePartSizeInFileOrder) {
  TempDir tmp;
  const auto path = tmp.path() / "f";
  constexpr std::uint64_t kPart = checksum::kUploadPartSize;
  // Sparse files: every byte reads as zero.
  const std::string zeros(kPart, '\0');
  const std::string whole = md5_base64(zeros);
  struct Case {
    std::uint64_t size;
    std::vector<std::string> parts;
  };
  // Sizes on both sides of a boundary. One byte less than a part gives one short part, an exact
  // multiple gives no empty part at the end, and one byte more gives a last part of a single byte.
  const Case cases[] = {
      {kPart - 1, {md5_base64(zeros.substr(1))}},
      {kPart, {whole}},
      {2 * kPart, {whole, whole}},
      {2 * kPart + 1, {whole, whole, md5_base64(std::string(1, '\0'))}},
  };
  for (const auto& c : cases) {
    // Creates the file if needed and empties it, since resize_file fails on a missing file.
    // Growing it from nothing makes every byte zero.
    put(path, "");
    std::filesystem::resize_file(path, c.size);
    EXPECT_EQ(checksum::part_md5s_blocking(path, kPart), c.parts) << c.size;
  }
  // Smaller parts for the relay; each text is 24 characters.
  std::string data(1000, '\0');
  // Varied bytes make the parts differ, which zeros could not: the parts start with the bytes 0,
  // 150 and 44 (for i = 400, 52400 >> 3 is 6550, or 150 modulo 256). Parts in the wrong order
  // would therefore fail.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) >> 3);
  put(path, data);
  // 1000 bytes in parts of 400 are cut as 400, 400 and 200.
  const std::vector<std::string> three{md5_base64(data.substr(0, 400)), md5_base64(data.substr(400, 400)),
                                       md5_base64(data.substr(800))};
  EXPECT_EQ(checksum::part_md5s_blocking(path, 400), three);
  EXPECT_EQ(three[2].size(), 24u);
  // A part size of zero could never get through the file, so it is refused as invalid data.
  EXPECT_EQ(checksum::part_md5s_blocking(path, 0).error().kind, files::IoError::Kind::invalid_data);
}

TEST(Checksum, TheBlockingPoolRunsItAndAFailedJoinGivesTheCallersText) {
  TempDir tmp;
  const auto path = tmp.path() / "f";
  put(path, "abc");
  ovist_runtime::Runtime rt{ovist_runtime::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1}};
  EXPECT_EQ(rt.block_on(checksum::hash_file(rt.blocking(), path, "cannot checksum a cut")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A failure of the hashing itself keeps its own kind; the caller's text is for a job that did
  // not finish normally.
  EXPECT_EQ(rt.block_on(checksum::hash_file(rt.blocking(), tmp.path() / "gone", "x")).error().kind,
            files::IoError::Kind::not_found);
  // The exception is caught on the way back to the awaiting caller. Its own text, boom, is
  // dropped, and the caller's text is given with the kind other.
  auto thrown = rt.block_on(run_blocking_io<std::string>(
      rt.blocking(), []() -> files::IoResult<std::string> { throw std::runtime_error("boom"); },
      "disk probe task failed"));
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error(), (files::IoError{files::IoError::Kind::other, "disk probe task failed"}));
}

TEST(Checksum, MissingFileIsNotFound) {
  TempDir tmp;
  auto hash = checksum::hash_file_blocking(tmp.path() / "gone");
  auto parts = checksum::part_md5s_blocking(tmp.path() / "gone", checksum::kUploadPartSize);
  // Both results must be known to be failures before error() is called, which is undefined on an
  // expected that holds a value.
  ASSERT_FALSE(hash.has_value());
  ASSERT_FALSE(parts.has_value());
  EXPECT_EQ(hash.error().kind, files::IoError::Kind::not_found);
  // Compares the whole error, so both functions must report a missing file in the same way.
  EXPECT_EQ(parts.error(), hash.error());
  // A folder opens but cannot be read.
  EXPECT_EQ(checksum::hash_file_blocking(tmp.path()).error().message, "Is a directory (os error 21)");
}

}  // namespace
}  // namespace ovist_recorder
