#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pipe/hud/devices.h"
#include "pipe/hud/hud_private.h"
#include "support/allocation/allocation_watch.h"

namespace brelind {
namespace {

namespace fs = std::filesystem;

// A directory tree of /proc and /sys files, removed with the test.
class fixture_tree {
 public:
  fixture_tree() : root_(fs::temp_directory_path() / ("hud_tree_" + std::to_string(getpid()) + "_" + next())) {
    fs::create_directories(root_);
  }
  ~fixture_tree() { fs::remove_all(root_); }

  void write(const std::string& path, const std::string& text) const {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path) << text;
  }
  void mkdir(const std::string& path) const { fs::create_directories(root_ / path); }
  void remove(const std::string& path) const { fs::remove(root_ / path); }
  std::string root() const { return root_.string(); }

 private:
  static std::string next() {
    static int count = 0;
    return std::to_string(count++);
  }
  fs::path root_;
};

// Samples a graph until it has pushed a value, waiting out the pane's period between samples.
struct sampled_pane {
  hud_state hud;
  std::unique_ptr<hud_pane_rec> pane;
  pipe_context unused_pipe{};  // these sources ask nothing of the driver

  explicit sampled_pane(uint64_t period_us) {
    pane = hud_pane_create(hud, 10, 10, 261, 110, 10, period_us, UINT64_MAX, false, false);
  }
  hud_graph_rec& graph(size_t i = 0) { return *pane->graphs.at(i); }
  void sample(size_t i = 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(pane->period + 1000));
    graph(i).source->sample(graph(i), unused_pipe);
  }
  std::vector<float> values(size_t i = 0) {
    std::vector<float> out;
    for (unsigned v = 0; v < graph(i).vertex_count; ++v) out.push_back(graph(i).history[v][1]);
    return out;
  }
};

std::string stat_line(const char* name, uint64_t user, uint64_t system, uint64_t idle) {
  return std::string(name) + " " + std::to_string(user) + " 0 " + std::to_string(system) + " " + std::to_string(idle) +
         " 0 0 0 0 0 0\n";
}

TEST(hud_cpu, reads_proc_stat) {
  fixture_tree tree;
  tree.write("proc/stat", stat_line("cpu", 100, 50, 850) + stat_line("cpu0", 60, 20, 420) +
                              stat_line("cpu1", 40, 30, 430) + "intr 12345\n");
  uint64_t busy, total;
  ASSERT_TRUE(hud_read_cpu_times(tree.root(), -1, busy, total));
  EXPECT_EQ(busy, 150u);
  EXPECT_EQ(total, 1000u);
  ASSERT_TRUE(hud_read_cpu_times(tree.root(), 1, busy, total));
  EXPECT_EQ(busy, 70u);
  EXPECT_FALSE(hud_read_cpu_times(tree.root(), 2, busy, total));
  EXPECT_EQ(hud_count_cpus(tree.root()), 2u);

  sampled_pane pane(0);
  hud_cpu_install(*pane.pane, tree.root(), 4);  // no such CPU
  EXPECT_TRUE(pane.pane->graphs.empty());
  hud_cpu_install(*pane.pane, tree.root(), 0);
  EXPECT_EQ(pane.graph().name, "cpu0");
  EXPECT_EQ(pane.pane->scale_max, 100u);
  pane.sample();
  tree.write("proc/stat", stat_line("cpu0", 90, 30, 480));  // 40 of 100 jiffies busy
  pane.sample();
  pane.sample();  // no jiffies have passed: nothing to say
  tree.remove("proc/stat");
  pane.sample();  // unreadable
  EXPECT_EQ(pane.values(), std::vector<float>{40});
}

