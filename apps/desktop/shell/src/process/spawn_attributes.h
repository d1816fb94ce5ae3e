// What every child of the shell starts with: no signal blocked and every signal's handling back
// to its default (this process's libraries block or catch some), and on request a session of
// its own, so that it outlives this process's terminal and process group.
#pragma once

#include <spawn.h>

namespace ovist_desktop::process {

class SpawnAttributes {
 public:
  explicit SpawnAttributes(bool own_session = false);
  ~SpawnAttributes();
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace ovist_desktop::process
