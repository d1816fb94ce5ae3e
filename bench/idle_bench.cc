// An idle simulated recorder: starts `ovist-recorder run --simulated --port 0` (the program
// beside this one) on a fresh data directory, waits until it listens, then for the idle time
// samples its resident size every 250 ms and takes its CPU time (user + system, from
// /proc/<pid>/stat) at both ends; stops it with SIGTERM and prints the CPU time with its share of
// one core beside the largest sample and the peak (VmHWM).
//   bench_idle [seconds]   (default 60; the goals are under 0.5 % of one core and under 50 MB)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A `Vm…:` line of /proc/<pid>/status in kB, or -1.
long status_kb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

// User plus system time of the process and its threads in seconds, or -1.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces: the fields after it start past the last ')'.
  const auto close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 3 to 13 come before utime (14) and stime (15).
  for (int i = 3; i <= 13 && rest >> field; ++i) {
  }
  if (!(rest >> utime >> stime)) return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool file_holds(const fs::path& path, const std::string& text) {
  std::ifstream in(path);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.find(text) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "ovist-recorder";
  char pattern[] = "/tmp/bench-idle-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  const fs::path out = root / "out";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string data = (root / "data").string();
  const char* args[] = {program.c_str(), "--data-dir", data.c_str(), "run", "--simulated", "--port", "0", nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(args), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    return 1;
  }
  posix_spawn_file_actions_destroy(&actions);

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!file_holds(out, "listening on") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  long largest = 0;
  const double cpu_start = cpu_seconds(pid);
  const auto idle_start = std::chrono::steady_clock::now();
  const auto idle_end = idle_start + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < idle_end) {
    largest = std::max(largest, status_kb(pid, "VmRSS"));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  const double cpu = cpu_seconds(pid) - cpu_start;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - idle_start).count();
  const long peak = status_kb(pid, "VmHWM");
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  fs::remove_all(root);

  const double share = cpu_start >= 0 && wall > 0 ? 100.0 * cpu / wall : -1;
  std::printf("idle %d s: CPU time %.3f s (%.3f %% of one core, goal < 0.5 %%); largest RSS %.1f MB, "
              "peak RSS (VmHWM) %.1f MB, goal < 50 MB; exit %d\n",
              seconds, cpu, share, static_cast<double>(largest) / 1024.0, static_cast<double>(peak) / 1024.0,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  const bool cpu_ok = share >= 0 && share < 0.5;
  const bool memory_ok = peak >= 0 && peak < 50 * 1024;
  return cpu_ok && memory_ok ? 0 : 1;
}
