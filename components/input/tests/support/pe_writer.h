// A small writer of Windows executables for tests: a PE32+ file whose only section is .rsrc with
// the given resources, icon groups, DIB images and version resources, and a few ways to damage
// the tables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace ovist_input::testing {

using Bytes = std::vector<std::uint8_t>;
using Name = std::variant<std::uint16_t, std::u16string>;

struct PeResource {
  std::uint16_t type = 0;
  Name name = std::uint16_t{1};
  std::uint16_t language = 0x0409;
  Bytes data;
};

// Each flag overwrites fields of a tree that was first built whole, so the rest of the file stays
// well formed.
struct PeDamage {
  bool root_points_at_itself = false;  // the first type entry names the root directory again
  bool data_past_end = false;          // the first data entry's size runs past the section
  bool deep_tree = false;              // the first language entry points at another directory
  std::size_t truncate_to = 0;         // 0 keeps the whole file
};

// Little-endian, overwriting bytes that must already exist; bits above the low 16 are dropped.
inline void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void add16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void add32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Pads relative to the start of the buffer, so a block padded here stays aligned only if it is
// itself placed at a multiple of four.
inline void pad4(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}

// A PE32+ file around a resource section `sec` that starts at RVA 0x1000.
inline Bytes pe_around_section(const Bytes& sec) {
  constexpr std::uint32_t kSectionRva = 0x1000;
  constexpr std::uint32_t kRawAt = 0x200;
  // The headers end at 64 + 24 + 240 + 40 = 368 bytes, which fits into these 512, and the section
  // follows directly.
  Bytes file(kRawAt, 0);
  file[0] = 'M';
  file[1] = 'Z';
  // The field at 0x3C holds the offset of the PE signature, here right behind the 64-byte DOS
  // header.
  put32(file, 0x3C, 0x40);
  std::size_t p = 0x40;
  file[p] = 'P';
  file[p + 1] = 'E';
  put16(file, p + 4, 0x8664);
  put16(file, p + 6, 1);      // sections
  put16(file, p + 20, 240);   // optional header size
  put16(file, p + 22, 0x22);  // executable, large addresses
  const std::size_t opt = p + 24;
  // The PE32+ magic. It puts the data directories at offset 112 of the optional header.
  put16(file, opt, 0x20b);
  put32(file, opt + 16, kSectionRva);           // entry point, never run
  put32(file, opt + 32, 0x1000);                // section alignment
  put32(file, opt + 36, 0x200);                 // file alignment
  put32(file, opt + 56, kSectionRva + 0x10000);  // image size
  put32(file, opt + 60, kRawAt);                 // headers size
  // Sixteen data directories of 8 bytes after offset 112 make up the 240 bytes declared as the
  // optional header size.
  put32(file, opt + 108, 16);
  // Data directory 2 is the resource table: its address first, its size four bytes later.
  put32(file, opt + 112 + 2 * 8, kSectionRva);
  put32(file, opt + 112 + 2 * 8 + 4, static_cast<std::uint32_t>(sec.size()));
  const std::size_t sh = opt + 240;
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  for (int i = 0; i < 8; ++i) file[sh + i] = static_cast<std::uint8_t>(name[i]);
  put32(file, sh + 8, static_cast<std::uint32_t>(sec.size()));
  put32(file, sh + 12, kSectionRva);
  put32(file, sh + 16, static_cast<std::uint32_t>(sec.size()));
  put32(file, sh + 20, kRawAt);
  put32(file, sh + 36, 0x40000040u);
  file.insert(file.end(), sec.begin(), sec.end());
  return file;
}

