// The PE headers, the section table and the resource directory tree.
#include "input/pe/pe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>

#include <fmt/format.h>

namespace ovist_input::pe {
namespace {

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Bytes of the file by offset; reads past the end fail.
struct Source {
  std::uint64_t size = 0;
  std::function<bool(std::uint64_t, std::size_t, std::uint8_t*)> read;

  std::optional<std::vector<std::uint8_t>> bytes(std::uint64_t at, std::size_t n) const {
    if (at > size || n > size - at) return std::nullopt;
    std::vector<std::uint8_t> out(n);
    if (n > 0 && !read(at, n, out.data())) return std::nullopt;
    return out;
  }
};

constexpr std::size_t kSectionHeader = 40;
constexpr std::uint16_t kMaxSections = 96;

struct Section {
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_pointer = 0;
};

// The resource section's bytes and the RVA its first byte has.
struct ResourceSection {
  std::vector<std::uint8_t> bytes;
  std::uint32_t rva = 0;
  std::uint32_t dir_offset = 0;  // of the root directory inside `bytes`
};

std::expected<std::optional<ResourceSection>, ReadError> locate(const Source& src) {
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
    auto raw = src.bytes(s.raw_pointer, s.raw_size);
    if (!raw) return std::unexpected("resource section past the end of the file");
    const std::uint32_t dir_offset = rva - s.virtual_address;
    if (dir_offset >= raw->size()) return std::unexpected("resource directory past the end of its section");
    return std::optional<ResourceSection>(ResourceSection{std::move(*raw), s.virtual_address, dir_offset});
  }
  return std::unexpected("resource directory outside every section");
}

class TreeReader {
 public:
  explicit TreeReader(const ResourceSection& section) : s_(section) {}

  std::expected<Resources, ReadError> read() {
    Resources out;
    std::vector<ResourceName> path;
    if (auto ok = directory(s_.dir_offset, 0, path, out); !ok) return std::unexpected(ok.error());
    return out;
  }

 private:
  bool has(std::uint64_t at, std::uint64_t n) const { return at <= s_.bytes.size() && n <= s_.bytes.size() - at; }
  const std::uint8_t* at(std::uint64_t offset) const { return s_.bytes.data() + offset; }

  std::expected<ResourceName, ReadError> name_of(std::uint32_t field) const {
    if (!(field & 0x80000000u)) return static_cast<std::uint16_t>(field & 0xFFFF);
    const std::uint32_t offset = field & 0x7FFFFFFFu;
    if (!has(offset, 2)) return std::unexpected("resource name past the end");
    const std::uint16_t length = u16(at(offset));
    if (!has(std::uint64_t{offset} + 2, std::uint64_t{length} * 2)) return std::unexpected("resource name past the end");
    std::u16string text(length, u'\0');
    for (std::uint16_t i = 0; i < length; ++i) text[i] = static_cast<char16_t>(u16(at(offset + 2 + 2 * i)));
    return text;
  }

  std::expected<void, ReadError> directory(std::uint32_t offset, int level, std::vector<ResourceName>& path,
                                           Resources& out) {
    if (!seen_.insert(offset).second) return std::unexpected("resource directory loop");
    if (!has(offset, 16)) return std::unexpected("resource directory past the end");
    const std::uint32_t count = std::uint32_t{u16(at(offset + 12))} + u16(at(offset + 14));
    if (count > kMaxEntriesPerDirectory) return std::unexpected("too many resource entries");
    if (!has(std::uint64_t{offset} + 16, std::uint64_t{count} * 8)) return std::unexpected("resource entries cut short");
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* e = at(std::uint64_t{offset} + 16 + 8 * i);
      auto name = name_of(u32(e));
      if (!name) return std::unexpected(name.error());
      const std::uint32_t target = u32(e + 4);
      path.push_back(std::move(*name));
      if (target & 0x80000000u) {
        if (level >= 2) return std::unexpected("resource directory nested too deeply");
        if (auto ok = directory(target & 0x7FFFFFFFu, level + 1, path, out); !ok) return ok;
      } else if (level == 2) {
        if (auto ok = leaf(target, path, out); !ok) return ok;
      } else {
        return std::unexpected("resource data above the language level");
      }
      path.pop_back();
    }
    return {};
  }

  std::expected<void, ReadError> leaf(std::uint32_t offset, const std::vector<ResourceName>& path, Resources& out) {
    if (out.all.size() >= kMaxResources) return std::unexpected("too many resources");
    if (!has(offset, 16)) return std::unexpected("resource data entry past the end");
    const std::uint32_t data_rva = u32(at(offset));
    const std::uint32_t size = u32(at(offset + 4));
    if (data_rva < s_.rva) return std::unexpected("resource data outside its section");
    const std::uint64_t data_at = data_rva - s_.rva;
    if (!has(data_at, size)) return std::unexpected("resource data past the end of its section");
    Resource r;
    r.type = path[0];
    r.name = path[1];
    const auto* lang = std::get_if<std::uint16_t>(&path[2]);
    r.language = lang ? *lang : 0;
    r.data.assign(at(data_at), at(data_at) + size);
    out.all.push_back(std::move(r));
    return {};
  }

  const ResourceSection& s_;
  std::set<std::uint32_t> seen_;
};

std::expected<Resources, ReadError> parse(const Source& src) {
  auto section = locate(src);
  if (!section) return std::unexpected(std::move(section.error()));
  if (!*section) return Resources{};
  return TreeReader(**section).read();
}

}  // namespace

std::optional<ResourceName> Resources::first_name(std::uint16_t type) const {
  for (const auto& r : all)
    if (r.type == ResourceName(type)) return r.name;
  return std::nullopt;
}

const std::vector<std::uint8_t>* Resources::find(std::uint16_t type, const ResourceName& name) const {
  for (const auto& r : all)
    if (r.type == ResourceName(type) && r.name == name) return &r.data;
  return nullptr;
}

std::expected<Resources, ReadError> parse_resources(const std::vector<std::uint8_t>& file) {
  Source src{file.size(), [&file](std::uint64_t at, std::size_t n, std::uint8_t* out) {
               std::memcpy(out, file.data() + at, n);
               return true;
             }};
  return parse(src);
}

std::expected<Resources, ReadError> read_resources(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(fmt::format("cannot open the file: {}", std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(fmt::format("cannot open the file: {}", std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected("not a PE file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) return std::unexpected("file too large");
  Source src{static_cast<std::uint64_t>(st.st_size), [fd](std::uint64_t at, std::size_t n, std::uint8_t* out) {
               std::size_t done = 0;
               while (done < n) {
                 const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(at + done));
                 if (got < 0 && errno == EINTR) continue;
                 if (got <= 0) return false;
                 done += static_cast<std::size_t>(got);
               }
               return true;
             }};
  return parse(src);
}

bool is_elf(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  unsigned char magic[4] = {};
  const ssize_t got = ::pread(fd, magic, 4, 0);
  ::close(fd);
  return got == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

}  // namespace ovist_input::pe
