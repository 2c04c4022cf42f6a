/*
 * Finds network interfaces, CPU frequencies, disks and hardware sensors, and turns a chosen one
 * into a graph source. The enumerate methods fill process-wide lists from sysfs or the sensors
 * library, one entry per device and measured value. An install function looks up an entry by mode
 * and name or number, gives a copy to a new source and attaches that to the pane. The source's
 * first successful sample only sets a starting point, and later ones push a value once the pane's
 * period has passed.
 */
#include "pipe/hud/devices.h"

#include <dirent.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <mutex>
#include <utility>

#include "util/debug/log.h"

namespace brelind {
namespace {

// Follows symbolic links, which matters because the entries of /sys/class/net are links to device
// directories.
bool is_regular_file(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// The names in a directory, sorted, or none when it cannot be opened.
std::optional<std::vector<std::string>> directory_names(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  // The length test drops "." and "..", and with them real names of one or two characters such as
  // the loopback interface "lo".
  while (const dirent* entry = readdir(dir))
    if (std::strlen(entry->d_name) >= 3) names.emplace_back(entry->d_name);
  closedir(dir);
  // The order of readdir is unspecified, so sorting is what makes listings repeatable. It compares
  // text: "cpu10" comes before "cpu2".
  std::ranges::sort(names);
  return names;
}

enum class open_failure { silent, told };

// None stands for a file that cannot be opened, holds no number or holds a negative one. Reading a
// signed number is what reveals the last case: a link speed of -1 would otherwise turn into a huge
// value.
std::optional<uint64_t> read_number(const std::string& path, open_failure failure = open_failure::silent) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) {
    if (failure == open_failure::told)
      print_message(message_stream::standard_error, "%s error: %s\n", path.c_str(), std::strerror(errno));
    return std::nullopt;
  }
  int64_t value;
  const bool read = std::fscanf(file, "%" SCNd64, &value) == 1 && value >= 0;
  std::fclose(file);
  return read ? std::optional<uint64_t>(value) : std::nullopt;
}

// A wireless-extension request on the interface, into `data` (which may be null).
bool wireless_request(const std::string& interface, unsigned long request, iwreq& data) {
  // The socket carries no traffic; it only gives ioctl a descriptor through which to reach the
  // interface.
  const int socket_fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (socket_fd < 0) {
    print_message(message_stream::standard_error, "Unable to create socket for %s\n", interface.c_str());
    return false;
  }
  // Copies at most 15 characters and relies on the caller's zeroed request for the terminator.
  std::strncpy(data.ifr_name, interface.c_str(), IFNAMSIZ - 1);
  const bool done = ioctl(socket_fd, request, &data) >= 0;
  if (!done) print_message(message_stream::standard_error, "Error performing SIOCGIWSTATS on %s\n", interface.c_str());
  close(socket_fd);
  return done;
}

// Megabits per second in both cases. The wired file already holds that unit, while the wireless
// rate is in bits, so 54000000 becomes 54. 0 means unknown, and nic_source then shows no
// utilisation.
uint64_t read_link_speed(const std::string& interface, const std::string& directory, bool wireless) {
  if (!wireless) return read_number(directory + "/speed").value_or(0);
  iwreq request{};
  if (!wireless_request(interface, SIOCGIWRATE, request)) return 0;
  return uint64_t(std::max(request.u.bitrate.value, 0)) / 1000000;
}

// The description parser refuses longer device names, so an entry with one could never be chosen.
bool fits(std::string_view name) { return name.size() <= hud_max_device_name; }

// Shows link utilisation in percent, from the growth of a byte counter, or the signal strength,
// which needs no earlier value.
class nic_source final : public hud_source {
 public:
  explicit nic_source(hud_nic_entry entry) : entry_(std::move(entry)) {}