// Builds the three-level tree of type, name and language. All offsets are worked out first, then
// the directories are filled in, then name strings and data are appended behind them, and damage
// comes last. One resource with a numeric name gives the root at 0, its type directory at 24, its
// name directory at 48, the data entry at 72 and the data at 88.
inline Bytes build_pe(const std::vector<PeResource>& resources, const PeDamage& damage = {}) {
  constexpr std::uint32_t kSectionRva = 0x1000;
  // Types in first-seen order, names in first-seen order, languages as given.
  std::vector<Name> types;
  std::map<std::size_t, std::vector<Name>> names;
  std::map<std::pair<std::size_t, std::size_t>, std::vector<std::size_t>> leaves;
  // Returns the position of an equal name or appends it, so resources that share a type and name
  // end up in one directory. Languages aren't merged: a repeated one gets a second entry.
  auto index_of = [](std::vector<Name>& list, const Name& n) {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i] == n) return i;
    list.push_back(n);
    return list.size() - 1;
  };
  for (std::size_t r = 0; r < resources.size(); ++r) {
    const std::size_t t = index_of(types, Name(resources[r].type));
    const std::size_t n = index_of(names[t], resources[r].name);
    leaves[{t, n}].push_back(r);
  }
  // Directory offsets.
  std::size_t at = 16 + 8 * types.size();
  // A directory takes 16 bytes plus 8 for each entry.
  std::vector<std::size_t> type_dir(types.size());
  for (std::size_t t = 0; t < types.size(); ++t) {
    type_dir[t] = at;
    at += 16 + 8 * names[t].size();
  }
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> name_dir;
  for (std::size_t t = 0; t < types.size(); ++t)
    for (std::size_t n = 0; n < names[t].size(); ++n) {
      name_dir[{t, n}] = at;
      at += 16 + 8 * leaves[{t, n}].size();
    }
  std::vector<std::size_t> data_entry(resources.size());
  for (auto& [key, list] : leaves)
    for (auto r : list) {
      data_entry[r] = at;
      at += 16;
    }
  // Directories and data entries have their final place from here on and are only overwritten;
  // strings and data grow the section behind them.
  Bytes sec(at, 0);
  // A numeric name is stored in the entry itself. A string is appended as a count of UTF-16 units
  // and the text without a terminator, and the entry gets its offset from the section start with
  // the high bit set.
  auto name_field = [&](const Name& n) -> std::uint32_t {
    if (const auto* id = std::get_if<std::uint16_t>(&n)) return *id;
    const auto& text = std::get<std::u16string>(n);
    const std::size_t offset = sec.size();
    add16(sec, static_cast<std::uint32_t>(text.size()));
    for (char16_t c : text) add16(sec, c);
    pad4(sec);
    return 0x80000000u | static_cast<std::uint32_t>(offset);
  };
  // Writes just the two counts, string names at 12 and numeric ones at 14. Entries keep their
  // first-seen order, and the format wants string names ahead of numeric ones, so a caller that
  // mixes them has to list them that way.
  auto directory = [&](std::size_t offset, const std::vector<Name>& entry_names) {
    std::uint32_t named = 0;
    for (const auto& n : entry_names) named += std::holds_alternative<std::u16string>(n) ? 1 : 0;
    put16(sec, offset + 12, named);
    put16(sec, offset + 14, static_cast<std::uint32_t>(entry_names.size()) - named);
  };
  directory(0, types);
  for (std::size_t t = 0; t < types.size(); ++t) {
    put32(sec, 16 + 8 * t, name_field(types[t]));
    // The high bit marks the target as another directory. Language entries leave it clear, because
    // they lead to a data entry.
    put32(sec, 16 + 8 * t + 4, 0x80000000u | static_cast<std::uint32_t>(type_dir[t]));
    directory(type_dir[t], names[t]);
    for (std::size_t n = 0; n < names[t].size(); ++n) {
      const std::size_t e = type_dir[t] + 16 + 8 * n;
      put32(sec, e, name_field(names[t][n]));
      put32(sec, e + 4, 0x80000000u | static_cast<std::uint32_t>(name_dir[{t, n}]));
      const auto& list = leaves[{t, n}];
      std::vector<Name> langs;
      for (auto r : list) langs.push_back(Name(resources[r].language));
      directory(name_dir[{t, n}], langs);
      for (std::size_t l = 0; l < list.size(); ++l) {
        const std::size_t le = name_dir[{t, n}] + 16 + 8 * l;
        put32(sec, le, resources[list[l]].language);
        put32(sec, le + 4, static_cast<std::uint32_t>(data_entry[list[l]]));
      }
    }
  }
  for (std::size_t r = 0; r < resources.size(); ++r) {
    while (sec.size() % 8) sec.push_back(0);
    const std::size_t offset = sec.size();
    sec.insert(sec.end(), resources[r].data.begin(), resources[r].data.end());
    // Unlike the other offsets in the tree this one is an RVA, so the section's address is added:
    // data at 88 is stored as 0x1058. The constant must equal the one in pe_around_section.
    put32(sec, data_entry[r], kSectionRva + static_cast<std::uint32_t>(offset));
    put32(sec, data_entry[r] + 4, static_cast<std::uint32_t>(resources[r].data.size()));
  }
  pad4(sec);
  // Offset 20 is the second half of the first root entry. The directory bit with offset 0 leads
  // back to the root, so a reader without a depth limit or a visited check would go round forever.
  if (damage.root_points_at_itself && !types.empty()) put32(sec, 20, 0x80000000u);
  if (damage.data_past_end && !resources.empty()) put32(sec, data_entry[0] + 4, 0x00FFFFFFu);
  if (damage.deep_tree && !resources.empty()) {
    // The entry points at the directory that holds it, so a reader finds a directory at the third
    // level, where a data entry belongs.
    const std::size_t le = name_dir[{0, 0}] + 16;
    put32(sec, le + 4, 0x80000000u | static_cast<std::uint32_t>(name_dir[{0, 0}] + 0));
  }

  Bytes file = pe_around_section(sec);
  // Cuts the finished file, so a small value can reach into the headers; a value at or beyond the
  // file size changes nothing.
  if (damage.truncate_to && damage.truncate_to < file.size()) file.resize(damage.truncate_to);
  return file;
}

