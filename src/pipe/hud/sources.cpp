/*
 * Measures frame rate, processor load and worker activity without driver queries. The install
 * functions attach a graph with its source to a pane, and the load and counter graphs start with a
 * scale of 100. A source takes its first reading as a baseline and then, except for the frame
 * time, pushes at most one value per period of the pane. The period is in microseconds, so sources
 * that read the clock in nanoseconds multiply it by 1000.
 */
#include <pthread.h>

#include <cinttypes>
#include <cstring>
#include <string>

#include "pipe/hud/hud_private.h"
#include "util/os/os_time.h"
#include "util/threads/thread.h"
#include "util/threads/work_queue.h"

namespace brelind {
namespace {

class frame_source final : public hud_source {
 public:
  explicit frame_source(bool frame_time) : frame_time_(frame_time) {}

  void sample(hud_graph_rec& graph, pipe_context&) override {
    ++frames_;
    const uint64_t now = hud_now_us();
    if (!last_time_) {
      last_time_ = now;
    } else if (frame_time_) {
      // Frame time ignores the period and is pushed at each sample after the first: 16667
      // microseconds give 16.667.
      hud_graph_push_value(graph, double(now - last_time_) / 1000.0);
      last_time_ = now;
    } else if (now >= last_time_ + graph.pane->period && now > last_time_) {
      // 30 frames in 500000 microseconds give 60. The test above rules out a zero interval even
      // when the period is 0.
      hud_graph_push_value(graph, double(frames_) * 1000000 / double(now - last_time_));
      frames_ = 0;
      last_time_ = now;
    }
  }

 private:
  const bool frame_time_;
  uint32_t frames_ = 0;
  uint64_t last_time_ = 0;
};

class cpu_source final : public hud_source {
 public:
  cpu_source(std::string_view root, int cpu) : root_(root), cpu_(cpu) {}

  void sample(hud_graph_rec& graph, pipe_context&) override {
    const uint64_t now = hud_now_us();
    uint64_t busy, total;
    if (!last_time_) {
      // If the read fails, last_time_ stays 0 and the next frame tries again.
      if (hud_read_cpu_times(root_, cpu_, last_busy_, last_total_)) last_time_ = now;
      return;
    }
    if (now < last_time_ + graph.pane->period || !hud_read_cpu_times(root_, cpu_, busy, total)) return;
    // No jiffies may have passed in a short period.
    if (total != last_total_)
      hud_graph_push_value(graph, double((busy - last_busy_) * 100) / double(total - last_total_));
    // The baseline moves after a successful read, so a failed one just makes the next interval
    // longer. A rise of 30 busy in 120 total gives 25 percent.
    last_busy_ = busy, last_total_ = total, last_time_ = now;
  }

 private:
  const std::string root_;
  const int cpu_;
  uint64_t last_busy_ = 0, last_total_ = 0, last_time_ = 0;
};

class thread_load_source final : public hud_source {
 public:
  explicit thread_load_source(bool main_thread) : main_thread_(main_thread) {}

  void sample(hud_graph_rec& graph, pipe_context&) override {
    const uint64_t now = uint64_t(os_time_get_nano());
    // The first sample reads the thread that later samples read, so that the first difference is of one clock.
    if (!last_time_) {
      last_time_ = now;
      last_thread_time_ = uint64_t(thread_time_ns(*graph.pane->hud));
      return;
    }
    if (now < last_time_ + graph.pane->period * 1000 || now == last_time_) return;
    const uint64_t thread_time = uint64_t(thread_time_ns(*graph.pane->hud));
    double percent = double(thread_time - last_thread_time_) * 100.0 / double(now - last_time_);
    // If the monitored queue goes away, the reading falls to 0 and the unsigned difference wraps
    // to a huge number; 0 is shown instead.
    if (percent > 100) percent = 0;
    hud_graph_push_value(graph, percent);
    last_time_ = now, last_thread_time_ = thread_time;
  }

 private:
  int64_t thread_time_ns(const hud_state& hud) const {
    // This is whichever thread calls sample().
    if (main_thread_) return thread_cpu_time_ns(pthread_self());
    const queue_monitor* monitor = hud.monitored_queue;
    return monitor && monitor->queue ? monitor->queue->thread_cpu_time(0) : 0;
  }

