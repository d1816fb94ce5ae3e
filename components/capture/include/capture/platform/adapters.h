// The graphics adapters of this PC from sysfs: each DRM card with its PCI name, its kernel
// driver and that driver's version, and the connectors it drives. The GPU list and the monitor
// records read them; both roots are parameters so tests read fixture folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/settings/gpu_vendor.h"

namespace ovist_capture::platform {

// Where the adapter facts come from.
struct AdapterSources {
  std::filesystem::path sysfs_root = "/sys";
  // The first readable one names the PCI devices.
  std::vector<std::filesystem::path> pci_ids = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
};

// One display adapter: its name, its driver's version and (never on Linux) the driver's date.
struct AdapterRegistryEntry {
  std::string driver_desc;
  std::string driver_version;
  std::optional<std::string> driver_date;

  bool operator==(const AdapterRegistryEntry&) const = default;
};

// One DRM card: "card0", its adapter name, its driver ("i915"; empty when unbound), the
// driver's version when the module states one, and its connectors ("DP-1", "HDMI-A-1").
struct DrmAdapter {
  std::string card;
  std::string name;
  std::string driver;
  std::optional<std::string> driver_version;
  std::vector<std::string> connectors;

  bool operator==(const DrmAdapter&) const = default;
};

// The DRM cards in card number order; empty when sysfs has none (Xvfb, containers). Never
// fails: what cannot be read is left out.
std::vector<DrmAdapter> drm_adapters(const AdapterSources& sources = {});

// The adapters whose driver states a version, in card order.
std::vector<AdapterRegistryEntry> display_adapters(const AdapterSources& sources = {});

// The name of a PCI device from a pci.ids text: "<vendor> <device>", the vendor alone when the
// device is not listed, "PCI <vendor>:<device>" when neither is. Ids are four hex digits.
std::string pci_device_name(std::string_view pci_ids, std::string_view vendor_id, std::string_view device_id);

// The version to show: NVIDIA's four-part Windows form "31.0.15.3623" becomes "536.23"; every
// other text, and every other vendor's, stays as it is.
std::string driver_version_text(ovist_protocol::settings::GpuVendor vendor, std::string_view raw);

// A month-day-year date ("7-20-2023", "12/1/2024") as "2023-07-20"; none for any other shape.
std::optional<std::string> driver_date_iso(std::string_view raw);

}  // namespace ovist_capture::platform
