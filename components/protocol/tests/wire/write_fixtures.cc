// wire-fixtures FOLDER: writes sample frames, statuses and settings documents through the
// protocol's own codecs, with a manifest of every tag and enum name and the body each command
// answers with, for the web interface's contract test. Each sample is read back and written again; a second text that differs from the
// first is a codec fault, reported with both texts and a failing exit.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "protocol/api/client_message.h"
#include "protocol/api/expected_body.h"
#include "protocol/api/server_message.h"
#include "protocol/settings/account_settings.h"
#include "protocol/settings/pc_settings.h"
#include "protocol/settings/pc_settings_mirror.h"
#include "protocol/settings/settings.h"
#include "protocol/status/recorder_status.h"
#include "wire/samples.h"

namespace ovist_protocol::wire {
namespace {

struct Fault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `text` (how a value was written) read back with `read` and written again: the same text, or a
// fault naming `type` and both texts.
template <class Read, class Write>
std::string round_trip(std::string_view type, std::string text, Read read, Write write) {
  auto back = read(text);
  if (!back) throw Fault(std::string(type) + " does not read back: " + back.error().display() + "\n  written: " + text);
  std::string again = write(*back);
  if (again != text)
    throw Fault(std::string(type) + " writes differently once read back\n  first:  " + text + "\n  second: " + again);
  return text;
}

// A record written and read with the shared codec.
template <class T>
std::string checked(const T& v) {
  return round_trip(T::kJsonName, json::to_json(v), [](std::string_view t) { return json::from_json<T>(t); },
                    [](const T& x) { return json::to_json(x); });
}

// `what` names the frame's content in a fault: "ServerMessage (DaemonEvent)".
std::string checked_frame(std::string_view what, const api::ServerMessage& m) {
  return round_trip(what, m.serialize(), &api::ServerMessage::deserialize,
                    [](const api::ServerMessage& x) { return x.serialize(); });
}

std::string checked_frame(std::string_view what, const api::ClientMessage& m) {
  return round_trip(what, m.serialize(), &api::ClientMessage::deserialize,
                    [](const api::ClientMessage& x) { return x.serialize(); });
}

// A JSON array of already written values, one a line.
std::string array_of(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += i ? ",\n  " : "\n  ";
    out += items[i];
  }
  out += items.empty() ? "]" : "\n]";
  return out;
}

template <class T>
std::vector<std::string> written_records() {
  std::vector<std::string> out;
  for (const T& v : samples<T>()) out.push_back(checked(v));
  return out;
}

// The scope record's JSON name in lower camel case: "PcSettings" -> "pcSettings".
std::string scope_key(std::string_view name) {
  std::string out(name);
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

// Writes `text` to `path` and says how many `items` it holds.
void write_file(const std::filesystem::path& path, const std::string& text, std::size_t count,
                std::string_view items = "samples") {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text << '\n';
  out.close();
  if (!out) throw Fault("cannot write " + path.string());
  std::printf("%s: %zu %.*s, %zu bytes\n", path.filename().c_str(), count, static_cast<int>(items.size()), items.data(),
              text.size() + 1);
}

void write_fixtures(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);

  std::vector<std::string> events;
  for (auto& e : samples<status::DaemonEvent>())
    events.push_back(checked_frame("ServerMessage (DaemonEvent)", api::ServerMessage::pushed(std::move(e))));
  write_file(dir / "events.json", array_of(events), events.size());

  std::vector<std::string> replies;
  std::uint32_t id = 1;
  for (auto& b : samples<api::ResponseBody>())
    replies.push_back(checked_frame("ServerMessage (ResponseBody)", api::ServerMessage::ok(id++, std::move(b))));
  for (auto& e : samples<api::ApiError>())
    replies.push_back(checked_frame("ServerMessage (ApiError)", api::ServerMessage::err(id++, std::move(e))));
  write_file(dir / "replies.json", array_of(replies), replies.size());

  auto statuses = written_records<status::RecorderStatus>();
  write_file(dir / "statuses.json", array_of(statuses), statuses.size());

  std::vector<std::string> commands;
  id = 1;
  for (auto& c : samples<api::Command>())
    commands.push_back(checked_frame("ClientMessage (Command)", api::ClientMessage{id++, std::move(c)}));
  write_file(dir / "commands.json", array_of(commands), commands.size());

  std::string settings = "{";
  std::size_t settings_count = 0;
  auto scope = [&]<class T>(const T*) {
    auto items = written_records<T>();
    settings_count += items.size();
    if (settings.size() > 1) settings += ",";
    settings += "\n\"" + scope_key(T::kJsonName) + "\": " + array_of(items);
  };
  scope(static_cast<const settings::PcSettings*>(nullptr));
  scope(static_cast<const settings::AccountSettings*>(nullptr));
  scope(static_cast<const settings::Settings*>(nullptr));
  scope(static_cast<const settings::PcSettingsMirror*>(nullptr));
  settings += "\n}";
  write_file(dir / "settings.json", settings, settings_count);

  // The frames' own tagged envelopes reach the web too.
  note_tags<api::ServerMessage>();
  note_tags<api::ResponseResult>();
  json::Writer w(json::Writer::Style::pretty);
  w.begin_object();
  for (const auto& [type, names] : manifest()) {
    w.key(type);
    w.begin_array();
    for (const auto& n : names) w.string(n);
    w.end_array();
  }
  w.end_object();
  write_file(dir / "manifest.json", std::move(w).text(), manifest().size(), "types");

  // The reply body of each command, from the table the recorder answers by.
  json::Writer bodies(json::Writer::Style::pretty);
  bodies.begin_object();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((bodies.key(std::tuple_element_t<I, api::ExpectedBodies>::Command::kTag),
      bodies.string(std::tuple_element_t<I, api::ExpectedBodies>::Body::kTag)),
     ...);
  }(std::make_index_sequence<std::tuple_size_v<api::ExpectedBodies>>{});
  bodies.end_object();
  write_file(dir / "bodies.json", std::move(bodies).text(), std::tuple_size_v<api::ExpectedBodies>, "commands");

  for (const auto& name : cut_members())
    std::fprintf(stderr, "note: %s has more samples than a record takes; the later ones are left out\n", name.c_str());
}

}  // namespace
}  // namespace ovist_protocol::wire

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wire-fixtures FOLDER\n");
    return 2;
  }
  try {
    ovist_protocol::wire::write_fixtures(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wire-fixtures: %s\n", e.what());
    return 1;
  }
  return 0;
}
