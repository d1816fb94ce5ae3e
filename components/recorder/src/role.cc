// The stored device role: two meta keys written together.
#include "recorder/role.h"

namespace ovist_recorder::role {

// An empty receiving stores the recorder role, any state the storageBox role. box_receiving
// carries text only for paused, yet its key is in the list every time, so both keys go through one
// call.
ovist_runtime::Task<library::LibraryResult<void>> persist(const library::Library& lib, Receiving receiving) {
  using ovist_protocol::status::BufferState;
  std::vector<std::pair<std::string, std::optional<std::string>>> values;
  values.emplace_back("device_role", std::string(receiving ? "storageBox" : "recorder"));
  values.emplace_back("box_receiving",
                      receiving == BufferState::paused ? std::optional<std::string>("paused") : std::nullopt);
  return lib.set_meta_values(std::move(values));
}

}  // namespace ovist_recorder::role
