// The recorder's default port is every user's of this PC: a test that lets a recorder ask for it,
// or binds it, holds this lock meanwhile, as every test run that binds it does
// (`flock /tmp/halvane-port-47820.lock`).
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ovist_runtime::testing {

class DefaultPortLock {
 public:
  DefaultPortLock() : fd_(::open("/tmp/halvane-port-47820.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~DefaultPortLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DefaultPortLock(const DefaultPortLock&) = delete;
  DefaultPortLock& operator=(const DefaultPortLock&) = delete;

 private:
  int fd_;
};

}  // namespace ovist_runtime::testing
