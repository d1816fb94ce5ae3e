// The icon of a running game's executable, as PNG, for the cloud's game catalog: the process's
// executable is looked up and must carry the file name the games watcher reported (ASCII case
// ignored). This system's processes, or a simulated twin for simulated runs and tests. Blocks on
// the file system: call it on the blocking pool. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ovist_recorder::installed {
class ProgramProbe;
}  // namespace ovist_recorder::installed

namespace ovist_recorder::cloud::icons {

struct IconFailure {
  enum class Kind { unknown_process, no_icon, other };
  Kind kind = Kind::other;
  // "the executable of process {} is unknown or it has exited", "{} has no icon", or the icon
  // reader's other texts.
  std::string text;
};

class ProgramInfo {
 public:
  virtual ~ProgramInfo() = default;
  virtual std::expected<std::vector<std::uint8_t>, IconFailure> process_icon_png(std::uint32_t pid,
                                                                                 std::string_view exe_name) const = 0;
};

// "the executable of process {pid} is unknown or it has exited".
IconFailure unknown_process(std::uint32_t pid);

// /proc/<pid>/exe, or for a Wine or Proton program the .exe of its command line, then the
// executable's own icon.
std::shared_ptr<const ProgramInfo> system_program_info();
std::shared_ptr<const ProgramInfo> probe_program_info(std::shared_ptr<const installed::ProgramProbe> probe);

// Knows one process: `pid` running `exe_name`, whose icon is `png` (empty: it has no icon).
// Any other process is unknown.
std::shared_ptr<const ProgramInfo> simulated_program_info(std::uint32_t pid, std::string exe_name,
                                                          std::vector<std::uint8_t> png);

// A plain square PNG of `edge` pixels, the simulated games' icon.
std::vector<std::uint8_t> square_png(std::uint32_t edge);

}  // namespace ovist_recorder::cloud::icons
