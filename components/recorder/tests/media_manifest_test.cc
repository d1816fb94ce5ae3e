// The media runtime manifest: the required plug-ins in byte order, and the missing ones.
#include "recorder/media/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace ovist_recorder::media::manifest {
namespace {

TEST(MediaManifest, RequiredPluginsAreThePluginsMembersInByteOrder) {
  const auto& names = required_plugins();
  // The binary searches below are valid only on a sorted list.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Comparing addresses shows that repeated calls hand out the same list and do not build a new
  // one.
  EXPECT_EQ(&names, &required_plugins());
  for (const char* name : {"coreelements", "app", "ximagesrc", "pipewire", "pulseaudio", "x264", "isomp4", "multifile",
                           "audioconvert", "audioresample", "videoconvertscale", "libav", "jpeg"}) {
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), name)) << name;
  }
  // The optional GPL plug-ins and the helper paths are not required.
  EXPECT_FALSE(std::binary_search(names.begin(), names.end(), "x265"));
  // The manifest text does hold these two sections, so their absence from the list is due to the
  // reader and not to missing data.
  EXPECT_NE(text().find("\"gplPlugins\""), std::string_view::npos);
  EXPECT_NE(text().find("\"helpers\""), std::string_view::npos);
}

// The callback answers whether a plug-in is present. The two absent names are reported sorted,
// "jpeg" before "x264".
TEST(MediaManifest, MissingPluginsComeInByteOrder) {
  const std::set<std::string> absent{"x264", "jpeg"};
  const auto missing = missing_plugins([&](std::string_view name) { return !absent.contains(std::string(name)); });
  EXPECT_EQ(missing, (std::vector<std::string>{"jpeg", "x264"}));
  // x265 is absent here, but it is optional, so nothing is reported.
  EXPECT_TRUE(missing_plugins([](std::string_view name) { return name != "x265"; }).empty());
}

TEST(MediaManifest, ReaderTakesPluginsAndSkipsTheRest) {
  // The key "b" comes twice and the last value wins, giving "3". "helpers" holds an array and is
  // skipped without an error.
  const auto read = json::from_json<Manifest>(R"({"plugins":{"b":"2","a":"1","b":"3"},"helpers":["x"]})");
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(read->plugins, (std::map<std::string, std::string>{{"a", "1"}, {"b", "3"}}));
  const auto wrong = json::from_json<Manifest>("[1]");
  ASSERT_FALSE(wrong.has_value());
  const auto not_object = json::from_json<Manifest>("true");
  ASSERT_FALSE(not_object.has_value());
  // Column 4 is the last character of `true`: the position is where the value ends, not where it
  // starts.
  EXPECT_EQ(not_object.error().display(), "invalid type: boolean `true`, expected struct Manifest at line 1 column 4");
}

}  // namespace
}  // namespace ovist_recorder::media::manifest