  void sample(hud_graph_rec& graph, pipe_context&) override {
    const uint64_t now = hud_now_us(), period = graph.pane->period;
    // The first call stores the counter to subtract from and the time, and pushes nothing. Signal
    // strength skips the counter, as its samples stand alone.
    if (!last_time_) {
      if (entry_.mode != hud_nic_mode::signal_strength) last_counter_ = read_number(entry_.counter_path);
      last_time_ = now;
      return;
    }
    if (now < last_time_ + period) return;
    if (entry_.mode == hud_nic_mode::signal_strength) {
      iw_statistics statistics{};
      iwreq request{};
      request.u.data.pointer = &statistics;
      request.u.data.length = sizeof statistics;
      const bool read = wireless_request(entry_.name, SIOCGIWSTATS, request);
      // The level is a byte that holds a negative dBm figure, and the graph shows its magnitude:
      // 196 is -60 as a signed byte and is pushed as 60. A failed request pushes 0.
      hud_graph_push_value(graph, read ? double(uint64_t(-int64_t(int8_t(statistics.qual.level)))) : 0);
    } else if (const std::optional<uint64_t> counter = read_number(entry_.counter_path)) {
      // Nothing to say without a link speed, or without the count of a period ago.
      if (last_counter_ && entry_.speed && period) {
        // Whole megabytes, then bits. With a speed of 1000 and a period of two seconds, 125000000
        // more bytes are 1000 megabits of a possible 2000, so 50 is pushed. The division uses the
        // pane's period, not the measured time, and the cap keeps a longer interval from showing
        // more than 100.
        const uint64_t megabits = (*counter - *last_counter_) / 1000000 * 8;
        const float seconds = float(period) / 1000 / 1000;
        const float utilisation = std::min(float(megabits) / (seconds * float(entry_.speed)) * 100, 100.0f);
        hud_graph_push_value(graph, double(uint64_t(utilisation)));
      }
      // Stored even when nothing was pushed, so that the next period has a count to start from.
      last_counter_ = counter;
    }
    last_time_ = now;
  }

 private:
  const hud_nic_entry entry_;
  // 0 marks a source that has not been sampled yet.
  uint64_t last_time_ = 0;
  std::optional<uint64_t> last_counter_;
};

// Shows a frequency as it was at the sample, so there is no difference to compute between two
// readings.
class cpufreq_source final : public hud_source {
 public:
  explicit cpufreq_source(hud_cpufreq_entry entry) : entry_(std::move(entry)) {}

  void sample(hud_graph_rec& graph, pipe_context&) override {
    const uint64_t now = hud_now_us();
    if (last_time_ && now < last_time_ + graph.pane->period) return;
    // A file that cannot be read leaves the frequency of the last sample.
    if (const std::optional<uint64_t> khz = read_number(entry_.path, open_failure::told)) frequency_ = *khz;
    // sysfs gives kilohertz and the pane displays hertz: 2400000 is pushed as 2400000000. The
    // first call has read the file but pushes nothing.
    if (last_time_) hud_graph_push_value(graph, double(frequency_ * 1000));
    last_time_ = now;
  }

 private:
  const hud_cpufreq_entry entry_;
  uint64_t frequency_ = 0, last_time_ = 0;
};

// Shows bytes per second from the growth of a sector counter in the device's stat file.
class disk_source final : public hud_source {
 public:
  explicit disk_source(hud_disk_entry entry) : entry_(std::move(entry)) {}

  void sample(hud_graph_rec& graph, pipe_context&) override {
    const uint64_t now = hud_now_us(), period = graph.pane->period;
    if (!last_time_) {
      // The time is set only together with the counters, so after a failed read the next call
      // tries again to get a starting point.
      if (const auto counters = hud_disk_read_stats(entry_.stat_path)) last_ = *counters, last_time_ = now;
      return;
    }
    if (now < last_time_ + period) return;
    const auto counters = hud_disk_read_stats(entry_.stat_path);
    // Counters and time stay as they were, so the next call reads again without waiting for
    // another period.
    if (!counters) return;
    // Positions in the stat line. Its sectors are units of 512 bytes whatever the device's own
    // sector size, so the factor must not be taken from the hardware.
    constexpr unsigned sectors_read = 2, sectors_written = 6, sector_size = 512;
    const unsigned field = entry_.mode == hud_disk_mode::read ? sectors_read : sectors_written;
    const uint64_t bytes = ((*counters)[field] - last_[field]) * sector_size;
    // A growth of 2048 sectors is 1048576 bytes, which over a period of half a second gives
    // 2097152. A period of 0 would divide by zero, so it shows nothing.
    if (period) hud_graph_push_value(graph, double(uint64_t(float(bytes) / (float(period) / 1000 / 1000))));
    last_ = *counters, last_time_ = now;
  }

 private:
  const hud_disk_entry entry_;
  std::array<uint64_t, 11> last_{};
  uint64_t last_time_ = 0;
};

// Shows one sensor reading. Volts, amperes and watts are pushed in thousandths, temperatures
// unchanged.
class sensor_source final : public hud_source {
 public:
  explicit sensor_source(hud_sensor_entry entry) : entry_(std::move(entry)) {}