TEST(hud_devices, lists_fixture_trees) {
  fixture_tree tree;
  for (const char* nic : {"eth0", "wlan0"})
    tree.write(std::string("sys/class/net/") + nic + "/statistics/rx_bytes", "0\n");
  tree.write("sys/class/net/eth0/speed", "1000\n");
  tree.mkdir("sys/class/net/wlan0/wireless");
  tree.mkdir("sys/class/net/lo");  // no statistics
  tree.write("sys/block/sda/stat", "1 2 3 4 5 6 7 8 9 10 11\n");
  tree.write("sys/block/sda/sda1/stat", "1 2 3 4 5 6 7 8 9 10 11\n");
  tree.write("sys/block/sda/queue/scheduler", "none\n");
  tree.mkdir("sys/block/sdb");
  tree.write("sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "1500000\n");
  tree.mkdir("sys/devices/system/cpu/cpu1");
  tree.mkdir("sys/devices/system/cpu/cpufreq");

  const auto listings = [](auto& list) {
    std::vector<std::string> out;
    list.once(nullptr);
    for (unsigned i = 0;; ++i) {
      unsigned seen = 0;
      const auto entry = list.find([&](const auto&) { return seen++ == i; });
      if (!entry) return out;
      out.push_back(entry->listing());
    }
  };
  hud_device_list<hud_nic_entry> nics(tree.root());
  EXPECT_EQ(listings(nics),
            (std::vector<std::string>{"nic-rx-eth0", "nic-tx-eth0", "nic-rx-wlan0", "nic-tx-wlan0", "nic-rssi-wlan0"}));
  EXPECT_EQ(nics.find([](const hud_nic_entry& e) { return e.name == "eth0"; })->speed, 1000u);
  hud_device_list<hud_disk_entry> disks(tree.root());
  EXPECT_EQ(listings(disks),
            (std::vector<std::string>{"diskstat-rd-sda", "diskstat-wr-sda", "diskstat-rd-sda1", "diskstat-wr-sda1"}));
  hud_device_list<hud_cpufreq_entry> cpus(tree.root());
  EXPECT_EQ(listings(cpus), (std::vector<std::string>{"cpufreq-min-cpu0", "cpufreq-cur-cpu0", "cpufreq-max-cpu0"}));

  // A missing tree gives empty lists, and a list is built only once.
  hud_device_list<hud_nic_entry> none(tree.root() + "/nowhere");
  EXPECT_EQ(none.once(nullptr), 0u);
  EXPECT_EQ(nics.once(nullptr), 5u);
}

TEST(hud_devices, network_utilisation) {
  fixture_tree tree;
  tree.write("sys/class/net/eth0/statistics/rx_bytes", "0\n");
  tree.write("sys/class/net/eth0/statistics/tx_bytes", "0\n");
  tree.write("sys/class/net/eth0/speed", "10000\n");
  tree.write("sys/class/net/slow0/statistics/rx_bytes", "0\n");
  tree.write("sys/class/net/slow0/speed", "0\n");
  hud_device_list<hud_nic_entry> nics(tree.root());
  nics.once(nullptr);

  // 10 ms at 10 Gbit/s: 100 megabits a period.
  sampled_pane pane(10000);
  hud_nic_install(*pane.pane, nics, "ETH0", hud_nic_mode::receive);
  EXPECT_EQ(pane.graph().name, "eth0 rx 10000Mbps");
  pane.sample();
  const auto receive = [&](const char* bytes) {
    tree.write("sys/class/net/eth0/statistics/rx_bytes", bytes);
    pane.sample();
  };
  receive("10000000");  // 80 megabits
  receive("11250000");  // 1.25 MB cut to 1: 8 megabits
  receive("31250000");  // capped
  tree.remove("sys/class/net/eth0/statistics/rx_bytes");
  pane.sample();        // unreadable: nothing
  receive("41250000");  // 10 MB since the last count that could be read
  EXPECT_EQ(pane.values(), (std::vector<float>{80, 8, 100, 80}));

  // A link without a speed has no utilisation.
  hud_nic_install(*pane.pane, nics, "slow0", hud_nic_mode::receive);
  pane.sample(1);
  tree.write("sys/class/net/slow0/statistics/rx_bytes", "5000000\n");
  pane.sample(1);
  EXPECT_TRUE(pane.values(1).empty());
  hud_nic_install(*pane.pane, nics, "eth1", hud_nic_mode::receive);
  EXPECT_EQ(pane.pane->graphs.size(), 2u);
}

// A wireless interface that answers no request: its link speed and every signal sample are told as failures on
// standard error, each time, and the signal graph goes on at 0.
TEST(hud_devices, a_wireless_request_that_fails_is_told_at_every_sample) {
  fixture_tree tree;
  constexpr char interface[] = "wlbrelind0";  // no such interface on the machine
  tree.write(std::string("sys/class/net/") + interface + "/statistics/rx_bytes", "0\n");
  tree.mkdir(std::string("sys/class/net/") + interface + "/wireless");
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  const std::string told =
      std::string(probe >= 0 ? "Error performing SIOCGIWSTATS on " : "Unable to create socket for ") + interface + "\n";
  if (probe >= 0) close(probe);

  hud_device_list<hud_nic_entry> nics(tree.root());
  testing::internal::CaptureStderr();
  nics.once(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), told) << "the link speed";
  sampled_pane pane(0);
  hud_nic_install(*pane.pane, nics, interface, hud_nic_mode::signal_strength);
  ASSERT_EQ(pane.pane->graphs.size(), 1u);
  pane.sample();
  testing::internal::CaptureStderr();
  pane.sample(), pane.sample();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), told + told);
  EXPECT_EQ(pane.values(), (std::vector<float>{0, 0}));
}

