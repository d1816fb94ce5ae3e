// The error of the engine's transcoding and pipeline side. It carries only our own values (the
// media framework's errors as their texts), so the core and the recorder can hold it without
// linking the framework.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/cut.h"
#include "engine/mp4/read.h"

namespace ovist_engine::transcode {

struct Init {
  std::string source;  // the framework's own error text
};
struct MissingElement {
  std::string factory;
};
struct NoEncoder {
  std::string codec;
};
struct Build {
  std::string message;
};
struct Pipeline {
  std::string element;
  std::string message;
  std::optional<std::string> debug;
};
struct Timeout {
  std::chrono::nanoseconds limit;
};
struct Source {
  mp4::Mp4Error error;
};
struct Cut {
  cut::CutError error;
};
struct NoVideo {};
struct Invalid {
  std::string message;
};
struct DoesNotFit {
  double size_mb = 0;
  std::uint32_t limit_mb = 0;
};
struct Io {
  std::filesystem::path path;
  OsError source;
};
struct Cancelled {};
// The file written does not read back as planned.
struct ReadBack {
  read_back::Mismatch mismatch;
};

struct EngineError {
  std::variant<Init, MissingElement, NoEncoder, Build, Pipeline, Timeout, Source, Cut, NoVideo, Invalid, DoesNotFit, Io,
               Cancelled, ReadBack>
      value;

  std::string display() const;
  std::vector<std::string> causes() const;
  std::string debug() const;
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
};

// "20s", "1.5s", "250ms", "10µs", "3ns": seconds with only the needed decimals.
std::string duration_text(std::chrono::nanoseconds d);

}  // namespace ovist_engine::transcode

namespace ovist_engine {

// The text of an error followed by ": " and each cause's text.
template <class E>
std::string error_chain_text(const E& error) {
  std::string out = error.display();
  for (const auto& c : error.causes()) {
    out += ": ";
    out += c;
  }
  return out;
}

}  // namespace ovist_engine
