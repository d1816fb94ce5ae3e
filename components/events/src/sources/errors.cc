// The texts of the event side's errors.
#include "events/sources/errors.h"

#include <fmt/format.h>

namespace ovist_events {
namespace {

// Turns each error variant into one readable text by visiting its value with a set of lambdas
// merged into a single callable, whose overloads pick the wording for the alternative held. Errors
// that wrap another error ask it for its own text and mostly put their context in front, so a
// nested failure reads from the outside in. There is no catch-all lambda: an alternative that no
// lambda accepts stops the build.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets the braces at each visit deduce the base types from the lambdas, whose types have no name
// to write out.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// std::visit needs the same return type from every lambda, so those that return a bare literal
// spell out std::string; without it they would yield const char* and the visit would not compile.
std::string OcrError::message() const {
  return std::visit(
      Overload{
          [](const NoLanguage&) -> std::string {
            return "no OCR language available; install a Tesseract language pack such as tesseract-ocr-eng";
          },
          [](const LanguageNotInstalled& e) { return fmt::format("OCR language {} is not installed", e.tag); },
          [](const ImageTooLarge& e) {
            // A width of 12000, a height of 900 and a limit of 10000 give "image of 12000x900
            // exceeds the OCR engine limit of 10000 pixels per side".
            return fmt::format("image of {}x{} exceeds the OCR engine limit of {} pixels per side", e.width, e.height, e.limit);
          },
          [](const Unsupported&) -> std::string { return "OCR is only available on Windows"; },
          [](const Engine& e) { return fmt::format("OCR engine: {}", e.message); },
      },
      value);
}

std::string VisionError::message() const {
  return std::visit(Overload{
                        [](const NoRecognizer&) -> std::string {
                          return "pack uses OCR rules but no text recognizer is available";
                        },
                        [](const OcrFailed& e) { return fmt::format("OCR failed in rule {}: {}", e.rule, e.error.message()); },
                    },
                    value);
}

// NotInstalled also covers an app folder that lacks its cfg folder, as find_cfg_dir reports both
// alike. The context of Io already holds the verb and the path, so a failed read comes out as
// "reading <path>: <system text>".
std::string Cs2Error::message() const {
  return std::visit(Overload{
                        [](const SteamNotFound&) -> std::string { return "Steam installation not found"; },
                        [](const NotInstalled&) { return fmt::format("CS2 (app {}) is not installed in any Steam library", kCs2AppId); },
                        [](const Parse& e) { return fmt::format("{}: {}", e.path, e.message); },
                        [](const Io& e) { return fmt::format("{}: {}", e.context, e.error.message()); },
                    },
                    value);
}

namespace events {

std::string Error::message() const {
  return std::visit(Overload{
                        [](const Listen& e) { return fmt::format("could not listen on {}: {}", e.address, e.error.message()); },
                        [](const Io& e) { return fmt::format("{}: {}", e.context, e.error.message()); },
                        [](const HttpClient& e) { return fmt::format("http client: {}", e.error.message); },
                        [](const Vision& e) { return fmt::format("vision: {}", e.error.message()); },
                        [](const FrameProvider& e) { return fmt::format("frame provider: {}", e.message); },
                        [](const EngineGone&) -> std::string { return "event engine is no longer receiving observations"; },
                        [](const SourceTask& e) { return fmt::format("source task failed: {}", e.message); },
                        [](const LogPathOutside& e) {
                          return fmt::format("log path {} lies outside the home folder and the Steam libraries", e.path);
                        },
                    },
                    value);
}

// The last alternative passes the inner text on with no prefix, while VisionOcr adds one. For
// League, message is a plain field of the HTTP error, not a call.
std::string SourceError::message() const {
  return std::visit(Overload{
                        [](const Cs2Integration& e) { return fmt::format("CS2 game state integration: {}", e.error.message()); },
                        [](const League& e) { return fmt::format("League live client: {}", e.error.message); },
                        [](const NoFrameProvider&) -> std::string { return "vision needs a frame provider"; },
                        [](const VisionOcr& e) { return fmt::format("vision OCR: {}", e.error.message()); },
                        [](const Vision& e) { return e.error.message(); },
                    },
                    value);
}

}  // namespace events
}  // namespace ovist_events
