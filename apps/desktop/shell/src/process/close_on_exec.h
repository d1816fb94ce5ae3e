// Sockets the shell opens stay out of the processes it and its web views start: Asio opens them
// without close-on-exec, and WebKitGTK's helper processes inherit every descriptor that lacks it.
#pragma once

#include <fcntl.h>

namespace ovist_desktop::process {

inline void close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace ovist_desktop::process
