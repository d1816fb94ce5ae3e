// Why the daemon did not start, one case per start-up step, and the one shutdown failure (the
// API server's). The texts live in daemon_error.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ovist_recorder::daemon {

struct DaemonError {
  enum class Kind {
    create_data_dir,  // "cannot create data directory {subject}: {detail}"
    data_dir_shared,  // the refusal's own text: the data directory is another user's, or others may write it
    data_dir_lock,    // the lock's own text (another recorder holds the directory)
    token,            // "cannot read or create the API token: {detail}"
    library,          // the library error's own text
    not_loopback,     // "refusing to listen on {subject}: the API is local-only and needs a loopback address"
    listen,           // "cannot listen on {subject}: {detail}", then " (held by a process of uid {holder_uid})"
    runtime_file,     // "cannot write runtime file {subject}: {detail}"
    server,           // "server failed: {detail}" (shutdown only)
  };
  Kind kind = Kind::server;
  std::string subject;  // the path or address named
  std::string detail;   // the underlying error's text
  // listen: the owner of the listener that holds the address, when the kernel lists one.
  std::optional<std::uint32_t> holder_uid;

  std::string message() const;
};

}  // namespace ovist_recorder::daemon
