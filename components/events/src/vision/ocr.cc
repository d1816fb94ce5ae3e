// The Tesseract engine and its language choice.
#include "events/vision/ocr.h"

#include <fmt/format.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "protocol/text/ascii.h"

namespace ovist_events::ocr {
namespace {

// Compared exactly in tesseract_language, first as a language-and-subtag pair and then as the
// language alone, so a tag here must be lower case and joined with a hyphen.
struct LanguageCode {
  std::string_view tag;  // lower-case primary subtag, or subtag pair
  std::string_view code;
};

// BCP-47 primary languages (and the two Chinese scripts) to Tesseract's codes.
constexpr std::array<LanguageCode, 32> kCodes{{
    {"zh-hans", "chi_sim"}, {"zh-cn", "chi_sim"}, {"zh-sg", "chi_sim"}, {"zh-hant", "chi_tra"}, {"zh-tw", "chi_tra"},
    {"zh-hk", "chi_tra"},   {"zh", "chi_sim"},    {"en", "eng"},        {"de", "deu"},          {"fr", "fra"},
    {"es", "spa"},          {"it", "ita"},        {"pt", "por"},        {"ru", "rus"},          {"pl", "pol"},
    {"ja", "jpn"},          {"ko", "kor"},        {"nl", "nld"},        {"sv", "swe"},          {"tr", "tur"},
    {"uk", "ukr"},          {"cs", "ces"},        {"da", "dan"},        {"fi", "fin"},          {"nb", "nor"},
    {"no", "nor"},          {"hu", "hun"},        {"el", "ell"},        {"ro", "ron"},          {"ar", "ara"},
    {"he", "heb"},          {"th", "tha"},
}};

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool alnum(char c) { return alpha(c) || (c >= '0' && c <= '9'); }

// Keeps empty pieces: "a::b" gives "a", "" and "b", and an empty input gives one empty piece.
// Callers filter or reject empties themselves, and front() on the result is always valid.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const auto at = s.find(sep, from);
    out.emplace_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

// The error_code overload turns a missing or unreadable directory into false instead of an
// exception, so the language just counts as not installed.
bool installed(const OcrEnvironment& env, const std::string& code) {
  std::error_code ec;
  return std::filesystem::is_regular_file(env.tessdata / (code + ".traineddata"), ec);
}

std::expected<std::shared_ptr<TesseractOcr>, OcrError> engine_error(std::string message) {
  return std::unexpected(OcrError{OcrError::Engine{std::move(message)}});
}

}  // namespace

OcrEnvironment OcrEnvironment::from_process() {
  OcrEnvironment env;
  const char* prefix = std::getenv("TESSDATA_PREFIX");
  env.tessdata = prefix && *prefix ? std::filesystem::path(prefix) : std::filesystem::path("/usr/share/tesseract-ocr/5/tessdata");
  // LANGUAGE is a colon-separated priority list and goes in ahead of LANG, since create_engine
  // takes the first profile language that is installed. Entries stay raw here; tesseract_language
  // strips and checks them later.
  if (const char* language = std::getenv("LANGUAGE"); language && *language)
    for (auto& entry : split(language, ':'))
      if (!entry.empty()) env.profile_languages.push_back(std::move(entry));
  if (const char* lang = std::getenv("LANG"); lang && *lang) env.profile_languages.emplace_back(lang);
  return env;
}

// Maps a BCP-47 tag or a POSIX locale name to a traineddata name; nullopt means the text names no
// language. "zh_TW.UTF-8" loses its encoding, splits into "zh" and "tw", and matches the pair
// "zh-tw" for chi_tra; "en_US" finds no pair and falls back to "en" for eng.
std::optional<std::string> tesseract_language(std::string_view tag) {
  // A locale name's encoding and modifier are not part of the language.
  tag = tag.substr(0, std::min(tag.find('.'), tag.find('@')));
  if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
  std::vector<std::string> subtags;
  // One separator serves the whole tag, the underscore if there is one. A mix such as "zh_Hant-TW"
  // leaves the piece "Hant-TW", whose hyphen fails the alphanumeric test and rejects the tag.
  for (auto& piece : split(tag, tag.find('_') != std::string_view::npos ? '_' : '-')) {
    if (piece.empty() || piece.size() > 8 || !std::all_of(piece.begin(), piece.end(), alnum)) return std::nullopt;
    std::string low;
    for (char c : piece) low += ovist_protocol::text::ascii_lower(c);
    subtags.push_back(std::move(low));
  }
  const std::string& primary = subtags.front();
  // This value can be returned as it stands and become part of a file name in installed, so it is
  // held to two or three ASCII letters.
  if (primary.size() < 2 || primary.size() > 3 || !std::all_of(primary.begin(), primary.end(), alpha)) return std::nullopt;
  if (subtags.size() > 1) {
    const std::string pair = primary + "-" + subtags[1];
    for (const auto& c : kCodes)
      if (c.tag == pair) return std::string(c.code);
  }
  for (const auto& c : kCodes)
    if (c.tag == primary) return std::string(c.code);
  // Any other language: its own subtag, found only if such traineddata is installed (a
  // three-letter subtag is often Tesseract's own code).
  return primary;
}

TesseractOcr::~TesseractOcr() {
  if (api_) api_->End();
}

std::expected<std::vector<std::string>, OcrError> TesseractOcr::recognize(const vision::GrayImage& image) {
  // The size limit comes first, so the casts to int below only see sides within max_dimension_.
  if (image.width > max_dimension_ || image.height > max_dimension_)
    return std::unexpected(OcrError{OcrError::ImageTooLarge{image.width, image.height, max_dimension_}});
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height)
    return std::unexpected(OcrError{OcrError::Engine{"image buffer does not match its size"}});
  if (image.width == 0 || image.height == 0) return std::vector<std::string>{};
  // The one TessBaseAPI holds the image and its results between calls, so the lock covers
  // everything from SetImage to Clear.
  std::lock_guard lock(m_);
  // Tesseract spreads a line over OpenMP threads that spin while they wait: beside a running
  // game that costs far more than it saves on a small crop. Every region runs inactive, on the
  // calling thread alone.
  omp_set_max_active_levels(0);
  api_->SetImage(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), 1,
                 static_cast<int>(image.width));
  if (api_->Recognize(nullptr) != 0) return std::unexpected(OcrError{OcrError::Engine{"recognition failed"}});
  std::vector<std::string> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
  if (it) {
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      // In a do-while loop, continue still evaluates the condition, so a line without text moves
      // the iterator on.
      if (!text) continue;
      std::string line(text.get());
      while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
      if (!line.empty()) lines.push_back(std::move(line));
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  api_->Clear();
  return lines;
}

