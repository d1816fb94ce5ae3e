// The PE reader on files the test writer builds: resources found, damaged tables refused.
// Records are written with designated initializers that name only the fields that matter here.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "input/pe/pe_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "input/icon/exe_icon.h"
#include "input/pe/version_info.h"
#include "support/growth.h"
#include "support/pe_writer.h"
#include "support/temp_dir.h"

namespace ovist_input::testing {
namespace {

// The resources of a file holding `bytes`, read as the icon and version readers read them.
std::expected<pe::Resources, pe::ReadError> parse_resources(const std::vector<std::uint8_t>& bytes) {
  ovist_runtime::testing::TempDir dir;
  const auto path = dir / "file.exe";
  write_file(path, bytes);
  return pe::read_resources(path);
}

TEST(PeReader, FindsResourcesByTypeNameAndLanguage) {
  const auto file = build_pe({{.type = 14, .name = u"MAINICON", .data = {1, 2, 3}},
                              {.type = 3, .name = std::uint16_t{5}, .language = 0x0407, .data = {9}},
                              {.type = 3, .name = std::uint16_t{5}, .language = 0x0409, .data = {8}}});
  auto res = parse_resources(file);
  ASSERT_TRUE(res) << res.error();
  ASSERT_EQ(res->size(), 3u);
  EXPECT_EQ(res->first_name(pe::kRtGroupIcon), pe::ResourceName(std::u16string(u"MAINICON")));
  ASSERT_TRUE(res->find(pe::kRtIcon, std::uint16_t{5}));
  EXPECT_EQ(*res->find(pe::kRtIcon, std::uint16_t{5}), (Bytes{9})) << "the first language";
  EXPECT_FALSE(res->find(pe::kRtIcon, std::uint16_t{6}));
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
    auto res = parse_resources(c.file);
    ASSERT_FALSE(res) << c.what;
    EXPECT_EQ(res.error(), c.error) << c.what;
  }
  // Every cut of a good file is an error or a smaller set of resources, never a crash.
  for (std::size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    auto res = parse_resources(cut);
    EXPECT_FALSE(res && res->size() > 0 && res->find(3, std::uint16_t{1}).value_or(Bytes{}).size() != 4) << n;
  }
}

TEST(PeReader, AFileWithoutResourcesHasNone) {
  auto res = parse_resources(build_pe({}));
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->size(), 0u);
  EXPECT_FALSE(res->first_name(pe::kRtGroupIcon));
}

TEST(PeReader, ReadsFilesAndKnowsElf) {
  ovist_runtime::testing::TempDir dir;
  write_file(dir / "a.exe", build_pe({{.type = 3, .data = {7}}}));
  write_file(dir / "elf", Bytes{0x7F, 'E', 'L', 'F', 2, 1});
  auto res = pe::read_resources(dir / "a.exe");
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->size(), 1u);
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

// Version resources at their cap (one block of at most 65,535 bytes) in the shapes that cost most:
// one pair listed thousands of times before a name of white space only, distinct pairs each with
// its own blank table, and the most tables before the one that holds the name. Each read takes
// well under a second and holds next to nothing; repeating the work a pair gave 84 s.
TEST(VersionInfo, WorstShapesAtTheCapCostLittle) {
  const std::u16string ideographic_spaces(20000, u'\u3000');
  std::vector<std::uint32_t> repeated(5000, 0x04B00409u);
  Tables distinct_tables;
  std::vector<std::uint32_t> distinct_pairs;
  for (std::uint32_t n = 0; n < 500; ++n) {
    const std::uint32_t lang = 0x1000 + n;
    const std::string key = fmt::format("{:04x}04b0", lang);
    distinct_pairs.push_back(0x04B00000u | lang);
    distinct_tables.push_back(
        {std::u16string(key.begin(), key.end()), {{u"ProductName", u" "}, {u"FileDescription", u"\u3000"}}});
  }
  Tables many_tables(850, {u"080904b0", {{u"ProductName", u"Other"}}});
  many_tables.push_back({u"040904b0", {{u"ProductName", u"Space Trip"}}});
  struct Case {
    const char* what;
    Bytes resource;
    pe::VersionStrings want;
  };
  const std::vector<Case> cases = {
      {"one pair 5,000 times, names of ideographic spaces",
       version_info({{u"040904b0", {{u"ProductName", ideographic_spaces}, {u"FileDescription", u"\u3000Trip\u3000"}}}},
                    repeated),
       {{}, "Trip"}},
      {"500 distinct pairs, each table blank", version_info(distinct_tables, distinct_pairs), {}},
      {"850 tables before the fallback's", version_info(many_tables, {}), {"Space Trip", {}}},
      {"16,000 listed pairs without tables",
       version_info({{u"04090000", {{u"FileDescription", u"D"}}}}, std::vector<std::uint32_t>(16000, 0x1u)),
       {{}, "D"}},
  };
  for (const auto& c : cases) {
    ASSERT_LE(c.resource.size(), 65535u) << c.what;
    ASSERT_EQ(pe::version_strings_of(c.resource), c.want) << c.what;
    const auto cost = ovist_runtime::testing::cost_of([&] { return pe::version_strings_of(c.resource); }, 2);
    EXPECT_LT(cost.seconds, 1.0 * ovist_runtime::testing::kSanitizerSlowdown) << c.what;
    EXPECT_LT(cost.heap_bytes, 4096u) << c.what;
  }
}


// A blob of `size` bytes that begins with `head`.
Bytes padded(Bytes head, std::size_t size) {
  head.resize(std::max(size, head.size()), 0);
  return head;
}

