// A folder of its own for one test, removed afterwards; `under` picks the file system.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

namespace ovist_desktop::testing {

class TempDir {
 public:
  explicit TempDir(const std::filesystem::path& under = std::filesystem::temp_directory_path()) {
    static std::atomic<int> n{0};
    // The process id keeps parallel test processes apart and the atomic counter the folders within
    // one: process 4321 makes halvane-test-4321-0, then halvane-test-4321-1.
    path_ = under / ("halvane-test-" + std::to_string(getpid()) + "-" + std::to_string(n++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

inline void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  // The stream is a temporary, so it is flushed and closed before write() returns.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that can't be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace ovist_desktop::testing
