// A download's body written into an open file through the file seam, piece by piece as it
// arrives on the HTTP client's thread. Each piece is written whole at the file's end, counted and
// reported; a piece that would take the file past its limit is refused unwritten. The first file
// error is kept for the caller's text. The descriptor is closed by finish() or by the last owner
// (an abandoned exchange may hold the sink a little longer than the task that made it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "recorder/cloud/client/http_client.h"
#include "runtime/files/file_ops.h"

namespace ovist_recorder::cloud::client {

class FileSink final : public BodySink {
 public:
  struct Limit {
    std::uint64_t bytes = 0;
    std::string refusal;  // why a body past `bytes` is refused
  };

  FileSink(std::shared_ptr<ovist_runtime::files::FileOps> ops, int fd, std::optional<Limit> limit = std::nullopt,
           std::function<void(std::uint64_t written)> progress = {});
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  ~FileSink() override;

  bool write(std::string_view piece) override;
  // The limit's refusal, else the file's error, else the default.
  std::string failure() const override;

  // Why a write failed on the file, when one did.
  std::optional<std::string> io_error() const;
  std::uint64_t written() const;

  // Forces the content to the disk when `flush`, then closes the file; the first error. Blocking.
  ovist_runtime::files::IoResult<void> finish(bool flush = true);

 private:
  std::shared_ptr<ovist_runtime::files::FileOps> ops_;
  mutable std::mutex m_;
  int fd_;                                          // m_
  const std::optional<Limit> limit_;
  std::function<void(std::uint64_t)> progress_;
  std::uint64_t written_ = 0;                       // m_
  bool over_limit_ = false;                         // m_
  std::optional<std::string> io_error_;             // m_
};

}  // namespace ovist_recorder::cloud::client
