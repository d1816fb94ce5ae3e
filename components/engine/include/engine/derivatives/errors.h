// The errors of the derivatives engine: the derivative error with its image and peaks errors,
// and their conversion into the job error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "engine/cut.h"
#include "engine/errors.h"

namespace ovist_engine::derivatives {

struct ImageError {
  struct Size {
    std::size_t len = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  struct TooLarge {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  struct Jpeg {
    std::string source;  // the encoder's own text
  };
  std::variant<Size, TooLarge, Jpeg> value;

  std::string display() const;
  std::vector<std::string> causes() const;
  std::string debug() const;
};

struct PeaksError {
  struct Version {};
  struct Truncated {};
  struct Mismatch {
    std::string found;
    std::string expected;
  };
  struct Io {
    std::filesystem::path path;
    OsError source;
  };
  std::variant<Version, Truncated, Mismatch, Io> value;

  std::string display() const;
  std::vector<std::string> causes() const;
  std::string debug() const;
};

struct DerivativeError {
  struct Unsupported {
    std::string what;
  };
  struct InvalidSpec {
    std::string reason;
  };
  struct SessionNotFound {
    SessionId session;
  };
  struct SegmentGone {
    SessionId session_id;
    SegmentSeq seq;
  };
  struct Source {
    mp4::Mp4Error error;
  };
  struct Store {
    store::StoreError error;
  };
  struct Decode {
    transcode::EngineError error;
  };
  struct Image {
    ImageError error;
  };
  struct Peaks {
    PeaksError error;
  };
  struct Io {
    std::filesystem::path path;
    OsError source;
  };
  struct Cancelled {};
  std::variant<Unsupported, InvalidSpec, SessionNotFound, SegmentGone, Source, Store, Decode, Image, Peaks, Io,
               Cancelled>
      value;

  static DerivativeError from_io(IoFailure e) { return DerivativeError{Io{std::move(e.path), std::move(e.source)}}; }
  std::string display() const;
  std::vector<std::string> causes() const;
  std::string debug() const;
};

}  // namespace ovist_engine::derivatives