TEST(hud_devices, disk_rates_and_frequencies) {
  fixture_tree tree;
  tree.write("sys/block/sda/stat", "0 0 0 0 0 0 0 0 0 0 0\n");
  tree.write("sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "1500000\n");
  tree.write("sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq", "3000000\n");
  hud_device_list<hud_disk_entry> disks(tree.root());
  hud_device_list<hud_cpufreq_entry> cpus(tree.root());
  disks.once(nullptr);
  cpus.once(nullptr);

  sampled_pane pane(10000);
  hud_disk_install(*pane.pane, disks, "sda", hud_disk_mode::read);
  hud_disk_install(*pane.pane, disks, "sda", hud_disk_mode::write);
  EXPECT_EQ(pane.graph(0).name, "sda Read MB/s");
  pane.sample(0), pane.sample(1);
  tree.write("sys/block/sda/stat", "0 0 2048 0 0 0 1024 0 0 0 0\n");
  pane.sample(0), pane.sample(1);
  EXPECT_EQ(pane.values(0), std::vector<float>{104857600});  // a MiB in 10 ms
  EXPECT_EQ(pane.values(1), std::vector<float>{52428800});

  sampled_pane frequencies(0);
  hud_cpufreq_install(*frequencies.pane, cpus, 0, hud_cpufreq_mode::current);
  hud_cpufreq_install(*frequencies.pane, cpus, 0, hud_cpufreq_mode::maximum);
  hud_cpufreq_install(*frequencies.pane, cpus, 1, hud_cpufreq_mode::current);
  ASSERT_EQ(frequencies.pane->graphs.size(), 2u);
  EXPECT_EQ(frequencies.graph(1).name, "cpu0 Max");
  frequencies.sample(0), frequencies.sample(0), frequencies.sample(1), frequencies.sample(1);
  EXPECT_EQ(frequencies.values(0), std::vector<float>{1.5e9f});
  EXPECT_EQ(frequencies.values(1), std::vector<float>{3e9f});
}

// A frequency file that cannot be opened is told on standard error at every sample that fails, as its text stands,
// and the graph goes on with the last frequency read.
TEST(hud_devices, a_frequency_that_cannot_be_read_is_told_at_every_sample) {
  fixture_tree tree;
  const std::string file = "sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq";
  tree.write(file, "1500000\n");
  hud_device_list<hud_cpufreq_entry> cpus(tree.root());
  cpus.once(nullptr);
  sampled_pane pane(0);
  hud_cpufreq_install(*pane.pane, cpus, 0, hud_cpufreq_mode::current);
  ASSERT_EQ(pane.pane->graphs.size(), 1u);
  pane.sample();
  tree.remove(file);
  testing::internal::CaptureStderr();
  pane.sample(), pane.sample();
  const std::string told = tree.root() + "/" + file + " error: No such file or directory\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), told + told);
  EXPECT_EQ(pane.values(), (std::vector<float>{1.5e9f, 1.5e9f}));
}

// A driver whose queries never finish, and whose batch queries cannot be made or begun: each failure is told bare on
// standard error, every time it happens.
TEST(hud_queries, busy_and_failed_queries_are_told_each_time) {
  static query_object query;
  pipe_context pipe{};
  pipe.create_query = [](pipe_context*, pipe_query_type, unsigned) { return &query; };
  pipe.destroy_query = [](pipe_context*, query_object*) {};
  pipe.begin_query = [](pipe_context*, query_object*) { return true; };
  pipe.end_query = [](pipe_context*, query_object*) { return true; };
  pipe.get_query_result = [](pipe_context*, query_object*, bool, query_result*) { return false; };

  sampled_pane pane(0);
  hud_query_graph_add(*pane.pane, "stuck", PIPE_QUERY_OCCLUSION_COUNTER, 0, 0, PIPE_DRIVER_QUERY_TYPE_UINT64,
                      PIPE_DRIVER_QUERY_RESULT_AVERAGE, false);
  hud_graph_rec& graph = pane.graph();
  testing::internal::CaptureStderr();
  // The first sample makes the first query, the next seven fill the ring, and each later one finds it full.
  for (unsigned frame = 0; frame < hud_query_ring_size + 2; ++frame) graph.source->sample(graph, pipe);
  const std::string busy = "brelind_hud: all queries are busy after 8 frames, can't add another query\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), busy + busy);

  const std::string made_nothing =
      "brelind_hud: create_batch_query failed. You may have selected too many or incompatible queries.\n";
  const std::string not_begun =
      "brelind_hud: could not begin batch query. You may have selected too many or incompatible queries.\n";
  for (const bool can_make : {false, true}) {
    hud_batch_rec batch;
    batch.types = {PIPE_QUERY_OCCLUSION_COUNTER};
    pipe.create_batch_query =
        can_make ? +[](pipe_context*, std::span<const pipe_query_type>) -> query_object* { return &query; }
                 : nullptr;
    pipe.begin_query = [](pipe_context*, query_object*) { return false; };
    testing::internal::CaptureStderr();
    hud_batch_update(&batch, pipe);
    hud_batch_begin(&batch, pipe);
    hud_batch_update(&batch, pipe);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), can_make ? not_begun : made_nothing) << "a failed batch stops";
    EXPECT_TRUE(batch.failed);
  }

  // A batch whose results never come drops its oldest query from the ninth frame on, once a frame, and keeps a full
  // ring in flight.
  pipe.begin_query = [](pipe_context*, query_object*) { return true; };
  pipe.create_batch_query = [](pipe_context*, std::span<const pipe_query_type>) -> query_object* { return &query; };
  hud_batch_rec batch;
  batch.types = {PIPE_QUERY_OCCLUSION_COUNTER};
  testing::internal::CaptureStderr();
  for (unsigned frame = 0; frame < hud_query_ring_size + 2; ++frame) {
    hud_batch_update(&batch, pipe);
    hud_batch_begin(&batch, pipe);
  }
  const std::string dropping = "brelind_hud: all queries busy after 8 frames, dropping data.\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), dropping + dropping);
  EXPECT_EQ(batch.pending, hud_query_ring_size);
  EXPECT_FALSE(batch.failed);

  // No memory for the results of a query says so and stops the batch.
  if (!allocations_are_watched) return;
  hud_batch_rec starved;
  starved.types = {PIPE_QUERY_OCCLUSION_COUNTER};
  hud_batch_update(&starved, pipe);  // the first query, with nothing yet to read
  testing::internal::CaptureStderr();
  {
    const scoped_failing_allocations no_memory;
    hud_batch_update(&starved, pipe);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "brelind_hud: out of memory.\n");
  EXPECT_TRUE(starved.failed);
}

TEST(hud_outputs, dump_files_are_named_after_their_graphs) {
  fixture_tree dir;
  hud_state hud;
  pipe_screen screen{};
  hud_parse_description(hud, "fps+frametime=frame/time", screen, 0);
  hud_setup_outputs(hud, dir.root().c_str());
  auto& graphs = hud.panes.at(0)->graphs;
  hud_graph_push_value(*graphs[0], 60);
  hud_graph_push_value(*graphs[1], 16.5);
  hud_graph_push_value(*graphs[1], 2.25);
  hud.panes.clear();  // closes the files
  const auto contents = [&](const char* name) {
    std::ifstream file(fs::path(dir.root()) / name);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  EXPECT_EQ(contents("fps"), "60\n");
  EXPECT_EQ(contents("frame_time"), "16.5\n2.25\n");
}

}  // namespace
}  // namespace brelind
