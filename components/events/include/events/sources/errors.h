// The errors of the event side, each shown by a fixed text: text recognition (`OcrError`), the
// vision source (`VisionError`), the CS2 integration's set-up (`Cs2Error`), a running source or
// the engine (`events::Error`) and a source that was not started (`events::SourceError`). The
// texts live in errors.cc.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

#include "events/net/http_client.h"

namespace ovist_events {

struct OcrError {
  struct NoLanguage {};
  struct LanguageNotInstalled {
    std::string tag;
  };
  struct ImageTooLarge {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t limit = 0;
  };
  struct Unsupported {};
  struct Engine {
    std::string message;
  };
  std::variant<NoLanguage, LanguageNotInstalled, ImageTooLarge, Unsupported, Engine> value;

  template <class V>
  bool is() const { return std::holds_alternative<V>(value); }
  std::string message() const;
};

struct VisionError {
  struct NoRecognizer {};
  struct OcrFailed {
    std::string rule;
    OcrError error;
  };
  std::variant<NoRecognizer, OcrFailed> value;

  template <class V>
  bool is() const { return std::holds_alternative<V>(value); }
  std::string message() const;
};

// Steam's app id of Counter-Strike 2.
inline constexpr std::uint32_t kCs2AppId = 730;

struct Cs2Error {
  struct SteamNotFound {};
  struct NotInstalled {};
  struct Parse {
    std::string path;
    std::string message;
  };
  struct Io {
    std::string context;  // "reading {}" / "writing {}" with the path
    std::error_code error;
  };
  std::variant<SteamNotFound, NotInstalled, Parse, Io> value;

  template <class V>
  bool is() const { return std::holds_alternative<V>(value); }
  std::string message() const;
};

namespace events {

struct Error {
  struct Listen {
    std::string address;
    std::error_code error;
  };
  struct Io {
    std::string context;
    std::error_code error;
  };
  struct HttpClient {
    net::HttpError error;
  };
  struct Vision {
    VisionError error;
  };
  struct FrameProvider {
    std::string message;
  };
  struct EngineGone {};
  struct SourceTask {
    std::string message;
  };
  // A log tail's expanded path, outside the home folder and the Steam libraries.
  struct LogPathOutside {
    std::string path;
  };
  std::variant<Listen, Io, HttpClient, Vision, FrameProvider, EngineGone, SourceTask, LogPathOutside> value;

  std::string message() const;
};

struct SourceError {
  struct Cs2Integration {
    Cs2Error error;
  };
  struct League {
    net::HttpError error;
  };
  struct NoFrameProvider {};
  struct VisionOcr {
    OcrError error;
  };
  struct Vision {
    VisionError error;
  };
  std::variant<Cs2Integration, League, NoFrameProvider, VisionOcr, Vision> value;

  template <class V>
  bool is() const { return std::holds_alternative<V>(value); }
  std::string message() const;
};

}  // namespace events
}  // namespace ovist_events
