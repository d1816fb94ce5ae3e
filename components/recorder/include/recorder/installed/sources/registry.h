// The Windows registry as a Wine prefix keeps it: system.reg (HKEY_LOCAL_MACHINE) and user.reg
// (HKEY_CURRENT_USER). Sections "[Key\\Path]", string values "Name"="text" (with the escapes
// \\ \" \n \t \0 \xHHHH), str(2): as stored, dword: values; key and value names compared ignoring
// ASCII case; files over 64 MiB are not read. Read only; the Wine registry source's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovist_recorder::installed::registry {

enum class Root { local_machine, current_user };

class Hive;

// One subkey's text values (string and expandable string; other types are left out), from every
// section of its name: a view into its hive, valid while the hive lives.
struct Values {
  const Hive* hive = nullptr;
  std::vector<std::uint32_t> keys;  // its sections, in file order
  // The value as text, or none when missing or not a string; the last section and line that
  // writes it wins.
  std::optional<std::string> get(std::string_view name) const;
};

// One registry file, held compactly: the decoded key paths, value names and texts in one buffer
// no larger than the file, and each key and each value a few offsets into it, so that a file of
// empty sections or of short values holds a few times its size at most. Texts past 4 GiB are
// not read.
class Hive {
 public:
  static Hive parse(std::string_view text);
  // Keys in file order.
  std::size_t size() const { return keys_.size(); }
  // As written, backslash-separated.
  std::string_view path(std::size_t key) const { return text(keys_[key].path); }
  // The key's text value by its name ignoring ASCII case; the last line that writes it wins.
  std::optional<std::string_view> value(std::size_t key, std::string_view name) const;

 private:
  struct Span {
    std::uint32_t at = 0, size = 0;
  };
  struct KeyRecord {
    Span path;
    std::uint32_t first = 0, count = 0;  // its values in `values_`
  };
  struct ValueRecord {
    Span name;  // in ASCII lower case
    Span text;
  };
  std::string_view text(Span s) const { return std::string_view(bytes_).substr(s.at, s.size); }
  Span append(std::string_view s);

  std::string bytes_;
  std::vector<KeyRecord> keys_;
  std::vector<ValueRecord> values_;
};

class Registry {
 public:
  Registry() = default;
  Registry(Hive machine, Hive user) : machine_(std::move(machine)), user_(std::move(user)) {}
  // The prefix's two files, each on its own: a missing one is empty, and one that is too large or
  // cannot be read is logged ("unreadable registry file" with `file` and `err`) and empty, the
  // other read all the same.
  static Registry of_prefix(const std::filesystem::path& prefix);

  // The subkeys of the key, in the order the file lists them, each with its values (views into
  // this registry, valid while it lives where it is).
  std::vector<std::pair<std::string, Values>> read_key_values(Root root, std::string_view path) const;
  std::optional<std::string> value(Root root, std::string_view path, std::string_view name) const;

 private:
  const Hive& hive(Root root) const { return root == Root::local_machine ? machine_ : user_; }
  Hive machine_;
  Hive user_;
};

}  // namespace ovist_recorder::installed::registry
