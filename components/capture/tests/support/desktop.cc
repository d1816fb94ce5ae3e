/*
 * Starts helper programs as child processes and talks to them over pipes. Everything goes through
 * one fork and exec helper; windows and tone players keep the child's pid and kill and reap it
 * when they end, while a plain command is read until both its outputs close or its time runs out.
 * A test window is driven in lock step: it first writes its id, then answers each command line
 * with one line. The ffprobe helpers build on the plain command runner.
 */
#include "support/desktop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <atomic>
#include <thread>
#include <utility>

namespace ovist_capture::testing {

namespace {

// Reads one line from fd within `limit`; empty when none came.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  // Reads one byte at a time so that nothing after the newline is taken from the pipe; the next
  // call finds it there. A partial line is discarded at the deadline or at end of file.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The wait is at least 1 ms: a negative timeout would make poll wait without limit if the
    // deadline passed just now.
    if (poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
    char c = 0;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

// A negative descriptor leaves that stream shared with the test. The argument array is built
// before fork, because allocating in the child of a threaded process can deadlock.
pid_t spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The copies dup2 makes don't carry close-on-exec, so 0 to 2 survive the exec although the
    // pipes were opened with it.
    if (in_fd >= 0) dup2(in_fd, 0);
    if (out_fd >= 0) dup2(out_fd, 1);
    if (err_fd >= 0) dup2(err_fd, 2);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
    // otherwise run or be written twice.
    _exit(127);
  }
  return pid;
}

void end_child(pid_t pid) {
  // kill treats 0 and -1 as groups of processes, so the "no child" value must not reach it.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

std::string ffprobe(const std::filesystem::path& file, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ffprobe", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(file.string());
  auto r = run_command(argv);
  // This check doesn't stop the case, so the caller still gets whatever was printed.
  EXPECT_EQ(r.status, 0) << file << ": " << r.err;
  return r.out;
}

StreamEnds stream_ends(const std::filesystem::path& file) {
  StreamEnds out;
  std::istringstream streams(
      ffprobe(file, {"-show_entries", "stream=codec_type,start_time,duration", "-of", "csv=p=0"}));
  for (std::string line; std::getline(streams, line);) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string type, start, duration;
    std::getline(fields, type, ',');
    std::getline(fields, start, ',');
    std::getline(fields, duration, ',');
    // A line "audio,0.5,2.0" becomes ("audio", 2.5). A field that is no number, such as N/A, makes
    // std::stod throw.
    out.streams.emplace_back(type, std::stod(start) + std::stod(duration));
  }
  out.duration = std::stod(ffprobe(file, {"-show_entries", "format=duration", "-of", "csv=p=0"}));
  return out;
}

// Only presence counts; a variable set to nothing is enough.
bool on_test_desktop() { return std::getenv("HALVANE_DESKTOP") != nullptr; }

std::filesystem::path test_binary_dir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

TestWindow TestWindow::open(const WindowOptions& options) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argv{(test_binary_dir() / "capture_test_window").string(), "--title", options.title,
                                "--width", std::to_string(options.width), "--height", std::to_string(options.height)};
  if (!options.with_pid) argv.push_back("--no-pid");
  if (!options.mapped) argv.push_back("--unmapped");
  if (options.fixed_size) argv.push_back("--fixed-size");
  TestWindow w;
  w.pid_ = spawn(argv, in[0], out[1], -1);
  // The parent must drop the child's ends: with out[1] still open here, a child that died would
  // never show as end of file and the read below would use its full 10 seconds.
  close(in[0]);
  close(out[1]);
  // Stored before anything below can throw, so the destructor of `w` closes the pipes and ends the
  // child on failure.
  w.to_child_ = in[1];
  w.from_child_ = out[0];
  const auto line = read_line(w.from_child_, std::chrono::seconds(10));
  if (line.empty()) throw std::runtime_error("the test window did not open");
  w.xid_ = std::stoul(line);
  return w;
}

