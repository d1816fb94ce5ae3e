// Display adapters from sysfs DRM cards named through pci.ids, and the driver version and date
// texts shown for them.
#include "capture/platform/adapters.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "runtime/files/read_file.h"

namespace ovist_capture::platform {

namespace fs = std::filesystem;
using ovist_protocol::settings::GpuVendor;

namespace {

// The PCI id list (about 1.5 MB; a system's copy is often a link into hwdata) or a sysfs value.
constexpr std::size_t kMaxText = 16 << 20;

std::optional<std::string> read_text(const fs::path& path) {
  auto text = ovist_runtime::files::read_regular_file(path, {.max_bytes = kMaxText, .follow_link = true});
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// "0x10DE\n" → "10de"; empty unless four hex digits.
std::string pci_id(std::string_view raw) {
  raw = trim(raw);
  if (raw.starts_with("0x") || raw.starts_with("0X")) raw.remove_prefix(2);
  if (raw.size() != 4) return {};
  std::string id;
  for (char c : raw) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    // The case is folded here because lower_hex_equal folds only its first argument.
    id.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return id;
}

// Folds the case of text alone, so id must already be lowercase: "10DE" as text matches the id
// "10de", but not the other way round.
bool lower_hex_equal(std::string_view text, std::string_view id) {
  if (text.size() != id.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != id[i]) return false;
  }
  return true;
}

// "card12" → 12; none for anything else ("card0-DP-1", "renderD128").
std::optional<unsigned> card_number(std::string_view name) {
  if (!name.starts_with("card") || name.size() == 4) return std::nullopt;
  unsigned number = 0;
  const auto digits = name.substr(4);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The whole rest must be consumed, which is what rejects "card0-DP-1": from_chars stops at the
  // dash, short of the end. It takes no sign for an unsigned value, and a number too large gives
  // none.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

// The first path that can be read wins and the rest are not tried. With none readable the text is
// empty and pci_device_name falls back to bare ids.
std::string pci_ids_text(const AdapterSources& sources) {
  for (const auto& path : sources.pci_ids) {
    if (auto text = read_text(path)) return std::move(*text);
  }
  return {};
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !all_digits(text)) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Scans the list once, a line at a time, in two states: before the vendor's line and inside its
// block. With "1234  Maker" followed by a tab and "abcd  Model", the ids 1234 and abcd give "Maker
// Model"; an unlisted device gives "Maker", and an unlisted vendor "PCI 1234:abcd". Both ids must
// be lowercase, as pci_id returns them.
std::string pci_device_name(std::string_view pci_ids, std::string_view vendor_id, std::string_view device_id) {
  std::string vendor_name;
  std::string device_name;
  bool in_vendor = false;
  std::size_t start = 0;
  while (start < pci_ids.size()) {
    auto end = pci_ids.find('\n', start);
    if (end == std::string_view::npos) end = pci_ids.size();
    std::string_view line = pci_ids.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() != '\t') {
      // The next line without a tab closes the vendor's block; going on would match the device id
      // under another vendor.
      if (in_vendor) break;
      // A vendor line: four hex digits, two spaces, the name. Class lines start "C ".
      if (line.size() > 6 && line.substr(4, 2) == "  " && lower_hex_equal(line.substr(0, 4), vendor_id)) {
        vendor_name = std::string(trim(line.substr(6)));
        in_vendor = true;
      }
      continue;
    }
    // Two tabs mark a subsystem line under a device, whose first field is not a device id.
    if (!in_vendor || line.starts_with("\t\t")) continue;
    line.remove_prefix(1);
    // The length test comes first because substr throws when its start lies past the end; it also
    // makes sure that something follows the two spaces.
    if (line.size() > 6 && line.substr(4, 2) == "  " && lower_hex_equal(line.substr(0, 4), device_id)) {
      device_name = std::string(trim(line.substr(6)));
      break;
    }
  }
  if (vendor_name.empty()) return "PCI " + std::string(vendor_id) + ":" + std::string(device_id);
  if (device_name.empty()) return vendor_name;
  return vendor_name + " " + device_name;
}

std::vector<DrmAdapter> drm_adapters(const AdapterSources& sources) {
  std::vector<DrmAdapter> result;
  const fs::path drm = sources.sysfs_root / "class" / "drm";
  std::error_code ec;
  if (!fs::is_directory(drm, ec)) return result;

  std::vector<std::pair<unsigned, std::string>> cards;
  std::vector<std::string> entries;
  for (fs::directory_iterator it(drm, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (auto number = card_number(name)) cards.emplace_back(*number, name);
    entries.push_back(std::move(name));
  }
  // Sorting by number puts card2 before card10, which a sort by name would reverse.
  std::sort(cards.begin(), cards.end());
  std::sort(entries.begin(), entries.end());

  std::string ids;
  bool ids_read = false;
  for (const auto& [number, card] : cards) {
    const fs::path device = drm / card / "device";
    const std::string vendor = pci_id(read_text(device / "vendor").value_or(""));
    const std::string model = pci_id(read_text(device / "device").value_or(""));
    if (vendor.empty() || model.empty()) continue;  // not a PCI device
    // The list is read at most once, and not at all when no card is a PCI device. The flag is
    // separate from ids so that a failed read is not repeated for each card.
    if (!ids_read) {
      ids = pci_ids_text(sources);
      ids_read = true;
    }
    DrmAdapter adapter;
    adapter.card = card;
    adapter.name = pci_device_name(ids, vendor, model);
    // The link's last component is the driver's name, which also names its directory under module.
    // Without the link, driver and driver_version are left as they were constructed.
    const fs::path driver_link = fs::read_symlink(device / "driver", ec);
    if (!ec) {
      adapter.driver = driver_link.filename().string();
      if (auto version = read_text(sources.sysfs_root / "module" / adapter.driver / "version")) {
        const auto text = trim(*version);
        if (!text.empty()) adapter.driver_version = std::string(text);
      }
    }
    ec.clear();
    // The dash keeps card1 from taking the connectors of card10. "card1-DP-1" gives "DP-1", the
    // form that monitor_adapter compares with.
    const std::string prefix = card + "-";
    for (const auto& entry : entries) {
      if (entry.starts_with(prefix) && entry.size() > prefix.size()) adapter.connectors.push_back(entry.substr(prefix.size()));
    }
    result.push_back(std::move(adapter));
  }
  return result;
}

// Keeps only adapters whose module publishes a version; the others are left out, not listed
// without one.
std::vector<AdapterRegistryEntry> display_adapters(const AdapterSources& sources) {
  std::vector<AdapterRegistryEntry> result;
  for (auto& adapter : drm_adapters(sources)) {
    if (!adapter.driver_version) continue;
    result.push_back({std::move(adapter.name), std::move(*adapter.driver_version), std::nullopt});
  }
  return result;
}

// For nvidia, takes the last five digits of the third and fourth parts joined: "31.0.15.3699"
// gives "153699", then "53699", then "536.99". Other vendors and texts of another shape come back
// unchanged.
std::string driver_version_text(GpuVendor vendor, std::string_view raw) {
  if (vendor != GpuVendor::nvidia) return std::string(raw);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = raw.find('.', start);
    parts.push_back(raw.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return std::string(raw);
  const auto third = parts[2];
  const auto fourth = parts[3];
  if (third.empty() || !all_digits(third) || !all_digits(fourth) || fourth.size() > 4) return std::string(raw);
  std::string joined(third);
  joined.append(4 - fourth.size(), '0');
  joined.append(fourth);
  const std::string last = joined.substr(joined.size() - 5);
  return last.substr(0, 3) + "." + last.substr(3);
}

// Reads month, day and year in that order, parted by dashes or slashes: "3-7-2023" gives
// "2023-03-07". A text without exactly three numeric parts gives none.
std::optional<std::string> driver_date_iso(std::string_view raw) {
  raw = trim(raw);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto cut = raw.find_first_of("-/", start);
    parts.push_back(raw.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  const auto month = parse_u32(parts[0]);
  const auto day = parse_u32(parts[1]);
  const auto year = parse_u32(parts[2]);
  if (!month || !day || !year) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  std::string text = std::to_string(*year);
  if (text.size() < 4) text.insert(0, 4 - text.size(), '0');
  auto two = [](std::uint32_t v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); };
  return text + "-" + two(*month) + "-" + two(*day);
}

}  // namespace ovist_capture::platform
