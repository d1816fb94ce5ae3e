// The Windows registry as a Wine prefix keeps it: system.reg (HKEY_LOCAL_MACHINE) and user.reg
// (HKEY_CURRENT_USER). Sections "[Key\\Path]", string values "Name"="text" (with the escapes
// \\ \" \n \t \0 \xHHHH), str(2): as stored, dword: values; key and value names compared ignoring
// ASCII case; files over 64 MiB are not read. Read only.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovist_recorder::installed::registry {

enum class Root { local_machine, current_user };

// One key's text values (string and expandable string); other types are left out.
struct Values {
  std::map<std::string, std::string> text;  // by ASCII-lower-cased value name
  // The value as text, or none when missing or not a string.
  std::optional<std::string> get(std::string_view name) const;
};

struct Key {
  std::string path;  // as written, backslash-separated
  Values values;
};

// One registry file, its keys in file order.
struct Hive {
  std::vector<Key> keys;
  static Hive parse(std::string_view text);
};

class Registry {
 public:
  Registry() = default;
  Registry(Hive machine, Hive user) : machine_(std::move(machine)), user_(std::move(user)) {}
  // The prefix's two files; a missing or unreadable one is empty.
  static Registry of_prefix(const std::filesystem::path& prefix);

  // The subkeys of the key, in the order the file lists them, each with its values.
  std::vector<std::pair<std::string, Values>> read_key_values(Root root, std::string_view path) const;
  std::optional<std::string> value(Root root, std::string_view path, std::string_view name) const;

 private:
  const Hive& hive(Root root) const { return root == Root::local_machine ? machine_ : user_; }
  Hive machine_;
  Hive user_;
};

}  // namespace ovist_recorder::installed::registry
