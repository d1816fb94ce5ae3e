// Footage opened for reading in ranges (clips, segments, exports' sources, derivatives' sources):
// the one way every reader of footage opens it, in the recorder and the media jobs alike. Only a
// regular file is given out; a FIFO, a device or a link to one at the name is refused at once,
// never waited on in the open nor read without end.
#pragma once

#include <filesystem>
#include <utility>

#include "runtime/files/io_error.h"

namespace ovist_runtime::files {

// An open descriptor of a regular file, closed with its owner. Move-only.
class FootageFile {
 public:
  FootageFile() = default;
  explicit FootageFile(int fd) : fd_(fd) {}
  FootageFile(FootageFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FootageFile& operator=(FootageFile&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  FootageFile(const FootageFile&) = delete;
  FootageFile& operator=(const FootageFile&) = delete;
  ~FootageFile() { reset(); }

  int get() const { return fd_; }
  // Gives the descriptor up to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct FootageOpen {
  // A link at the name is opened through (footage the user keeps elsewhere); otherwise a link
  // there fails as ELOOP does. What is opened must be a regular file either way.
  bool follow_link = true;
};

// Opens the file read-only and close-on-exec, without waiting for a writer of a FIFO or making a
// terminal ours; anything but a regular file is closed again and refused with a text that names
// what it is ("a FIFO, not a regular file"; a folder is EISDIR, as its first read would say).
// The texts carry no path, as the system's own errors don't: the callers name the file. Blocking
// only as a regular file's open is; callers run it where they read.
IoResult<FootageFile> open_footage(const std::filesystem::path& path, FootageOpen how = {});

// The judgement of `open_footage`, of a descriptor opened as it opens (read-only, without
// waiting): for a reader that opens footage through a file seam (`FileOps::open_read`), whose
// calls tests replace. Nothing is closed or changed; the same refusals.
IoResult<void> judge_footage(int fd);

}  // namespace ovist_runtime::files
