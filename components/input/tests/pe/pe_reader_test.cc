// The PE reader on files the test writer builds: resources found, damaged tables refused.
// Records are written with designated initializers that name only the fields that matter here.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "input/pe/pe_file.h"

#include <gtest/gtest.h>

#include "input/pe/version_info.h"
#include "support/pe_writer.h"
#include "support/temp_dir.h"

namespace ovist_input::testing {
namespace {

TEST(PeReader, FindsResourcesByTypeNameAndLanguage) {
  const auto file = build_pe({{.type = 14, .name = u"MAINICON", .data = {1, 2, 3}},
                              {.type = 3, .name = std::uint16_t{5}, .language = 0x0407, .data = {9}},
                              {.type = 3, .name = std::uint16_t{5}, .language = 0x0409, .data = {8}}});
  auto res = pe::parse_resources(file);
  ASSERT_TRUE(res) << res.error();
  ASSERT_EQ(res->all.size(), 3u);
  EXPECT_EQ(res->first_name(pe::kRtGroupIcon), pe::ResourceName(std::u16string(u"MAINICON")));
  ASSERT_TRUE(res->find(pe::kRtIcon, std::uint16_t{5}));
  EXPECT_EQ(*res->find(pe::kRtIcon, std::uint16_t{5}), (Bytes{9})) << "the first language";
  EXPECT_EQ(res->find(pe::kRtIcon, std::uint16_t{6}), nullptr);
}

TEST(PeReader, DamagedFilesGiveErrorsNeverCrashes) {
  const std::vector<PeResource> one = {{.type = 3, .data = {1, 2, 3, 4}}};
  const auto good = build_pe(one);
  struct Case {
    const char* what;
    Bytes file;
    std::string error;
  };
  Bytes no_pe = good;
  no_pe[0x41] = 'X';
  Bytes bad_lfanew = good;
  put32(bad_lfanew, 0x3C, 0x7FFFFFF0u);
  Bytes huge_section = good;
  put32(huge_section, 0x40 + 24 + 240 + 16, 0x7FFFFFFFu);
  const std::vector<Case> cases = {
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, "not a PE file"},
      {"no PE signature", no_pe, "not a PE file"},
      {"header offset past the end", bad_lfanew, "not a PE file"},
      {"headers cut short", build_pe(one, {.truncate_to = 0x90}), "optional header cut short"},
      {"section table cut short", build_pe(one, {.truncate_to = 0x160}), "section table cut short"},
      {"section past the end", huge_section, "resource section past the end of the file"},
      {"directory points at itself", build_pe(one, {.root_points_at_itself = true}), "resource directory loop"},
      {"data past the end", build_pe(one, {.data_past_end = true}), "resource data past the end of its section"},
      {"a fourth level", build_pe(one, {.deep_tree = true}), "resource directory nested too deeply"},
  };
  for (const auto& c : cases) {
    auto res = pe::parse_resources(c.file);
    ASSERT_FALSE(res) << c.what;
    EXPECT_EQ(res.error(), c.error) << c.what;
  }
  // Every cut of a good file is an error or a smaller set of resources, never a crash.
  for (std::size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    auto res = pe::parse_resources(cut);
    EXPECT_FALSE(res && !res->all.empty() && res->all[0].data.size() != 4) << n;
  }
}

TEST(PeReader, AFileWithoutResourcesHasNone) {
  auto res = pe::parse_resources(build_pe({}));
  ASSERT_TRUE(res) << res.error();
  EXPECT_TRUE(res->all.empty());
  EXPECT_FALSE(res->first_name(pe::kRtGroupIcon));
}

TEST(PeReader, ReadsFilesAndKnowsElf) {
  ovist_runtime::testing::TempDir dir;
  write_file(dir / "a.exe", build_pe({{.type = 3, .data = {7}}}));
  write_file(dir / "elf", Bytes{0x7F, 'E', 'L', 'F', 2, 1});
  auto res = pe::read_resources(dir / "a.exe");
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->all.size(), 1u);
  EXPECT_TRUE(pe::is_elf(dir / "elf"));
  EXPECT_FALSE(pe::is_elf(dir / "a.exe"));
  EXPECT_EQ(pe::read_resources(dir / "elf").error(), "not a PE file");
  EXPECT_EQ(pe::read_resources(dir.path()).error(), "not a PE file") << "a folder";
  EXPECT_TRUE(pe::read_resources(dir / "missing.exe").error().starts_with("cannot open the file: "));
}

using Tables = std::vector<std::pair<std::u16string, std::vector<std::pair<std::u16string, std::u16string>>>>;

TEST(VersionInfo, LooksUpListedThenFallbackTranslations) {
  struct Case {
    const char* what;
    Tables tables;
    std::vector<std::uint32_t> translations;
    pe::VersionStrings want;
  };
  const std::vector<Case> cases = {
      {"empty list, fallback 040904b0", {{u"040904b0", {{u"ProductName", u"Space Trip"}}}}, {}, {"Space Trip", {}}},
      {"unlisted 080904b0", {{u"080904b0", {{u"ProductName", u"Space Trip"}}}}, {}, {}},
      {"listed 080904b0", {{u"080904B0", {{u"ProductName", u"Space Trip"}}}}, {0x04B00809u}, {"Space Trip", {}}},
      {"blank first, then a fallback",
       {{u"080904b0", {{u"ProductName", u"  "}}}, {u"040904e4", {{u"ProductName", u" Deep "}}}},
       {0x04B00809u},
       {"Deep", {}}},
      {"embedded NUL", {{u"040904b0", {{u"FileDescription", std::u16string(u"Ab\0cd", 5)}}}}, {}, {{}, "Ab"}},
      {"both", {{u"04090000", {{u"productname", u"P"}, {u"FileDescription", u"D"}}}}, {}, {"P", "D"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pe::version_strings_of(version_info(c.tables, c.translations)), c.want) << c.what;
}

TEST(VersionInfo, DamagedResourcesGiveNothing) {
  auto good = version_info({{u"040904b0", {{u"ProductName", u"Space Trip"}}}}, {});
  for (std::size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    auto got = pe::version_strings_of(cut);
    EXPECT_FALSE(got.product_name && *got.product_name != "Space Trip") << n;
  }
  Bytes lying = good;
  put16(lying, 0, 0xFFFF);
  EXPECT_EQ(pe::version_strings_of(lying), pe::VersionStrings{});
}

TEST(VersionInfo, ReadsTheFileAndNothingFromElf) {
  ovist_runtime::testing::TempDir dir;
  write_file(dir / "st.exe",
             build_pe({{.type = 16, .data = version_info({{u"040904b0", {{u"ProductName", u"Space Trip\u2122"}}}},
                                                         {0x04B00409u})}}));
  write_file(dir / "native", Bytes{0x7F, 'E', 'L', 'F'});
  EXPECT_EQ(pe::read_version_strings(dir / "st.exe").product_name, "Space Trip\u2122");
  EXPECT_EQ(pe::read_version_strings(dir / "native"), pe::VersionStrings{});
  EXPECT_EQ(pe::read_version_strings(dir / "none.exe"), pe::VersionStrings{});
}

}  // namespace
}  // namespace ovist_input::testing