  void sample(hud_graph_rec& graph, pipe_context&) override {
    const uint64_t now = hud_now_us();
    if (last_time_ && now < last_time_ + graph.pane->period) return;
    read();
    if (last_time_) {
      switch (entry_.mode) {
        case hud_sensor_mode::none: break;
        case hud_sensor_mode::critical_temperature: hud_graph_push_value(graph, critical_); break;
        // Voltage is scaled here, while current and power were already scaled in read; scaling in
        // both places would multiply twice. 1.2 volts are pushed as 1200.
        case hud_sensor_mode::voltage: hud_graph_push_value(graph, current_ * 1000); break;
        default: hud_graph_push_value(graph, current_); break;
      }
    }
    last_time_ = now;
  }

 private:
  void read() {
    // The result tells whether the chip has the subfeature, not whether reading it worked. A
    // failed reading stores 0 and still returns true, and an absent subfeature leaves the output
    // unchanged.
    const auto value = [&](sensors_subfeature_type type, double& out, double factor = 1) {
      const sensors_subfeature* sub = sensors_get_subfeature(entry_.chip, entry_.feature, type);
      if (!sub) return false;
      double read;
      if (sensors_get_value(entry_.chip, sub->number, &read) < 0) {
        print_message(message_stream::standard_error, "ERROR: Can't get value of subfeature %s\n", sub->name);
        read = 0;
      }
      out = read * factor;
      return true;
    };
    switch (entry_.mode) {
      case hud_sensor_mode::none: break;
      case hud_sensor_mode::temperature: value(SENSORS_SUBFEATURE_TEMP_INPUT, current_); break;
      case hud_sensor_mode::critical_temperature: value(SENSORS_SUBFEATURE_TEMP_CRIT, critical_); break;
      case hud_sensor_mode::voltage: value(SENSORS_SUBFEATURE_IN_INPUT, current_); break;
      case hud_sensor_mode::current: value(SENSORS_SUBFEATURE_CURR_INPUT, current_, 1000); break;
      case hud_sensor_mode::power:
        // The average serves chips that have no momentary power value. It is not tried after a
        // failed reading of the momentary one.
        if (!value(SENSORS_SUBFEATURE_POWER_INPUT, current_, 1000))
          value(SENSORS_SUBFEATURE_POWER_AVERAGE, current_, 1000);
        break;
    }
  }

  const hud_sensor_entry entry_;
  double current_ = 0, critical_ = 0;
  uint64_t last_time_ = 0;
};

// Ignores case, so "ETH0" finds "eth0". The sizes are compared first because strncasecmp gets
// views and must stay within both of them.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void hud_nic_entry::enumerate(std::string_view root, std::vector<hud_nic_entry>& entries) {
  // The root goes in front of the path, so an empty one means the running system. A directory that
  // cannot be opened adds no entries.
  const std::string net = std::string(root) + "/sys/class/net/";
  for (const std::string& name : directory_names(net).value_or(std::vector<std::string>{})) {
    if (!fits(name)) continue;
    const std::string directory = net + name;
    const std::string received = directory + "/statistics/rx_bytes";
    if (!is_regular_file(received)) continue;
    const bool wireless = exists(directory + "/wireless");
    // Read once for the entries of this interface. The speed in the graph's name and in the
    // utilisation is therefore the one found now, even if the link changes later.
    const uint64_t speed = read_link_speed(name, directory, wireless);
    const std::string sent = directory + "/statistics/tx_bytes";
    entries.push_back({hud_nic_mode::receive, name, wireless, speed, received});
    entries.push_back({hud_nic_mode::transmit, name, wireless, speed, sent});
    // The path only fills the field here, since nic_source reads no counter in this mode.
    if (wireless) entries.push_back({hud_nic_mode::signal_strength, name, wireless, speed, sent});
  }
}

std::string hud_nic_entry::listing() const {
  // Indexed by the mode, so the order has to follow the enumeration. The result, "nic-rx-eth0" for
  // instance, has to be a name that the description parser accepts; the other listing methods keep
  // the same two rules.
  constexpr const char* modes[] = {"undefined", "rx", "tx", "rssi"};
  return "nic-" + std::string(modes[unsigned(mode)]) + "-" + name;
}

void hud_cpufreq_entry::enumerate(std::string_view root, std::vector<hud_cpufreq_entry>& entries) {
  const std::string cpus = std::string(root) + "/sys/devices/system/cpu";
  for (const std::string& name : directory_names(cpus).value_or(std::vector<std::string>{})) {
    unsigned number;
    char rest;
    // The extra character must fail to match, so that exactly one item is read: "cpu3" gives 1,
    // "cpufreq" gives 0 and "cpu3x" gives 2.
    if (name.size() > 15 || std::sscanf(name.c_str(), "cpu%u%c", &number, &rest) != 1) continue;
    const std::string directory = cpus + "/" + name + "/cpufreq/scaling_";
    // A CPU without a readable scaling directory, such as one without frequency control, gets no
    // entries.
    if (!is_regular_file(directory + "cur_freq")) continue;
    entries.push_back({hud_cpufreq_mode::minimum, name, number, directory + "min_freq"});
    entries.push_back({hud_cpufreq_mode::current, name, number, directory + "cur_freq"});
    entries.push_back({hud_cpufreq_mode::maximum, name, number, directory + "max_freq"});
  }
}

