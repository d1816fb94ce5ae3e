// File digests of footage: the SHA-256 that identifies a clip or segment and is compared after
// every copy, and the per-part MD5s of multipart cloud uploads. Both stream the file in fixed
// chunks, so memory does not grow with it. Blocking: callers run them on the blocking pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/blocking.h"
#include "runtime/files/io_error.h"
#include "runtime/task.h"

namespace ovist_recorder {
namespace files = ovist_runtime::files;
}  // namespace ovist_recorder

namespace ovist_recorder::checksum {

inline constexpr std::size_t kReadChunk = 256 * 1024;
// The part size of multipart cloud uploads.
inline constexpr std::uint64_t kUploadPartSize = 64 * 1024 * 1024;

// A SHA-256 fed piece by piece, for bytes that arrive over time. One thread at a time.
class Sha256 {
 public:
  // Fails when the digest library cannot start one.
  static files::IoResult<Sha256> start();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  files::IoResult<void> update(const void* data, std::size_t size);
  // The digest of everything fed, as 64 lower-case hexadecimal characters; spends the digest.
  files::IoResult<std::string> finish_hex();

 private:
  struct State;
  explicit Sha256(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The SHA-256 of the file as 64 lower-case hexadecimal characters. An open or read failure is
// returned unchanged, never a partial digest.
files::IoResult<std::string> hash_file_blocking(const std::filesystem::path& path);

// One MD5 for each part of `part_size` bytes in file order (the last possibly shorter), each in
// padded base64; an empty file gives the one digest of empty input. A part size of 0 is refused.
files::IoResult<std::vector<std::string>> part_md5s_blocking(const std::filesystem::path& path,
                                                             std::uint64_t part_size);

// The SHA-256 of bytes handed over piece by piece, as lower-case hexadecimal.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view bytes);
  // The digest of everything so far; the stream starts again afterwards.
  std::string hex_digest();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

// The SHA-256 of bytes held in memory, and their part MD5s as `part_md5s_blocking` gives them
// for a file.
std::string sha256_hex(std::string_view bytes);
std::vector<std::string> part_md5s_of(std::string_view bytes, std::uint64_t part_size);

// `hash_file_blocking` on the blocking pool; a task that cannot be joined fails with `join_failure`, the
// calling operation's own text.
ovist_runtime::Task<files::IoResult<std::string>> hash_file(ovist_runtime::BlockingPool& pool,
                                                            std::filesystem::path path, std::string join_failure);

}  // namespace ovist_recorder::checksum
