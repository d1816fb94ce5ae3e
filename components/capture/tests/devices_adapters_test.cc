// Display adapters from a fixture sysfs tree and pci.ids, the driver version and date texts, and
// the GPU list built from monitors and adapters.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>

#include "capture/devices/gpus.h"
#include "capture/platform/adapters.h"

namespace ovist_capture::platform {
namespace {

namespace fs = std::filesystem;
using ovist_protocol::settings::GpuVendor;
using ovist_protocol::status::GpuDriver;
using ovist_protocol::status::GpuInfo;

// Indentation gives the level: vendors have none, devices one tab, subsystems two. The subsystem
// line repeats the ids 10de 2684 ahead of the real device line, so a reader that ignored depth
// would pick the wrong name.
constexpr const char* kPciIds =
    "# pci.ids excerpt\n"
    "10de  NVIDIA Corporation\n"
    "\t1c82  GP107 [GeForce GTX 1050 Ti]\n"
    "\t\t10de 2684  a subsystem line that names no device\n"
    "\t2684  AD102 [GeForce RTX 4090]\n"
    "1234  Bochs\n"
    "8086  Intel Corporation\n"
    "\t9a49  TigerLake-LP GT2 [Iris Xe Graphics]\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A sysfs tree shaped like the kernel's: class/drm entries link into the device tree, and each
// PCI device's driver links to its driver folder.
struct SysfsFixture {
  fs::path root;
  AdapterSources sources;

  SysfsFixture() {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string of its
    // own.
    std::string pattern = (fs::temp_directory_path() / "halvane-sysfs-XXXXXX").string();
    root = mkdtemp(pattern.data());
    sources.sysfs_root = root;
    // The first path does not exist, so the lookup has to move on to the second.
    sources.pci_ids = {root / "missing.ids", root / "pci.ids"};
    write(root / "pci.ids", kPciIds);
  }
  // Symlinks are removed and not followed, so the loop from a card's device link back to its
  // parent device does no harm.
  ~SysfsFixture() { fs::remove_all(root); }

