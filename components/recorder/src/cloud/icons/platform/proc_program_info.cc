// The process icon on this system: the installed-games probe finds the executable through /proc
// (a Wine or Proton program through its command line) and reads its icon.
#include <fmt/format.h>

#include <variant>

#include "recorder/cloud/icons/program_info.h"
#include "recorder/installed/probe.h"

namespace ovist_recorder::cloud::icons {
namespace {

// Works in two steps, from pid to executable and from executable to icon, and maps the failure of
// each step to an IconFailure kind.
class ProbeProgramInfo final : public ProgramInfo {
 public:
  explicit ProbeProgramInfo(std::shared_ptr<const installed::ProgramProbe> probe) : probe_(std::move(probe)) {}

  std::expected<std::vector<std::uint8_t>, IconFailure> process_icon_png(std::uint32_t pid,
                                                                         std::string_view exe_name) const override {
    const auto exe = probe_->process_exe(pid, exe_name);
    if (!exe) return std::unexpected(unknown_process(pid));
    auto png = probe_->exe_icon_png(*exe);
    if (png) return std::move(*png);
    // The distinction has consequences: offer() records no_icon in the library and does not ask
    // for that game again, while it leaves other open for a later try. An error wrongly reported
    // as no_icon would end the offers for good.
    const bool none = std::holds_alternative<ovist_input::icon::IconError::NoIcon>(png.error().kind);
    return std::unexpected(IconFailure{none ? IconFailure::Kind::no_icon : IconFailure::Kind::other, png.error().message()});
  }

 private:
  std::shared_ptr<const installed::ProgramProbe> probe_;
};

}  // namespace

// Shared by the probing and the simulated program info, so both report an unknown process with the
// same kind and text.
IconFailure unknown_process(std::uint32_t pid) {
  return IconFailure{IconFailure::Kind::unknown_process,
                     fmt::format("the executable of process {} is unknown or it has exited", pid)};
}

std::shared_ptr<const ProgramInfo> probe_program_info(std::shared_ptr<const installed::ProgramProbe> probe) {
  return std::make_shared<ProbeProgramInfo>(std::move(probe));
}

std::shared_ptr<const ProgramInfo> system_program_info() { return probe_program_info(installed::system_probe()); }

}  // namespace ovist_recorder::cloud::icons
