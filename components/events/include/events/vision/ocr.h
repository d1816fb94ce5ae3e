// Text recognition for OCR rules: the recogniser interface the vision source holds, and the
// Tesseract engine behind it. BCP-47 tags are mapped to installed Tesseract languages (en-US →
// eng); without a usable tag the engine takes the profile languages of $LANGUAGE and $LANG.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "events/sources/errors.h"
#include "events/vision/image.h"

namespace tesseract {
class TessBaseAPI;
}  // namespace tesseract

namespace ovist_events::ocr {

// Reads the text lines of a grey image, in reading order; an image without text gives none.
// Shared by reference counting; any thread.
class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  virtual std::expected<std::vector<std::string>, OcrError> recognize(const vision::GrayImage& image) = 0;
};

// Where languages are looked for.
struct OcrEnvironment {
  std::filesystem::path tessdata;              // holds <code>.traineddata
  std::vector<std::string> profile_languages;  // BCP-47 tags or locale names, preferred first

  // TESSDATA_PREFIX, else Debian's folder; $LANGUAGE's entries, then $LANG.
  static OcrEnvironment from_process();
};

// The Tesseract language code of a BCP-47 tag or locale name ("en-US", "en_US.UTF-8", "pt-BR",
// "zh-Hant"); none for a tag that is not one.
std::optional<std::string> tesseract_language(std::string_view tag);

class TesseractOcr : public TextRecognizer {
 public:
  ~TesseractOcr() override;
  std::expected<std::vector<std::string>, OcrError> recognize(const vision::GrayImage& image) override;
  const std::string& language() const { return language_; }
  std::uint32_t max_dimension() const { return max_dimension_; }

 private:
  friend std::expected<std::shared_ptr<TesseractOcr>, OcrError> create_engine(std::span<const std::string>,
                                                                              const OcrEnvironment&);
  TesseractOcr() = default;
  std::mutex m_;
  std::unique_ptr<tesseract::TessBaseAPI> api_;  // m_
  std::string language_;
  std::uint32_t max_dimension_ = 0;
};

// Images larger than this on either side are refused.
inline constexpr std::uint32_t kMaxDimension = 10'000;

// The engine for the first tag whose language is installed; a tag that is no language tag stops
// the choice with `Engine`; with none usable, the profile languages, else `NoLanguage`.
std::expected<std::shared_ptr<TesseractOcr>, OcrError> create_engine(
    std::span<const std::string> tags, const OcrEnvironment& env = OcrEnvironment::from_process());

}  // namespace ovist_events::ocr
