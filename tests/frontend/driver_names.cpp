#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "frontend/loader/device.h"
#include "support/main/scoped_environment.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

// A device that tells only its kernel driver's name.
class named_device final : public drm_device {
 public:
  explicit named_device(std::string kernel_name) : kernel_name_(std::move(kernel_name)) {}

  int fd() const override { return descriptor; }
  std::string kernel_driver_name() const override { return kernel_name_; }
  std::optional<dumb_buffer> create_buffer(uint32_t, uint32_t, uint32_t) override { return std::nullopt; }
  void destroy_buffer(uint32_t) override {}
  std::optional<uint64_t> map_offset(uint32_t) override { return std::nullopt; }
  std::optional<uint32_t> import_buffer(int) override { return std::nullopt; }
  int export_buffer(uint32_t) override { return -1; }

  static constexpr int descriptor = 7;

 private:
  std::string kernel_name_;
};

// A device's PCI vendor chooses its driver; an identity that no vendor row has is reported as such on standard
// error, and the kernel driver's name stands. The line that names a driver found is in the debug log only.
TEST(driver_names, come_from_the_pci_vendor_of_the_device) {
  scoped_environment environment;
  environment.unset("VORL_LOADER_DRIVER_OVERRIDE");
  // No configuration file names a driver.
  environment.set("DRIRC_CONFIGDIR", testing::TempDir());
  environment.set("HOME", testing::TempDir());
  const struct {
    std::optional<pci_id> pci;
    const char* expected;
    const char* printed;  // on standard error, outside the debug log
    const char* logged;   // in the debug log
  } cases[] = {
      {pci_id{0x8086, 0x1234}, "pci_8086", "", "pci id for fd 7: 8086:1234, driver pci_8086\n"},
      {pci_id{0x10de, 0x0001}, "pci_10de", "", "pci id for fd 7: 10de:0001, driver pci_10de\n"},
      {pci_id{0x1af4, 0x1050}, "pci_1af4", "", "pci id for fd 7: 1af4:1050, driver pci_1af4\n"},
      {pci_id{0x1234, 0x5678}, "kernelgpu", "pci id for fd 7: 1234:5678, driver (null)\n", ""},
      {std::nullopt, "kernelgpu", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    testing::internal::CaptureStderr();
    const std::string name = loader_driver_name_for_fd(named_device("kernelgpu"), c.pci);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(name, c.expected);
    if (debug_log_enabled()) {
      EXPECT_NE(printed.find(c.logged), std::string::npos) << printed;
      EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    } else {
      EXPECT_EQ(printed, c.printed);
    }
  }
}

// A configuration file that names the driver for the device's kernel driver wins over the PCI vendor's; for another
// kernel driver it is not taken.
TEST(driver_names, come_from_the_configuration_for_the_kernel_driver) {
  const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "driver_names_configuration";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "loader.conf") << "<driconf><device driver='loader' kernel_driver='kernelgpu'><application>"
                                           "<option name='dri_driver' value='zarn'/></application></device></driconf>";
  scoped_environment environment;
  environment.unset("VORL_LOADER_DRIVER_OVERRIDE");
  environment.set("DRIRC_CONFIGDIR", folder.string());
  environment.set("HOME", folder.string());
  EXPECT_EQ(loader_driver_name_for_fd(named_device("kernelgpu"), pci_id{0x10de, 0x0001}), "zarn");
  EXPECT_EQ(loader_driver_name_for_fd(named_device("kernelgpu"), std::nullopt), "zarn");
  EXPECT_EQ(loader_driver_name_for_fd(named_device("othergpu"), pci_id{0x10de, 0x0001}), "pci_10de");
  std::filesystem::remove_all(folder);
}

// The kernel driver of one vendor's devices goes to that vendor's driver, however its name was chosen.
TEST(driver_names, of_one_kernel_driver_become_its_vendors) {
  EXPECT_EQ(loader_rename_kernel_driver("amdgpu"), "pci_1002");
  EXPECT_EQ(loader_rename_kernel_driver("zarn"), "zarn");
  EXPECT_EQ(loader_rename_kernel_driver("kernelgpu"), "kernelgpu");
}

}  // namespace
}  // namespace brelind