// The source is left with -1 in place of the pid and descriptors, so its destructor neither closes
// the pipes nor kills the child now owned here.
TestWindow::TestWindow(TestWindow&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      to_child_(std::exchange(o.to_child_, -1)),
      from_child_(std::exchange(o.from_child_, -1)),
      xid_(o.xid_) {}

TestWindow::~TestWindow() {
  if (to_child_ >= 0) close(to_child_);
  if (from_child_ >= 0) close(from_child_);
  end_child(pid_);
}

void TestWindow::command(const std::string& line) {
  const std::string text = line + "\n";
  if (write(to_child_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("the test window is gone");
  if (read_line(from_child_, std::chrono::seconds(10)) != "ok") throw std::runtime_error("the test window did not answer");
}

void write_tone_wav(const std::filesystem::path& path, double frequency_hz, std::chrono::milliseconds length) {
  constexpr std::uint32_t rate = 48000;
  const auto frames = static_cast<std::uint32_t>(rate * length.count() / 1000);
  // Two channels of two bytes make 4 bytes a frame: one second is 48000 frames and 192000 data
  // bytes, and the RIFF size below is then 192036.
  const std::uint32_t data_bytes = frames * 4;
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  u32(36 + data_bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  f.write("data", 4);
  u32(data_bytes);
  std::vector<std::int16_t> buf;
  buf.reserve(static_cast<std::size_t>(frames) * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    // Half of full scale, so rounding can't leave the 16-bit range. The sample is stored twice,
    // for left and right.
    const auto s = static_cast<std::int16_t>(std::lround(0.5 * 32767 * std::sin(2 * M_PI * frequency_hz * i / rate)));
    buf.push_back(s);
    buf.push_back(s);
  }
  f.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size() * 2));
}

TonePlayer::TonePlayer(double frequency_hz, std::chrono::seconds length, std::optional<std::string> sink) {
  static std::atomic<int> counter{0};
  // The pid separates test processes and the counter the players within one, so no two running
  // players share a file.
  wav_ = std::filesystem::temp_directory_path() /
         ("halvane-tone-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".wav");
  write_tone_wav(wav_, frequency_hz, length);
  std::vector<std::string> argv{"paplay"};
  if (sink) argv.push_back("--device=" + *sink);
  argv.push_back(wav_.string());
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_ = spawn(argv, devnull, devnull, -1);
  close(devnull);
}

TonePlayer::TonePlayer(TonePlayer&& o) noexcept : pid_(std::exchange(o.pid_, -1)), wav_(std::move(o.wav_)) {
  // A moved-from path has no promised value; clearing it keeps the source's destructor from
  // deleting the file.
  o.wav_.clear();
}

void TonePlayer::stop() {
  // Forgetting the pid first makes a second stop harmless; the destructor calls it again, and by
  // then the number could belong to another process.
  end_child(std::exchange(pid_, -1));
}

TonePlayer::~TonePlayer() {
  stop();
  std::error_code ec;
  if (!wav_.empty()) std::filesystem::remove(wav_, ec);
}

CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = spawn(argv, devnull, out[1], err[1]);
  close(devnull);
  close(out[1]);
  close(err[1]);
  CommandResult r;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool out_open = true, err_open = true;
  while ((out_open || err_open) && std::chrono::steady_clock::now() < deadline) {
    // Both pipes are drained together, since a child blocks once a pipe nobody reads is full. poll
    // skips a descriptor of -1, and the 100 ms wait lets the loop look at the deadline.
    pollfd p[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    if (poll(p, 2, 100) <= 0) continue;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
      const auto n = read(p[i].fd, buf, sizeof buf);
      if (n <= 0) (i == 0 ? out_open : err_open) = false;
      else (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
    }
  }
  close(out[0]);
  close(err[0]);
  // A pipe still open means time ran out. The child is killed, and the output gathered so far is
  // returned with status -1.
  if (out_open || err_open) {
    end_child(pid);
    r.status = -1;
    return r;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace ovist_capture::testing