std::string hud_cpufreq_entry::listing() const {
  constexpr const char* modes[] = {"undefined", "min", "cur", "max"};
  // The CPU name already starts with "cpu", which completes the prefix: "cpufreq-cur-cpu3".
  return "cpufreq-" + std::string(modes[unsigned(mode)]) + "-" + cpu_name;
}

void hud_disk_entry::enumerate(std::string_view root, std::vector<hud_disk_entry>& entries) {
  const std::string block = std::string(root) + "/sys/block/";
  // Whether the path was a usable stat file. The result decides if the device is searched for
  // partitions, and for the names below it filters out directories that are no partitions.
  const auto add = [&](const std::string& name, const std::string& path) {
    if (!fits(name) || !is_regular_file(path)) return false;
    entries.push_back({hud_disk_mode::read, name, path});
    entries.push_back({hud_disk_mode::write, name, path});
    return true;
  };
  for (const std::string& device : directory_names(block).value_or(std::vector<std::string>{})) {
    const std::string directory = block + device;
    if (!add(device, directory + "/stat")) continue;
    // Partitions are directories inside the device's own, as in sda/sda1/stat, and are listed
    // under their own names next to the whole device.
    for (const std::string& partition : directory_names(directory).value_or(std::vector<std::string>{}))
      add(partition, directory + "/" + partition + "/stat");
  }
}

std::string hud_disk_entry::listing() const {
  constexpr const char* modes[] = {"undefined", "rd", "wr"};
  return "diskstat-" + std::string(modes[unsigned(mode)]) + "-" + name;
}

// None if the file cannot be opened or ends before the write count. Fields after that may be
// missing and stay 0.
std::optional<std::array<uint64_t, 11>> hud_disk_read_stats(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return std::nullopt;
  std::array<uint64_t, 11> v{};
  const int read = std::fscanf(file,
                               "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64
                               " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64,
                               &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10]);
  std::fclose(file);
  // The sector counts are the third and the seventh.
  if (read < 7) return std::nullopt;
  return v;
}

// The root goes unused because the library finds the chips itself. The entries keep its chip and
// feature pointers, so the library must not be cleaned up while an entry or a source made from one
// exists.
void hud_sensor_entry::enumerate(std::string_view, std::vector<hud_sensor_entry>& entries) {
  if (sensors_init(nullptr) != 0) return;
  int chip_number = 0;
  while (const sensors_chip_name* chip = sensors_get_detected_chips(nullptr, &chip_number)) {
    char chip_name[256];
    if (sensors_snprintf_chip_name(chip_name, sizeof chip_name, chip) < 0) continue;
    // Starts at 0 for every chip. The library moves both numbers forward itself, so they must not
    // be changed inside the loops.
    int feature_number = 0;
    while (const sensors_feature* feature = sensors_get_features(chip, &feature_number)) {
      char* label = sensors_get_label(chip, feature);
      if (!label) continue;
      const auto add = [&](hud_sensor_mode mode) {
        hud_sensor_entry entry{.mode = mode,
                               .chip_name = std::string(chip_name).substr(0, hud_max_device_name),
                               .label = std::string(label).substr(0, hud_max_graph_name),
                               .chip = chip,
                               .feature = feature};
        // The name to type after the prefix: chip "coretemp-isa-0000" and label "Core 0" give
        // "coretemp-isa-0000.Core 0", cut to the longest device name the parser lets through.
        entry.name = (entry.chip_name + "." + entry.label).substr(0, hud_max_device_name);
        entries.push_back(std::move(entry));
      };
      switch (feature->type) {
        case SENSORS_FEATURE_TEMP:
          add(hud_sensor_mode::temperature);
          add(hud_sensor_mode::critical_temperature);
          break;
        case SENSORS_FEATURE_IN: add(hud_sensor_mode::voltage); break;
        case SENSORS_FEATURE_CURR: add(hud_sensor_mode::current); break;
        case SENSORS_FEATURE_POWER: add(hud_sensor_mode::power); break;
        default: break;
      }
      // The library allocates the label and leaves it to the caller. The entries hold copies, so
      // it can go here.
      std::free(label);
    }
  }
}

