// Subcommand dispatch. No subcommand is built into this program yet; each one says so.
#include "recorder/dispatch.h"

#include <fmt/format.h>

#include <string_view>

namespace ovist_recorder::main {
namespace {

std::unexpected<std::string> not_available(std::string_view command) {
  return std::unexpected(
      fmt::format("the `{}` command is not available in this build yet", command));
}

struct Dispatcher {
  const std::filesystem::path& data_dir;
  const std::optional<media::runtime::PreparedRuntime>& runtime;

  std::expected<void, std::string> operator()(const cli::Run&) const { return not_available("run"); }
  std::expected<void, std::string> operator()(const cli::Status&) const {
    return not_available("status");
  }
  std::expected<void, std::string> operator()(const cli::Link&) const {
    return not_available("link");
  }
  std::expected<void, std::string> operator()(const cli::Unlink&) const {
    return not_available("unlink");
  }
  std::expected<void, std::string> operator()(const cli::Token&) const {
    return not_available("token");
  }
};

}  // namespace

std::expected<void, std::string> dispatch(
    const cli::CliCommand& command, const std::filesystem::path& data_dir,
    const std::optional<media::runtime::PreparedRuntime>& runtime) {
  return std::visit(Dispatcher{.data_dir = data_dir, .runtime = runtime}, command);
}

}  // namespace ovist_recorder::main
