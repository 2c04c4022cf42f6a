// The records of the heads-up display: the HUD with its drawing state, its panes and their graphs, and the sources that
// feed the graphs. The HUD's mutex guards everything here that a frame touches.
#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/tgsi/tokens.h"
#include "pipe/hud/hud.h"
#include "pipe/interface/context.h"
#include "pipe/interface/query.h"
#include "pipe/interface/screen.h"
#include "util/memory/ref.h"
#include "util/os/os_time.h"

namespace brelind {

inline constexpr unsigned hud_glyph_width = 8, hud_glyph_height = 14;
inline constexpr unsigned hud_font_width = 128, hud_font_height = 256;  // 16 x 16 glyph cells
inline constexpr unsigned hud_max_token = 255;       // characters of one name or number in a description
inline constexpr unsigned hud_max_device_name = 63;  // of an interface, a block device or a sensor
inline constexpr unsigned hud_max_graph_name = 127;
inline constexpr unsigned hud_query_ring_size = 8;

// Now on the monotonic clock, in the microseconds that periods and samples count in.
inline uint64_t hud_now_us() { return uint64_t(os_time_get_nano()) / 1000; }

struct hud_graph_rec;
struct hud_pane_rec;
struct hud_state;

// What feeds one graph. Its sampling state is its own, so that two graphs of one device never share it.
class hud_source {
 public:
  virtual ~hud_source() = default;
  // At frame start, on the record context.
  virtual void begin(pipe_context&) {}
  // Once a frame, on the record context; adds values with hud_graph_push_value.
  virtual void sample(hud_graph_rec& graph, pipe_context& pipe) = 0;
  // With the record context, which may be null, before the source is freed.
  virtual void release(pipe_context*) {}
};

struct hud_graph_rec {
  hud_pane_rec* pane = nullptr;
  std::array<float, 3> color{};
  std::vector<std::array<float, 2>> history;  // (x, y) vertices, the pane's history length of them
  std::string name;                           // at most hud_max_graph_name characters
  std::unique_ptr<hud_source> source;
  unsigned vertex_count = 0;  // valid vertices of the history
  unsigned index = 0;         // the next slot of the history
  double current_value = 0;   // the last value, before it was clamped
  std::FILE* output = nullptr;
  bool output_is_file = false;      // closed with the graph
  const char* separator = nullptr;  // after each value written; null means a new line

  hud_graph_rec() = default;
  hud_graph_rec(const hud_graph_rec&) = delete;
  ~hud_graph_rec();
};

struct hud_pane_rec {
  hud_state* hud = nullptr;
  unsigned x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // in pixels from the upper left corner
  unsigned simple_y = 0;
  unsigned inner_x1 = 0, inner_y1 = 0, inner_x2 = 0, inner_y2 = 0, inner_width = 0, inner_height = 0;
  float vertical_scale = 0;
  unsigned history_length = 0;
  unsigned line_count = 0;  // horizontal grid intervals
  uint64_t scale_max = 0, initial_max = 10, ceiling = UINT64_MAX;
  unsigned last_rescan_index = 0;
  bool dynamic_ceiling = false, sort = false;
  pipe_driver_query_type display_kind = PIPE_DRIVER_QUERY_TYPE_UINT64;
  uint64_t period = 0;  // microseconds between samples
  std::vector<std::unique_ptr<hud_graph_rec>> graphs;
  unsigned next_color = 0;
};

// Vertices of one kind for one frame, in a range of the frame's upload.
struct hud_vertex_stream {
  float* vertices = nullptr;
  pipe_vertex_buffer binding{};  // references the upload buffer while it holds vertices
  unsigned capacity = 0, count = 0;
  unsigned floats_per_vertex = 2;

  unsigned size() const { return capacity * floats_per_vertex * sizeof(float); }
  // Adds a whole primitive, or nothing when it does not fit.
  bool add(std::initializer_list<float> values);
  void drop_buffer();
};

struct hud_vs_constants {
  float color[4];
  float two_div_fb_width, two_div_fb_height, translate[2];
  float scale[2], unused[2];
  float rotation[4];
};
static_assert(sizeof(hud_vs_constants) == 64, "the vertex shaders read four vectors");

// Shared by all the batch-capable driver queries of one HUD.
struct hud_batch_rec {
  std::vector<pipe_query_type> types;
  bool failed = false;
  std::array<query_object*, hud_query_ring_size> queries{};
  std::array<std::vector<pipe_counter_value>, hud_query_ring_size> results;
  unsigned head = 0, pending = 0;
  unsigned results_read = 0;  // this frame
};

// Counted by the contexts that share it.
struct hud_state {
  reference_count reference;
  std::mutex mutex;  // sharing contexts may draw from several threads
  bool simple = false;

  pipe_context* record_pipe = nullptr;
  pipe_context* draw_pipe = nullptr;
  cso_binding_context* draw_cso = nullptr;
  void* st = nullptr;
  hud_invalidate_callback invalidate = nullptr;
  std::unique_ptr<hud_batch_rec> batch;
  std::vector<std::unique_ptr<hud_pane_rec>> panes;
  queue_monitor* monitored_queue = nullptr;
  bool wants_stdout = false, wants_csv = false;

