/*
 * Describes the host as lower-cased system name and machine, such as "linux x86_64", or "unknown"
 * when uname fails.
 */
#include "recorder/host_info.h"

#include <sys/utsname.h>

#include <cctype>

namespace ovist_recorder {

std::string os_description() {
  utsname u{};
  if (uname(&u) != 0) return "unknown";
  std::string os = u.sysname;
  for (char& c : os) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return os + " " + u.machine;
}

}  // namespace ovist_recorder