std::string hud_sensor_entry::listing() const {
  constexpr const char* modes[] = {"", "temp_cu", "temp_cr", "volt_cu", "curr_cu", "pow_cu"};
  return "sensors_" + std::string(modes[unsigned(mode)]) + "-" + name;
}

// The list is built at the first call, and C++ makes that happen once even when threads race. HUDs
// in the process share it, as they do the three lists below.
hud_device_list<hud_nic_entry>& hud_nic_list() {
  static hud_device_list<hud_nic_entry> list;
  return list;
}
hud_device_list<hud_cpufreq_entry>& hud_cpufreq_list() {
  static hud_device_list<hud_cpufreq_entry> list;
  return list;
}
hud_device_list<hud_disk_entry>& hud_disk_list() {
  static hud_device_list<hud_disk_entry> list;
  return list;
}
hud_device_list<hud_sensor_entry>& hud_sensor_list() {
  static hud_device_list<hud_sensor_entry> list;
  return list;
}

void hud_nic_install(hud_pane_rec& pane, hud_device_list<hud_nic_entry>& list, std::string_view name,
                     hud_nic_mode mode) {
  const auto entry = list.find([&](const hud_nic_entry& e) { return e.mode == mode && same_name(e.name, name); });
  // An unknown device adds no graph and prints nothing; if the pane gets no other graph, the
  // parser drops it.
  if (!entry) return;
  char graph_name[hud_max_graph_name + 1];
  if (mode == hud_nic_mode::signal_strength)
    std::snprintf(graph_name, sizeof graph_name, "%s-rssi", entry->name.c_str());
  else
    std::snprintf(graph_name, sizeof graph_name, "%s-%s-%" PRIu64 "Mbps", entry->name.c_str(),
                  mode == hud_nic_mode::receive ? "rx" : "tx", entry->speed);
  hud_pane_attach_graph(pane, graph_name, std::make_unique<nic_source>(*entry));
  hud_pane_set_scale_max(pane, 100);
}

void hud_cpufreq_install(hud_pane_rec& pane, hud_device_list<hud_cpufreq_entry>& list, unsigned cpu,
                         hud_cpufreq_mode mode) {
  const auto entry = list.find([&](const hud_cpufreq_entry& e) { return e.mode == mode && e.cpu == cpu; });
  if (!entry) return;
  constexpr const char* suffixes[] = {"", "-Min", "-Cur", "-Max"};
  // The suffix is chosen by mode, so the table follows the enumeration: CPU 3 in current mode is
  // "cpu3-Cur".
  hud_pane_attach_graph(pane, entry->cpu_name + suffixes[unsigned(mode)], std::make_unique<cpufreq_source>(*entry));
  hud_pane_set_scale_max(pane, 3000000);
}

void hud_disk_install(hud_pane_rec& pane, hud_device_list<hud_disk_entry>& list, std::string_view name,
                      hud_disk_mode mode) {
  const auto entry = list.find([&](const hud_disk_entry& e) { return e.mode == mode && same_name(e.name, name); });
  if (!entry) return;
  // The slash is part of the shown name; a value file gets an underscore in its place.
  const char* suffix = mode == hud_disk_mode::read ? "-Read-MB/s" : "-Write-MB/s";
  hud_pane_attach_graph(pane, entry->name + suffix, std::make_unique<disk_source>(*entry));
  hud_pane_set_scale_max(pane, 100);
}

void hud_sensor_install(hud_pane_rec& pane, hud_device_list<hud_sensor_entry>& list, std::string_view name,
                        hud_sensor_mode mode) {
  const auto entry = list.find([&](const hud_sensor_entry& e) { return e.mode == mode && same_name(e.name, name); });
  if (!entry) return;
  constexpr const char* modes[] = {"Unkn", "Curr", "Crit", "Volts", "Amps", "Pow"};
  char graph_name[hud_max_graph_name + 1];
  // Six characters of the chip name leave room for the label: "coretemp-isa-0000" with "Core 0"
  // becomes "corete..Core 0 (Curr)". A longer result is cut to the graph name limit.
  std::snprintf(graph_name, sizeof graph_name, "%.6s..%s (%s)", entry->chip_name.c_str(), entry->label.c_str(),
                modes[unsigned(mode)]);
  hud_pane_attach_graph(pane, graph_name, std::make_unique<sensor_source>(*entry));
  constexpr uint64_t scale_max[] = {0, 120, 120, 12, 5000, 5000};
  hud_pane_set_scale_max(pane, scale_max[unsigned(mode)]);
}

}  // namespace brelind
