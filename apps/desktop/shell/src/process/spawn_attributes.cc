// posix_spawn attributes with the signals reset.
#include "process/spawn_attributes.h"

#include <csignal>

namespace ovist_desktop::process {

SpawnAttributes::SpawnAttributes(bool own_session) {
  posix_spawnattr_init(&attr_);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr_, &none);
  posix_spawnattr_setsigdefault(&attr_, &all);
  // The mask and the default set stored above count only with these flags; without them the child
  // would inherit this process's blocked and ignored signals.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr_, flags);
}

// The pointer from get() ends here, so the object must outlive the posix_spawn call that uses it.
SpawnAttributes::~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }

}  // namespace ovist_desktop::process
