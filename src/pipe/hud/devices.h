// The process-wide lists of network interfaces, CPU frequencies, block devices and sensors that graphs can follow.
// Each list is built once, when first asked for, from the files under its root, and is never freed; graphs keep a copy
// of their entry, so that reading the list and sampling need no common state.
#pragma once

#include <sensors/sensors.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipe/hud/hud_private.h"

namespace brelind {

enum class hud_nic_mode : uint8_t { receive = 1, transmit, signal_strength };
struct hud_nic_entry {
  hud_nic_mode mode;
  std::string name;  // of the interface
  bool wireless = false;
  uint64_t speed = 0;  // Mbit/s
  std::string counter_path;

  static void enumerate(std::string_view root, std::vector<hud_nic_entry>& entries);
  std::string listing() const;
};

enum class hud_cpufreq_mode : uint8_t { minimum = 1, current, maximum };
struct hud_cpufreq_entry {
  hud_cpufreq_mode mode;
  std::string cpu_name;
  unsigned cpu = 0;
  std::string path;

  static void enumerate(std::string_view root, std::vector<hud_cpufreq_entry>& entries);
  std::string listing() const;
};

enum class hud_disk_mode : uint8_t { read = 1, write };
struct hud_disk_entry {
  hud_disk_mode mode;
  std::string name;  // of the device or partition
  std::string stat_path;

  static void enumerate(std::string_view root, std::vector<hud_disk_entry>& entries);
  std::string listing() const;
};

enum class hud_sensor_mode : uint8_t { none, temperature, critical_temperature, voltage, current, power };
struct hud_sensor_entry {
  std::string name;  // "chip.label"
  hud_sensor_mode mode = hud_sensor_mode::none;
  std::string chip_name, label;
  const sensors_chip_name* chip = nullptr;
  const sensors_feature* feature = nullptr;

  // The sensor library finds the devices itself; `root` is not used.
  static void enumerate(std::string_view root, std::vector<hud_sensor_entry>& entries);
  std::string listing() const;
};

template <class Entry>
class hud_device_list {
 public:
  explicit hud_device_list(std::string root = {}) : root_(std::move(root)) {}

  // Builds the list when it is empty, appends it to `listing` when there is one, and gives its length.
  size_t once(std::string* listing) {
    std::lock_guard lock(mutex_);
    if (entries_.empty()) Entry::enumerate(root_, entries_);
    if (listing)
      for (const Entry& entry : entries_) *listing += "    " + entry.listing() + "\n";
    return entries_.size();
  }

  template <class Match>
  std::optional<Entry> find(Match match) {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_)
      if (match(entry)) return entry;
    return std::nullopt;
  }

  const std::string& root() const { return root_; }

 private:
  std::mutex mutex_;
  const std::string root_;
  std::vector<Entry> entries_;
};

hud_device_list<hud_nic_entry>& hud_nic_list();
hud_device_list<hud_cpufreq_entry>& hud_cpufreq_list();
hud_device_list<hud_disk_entry>& hud_disk_list();
hud_device_list<hud_sensor_entry>& hud_sensor_list();

// Each adds no graph when the list holds no such device.
void hud_nic_install(hud_pane_rec& pane, hud_device_list<hud_nic_entry>& list, std::string_view name,
                     hud_nic_mode mode);
void hud_cpufreq_install(hud_pane_rec& pane, hud_device_list<hud_cpufreq_entry>& list, unsigned cpu,
                         hud_cpufreq_mode mode);
void hud_disk_install(hud_pane_rec& pane, hud_device_list<hud_disk_entry>& list, std::string_view name,
                      hud_disk_mode mode);
void hud_sensor_install(hud_pane_rec& pane, hud_device_list<hud_sensor_entry>& list, std::string_view name,
                        hud_sensor_mode mode);

// The eleven counters of a block device's stat file, or none when it cannot be read.
std::optional<std::array<uint64_t, 11>> hud_disk_read_stats(const std::string& path);

}  // namespace brelind
