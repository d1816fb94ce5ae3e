// Waiting until a test's process runs no thread but the caller's, before it forks a child that
// does more than async-signal-safe calls (allocates, logs, runs the code under test). A child
// forked beside another thread finds every lock that thread held at that moment held for good;
// the C library takes its allocator's locks around a fork, but the allocator of this compiler's
// address sanitizer takes none of its own, and a child of the sanitizer build can wait forever at
// its first allocation from the shared pool. Threads do outlive the work that started them: a
// detached thread of the code under test may still be ending, its memory going back, when the call
// that made it has returned.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace ovist_runtime::testing {

// The threads of this process, the caller's among them, by id and name.
inline std::vector<std::string> own_threads() {
  std::vector<std::string> threads;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string name;
    if (FILE* f = std::fopen((task.path() / "comm").c_str(), "re")) {
      char buf[64];
      if (std::fgets(buf, sizeof buf, f)) name = buf;
      std::fclose(f);
    }
    while (!name.empty() && name.back() == '\n') name.pop_back();
    threads.push_back(task.path().filename().string() + " (" + name + ")");
  }
  return threads;
}

// The same, on one line, for a failure's message.
inline std::string own_threads_line() {
  std::string line;
  for (const auto& t : own_threads()) line += " " + t;
  return line;
}

// Waits until the caller's thread is the process's only one, for up to `limit`; false when
// another is still there then.
inline bool alone_within(std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (own_threads().size() > 1) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace ovist_runtime::testing
