// The sources a pack names, as objects the event engine runs: the CS2 game-state integration,
// the League live client, log tails and the screen. This file holds what start-up builds; how
// each source runs is the engine's.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "events/engine/observation.h"
#include "events/net/http_client.h"
#include "events/pack/pack.h"
#include "events/sources/vision/frame_provider.h"
#include "events/vision/ocr.h"
#include "events/vision/pipeline.h"
#include "protocol/games/game_event.h"
#include "runtime/cancellation.h"
#include "runtime/waiter.h"

namespace ovist_events::sources {

using ovist_protocol::games::GameEventSource;

// The result of a source's run: success once cancelled, or the error that ended it.
using SourceResult = std::expected<void, events::Error>;

class EventSource {
 public:
  virtual ~EventSource() = default;
  virtual std::string_view id() const = 0;
  virtual GameEventSource source() const = 0;
  // Runs until `cancel` fires (then success) or until the source cannot go on. Called once; the
  // source object outlives the returned task.
  virtual ovist_runtime::Task<SourceResult> run(engine::ObservationSender out, ovist_runtime::CancellationToken cancel) = 0;
};

class Cs2GsiSource : public EventSource {
 public:
  Cs2GsiSource(std::string token, pack::NameTable map_names, std::uint16_t port)
      : token_(std::move(token)), map_names_(std::move(map_names)), port_(port) {}
  std::string_view id() const override { return "cs2-gsi"; }
  GameEventSource source() const override { return GameEventSource::official_api; }
  ovist_runtime::Task<SourceResult> run(engine::ObservationSender out, ovist_runtime::CancellationToken cancel) override;
  const std::string& token() const { return token_; }
  const pack::NameTable& map_names() const { return map_names_; }
  std::uint16_t port() const { return port_; }

 private:
  std::string token_;
  pack::NameTable map_names_;
  std::uint16_t port_;
};

class LolLiveClientSource : public EventSource {
 public:
  LolLiveClientSource(pack::LolLiveClient settings, net::HttpClient client)
      : settings_(std::move(settings)), client_(std::move(client)) {}
  std::string_view id() const override { return "lol-live-client"; }
  GameEventSource source() const override { return GameEventSource::official_api; }
  ovist_runtime::Task<SourceResult> run(engine::ObservationSender out, ovist_runtime::CancellationToken cancel) override;
  const pack::LolLiveClient& settings() const { return settings_; }
  const net::HttpClient& client() const { return client_; }

 private:
  pack::LolLiveClient settings_;
  net::HttpClient client_;
};

class LogTailSource : public EventSource {
 public:
  // `log` shares the ownership of its pack.
  explicit LogTailSource(std::shared_ptr<const pack::LogSource> log) : log_(std::move(log)) {}
  std::string_view id() const override { return log_->id; }
  GameEventSource source() const override { return GameEventSource::log_file; }
  ovist_runtime::Task<SourceResult> run(engine::ObservationSender out, ovist_runtime::CancellationToken cancel) override;
  const pack::LogSource& log() const { return *log_; }

 private:
  std::shared_ptr<const pack::LogSource> log_;
};

// Watches the captured picture: frames from the provider, paced to the pack's `fps`, run through
// the vision pipeline on a worker thread of its own; every match's events become observations.
class VisionSource : public EventSource {
 public:
  VisionSource(vision::VisionPipeline pipeline, std::shared_ptr<FrameProvider> frames)
      : pipeline_(std::make_unique<vision::VisionPipeline>(std::move(pipeline))), frames_(std::move(frames)) {}
  std::string_view id() const override { return "vision"; }
  GameEventSource source() const override { return GameEventSource::vision; }
  // The worker takes the pipeline; it stops within one frame wait of `cancel`.
  ovist_runtime::Task<SourceResult> run(engine::ObservationSender out, ovist_runtime::CancellationToken cancel) override;
  // Until `run`.
  const vision::VisionPipeline& pipeline() const { return *pipeline_; }

 private:
  std::unique_ptr<vision::VisionPipeline> pipeline_;
  std::shared_ptr<FrameProvider> frames_;
};

}  // namespace ovist_events::sources