// An executable whose resource tree has `names` × `languages` leaves under each of `types`, every
// leaf naming one data entry and so one `blob`: a small file whose leaves, copied one by one,
// would take leaves × blob bytes. A directory holds at most 4096 entries.
inline Bytes build_pe_shared_blob(const std::vector<std::uint16_t>& types, std::uint32_t names, std::uint32_t languages,
                                  const Bytes& blob) {
  constexpr std::uint32_t kSectionRva = 0x1000;
  const std::size_t type_dirs = 16 + 8 * types.size();
  // Widened before multiplying, so that the sizes aren't computed in 32 bits.
  const std::size_t name_dir_size = 16 + 8 * std::size_t{names};
  const std::size_t lang_dir_size = 16 + 8 * std::size_t{languages};
  const std::size_t lang_dirs = type_dirs + types.size() * name_dir_size;
  // With one type, two names and three languages the type directory is at 24, the language
  // directories are at 56 and 96, the data entry is at 136 and the blob at 152. All six leaves
  // then store 136.
  const std::size_t data_entry = lang_dirs + types.size() * names * lang_dir_size;
  const std::size_t blob_at = data_entry + 16;
  Bytes sec(blob_at, 0);
  sec.insert(sec.end(), blob.begin(), blob.end());
  pad4(sec);
  put32(sec, data_entry, kSectionRva + static_cast<std::uint32_t>(blob_at));
  put32(sec, data_entry + 4, static_cast<std::uint32_t>(blob.size()));
  put16(sec, 14, static_cast<std::uint32_t>(types.size()));
  for (std::size_t t = 0; t < types.size(); ++t) {
    const std::size_t type_dir = type_dirs + t * name_dir_size;
    put32(sec, 16 + 8 * t, types[t]);
    put32(sec, 16 + 8 * t + 4, 0x80000000u | static_cast<std::uint32_t>(type_dir));
    put16(sec, type_dir + 14, names);
    for (std::uint32_t n = 0; n < names; ++n) {
      // Language directories lie in one run, ordered by type and then by name, so t * names + n is
      // the index into it.
      const std::size_t lang_dir = lang_dirs + (t * names + n) * lang_dir_size;
      // Name and language ids count from 1.
      put32(sec, type_dir + 16 + 8 * n, n + 1);
      put32(sec, type_dir + 16 + 8 * n + 4, 0x80000000u | static_cast<std::uint32_t>(lang_dir));
      put16(sec, lang_dir + 14, languages);
      for (std::uint32_t l = 0; l < languages; ++l) {
        put32(sec, lang_dir + 16 + 8 * l, l + 1);
        put32(sec, lang_dir + 16 + 8 * l + 4, static_cast<std::uint32_t>(data_entry));
      }
    }
  }
  return pe_around_section(sec);
}

struct GroupEntry {
  std::uint8_t width = 32;  // 0 for 256
  std::uint8_t height = 32;
  std::uint16_t bits = 32;
  std::uint16_t id = 1;
};

// A six-byte header with the icon type 1 and the count, then 14 bytes for each entry. In a
// resource the entry ends in the id of the icon resource, where an .ico file would have a file
// offset.
inline Bytes icon_group(const std::vector<GroupEntry>& entries) {
  Bytes b;
  add16(b, 0);
  add16(b, 1);
  add16(b, static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) {
    b.push_back(e.width);
    b.push_back(e.height);
    b.push_back(0);
    b.push_back(0);
    add16(b, 1);
    add16(b, e.bits);
    // The image's byte size is left at 0, so a reader has to take it from the icon resource's data
    // entry.
    add32(b, 0);
    add16(b, e.id);
  }
  return b;
}

// A DIB: header, palette, bottom-up colour rows as given, then the mask rows (if any).
struct Dib {
  std::int32_t width = 1;
  // An icon image counts its mask rows too, so 2 stands for one visible row.
  std::int32_t height = 2;  // colour and mask rows together
  std::uint16_t bits = 32;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
  Bytes palette;  // 4 bytes an entry
  Bytes colour;
  Bytes mask;
};