  const bool main_thread_;
  uint64_t last_time_ = 0, last_thread_time_ = 0;
};

// The counter given to hud_worker_counter_install is an index into this table, so it must be 0 to
// 3.
constexpr std::atomic<uint32_t> queue_monitor::* worker_counters[] = {
    &queue_monitor::offloaded_slots, &queue_monitor::direct_slots, &queue_monitor::sync_count,
    &queue_monitor::executed_batches};

class worker_counter_source final : public hud_source {
 public:
  explicit worker_counter_source(unsigned counter) : counter_(worker_counters[counter]) {}

  void sample(hud_graph_rec& graph, pipe_context&) override {
    queue_monitor* monitor = graph.pane->hud->monitored_queue;
    // Reads and clears in one atomic step, so that no addition in between is lost. This happens
    // each frame, so the graph shows the count since the previous sample, not the sum over the
    // period.
    const uint32_t value = monitor && monitor->queue ? (monitor->*counter_).exchange(0) : 0;
    const uint64_t now = uint64_t(os_time_get_nano());
    if (!last_time_) {
      last_time_ = now;
    } else if (now >= last_time_ + graph.pane->period * 1000) {
      hud_graph_push_value(graph, value);
      last_time_ = now;
    }
  }

 private:
  std::atomic<uint32_t> queue_monitor::* const counter_;
  uint64_t last_time_ = 0;
};

}  // namespace

void hud_fps_install(hud_pane_rec& pane) { hud_pane_attach_graph(pane, "fps", std::make_unique<frame_source>(false)); }

void hud_frametime_install(hud_pane_rec& pane) {
  hud_pane_attach_graph(pane, "frametime (ms)", std::make_unique<frame_source>(true));
}

// A negative cpu selects the line for all processors together. On failure busy and total are left
// unchanged.
bool hud_read_cpu_times(std::string_view root, int cpu, uint64_t& busy, uint64_t& total) {
  const std::string name = cpu < 0 ? "cpu" : "cpu" + std::to_string(cpu);
  const std::string path = std::string(root) + "/proc/stat";
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return false;
  char line[1024];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, file)) {
    // "cpu" alone must not match "cpu0", nor "cpu1" match "cpu10".
    if (std::strncmp(line, name.c_str(), name.size()) != 0 || line[name.size()] != ' ') continue;
    uint64_t v[12];
    char label[32];
    const int fields =
        std::sscanf(line,
                    "%31s %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64
                    " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64,
                    label, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11]);
    const int numbers = fields - 1;
    if (numbers < 4) break;
    // The first three numbers are user, nice and system time; the rest, such as idle, count only
    // towards the total. The line "cpu0 100 0 50 850" gives 150 of 1000.
    busy = v[0] + v[1] + v[2];
    total = 0;
    for (int i = 0; i < numbers; ++i) total += v[i];
    found = true;
  }
  std::fclose(file);
  return found;
}

// Counts up from cpu0 to the first one missing, so with cpu0, cpu1 and cpu3 listed the result is
// 2.
unsigned hud_count_cpus(std::string_view root) {
  unsigned count = 0;
  uint64_t busy, total;
  while (hud_read_cpu_times(root, int(count), busy, total)) ++count;
  return count;
}

void hud_cpu_install(hud_pane_rec& pane, std::string_view root, int cpu) {
  uint64_t busy, total;
  // A processor that cannot be read gets no graph; the combined line is not probed.
  if (cpu >= 0 && !hud_read_cpu_times(root, cpu, busy, total)) return;
  const std::string name = cpu < 0 ? "cpu" : "cpu" + std::to_string(cpu);
  hud_pane_attach_graph(pane, name, std::make_unique<cpu_source>(root, cpu));
  hud_pane_set_scale_max(pane, 100);
}

void hud_thread_load_install(hud_pane_rec& pane, std::string_view name, bool main_thread) {
  hud_pane_attach_graph(pane, name, std::make_unique<thread_load_source>(main_thread));
  hud_pane_set_scale_max(pane, 100);
}

void hud_worker_counter_install(hud_pane_rec& pane, std::string_view name, unsigned counter) {
  hud_pane_attach_graph(pane, name, std::make_unique<worker_counter_source>(counter));
  // This is just where the scale starts: a count of 250 raises it to 250, unless the pane's
  // ceiling is lower.
  hud_pane_set_scale_max(pane, 100);
}

}  // namespace brelind
