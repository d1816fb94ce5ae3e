// The one error of the capture component. Its texts are what the user and the log see.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/errors.h"
#include "engine/index.h"

namespace ovist_capture {

struct UnsupportedPlatform {};
struct Init {
  std::string text;
};
struct MissingElement {
  std::string factory;
};
struct NoEncoder {};
// The requested monitor's id, or "primary".
struct MonitorNotFound {
  std::string name;
};
// The window handle text as given.
struct WindowNotFound {
  std::string handle;
};
struct StoreNotLocal {};
struct InvalidConfig {
  std::string text;
};
struct Build {
  std::string text;
};
struct ProcessAudio {
  std::string text;
};
struct Pipeline {
  std::string element;  // full path of the posting object, empty when it had none
  std::string message;
  std::optional<std::string> debug;
};
// The segment index refused a closed segment, or an evicted file could not be deleted.
struct Seal {
  ovist_engine::index::SealError source;
};
struct Ended {};

struct CaptureError {
  std::variant<UnsupportedPlatform, Init, MissingElement, NoEncoder, MonitorNotFound, WindowNotFound, StoreNotLocal,
               InvalidConfig, Build, ProcessAudio, Pipeline, Seal, Ended>
      value;

  template <class V>
  CaptureError(V v) : value(std::move(v)) {}  // NOLINT: every variant converts

  std::string display() const;
  // The texts of the underlying errors, outermost first (only `Seal` has any).
  std::vector<std::string> causes() const;
  // Variant and field names, for logs and tests.
  std::string debug() const;
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
};

template <class T>
using CaptureResult = std::expected<T, CaptureError>;

namespace error {

// Any displayable failure of graph assembly as `Build` with its text.
template <class E>
CaptureError from_build(const E& failure) {
  return Build{std::string(failure.display())};
}
CaptureError from_build_text(std::string text);
// The engine's framework and element failures keep their kind; every other one becomes `Build`.
CaptureError from_engine(const ovist_engine::transcode::EngineError& error);

}  // namespace error

// The display text followed by ": " and each cause's text.
std::string error_chain_text(const CaptureError& error);

}  // namespace ovist_capture