  void card(const std::string& card, const std::string& pci, const std::string& vendor, const std::string& device,
            const std::string& driver, const std::vector<std::string>& connectors) {
    const fs::path dev = root / "devices/pci0000:00" / pci;
    // The ids end in a newline, as sysfs attributes do, so the reader has to trim them and strip
    // the 0x prefix before looking up a name.
    write(dev / "vendor", vendor + "\n");
    write(dev / "device", device + "\n");
    fs::create_directories(root / "bus/pci/drivers" / driver);
    fs::create_symlink(root / "bus/pci/drivers" / driver, dev / "driver");
    fs::create_directories(dev / "drm" / card);
    fs::create_directories(root / "class/drm");
    fs::create_symlink(dev / "drm" / card, root / "class/drm" / card);
    fs::create_symlink(dev, dev / "drm" / card / "device");
    // Connectors sit beside the card in class/drm, as in "card2-DP-1", so the part before the
    // first dash assigns them to their card.
    for (const auto& c : connectors) fs::create_directories(root / "class/drm" / (card + "-" + c));
  }
};

TEST(DrmAdapters, CardsInNumberOrderWithNameDriverVersionAndConnectors) {
  SysfsFixture fx;
  // Created out of order on purpose: sorting names as text would put card10 before card2.
  fx.card("card10", "0000:03:00.0", "0x1234", "0x1111", "bochs-drm", {});
  // The upper-case vendor id must still find the lower-case "10de" line.
  fx.card("card2", "0000:01:00.0", "0x10DE", "0x2684", "nvidia", {"DP-1", "HDMI-A-1"});
  fx.card("card1", "0000:00:02.0", "0x8086", "0x9a49", "i915", {"eDP-1"});
  write(fx.root / "module/nvidia/version", "535.104.05\n");
  // A render node and a plain file also live in this folder, and neither may be taken for a card.
  fs::create_directories(fx.root / "class/drm/renderD128");
  write(fx.root / "class/drm/version", "drm 1.1.0\n");

  const std::vector<DrmAdapter> expected{
      {"card1", "Intel Corporation TigerLake-LP GT2 [Iris Xe Graphics]", "i915", std::nullopt, {"eDP-1"}},
      {"card2", "NVIDIA Corporation AD102 [GeForce RTX 4090]", "nvidia", "535.104.05", {"DP-1", "HDMI-A-1"}},
      {"card10", "Bochs", "bochs-drm", std::nullopt, {}},
  };
  EXPECT_EQ(drm_adapters(fx.sources), expected);

  // Only adapters whose driver states a version carry a driver; there is never a date.
  const std::vector<AdapterRegistryEntry> entries{
      {"NVIDIA Corporation AD102 [GeForce RTX 4090]", "535.104.05", std::nullopt}};
  EXPECT_EQ(display_adapters(fx.sources), entries);
}

TEST(DrmAdapters, NoDrmFolderOrUnreadableDevicesGiveNothing) {
  SysfsFixture fx;
  // At this point class/drm does not exist at all, which must give an empty list and not an error.
  EXPECT_TRUE(drm_adapters(fx.sources).empty());
  // A card whose device has no PCI ids (a virtual device) is left out.
  fs::create_directories(fx.root / "class/drm/card0/device");
  EXPECT_TRUE(drm_adapters(fx.sources).empty());
  EXPECT_TRUE(display_adapters(fx.sources).empty());
}

TEST(PciDeviceName, NamesFromTheVendorAndDeviceLines) {
  struct Case {
    const char* vendor;
    const char* device;
    const char* name;
  };
  // An unknown device falls back to the vendor's name, and an unknown vendor to the raw ids. Empty
  // text takes the second path.
  const Case cases[] = {
      {"10de", "2684", "NVIDIA Corporation AD102 [GeForce RTX 4090]"},
      {"10de", "1c82", "NVIDIA Corporation GP107 [GeForce GTX 1050 Ti]"},
      {"10de", "9999", "NVIDIA Corporation"},
      {"1234", "1111", "Bochs"},
      {"8086", "00", "Intel Corporation"},  // the class section's "\t00" line is not Intel's
      {"abcd", "0001", "PCI abcd:0001"},
  };
  for (const auto& c : cases) EXPECT_EQ(pci_device_name(kPciIds, c.vendor, c.device), c.name) << c.vendor << c.device;
  EXPECT_EQ(pci_device_name("", "10de", "2684"), "PCI 10de:2684");
}

TEST(DriverTexts, NvidiaVersionsAreShortenedOthersKept) {
  struct Case {
    GpuVendor vendor;
    const char* raw;
    const char* shown;
  };
  // The last digit of the third part is put before the fourth part, padded to four digits, and a
  // dot goes before the final two: 15 and 3623 make 53623, shown as 536.23, while 623 becomes 0623
  // and gives 506.23. Text that does not have four numeric parts, or whose last part is longer
  // than four digits, stays as it is.
  const Case cases[] = {
      {GpuVendor::nvidia, "31.0.15.3623", "536.23"},
      {GpuVendor::nvidia, "31.0.15.623", "506.23"},
      {GpuVendor::nvidia, "32.0.15.6094", "560.94"},
      {GpuVendor::nvidia, "535.104.05", "535.104.05"},  // the Linux driver's own form
      {GpuVendor::nvidia, "31.0.15.36230", "31.0.15.36230"},
      {GpuVendor::nvidia, "31.0..3623", "31.0..3623"},
      {GpuVendor::nvidia, "31.0.1a.3623", "31.0.1a.3623"},
      {GpuVendor::amd, "31.0.15.3623", "31.0.15.3623"},
      {GpuVendor::intel, "31.0.101.4502", "31.0.101.4502"},
  };
  for (const auto& c : cases) EXPECT_EQ(driver_version_text(c.vendor, c.raw), c.shown) << c.raw;
}

TEST(DriverTexts, MonthDayYearDatesBecomeIsoDates) {
  struct Case {
    const char* raw;
    std::optional<std::string> iso;
  };
  // Month comes first, so "2023-07-20" fails on month 2023. Surrounding spaces and plus signs are
  // accepted, and a short year is taken literally: 99 becomes 0099. Empty parts, a fourth part,
  // trailing letters and a year too large to read give no date.
  const Case cases[] = {
      {"7-20-2023", "2023-07-20"},
      {"12/1/2024", "2024-12-01"},
      {"  +7-+20-99 ", "0099-07-20"},
      {"2023-07-20", std::nullopt},
      {"13-1-2024", std::nullopt},
      {"0-1-2024", std::nullopt},
      {"1-32-2024", std::nullopt},
      {"1--2024", std::nullopt},
      {"1-2-2024-5", std::nullopt},
      {"1-2-99999999999", std::nullopt},
      {"1-2x-2024", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(driver_date_iso(c.raw), c.iso) << c.raw;
}

MonitorDevice monitor(const std::string& name, const std::string& adapter, bool primary = false) {
  MonitorDevice m;
  m.path = m.name = name;
  m.adapter = adapter;
  m.width = 1920;
  m.height = 1080;
  m.primary = primary;
  return m;
}

TEST(ListGpus, EachAdapterOnceInMonitorOrderPrimaryFirst) {
  const std::vector<AdapterRegistryEntry> entries{
      {"NVIDIA GeForce RTX 4090", "31.0.15.3623", "7-20-2023"},
      {"NVIDIA GeForce RTX 4090", "1.2.3.4", "1-1-2020"},
      {"AMD Radeon RX 6800", "31.0.21001.45002", std::nullopt},
  };
  // The second NVIDIA monitor adds nothing, the one without an adapter is skipped, and the primary
  // moves AMD to the front. Intel has no registry entry, so it is listed without a driver.
  const std::vector<MonitorDevice> monitors{
      monitor("DP-1", "NVIDIA GeForce RTX 4090"), monitor("DP-2", "NVIDIA GeForce RTX 4090"),
      monitor("screen", ""), monitor("HDMI-1", "AMD Radeon RX 6800", true), monitor("eDP-1", "Intel Iris Xe")};
  const std::vector<GpuInfo> expected{
      {"AMD Radeon RX 6800", GpuVendor::amd, GpuDriver{"31.0.21001.45002", std::nullopt}},
      {"NVIDIA GeForce RTX 4090", GpuVendor::nvidia, GpuDriver{"536.23", "2023-07-20"}},
      {"Intel Iris Xe", GpuVendor::intel, std::nullopt},
  };
  EXPECT_EQ(devices::list_gpus(monitors, entries), expected);
  EXPECT_TRUE(devices::list_gpus({monitor("screen", "")}, entries).empty());
}

// Called without lists, so the result depends on the display the test runs on.
TEST(ListGpus, NoneUnderXvfb) { EXPECT_TRUE(devices::list_gpus().empty()); }

}  // namespace
}  // namespace ovist_capture::platform
