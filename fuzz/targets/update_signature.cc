// A package's minisign signature file and a public key file, as the feed and the build deliver
// them (base64 of the file): the input is the file's own bytes, checked against a package with
// the update key minisign made for the tests, and read as a key file of its own.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/base64.h"
#include "updater/minisign.h"

namespace updater = ovist_desktop::updater;

namespace {

// `minisign -G -W`: the key the shell's own tests check signatures with.
constexpr std::string_view kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOEJBN0ZFN0RBQkNBMjI5MQpSV1NSSXNxcmZmNm5pd2dOaHRkQ25CcU0wcUxMRGRjZkVDT1NRTXhXcVpuaXlF"
    "Qkkrb3k3MDFMcwo=";
constexpr std::string_view kPackage = "the package bytes\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const updater::PublicKey key = *updater::read_public_key(kKey);
  const std::string file(reinterpret_cast<const char*>(data), size);
  const std::string encoded = ovist_desktop::framework::base64(file);
  (void)updater::verify(kPackage, encoded, key);
  (void)updater::read_public_key(encoded);
  // The texts arrive as base64 from outside too; a broken one must be refused, not misread.
  (void)updater::verify(kPackage, file, key);
  return 0;
}