  // Drawing state.
  pipe_blend_state no_blend{}, alpha_blend{};
  pipe_depth_stencil_alpha_state depth_stencil_alpha{};
  pipe_rasterizer_state rasterizer{}, rasterizer_aa_lines{};
  std::array<pipe_vertex_element, 2> color_layout{}, text_layout{};
  pipe_sampler_state font_sampler{};
  fs_handle fs_color, fs_text;
  vs_handle vs_color, vs_text;
  ref<pipe_resource> font;
  ref<pipe_sampler_view> font_view;
  hud_vs_constants constants{};
  pipe_constant_buffer constant_buffer{};
  unsigned fb_width = 0, fb_height = 0;
  hud_vertex_stream backgrounds, lines, text;
  bool srgb_capable = false;

  hud_state() = default;
  hud_state(const hud_state&) = delete;
  ~hud_state();
};

// The process-wide settings that the last creation read.
struct hud_settings {
  std::atomic<bool> visible = true;
  float opacity = 0.66f;
  int scale = 1;
  unsigned rotation = 0;  // degrees
};
hud_settings& hud_global_settings();

// Panes and graphs.
std::unique_ptr<hud_pane_rec> hud_pane_create(hud_state& hud, unsigned x1, unsigned y1, unsigned x2, unsigned y2,
                                              unsigned simple_y, uint64_t period, uint64_t ceiling,
                                              bool dynamic_ceiling, bool sort);
// Takes the graph; the name is bounded and its '-' become spaces.
hud_graph_rec& hud_pane_attach_graph(hud_pane_rec& pane, std::string_view name, std::unique_ptr<hud_source> source);
void hud_pane_set_scale_max(hud_pane_rec& pane, uint64_t value);
void hud_graph_push_value(hud_graph_rec& graph, double value);
void hud_pane_sort_pass(hud_pane_rec& pane);

// The description language, on a HUD that has no panes yet. `screen` answers the capability and driver-query names.
void hud_parse_description(hud_state& hud, const char* description, pipe_screen& screen, uint64_t period);
// Standard output, CSV separators and dump files, once the panes exist. `dump_dir` may be null.
void hud_setup_outputs(hud_state& hud, const char* dump_dir);
// To standard output: the language, then the names that this machine and `screen` offer.
void hud_print_help(pipe_screen& screen);
// Installs the handler that flips visibility once per process, at the first creation that names a signal.
void hud_install_toggle_signal(unsigned signal);
// The period that BRELIND_HUD_PERIOD asks for, in microseconds.
uint64_t hud_period_from_env(double default_seconds);
// BRELIND_HUD_ROTATION's value reduced to a right angle, with a message for any other.
unsigned hud_rotation_from_value(int64_t value);

// Number formatting.
std::string hud_format_value(pipe_driver_query_type kind, double value);
const char* hud_value_precision(double value);

// Drawing.
bool hud_font_texture_create(pipe_context& pipe, unsigned font_index, ref<pipe_resource>& font);
void hud_setup_drawing_state(hud_state& hud, pipe_screen& screen);
// The programs of the HUD: graphs and backgrounds in one colour, and text sampled from the font.
tgsi_tokens hud_color_vs_tokens();
tgsi_tokens hud_text_vs_tokens();
tgsi_tokens hud_text_fs_tokens();
bool hud_bind_draw_context(hud_state& hud, cso_binding_context& cso);
void hud_unbind_draw_context(hud_state& hud);
void hud_collect_frame(hud_state& hud, pipe_context& pipe);
void hud_begin_frame_queries(hud_state& hud, pipe_context& pipe);
void hud_draw(hud_state& hud, pipe_resource& texture);
void hud_append_text(hud_state& hud, unsigned x, unsigned y, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Sources that need nothing outside the process, and those that read /proc: `root` is prefixed to every path.
void hud_fps_install(hud_pane_rec& pane);
void hud_frametime_install(hud_pane_rec& pane);
bool hud_read_cpu_times(std::string_view root, int cpu, uint64_t& busy, uint64_t& total);
unsigned hud_count_cpus(std::string_view root);
void hud_cpu_install(hud_pane_rec& pane, std::string_view root, int cpu);
void hud_thread_load_install(hud_pane_rec& pane, std::string_view name, bool main_thread);
void hud_worker_counter_install(hud_pane_rec& pane, std::string_view name, unsigned counter);

// Driver queries.
void hud_query_graph_add(hud_pane_rec& pane, std::string_view name, pipe_query_type type, unsigned result_index,
                         uint64_t max_value, pipe_driver_query_type display, pipe_driver_query_result_type result_kind,
                         bool batch);
bool hud_driver_query_lookup(hud_pane_rec& pane, pipe_screen& screen, std::string_view name);
void hud_batch_update(hud_batch_rec* batch, pipe_context& pipe);
void hud_batch_begin(hud_batch_rec* batch, pipe_context& pipe);
void hud_batch_release(std::unique_ptr<hud_batch_rec>& batch, pipe_context* pipe);

}  // namespace brelind