// Writes a 40-byte header and the three parts unchecked. Rows must come already padded to four
// bytes, and a height or palette that doesn't match the data goes through as given, which lets a
// test build broken images.
inline Bytes dib(const Dib& d) {
  Bytes b;
  add32(b, 40);
  add32(b, static_cast<std::uint32_t>(d.width));
  add32(b, static_cast<std::uint32_t>(d.height));
  add16(b, 1);
  add16(b, d.bits);
  add32(b, d.compression);
  add32(b, 0);
  add32(b, 0);
  add32(b, 0);
  add32(b, d.colours_used);
  add32(b, 0);
  b.insert(b.end(), d.palette.begin(), d.palette.end());
  b.insert(b.end(), d.colour.begin(), d.colour.end());
  b.insert(b.end(), d.mask.begin(), d.mask.end());
  return b;
}

// A version block: length, value length, type, key, value, children, aligned to four bytes.
inline Bytes version_block(const std::u16string& key, std::uint16_t type, const Bytes& value,
                           std::uint16_t value_length, const std::vector<Bytes>& children) {
  // Room for the three 16-bit fields, which are filled in at the end because the length is known
  // only after the children are in.
  Bytes b(6, 0);
  for (char16_t c : key) add16(b, c);
  add16(b, 0);
  pad4(b);
  // Key, value and children each end on a multiple of four, so a nested block keeps its inner
  // alignment wherever its parent puts it.
  b.insert(b.end(), value.begin(), value.end());
  pad4(b);
  for (const auto& c : children) {
    b.insert(b.end(), c.begin(), c.end());
    pad4(b);
  }
  put16(b, 0, static_cast<std::uint32_t>(b.size()));
  // Taken from the caller because the unit depends on the type: UTF-16 units for text, bytes for
  // binary values.
  put16(b, 2, value_length);
  put16(b, 4, type);
  return b;
}

inline Bytes version_string(const std::u16string& key, const std::u16string& text) {
  Bytes value;
  for (char16_t c : text) add16(value, c);
  add16(value, 0);
  // The value length includes the terminator. Key "A" with text "B" gives 6 + 4 bytes padded to
  // 12, then 4 bytes of value: a block length of 16 and a value length of 2.
  return version_block(key, 1, value, static_cast<std::uint16_t>(text.size() + 1), {});
}

// VS_VERSIONINFO with one string table a translation key and the listed translation pairs.
inline Bytes version_info(const std::vector<std::pair<std::u16string, std::vector<std::pair<std::u16string, std::u16string>>>>& tables,
                          const std::vector<std::uint32_t>& translations) {
  // The fixed file info has 52 bytes; only its signature is set and the version numbers stay 0.
  Bytes fixed(52, 0);
  put32(fixed, 0, 0xFEEF04BDu);
  std::vector<Bytes> table_blocks;
  for (const auto& [lang, strings] : tables) {
    std::vector<Bytes> s;
    for (const auto& [k, v] : strings) s.push_back(version_string(k, v));
    table_blocks.push_back(version_block(lang, 1, {}, 0, s));
  }
  Bytes pairs;
  // A pair is one value with the language in the low half and the code page in the high half:
  // 0x04B00409 is stored as 09 04 B0 04.
  for (auto t : translations) add32(pairs, t);
  std::vector<Bytes> root_children = {version_block(u"StringFileInfo", 1, {}, 0, table_blocks),
                                      version_block(u"VarFileInfo", 1, {}, 0,
                                                    {version_block(u"Translation", 0, pairs,
                                                                   static_cast<std::uint16_t>(pairs.size()), {})})};
  return version_block(u"VS_VERSION_INFO", 0, fixed, 52, root_children);
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A PNG header of the given size (signature and IHDR; no pixels).
inline Bytes png_header(std::uint32_t width, std::uint32_t height) {
  Bytes b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // PNG numbers are big-endian, so add32 can't be used: a width of 256 becomes 0, 0, 1, 0.
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(width >> (8 * i)));
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(height >> (8 * i)));
  // Eight bits a channel, RGBA, three zero method bytes, and a checksum left at 0, so a reader
  // that verifies it would refuse the header.
  b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return b;
}

// An executable holding one icon group of one image.
inline Bytes pe_with_icon(const Bytes& image, std::uint8_t edge = 32, std::uint16_t bits = 32) {
  // The group (type 14) refers to the image (type 3) by id, so the 7 here and the name of the
  // second resource must stay equal. An edge of 0 stands for 256.
  return build_pe({{.type = 14, .name = std::uint16_t{1}, .data = icon_group({{edge, edge, bits, 7}})},
                   {.type = 3, .name = std::uint16_t{7}, .data = image}});
}

}  // namespace ovist_input::testing
