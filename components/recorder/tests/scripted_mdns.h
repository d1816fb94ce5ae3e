// The scripted mDNS twin: creations from the script, searches whose events the test delivers,
// and stopping and shutting down as the querier does them, all recorded.
#pragma once

#include <utility>

#include "recorder/cloud/playback/direct/platform/mdns.h"

namespace ovist_recorder::cloud::playback::direct {

// The twin: resolvers whose creation and events the test scripts, and which record what they
// were asked. Stopping and shutting down end searches with SearchStopped as the querier does;
// the searches are the twin's, whichever of its resolvers made them. A search of a shut-down
// resolver is refused, and counted as misuse.
class ScriptedMdns final : public MdnsService {
 public:
  struct Script {
    std::mutex m;
    std::deque<std::optional<std::string>> creations;  // a text fails the creation; empty: it succeeds
    std::size_t created = 0;
    std::vector<std::pair<std::string, std::chrono::milliseconds>> resolved;
    std::vector<std::string> stopped;
    std::size_t shutdowns = 0;
    std::vector<std::string> misuse;
    std::map<std::string, std::vector<ovist_runtime::mpsc::UnboundedSender<MdnsEvent>>> searches;
    std::optional<std::string> resolve_error;  // the next resolve fails with it
  };

  ScriptedMdns() : script_(std::make_shared<Script>()) {}
  std::shared_ptr<Script> script() const { return script_; }
  std::expected<std::shared_ptr<MdnsResolver>, std::string> create() override;

  // Delivers an event to the searches for `name` made so far.
  void deliver(const std::string& name, const MdnsEvent& event);
  // Ends the event streams of the searches for `name`.
  void end(const std::string& name);

 private:
  std::shared_ptr<Script> script_;
};

namespace scripted_mdns_detail {

using MdnsScript = ScriptedMdns::Script;

class ScriptedSearch final : public MdnsSearch {
 public:
  explicit ScriptedSearch(ovist_runtime::mpsc::Receiver<MdnsEvent> rx) : rx_(std::move(rx)) {}
  ovist_runtime::Task<std::optional<MdnsEvent>> next() override { return rx_.recv(); }

 private:
  ovist_runtime::mpsc::Receiver<MdnsEvent> rx_;
};

// Under the script's lock: the last event to the searches for `name`, whose streams then end.
inline void end_searches(MdnsScript& script, const std::string& name, const std::optional<MdnsEvent>& last) {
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

}  // namespace scripted_mdns_detail

inline std::expected<std::shared_ptr<MdnsResolver>, std::string> ScriptedMdns::create() {
  std::lock_guard lock(script_->m);
  if (!script_->creations.empty()) {
    auto outcome = std::move(script_->creations.front());
    script_->creations.pop_front();
    if (outcome) return std::unexpected(std::move(*outcome));
  }
  ++script_->created;
  return std::make_shared<scripted_mdns_detail::ScriptedResolver>(script_);
}

inline void ScriptedMdns::deliver(const std::string& name, const MdnsEvent& event) {
  std::lock_guard lock(script_->m);
  if (const auto it = script_->searches.find(name); it != script_->searches.end())
    for (const auto& tx : it->second) (void)tx.send(event);
}

inline void ScriptedMdns::end(const std::string& name) {
  std::lock_guard lock(script_->m);
  scripted_mdns_detail::end_searches(*script_, name, std::nullopt);
}

}  // namespace ovist_recorder::cloud::playback::direct