// Requested tags come first, in order, then the profile languages. A requested tag that cannot be
// parsed is an error, unless an earlier one was already chosen, while a profile entry such as "C"
// is passed over.
std::expected<std::shared_ptr<TesseractOcr>, OcrError> create_engine(std::span<const std::string> tags,
                                                                     const OcrEnvironment& env) {
  std::optional<std::string> chosen;
  for (const auto& tag : tags) {
    auto code = tesseract_language(tag);
    if (!code) return engine_error(fmt::format("{} is not a language tag", tag));
    if (installed(env, *code)) {
      chosen = std::move(code);
      break;
    }
  }
  if (!chosen) {
    for (const auto& profile : env.profile_languages) {
      auto code = tesseract_language(profile);
      if (code && installed(env, *code)) {
        chosen = std::move(code);
        break;
      }
    }
  }
  if (!chosen) return std::unexpected(OcrError{OcrError::NoLanguage{}});
  std::shared_ptr<TesseractOcr> engine(new TesseractOcr());
  engine->api_ = std::make_unique<tesseract::TessBaseAPI>();
  const std::string data = env.tessdata.string();
  if (engine->api_->Init(data.c_str(), chosen->c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
    // The destructor calls End on an engine it still holds, so one that failed to initialise is
    // dropped first.
    engine->api_.reset();
    return engine_error(fmt::format("cannot load the language {} from {}", *chosen, data));
  }
  engine->api_->SetPageSegMode(tesseract::PSM_AUTO);
  engine->language_ = std::move(*chosen);
  engine->max_dimension_ = kMaxDimension;
  return engine;
}

}  // namespace ovist_events::ocr
