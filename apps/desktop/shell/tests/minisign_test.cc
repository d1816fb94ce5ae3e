/*
 * Checks reading a public key and verifying signatures, against fixed texts that minisign itself
 * made and against a signature from a second key. Each text is base64 around a whole minisign
 * file, so the tampering step decodes it, edits it and encodes it again. The key has to be read
 * first, since verify takes the parsed key; a success gives back the trusted comment and a failure
 * gives a message that the tests compare.
 */
#include <gtest/gtest.h>

#include "framework/base64.h"
#include "support/update_feed.h"
#include "updater/minisign.h"

namespace ovist_desktop::updater {
namespace {

// Made with minisign 0.11: `minisign -G -W`, then `minisign -S` (prehashed) and `minisign -S -l`.
constexpr std::string_view kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOEJBN0ZFN0RBQkNBMjI5MQpSV1NSSXNxcmZmNm5pd2dOaHRkQ25CcU0wcUxMRGRjZkVDT1NRTXhXcVpuaXlF"
    "Qkkrb3k3MDFMcwo=";
constexpr std::string_view kMessage = "the package bytes\n";
constexpr std::string_view kPrehashed =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVTUklzcXJmZjZuaTR1OS9tbXlvNjhnS1hIcE8yNEpBUEZIeVhML1ZXalVPd2ZV"
    "VVowTkt2a2ZkTGlacWpVeFVOYS9Cdk8wOGFrUFdUWHhGcVpRaTV4dHZnd3Blb1lBSUFzPQp0cnVzdGVkIGNvbW1lbnQ6IHRpbWVzdGFtcDoxNzAwMDAwMDAwCWZpbGU6cGtnLmJp"
    "bgo2dUg1ODFGejlObU85NG5CbHE4UUZxM0x5RWM2WE1PWEVOaExERDdocFc4cS9kVm42cHVnWVM4ekdzbmoya05QUDl6R1VUUGZBWklINGZ1K29QWGNBUT09Cg==";
constexpr std::string_view kLegacy =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUldTUklzcXJmZjZuaStCK2xRQ1dPVEpWMllzVTJzcjhEcGlFc1B1VEg2RWwyb0Jo"
    "ZDA4eHZZV0s4VitxWE9oOFFOUzNMOU9yY1A0ME8wak5ESCtDcVBQemZUM3FrU1hZeEFjPQp0cnVzdGVkIGNvbW1lbnQ6IHRpbWVzdGFtcDoxNzk3NjU4NDEzCWZpbGU6cGtnLmJp"
    "bgpzRXgzVGJXSFhOdStldE15cStUcVZWaDJTYmlvcmV2Mzc3VElZci9rS3UwT2dWL1NpeFFOMThBcW5hRmplOSs1NHBaUEdab3VvS2ltRnhLcG9Ud1BEUT09Cg==";

TEST(Minisign, ChecksWhatMinisignItselfSigned) {
  EXPECT_EQ(kKey.size(), 152u);
  auto key = read_public_key(kKey);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key_id_text(key->key_id), "8BA7FE7DABCA2291");
  // value_or turns a refusal into the word refused, so a failure prints as a plain mismatch
  // instead of reading a value that isn't there.
  EXPECT_EQ(verify(kMessage, kPrehashed, *key).value_or("refused"), "timestamp:1700000000\tfile:pkg.bin");
  EXPECT_EQ(verify(kMessage, kLegacy, *key).value_or("refused"), "timestamp:1797658413\tfile:pkg.bin");
  // The signature still names the right key here, so the refusal has to come from the changed
  // package bytes.
  EXPECT_EQ(verify("the package bytes!\n", kPrehashed, *key).error(), "the update's signature doesn't match the package");
  EXPECT_EQ(verify("the package bytes!\n", kLegacy, *key).error(), "the update's signature doesn't match the package");

  // The trusted comment is covered by the global signature.
  std::string file = *framework::from_base64(kPrehashed);
  // The new text is 20 characters long like the old and differs in its last digit alone, so the
  // rest of the file keeps its place.
  file.replace(file.find("timestamp:1700000000"), 20, "timestamp:1700000001");
  EXPECT_EQ(verify(kMessage, framework::base64(file), *key).error(), "the update's trusted comment isn't signed by the update key");
}

TEST(Minisign, RefusesOtherKeysAndMalformedFiles) {
  testing::TestSigningKey other;
  auto key = read_public_key(kKey);
  ASSERT_TRUE(key);
  const std::string theirs = other.sign(kMessage);
  // The foreign signature holds under its own key, so the refusal below can only be about which
  // key was used.
  EXPECT_TRUE(verify(kMessage, theirs, *read_public_key(other.public_key())));
  const std::string refused = verify(kMessage, theirs, *key).error();
  EXPECT_TRUE(refused.starts_with("the update is signed with key ")) << refused;
  EXPECT_TRUE(refused.ends_with(", not with the update key 8BA7FE7DABCA2291")) << refused;

  // Each entry breaks one thing: the outer base64, the missing comment line, the algorithm mark,
  // the length. Xx and 40 letters make the right 42 bytes with a wrong mark, while the four
  // characters RWSR decode to just 3 bytes.
  const std::pair<std::string, std::string> bad_keys[] = {
      {"not base64!", "the update key isn't a minisign public key: it isn't base64"},
      {framework::base64("RWSRIsqrff6niwgNhtdCnBqM0qLLDdcfECOSQMxWqZniyEBI+oy701Ls\n"),
       "the update key isn't a minisign public key: it isn't a comment line and a key line"},
      {framework::base64("untrusted comment: k\n" + framework::base64("Xx" + std::string(40, 'a')) + "\n"),
       "the update key isn't a minisign public key: it isn't an Ed25519 key"},
      {framework::base64("untrusted comment: k\nRWSR\n"), "the update key isn't a minisign public key: the key line isn't 42 bytes of base64"},
  };
  for (const auto& [text, error] : bad_keys) EXPECT_EQ(read_public_key(text).error(), error) << text;
  const std::pair<std::string, std::string> bad_signatures[] = {
      {"%%", "the update's signature isn't a minisign signature: it isn't base64"},
      {framework::base64("untrusted comment: s\nRUSR\n"),
       "the update's signature isn't a minisign signature: it isn't two comment lines each followed by a signature"},
  };
  for (const auto& [text, error] : bad_signatures) EXPECT_EQ(verify(kMessage, text, *key).error(), error) << text;
}

}  // namespace
}  // namespace ovist_desktop::updater
