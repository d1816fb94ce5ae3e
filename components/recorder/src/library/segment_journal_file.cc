/*
 * Opens an existing segment journal, reads its whole text, has the protocol code parse it, and
 * cuts off a torn tail before handing back the parsed state. Every failure comes back as text:
 * system call failures share one message naming the path, and a parse failure keeps its own.
 */
#include "recorder/library/segment_journal_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace ovist_recorder::library {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

bool read_all(int fd, std::string& out) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::expected<ovist_protocol::library::JournalState, std::string> open_segment_journal(
    const std::filesystem::path& path) {
  const std::string name = path.string();
  auto io_fault = [&] { return std::unexpected(fmt::format("i/o on segment index journal {}", name)); };
  Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return io_fault();
  std::string text;
  if (!read_all(fd.get(), text)) return io_fault();
  auto journal = ovist_protocol::library::read_journal_text(name, text);
  if (!journal) return std::unexpected(std::move(journal.error()));
  if (journal->torn_tail) {
    // With 100 bytes read and a complete size of 80, the last 20 bytes go. The sync comes before
    // the return, so the state is handed out only once the shortened file is synced.
    if (::ftruncate(fd.get(), static_cast<off_t>(journal->complete_size)) != 0) return io_fault();
    if (::fsync(fd.get()) != 0) return io_fault();
  }
  return std::move(journal->state);
}

}  // namespace ovist_recorder::library
