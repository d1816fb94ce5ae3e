// The scripted mDNS twin: creations from the script, searches whose events the test delivers,
// and stopping and shutting down as the querier does them, all recorded.
#include "recorder/cloud/playback/direct/platform/mdns.h"

#include <utility>

namespace ovist_recorder::cloud::playback::direct {
namespace {

using MdnsScript = ScriptedMdns::Script;

class ScriptedSearch final : public MdnsSearch {
 public:
  explicit ScriptedSearch(ovist_runtime::mpsc::Receiver<MdnsEvent> rx) : rx_(std::move(rx)) {}
  ovist_runtime::Task<std::optional<MdnsEvent>> next() override { return rx_.recv(); }

 private:
  ovist_runtime::mpsc::Receiver<MdnsEvent> rx_;
};

// Under the script's lock: the last event to the searches for `name`, whose streams then end.
void end_searches(MdnsScript& script, const std::string& name, const std::optional<MdnsEvent>& last) {
  const auto it = script.searches.find(name);
  if (it == script.searches.end()) return;
  if (last)
    for (const auto& tx : it->second) (void)tx.send(*last);
  script.searches.erase(it);
}

class ScriptedResolver final : public MdnsResolver {
 public:
  explicit ScriptedResolver(std::shared_ptr<MdnsScript> script) : script_(std::move(script)) {}

  std::expected<std::unique_ptr<MdnsSearch>, std::string> resolve(const std::string& name,
                                                                   std::chrono::milliseconds limit) override {
    std::lock_guard lock(script_->m);
    script_->resolved.emplace_back(name, limit);
    if (shut_) {
      script_->misuse.push_back("resolve after shutdown: " + name);
      return std::unexpected("the mDNS resolver is shut down");
    }
    if (auto error = std::exchange(script_->resolve_error, std::nullopt)) return std::unexpected(std::move(*error));
    auto [tx, rx] = ovist_runtime::mpsc::unbounded_channel<MdnsEvent>();
    script_->searches[name].push_back(std::move(tx));
    return std::make_unique<ScriptedSearch>(std::move(rx));
  }

  void stop_resolve(const std::string& name) override {
    std::lock_guard lock(script_->m);
    script_->stopped.push_back(name);
    end_searches(*script_, name, mdns_event::SearchStopped{});
  }

  void shutdown() override {
    std::lock_guard lock(script_->m);
    ++script_->shutdowns;
    shut_ = true;
    std::vector<std::string> names;
    for (const auto& [name, senders] : script_->searches) names.push_back(name);
    for (const auto& name : names) end_searches(*script_, name, mdns_event::SearchStopped{});
  }

 private:
  std::shared_ptr<MdnsScript> script_;
  bool shut_ = false;  // script_->m
};

}  // namespace

std::expected<std::shared_ptr<MdnsResolver>, std::string> ScriptedMdns::create() {
  std::lock_guard lock(script_->m);
  if (!script_->creations.empty()) {
    auto outcome = std::move(script_->creations.front());
    script_->creations.pop_front();
    if (outcome) return std::unexpected(std::move(*outcome));
  }
  ++script_->created;
  return std::make_shared<ScriptedResolver>(script_);
}

void ScriptedMdns::deliver(const std::string& name, const MdnsEvent& event) {
  std::lock_guard lock(script_->m);
  if (const auto it = script_->searches.find(name); it != script_->searches.end())
    for (const auto& tx : it->second) (void)tx.send(event);
}

void ScriptedMdns::end(const std::string& name) {
  std::lock_guard lock(script_->m);
  end_searches(*script_, name, std::nullopt);
}

}  // namespace ovist_recorder::cloud::playback::direct