// Trees whose leaves all name one blob, read by each reader of program files: the version
// strings, the icon, and the resources themselves. 16 times the file costs at most 64 times the
// time and 32 times the memory, and the result holds a few times the file at most, never a copy
// of the blob a leaf.
TEST(PeReader, LeavesNamingOneBlobCostInStepWithTheFile) {
  ovist_runtime::testing::TempDir dir;
  const Bytes version = version_info({{u"040904b0", {{u"ProductName", u"Space Trip"}}}}, {});
  struct Reader {
    const char* name;
    std::vector<std::uint16_t> types;
    Bytes head;
    std::function<bool(const std::filesystem::path&)> read;  // whether the read gave what it should
  };
  const std::vector<Reader> readers = {
      {"resources", {16}, {},
       [](const std::filesystem::path& p) {
         auto res = pe::read_resources(p);
         return res && res->size() > 0;
       }},
      {"version strings", {16}, version,
       [](const std::filesystem::path& p) { return pe::read_version_strings(p).product_name == "Space Trip"; }},
      // The blob is a group naming icon 1, itself: no image decodes, so the shell is asked.
      {"icon", {14, 3}, icon_group({{32, 32, 32, 1}}),
       [](const std::filesystem::path& p) {
         auto png = icon::read_exe_icon_png(p);
         return !png && png.error().message() == p.string() + " has no icon";
       }},
  };
  for (const auto& r : readers) {
    // 256 leaves over 2 KiB (a 4.7 KB file), then 4096 leaves over 32 KiB (66 KB).
    write_file(dir / "small.exe", build_pe_shared_blob(r.types, 1, 256 / r.types.size(), padded(r.head, 2048)));
    write_file(dir / "large.exe", build_pe_shared_blob(r.types, 16, 256 / r.types.size(), padded(r.head, 32768)));
    ASSERT_TRUE(r.read(dir / "small.exe")) << r.name;
    ASSERT_TRUE(r.read(dir / "large.exe")) << r.name;
    const auto one = ovist_runtime::testing::cost_of([&] { return r.read(dir / "small.exe"); });
    const auto sixteen = ovist_runtime::testing::cost_of([&] { return r.read(dir / "large.exe"); });
    EXPECT_LT(sixteen.seconds, 64 * one.seconds) << r.name << ": " << one.seconds << " s, then " << sixteen.seconds;
  }
  auto held = [&](const char* file) {
    return ovist_runtime::testing::cost_of([&] { return pe::read_resources(dir / file); }).heap_bytes;
  };
  const std::size_t one = held("small.exe"), sixteen = held("large.exe");
  EXPECT_LT(sixteen, 32 * one);

  // The cap of 65,536 leaves over 32 KiB (558 KB) and over 256 KiB (788 KB): copied a leaf at a
  // time they would be 2 GB and 17 GB.
  for (const std::size_t blob : {std::size_t{32} << 10, std::size_t{256} << 10}) {
    const Bytes file = build_pe_shared_blob({16}, 16, 4096, padded(version, blob));
    write_file(dir / "cap.exe", file);
    auto res = pe::read_resources(dir / "cap.exe");
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->size(), pe::kMaxResources);
    EXPECT_EQ(res->find(pe::kRtVersion, std::uint16_t{16}), padded(version, blob));
    const std::size_t bytes = held("cap.exe");
    EXPECT_LT(bytes, 4 * file.size()) << file.size() << "-byte file";
    EXPECT_EQ(pe::read_version_strings(dir / "cap.exe").product_name, "Space Trip");
  }
}

// What one read may take is capped: directories, the texts of names, and the data of one resource.
TEST(PeReader, TreesPastTheCapsAreRefused) {
  ovist_runtime::testing::TempDir dir;
  // Past kMaxDirectories: empty name directories, 4096 under each of 17 types.
  std::vector<std::uint16_t> types;
  for (std::uint16_t t = 1; t <= 17; ++t) types.push_back(t);
  EXPECT_EQ(parse_resources(build_pe_shared_blob(types, 4096, 0, Bytes(4, 1))).error(),
            "too many resource directories");
  types.pop_back();
  EXPECT_TRUE(parse_resources(build_pe_shared_blob(types, 4096, 0, Bytes(4, 1))));

  // Nine distinct names of 65,535 units: 1.1 MiB of names.
  std::vector<PeResource> long_names;
  for (char16_t c = u'a'; c < u'a' + 9; ++c)
    long_names.push_back({.type = 3, .name = std::u16string(65535, c), .data = {1}});
  EXPECT_EQ(parse_resources(build_pe(long_names)).error(), "resource names too long");
  long_names.pop_back();
  EXPECT_TRUE(parse_resources(build_pe(long_names)));

  // A version resource of 33 MiB (the file sparse) is never read, and gives no strings.
  Bytes file = build_pe({{.type = 16, .data = {1, 2, 3, 4}}});
  const std::uint32_t big = pe::kMaxResourceBytes + (1u << 20);
  const std::size_t section = 0x40 + 24 + 240, data_entry = 0x200 + 72;
  put32(file, section + 8, big + 128);
  put32(file, section + 16, big + 128);
  put32(file, data_entry + 4, big);
  write_file(dir / "big.exe", file);
  std::filesystem::resize_file(dir / "big.exe", 0x200 + big + 128);
  auto res = pe::read_resources(dir / "big.exe");
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->size(), 1u);
  EXPECT_FALSE(res->find(pe::kRtVersion, std::uint16_t{1}));
  EXPECT_EQ(pe::read_version_strings(dir / "big.exe"), pe::VersionStrings{});
}

}  // namespace
}  // namespace ovist_input::testing
