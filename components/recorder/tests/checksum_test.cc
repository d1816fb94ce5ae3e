// File digests: known vectors, part boundaries, missing files.
#include "recorder/checksum.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "temp_dir.h"

namespace ovist_recorder {
namespace {

using testing::put;
using testing::TempDir;

// MD5 of the whole text in one call, in padded base64: the judge for the streamed digests.
std::string md5_base64(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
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
  const std::vector<Case> cases{
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", {}},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", {"kAFQmDzST7DWlj99KOF/cg=="}},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", {"ghXvB5aiC8qq4RbTh2xmSg=="}},
  };
  for (const auto& c : cases) {
    const auto path = tmp.path() / "f";
    put(path, c.content);
    EXPECT_EQ(checksum::hash_file_blocking(path), c.sha256) << c.content;
    EXPECT_EQ(checksum::part_md5s_blocking(path), c.parts) << c.content;
  }
}

TEST(Checksum, PartsAreSixtyFourMebibytesInFileOrder) {
  TempDir tmp;
  const auto path = tmp.path() / "f";
  std::string data(checksum::kPartSize, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) >> 7);
  put(path, data);
  EXPECT_EQ(checksum::part_md5s_blocking(path), std::vector<std::string>{md5_base64(data)});

  put(path, data + "z");
  const std::vector<std::string> two{md5_base64(data), md5_base64("z")};
  EXPECT_EQ(checksum::part_md5s_blocking(path), two);
  EXPECT_EQ(two[1].size(), 24u);
}

TEST(Checksum, MissingFileIsNotFound) {
  TempDir tmp;
  auto hash = checksum::hash_file_blocking(tmp.path() / "gone");
  auto parts = checksum::part_md5s_blocking(tmp.path() / "gone");
  ASSERT_FALSE(hash.has_value());
  ASSERT_FALSE(parts.has_value());
  EXPECT_EQ(hash.error().kind, files::IoError::Kind::not_found);
  EXPECT_EQ(parts.error(), hash.error());
  // A folder opens but cannot be read.
  EXPECT_EQ(checksum::hash_file_blocking(tmp.path()).error().message, "Is a directory (os error 21)");
}

}  // namespace
}  // namespace ovist_recorder
