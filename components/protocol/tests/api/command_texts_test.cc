// The folder, path and URL texts of commands: a NUL in one refuses the command.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api_values.h"
#include "protocol/api/client_message.h"
#include "protocol/api/command_texts.h"
#include "protocol/api/frame.h"
#include "protocol/api/server_message.h"

namespace ovist_protocol::api {
namespace {

using namespace std::string_literals;
using testing::id_of;
using testing::kClip;
using testing::kOther;
using testing::kSession;

// Holds commands with a NUL in one text against two entry points that must agree: check_path_texts
// on the command in memory, and read_text_frame on the same command written out as a request. The
// first names the member by its path, the second wraps that same fault in a bad-request reply
// under the request's id. Rows with no fault show the limits of the rule, where both let the
// command through unchanged. volume() fills in a storage volume so that two of them differ in id
// and path alone.
library::StorageVolume volume(std::string_view id, std::string path) {
  return library::StorageVolume{id_of<VolumeId>(id), std::move(path), "Games", std::nullopt, library::VolumeRole::record, {}};
}

TEST(CommandTexts, NulInAFolderPathOrUrlRefusesTheCommand) {
  const auto settings = settings::Settings::new_with_library_dir("/data/lib");
  auto nul_dir = settings;
  // The s suffix gives the string its full length. As a plain literal the text would end at the
  // first NUL, leaving an ordinary /data/lib and no NUL to find.
  nul_dir.storage.library_dir = "/data/lib\0/../../etc"s;
  auto nul_volume = settings;
  // The NUL sits in the second volume, so the fault has to name index 1 and not just the list.
  nul_volume.storage.volumes = std::vector{volume(kSession, "/data/lib"), volume(kOther, "/mnt/games\0x"s)};
  settings::PcSettings pc;
  pc.disk.library_dir = "/data/\0lib"s;
  commands::ServePlayback serve{id_of<PlaybackId>(kOther), settings::ClipPlayback{id_of<ClipId>(kClip)}, std::nullopt,
                                {"stun:stun.example.org:3478", "stun:a\0b"s}};
  auto clean_serve = serve;
  // Drops the second URL, the one with the NUL. The rest equals serve, so this one text decides
  // between the two rows.
  clean_serve.stun_urls.pop_back();

  const struct {
    Command command;
    std::string fault;  // empty: the command reads
  } cases[] = {
      {commands::UpdateSettings{settings}, ""},
      {commands::UpdateSettings{nul_dir}, "settings.storage.libraryDir must not contain a NUL character"},
      {commands::UpdateSettings{nul_volume}, "settings.storage.volumes[1].path must not contain a NUL character"},
      {commands::UpdatePcSettings{pc}, "settings.disk.libraryDir must not contain a NUL character"},
      {commands::AddGame{"C:\\Games\\game.exe\0.lnk"s, std::nullopt}, "exePath must not contain a NUL character"},
      {commands::AddGame{"C:\\Games\\game.exe", "Ga\0me"s}, ""},  // a name to show is no path
      {commands::LinkCloud{"https://cloud.example.org\0.evil.example"s, "123456", "PC"},
       "url must not contain a NUL character"},
      {commands::LinkCloud{"https://cloud.example.org", "12\0"s, "PC"}, ""},
      {serve, "stunUrls[1] must not contain a NUL character"},
      {clean_serve, ""},
  };
  for (const auto& c : cases) {
    const std::string text = ClientMessage{3, c.command}.serialize();
    auto checked = check_path_texts(c.command);
    auto outcome = read_text_frame(text);
    if (c.fault.empty()) {
      EXPECT_TRUE(checked) << text;
      ASSERT_TRUE(std::holds_alternative<ClientMessage>(outcome)) << text;
      EXPECT_EQ(std::get<ClientMessage>(outcome).command, c.command) << text;
      continue;
    }
    ASSERT_FALSE(checked) << text;
    EXPECT_EQ(checked.error(), c.fault);
    // The NUL arrives escaped and reaches the check as a NUL.
    EXPECT_NE(text.find("\\u0000"), std::string::npos) << text;
    ASSERT_TRUE(std::holds_alternative<ServerMessage>(outcome)) << text;
    // Compared whole: id 3 comes back, and unlike a fault in the JSON itself this one ends without
    // a line and column.
    EXPECT_EQ(std::get<ServerMessage>(outcome).serialize(),
              ServerMessage::err(3, ApiError{ErrorCode::bad_request, "invalid command: " + c.fault}).serialize());
  }
}

}  // namespace
}  // namespace ovist_protocol::api
