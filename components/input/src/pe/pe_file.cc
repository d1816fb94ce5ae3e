// The PE headers, the section table and the resource directory tree. The tree is walked through
// the file, never copied whole: what one read holds follows its directories and leaves, which
// the caps bound, never the size of what the leaves name.
#include "input/pe/pe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace ovist_input::pe {
namespace {

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

constexpr std::size_t kSectionHeader = 40;
constexpr std::uint16_t kMaxSections = 96;

struct Section {
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_pointer = 0;
};

// Where the resource section lies in the file and the RVA its first byte has.
struct ResourceSection {
  std::uint64_t file_at = 0;
  std::uint32_t size = 0;
  std::uint32_t rva = 0;
  std::uint32_t dir_offset = 0;  // of the root directory inside the section
};

}  // namespace

// Bytes of the open file by offset; reads past the end fail.
class FileBytes {
 public:
  explicit FileBytes(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileBytes() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  std::uint64_t size() const { return size_; }

  std::optional<std::vector<std::uint8_t>> bytes(std::uint64_t at, std::size_t n) const {
    if (at > size_ || n > size_ - at) return std::nullopt;
    std::vector<std::uint8_t> out(n);
    if (n > 0 && !read(at, n, out.data())) return std::nullopt;
    return out;
  }

 private:
  bool read(std::uint64_t at, std::size_t n, std::uint8_t* out) const {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(at + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

  int fd_ = -1;
  std::uint64_t size_ = 0;
};

namespace {

std::expected<std::optional<ResourceSection>, ReadError> locate(const FileBytes& src) {
  auto dos = src.bytes(0, 64);
  if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z') return std::unexpected("not a PE file");
  const std::uint32_t lfanew = u32(dos->data() + 0x3C);
  auto nt = src.bytes(lfanew, 24);
  if (!nt) return std::unexpected("not a PE file");
  if (std::memcmp(nt->data(), "PE\0\0", 4) != 0) return std::unexpected("not a PE file");
  const std::uint16_t sections = u16(nt->data() + 6);
  const std::uint16_t optional_size = u16(nt->data() + 20);
  if (sections > kMaxSections) return std::unexpected("too many sections");
  auto opt = src.bytes(std::uint64_t{lfanew} + 24, optional_size);
  if (!opt || optional_size < 2) return std::unexpected("optional header cut short");
  const std::uint16_t magic = u16(opt->data());
  std::size_t dirs_at = 0;
  if (magic == 0x10b)
    dirs_at = 92;
  else if (magic == 0x20b)
    dirs_at = 108;
  else
    return std::unexpected("unknown optional header");
  if (opt->size() < dirs_at + 4) return std::unexpected("optional header cut short");
  const std::uint32_t dir_count = u32(opt->data() + dirs_at);
  const std::size_t resource_entry = dirs_at + 4 + 2 * 8;
  if (dir_count < 3 || opt->size() < resource_entry + 8) return std::optional<ResourceSection>{};
  const std::uint32_t rva = u32(opt->data() + resource_entry);
  const std::uint32_t size = u32(opt->data() + resource_entry + 4);
  if (rva == 0 || size == 0) return std::optional<ResourceSection>{};

  const std::uint64_t table_at = std::uint64_t{lfanew} + 24 + optional_size;
  auto table = src.bytes(table_at, std::size_t{sections} * kSectionHeader);
  if (!table) return std::unexpected("section table cut short");
  for (std::uint16_t i = 0; i < sections; ++i) {
    const std::uint8_t* h = table->data() + i * kSectionHeader;
    Section s{u32(h + 12), u32(h + 8), u32(h + 16), u32(h + 20)};
    const std::uint32_t span = std::max(s.virtual_size, s.raw_size);
    if (rva < s.virtual_address || rva - s.virtual_address >= span) continue;
    // Only the part of the section stored in the file is read.
    if (s.raw_size == 0) return std::unexpected("resource section not in the file");
    if (s.raw_pointer > src.size() || s.raw_size > src.size() - s.raw_pointer)
      return std::unexpected("resource section past the end of the file");
    const std::uint32_t dir_offset = rva - s.virtual_address;
    if (dir_offset >= s.raw_size) return std::unexpected("resource directory past the end of its section");
    return std::optional<ResourceSection>(ResourceSection{s.raw_pointer, s.raw_size, s.virtual_address, dir_offset});
  }
  return std::unexpected("resource directory outside every section");
}

}  // namespace

// Walks the directory tree through the file, a read for each directory, named entry and data
// entry. Names are taken in once for each distinct place in the file and kept once for each
// distinct text, and only those that a leaf carries.
class TreeReader {
 public:
  TreeReader(std::shared_ptr<const FileBytes> file, const ResourceSection& section)
      : file_(std::move(file)), s_(section) {}

  std::expected<Resources, ReadError> read() && {
    if (auto ok = directory(s_.dir_offset, 0, 0, 0); !ok) return std::unexpected(ok.error());
    out_.file_ = std::move(file_);
    return std::move(out_);
  }

 private:
  bool has(std::uint64_t at, std::uint64_t n) const { return at <= s_.size && n <= s_.size - at; }
  std::optional<std::vector<std::uint8_t>> bytes(std::uint64_t at, std::size_t n) const {
    return file_->bytes(s_.file_at + at, n);
  }

  // Checks that a named entry's text lies inside the section.
  std::expected<void, ReadError> check_name(std::uint32_t field) const {
    if (!(field & 0x80000000u)) return {};
    const std::uint32_t offset = field & 0x7FFFFFFFu;
    if (!has(offset, 2)) return std::unexpected("resource name past the end");
    auto length = bytes(offset, 2);
    if (!length || !has(std::uint64_t{offset} + 2, std::uint64_t{u16(length->data())} * 2))
      return std::unexpected("resource name past the end");
    return {};
  }

  // The name a checked entry field gives, as an index into the result's names.
  std::expected<std::uint32_t, ReadError> intern(std::uint32_t field) {
    if (auto known = by_field_.find(field); known != by_field_.end()) return known->second;
    ResourceName name;
    if (!(field & 0x80000000u)) {
      name = static_cast<std::uint16_t>(field & 0xFFFF);
    } else {
      const std::uint32_t offset = field & 0x7FFFFFFFu;
      auto length = bytes(offset, 2);
      if (!length) return std::unexpected("resource name past the end");
      const std::size_t units = u16(length->data());
      name_bytes_ += 2 * units;
      if (name_bytes_ > kMaxNameBytes) return std::unexpected("resource names too long");
      auto text_bytes = bytes(std::uint64_t{offset} + 2, 2 * units);
      if (!text_bytes) return std::unexpected("resource name past the end");
      std::u16string text(units, u'\0');
      for (std::size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(u16(text_bytes->data() + 2 * i));
      name = std::move(text);
    }
    auto [at, added] = by_text_.try_emplace(name, static_cast<std::uint32_t>(out_.names_.size()));
    if (added) out_.names_.push_back(std::move(name));
    by_field_.emplace(field, at->second);
    return at->second;
  }

  std::expected<void, ReadError> directory(std::uint32_t offset, int level, std::uint32_t type, std::uint32_t name) {
    if (!seen_.insert(offset).second) return std::unexpected("resource directory loop");
    if (seen_.size() > kMaxDirectories) return std::unexpected("too many resource directories");
    if (!has(offset, 16)) return std::unexpected("resource directory past the end");
    auto head = bytes(offset, 16);
    if (!head) return std::unexpected("resource directory past the end");
    const std::uint32_t count = std::uint32_t{u16(head->data() + 12)} + u16(head->data() + 14);
    if (count > kMaxEntriesPerDirectory) return std::unexpected("too many resource entries");
    if (!has(std::uint64_t{offset} + 16, std::uint64_t{count} * 8)) return std::unexpected("resource entries cut short");
    auto entries = bytes(std::uint64_t{offset} + 16, std::size_t{count} * 8);
    if (!entries) return std::unexpected("resource entries cut short");
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* e = entries->data() + 8 * i;
      const std::uint32_t field = u32(e);
      if (auto ok = check_name(field); !ok) return ok;
      const std::uint32_t target = u32(e + 4);
      if (target & 0x80000000u) {
        if (level >= 2) return std::unexpected("resource directory nested too deeply");
        const std::uint32_t below = target & 0x7FFFFFFFu;
        auto ok = level == 0 ? directory(below, 1, field, 0) : directory(below, 2, type, field);
        if (!ok) return ok;
      } else if (level == 2) {
        if (auto ok = leaf(target, type, name); !ok) return ok;
      } else {
        return std::unexpected("resource data above the language level");
      }
    }
    return {};
  }

  std::expected<void, ReadError> leaf(std::uint32_t offset, std::uint32_t type, std::uint32_t name) {
    if (out_.leaves_.size() >= kMaxResources) return std::unexpected("too many resources");
    if (!has(offset, 16)) return std::unexpected("resource data entry past the end");
    if (!last_entry_ || last_entry_->first != offset) {
      auto entry = bytes(offset, 16);
      if (!entry) return std::unexpected("resource data entry past the end");
      last_entry_.emplace(offset, std::array<std::uint32_t, 2>{u32(entry->data()), u32(entry->data() + 4)});
    }
    const auto [data_rva, size] = last_entry_->second;
    if (data_rva < s_.rva) return std::unexpected("resource data outside its section");
    const std::uint64_t data_at = data_rva - s_.rva;
    if (!has(data_at, size)) return std::unexpected("resource data past the end of its section");
    auto type_index = intern(type);
    if (!type_index) return std::unexpected(std::move(type_index.error()));
    auto name_index = intern(name);
    if (!name_index) return std::unexpected(std::move(name_index.error()));
    out_.leaves_.push_back(Resources::Leaf{*type_index, *name_index,
                                           static_cast<std::uint32_t>(s_.file_at + data_at), size});
    return {};
  }

  std::shared_ptr<const FileBytes> file_;
  const ResourceSection s_;
  Resources out_;
  std::unordered_set<std::uint32_t> seen_;
  std::unordered_map<std::uint32_t, std::uint32_t> by_field_;
  std::unordered_map<ResourceName, std::uint32_t> by_text_;
  std::size_t name_bytes_ = 0;
  std::optional<std::pair<std::uint32_t, std::array<std::uint32_t, 2>>> last_entry_;
};

namespace {

std::expected<Resources, ReadError> parse(std::shared_ptr<const FileBytes> file) {
  auto section = locate(*file);
  if (!section) return std::unexpected(std::move(section.error()));
  if (!*section) return Resources{};
  return TreeReader(std::move(file), **section).read();
}

}  // namespace

std::optional<std::uint32_t> Resources::index_of(const ResourceName& name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return static_cast<std::uint32_t>(i);
  return std::nullopt;
}

std::optional<ResourceName> Resources::first_name(std::uint16_t type) const {
  const auto t = index_of(type);
  if (!t) return std::nullopt;
  for (const auto& leaf : leaves_)
    if (leaf.type == *t) return names_[leaf.name];
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> Resources::find(std::uint16_t type, const ResourceName& name) const {
  const auto t = index_of(type), n = index_of(name);
  if (!t || !n) return std::nullopt;
  for (const auto& leaf : leaves_) {
    if (leaf.type != *t || leaf.name != *n) continue;
    if (leaf.data_size > kMaxResourceBytes) return std::nullopt;
    return file_->bytes(leaf.data_at, leaf.data_size);
  }
  return std::nullopt;
}

std::expected<Resources, ReadError> read_resources(const std::filesystem::path& path) {
  // direct read: a program read in the ranges its headers name, each checked against its size
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(fmt::format("cannot open the file: {}", std::strerror(errno)));
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  const int stat_error = errno;
  // The result keeps the descriptor: its resources' data is read from it when asked for.
  auto file = std::make_shared<const FileBytes>(fd, stated ? static_cast<std::uint64_t>(st.st_size) : 0);
  if (!stated) return std::unexpected(fmt::format("cannot open the file: {}", std::strerror(stat_error)));
  if (!S_ISREG(st.st_mode)) return std::unexpected("not a PE file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) return std::unexpected("file too large");
  return parse(std::move(file));
}

bool is_elf(const std::filesystem::path& path) {
  // direct read: the first four bytes of a program
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  unsigned char magic[4] = {};
  const ssize_t got = ::pread(fd, magic, 4, 0);
  ::close(fd);
  return got == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

}  // namespace ovist_input::pe
