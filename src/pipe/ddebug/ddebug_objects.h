// The records of the ddebug driver, which its screen, contexts, call records, watcher and dump files share: the
// options, the handles that stand for the driver's state objects, the record of bound state, and the call records.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "compiler/tgsi/tokens.h"
#include "pipe/ddebug/ddebug.h"
#include "pipe/dump/driver_log.h"
#include "pipe/interface/context.h"
#include "pipe/interface/fence.h"
#include "pipe/interface/owner_ptr.h"
#include "pipe/interface/screen.h"
#include "util/threads/futex.h"
#include "util/threads/process_life.h"

namespace brelind {

enum class ddebug_dump_mode : uint32_t { hangs, always, apitrace };

struct ddebug_options {
  uint32_t timeout_ms = 1000;  // 0: no hang detection
  ddebug_dump_mode dump_mode = ddebug_dump_mode::hangs;
  bool flush_always = false;
  bool transfers = false;  // maps, unmaps and sub-data uploads are recorded too
  bool verbose = false;
  uint32_t skip_count = 0;          // recorded calls exempt from flush_always
  uint32_t apitrace_dump_call = 0;  // in apitrace mode, the call to dump before the process ends
};

// The options that BRELIND_DDEBUG's text gives, or the message that refuses it.
std::variant<ddebug_options, std::string> ddebug_parse_options(const char* text);
void ddebug_print_help(FILE* stream);

struct ddebug_screen : pipe_screen {
  pipe_screen_ptr wrapped;
  ddebug_options options;
};

inline ddebug_screen& ddebug_screen_of(pipe_screen* screen) { return *static_cast<ddebug_screen*>(screen); }

// What a shader handle keeps of its template: all of it, with the handle's own copy of TGSI tokens. Of a compute
// template only the representation and the tokens. NIR goes to the driver, so the copy holds none, but keeps the
// shader's printed text, so that a hang report shows which shader ran.
struct kept_shader {
  pipe_shader_state state{};
  tgsi_tokens tokens;
  std::string nir_text;

  kept_shader() = default;
  explicit kept_shader(const pipe_shader_state& templ);
  explicit kept_shader(const pipe_compute_state& templ);
  kept_shader(const kept_shader& other) : tokens(other.tokens), nir_text(other.nir_text) { copy_from(other.state); }
  kept_shader& operator=(const kept_shader& other) {
    tokens = other.tokens;
    nir_text = other.nir_text;
    copy_from(other.state);
    return *this;
  }

 private:
  // All but the IR and the caller's error string.
  void copy_from(const pipe_shader_state& templ) {
    state.type = templ.type;
    state.stream_output = templ.stream_output;
    state.tokens = state.type == PIPE_SHADER_IR_TGSI && !tokens.empty() ? tokens.data() : nullptr;
  }
};

struct kept_vertex_elements {
  unsigned count = 0;
  std::array<pipe_vertex_element, PIPE_MAX_ATTRIBS> elements{};
};

// The handle that a ddebug context gives out for a state object of the driver: the driver's handle and what the
// object was made from.
template <class Handle, class Kept>
struct ddebug_state {
  Handle driver;
  Kept kept;
};

// The caller's query, which owns the driver's. A call record's copy keeps only the type.
struct ddebug_query : query_object {
  pipe_query_type type;  // of a batch query, its first
  pipe_query_ptr driver;
};

// The driver's query behind the caller's; null for null.
inline query_object* ddebug_driver_query(const query_object* query) {
  return query ? static_cast<const ddebug_query*>(query)->driver.get() : nullptr;
}

// Everything bound on a ddebug context, by value or by plain pointer; it owns nothing. Arrays of stages are indexed
// by gl_shader_stage, vertex to compute. The state objects point to templates: those that the context's handles keep,
// or, in the copy that a call record takes, the record's own.
struct draw_state {
  struct render_condition {
    const ddebug_query* query;
    bool condition;
    pipe_render_cond_mode mode;
  };
  template <class T, unsigned Count>
  using per_stage = std::array<std::array<T, Count>, VORL_SHADER_STAGES>;

  render_condition render_cond;
  std::array<pipe_vertex_buffer, PIPE_MAX_ATTRIBS> vertex_buffers{};
  unsigned num_so_targets;
  std::array<stream_output_target*, PIPE_MAX_SO_BUFFERS> so_targets;
  std::array<uint32_t, PIPE_MAX_SO_BUFFERS> so_offsets;
  std::array<const kept_shader*, VORL_SHADER_STAGES> shaders;
  per_stage<pipe_constant_buffer, PIPE_MAX_CONSTANT_BUFFERS> constant_buffers;
  per_stage<pipe_sampler_view*, PIPE_MAX_SAMPLERS> sampler_views;
  per_stage<const pipe_sampler_state*, PIPE_MAX_SAMPLERS> sampler_states;
  per_stage<pipe_image_view, PIPE_MAX_SHADER_IMAGES> shader_images;
  per_stage<pipe_shader_buffer, PIPE_MAX_SHADER_BUFFERS> shader_buffers;
  const kept_vertex_elements* velems;
  const pipe_rasterizer_state* rs;
  const pipe_depth_stencil_alpha_state* dsa;
  const pipe_blend_state* blend;
  pipe_blend_color blend_color;
  pipe_stencil_ref stencil_ref;
  uint32_t sample_mask;
  unsigned min_samples;
  pipe_clip_state clip_state;
  pipe_framebuffer_state framebuffer_state;
  pipe_poly_stipple polygon_stipple;
  std::array<pipe_scissor_state, PIPE_MAX_VIEWPORTS> scissors;
  std::array<pipe_viewport_state, PIPE_MAX_VIEWPORTS> viewports;
  std::array<float, 4> tess_default_outer;
  std::array<float, 2> tess_default_inner;
  uint32_t apitrace_call_number;
};

// The arguments of each kind of recorded call; a record's kind is its index in ddebug_call.
struct flush_call {
  static constexpr const char* label = "flush";
  uint32_t flags;
};
struct draw_call {
  static constexpr const char* label = nullptr;
  pipe_draw_info info;
  unsigned drawid_offset;
  pipe_draw_start_count_bias draw;
  pipe_draw_indirect_info indirect;
};
struct launch_grid_call {
  static constexpr const char* label = "launch_grid";
  pipe_grid_info info;
};
struct resource_copy_region_call {
  static constexpr const char* label = "resource_copy_region";
  pipe_resource* dst;
  unsigned dst_level, dstx, dsty, dstz;
  pipe_resource* src;
  unsigned src_level;
  pipe_box src_box;
};
struct blit_call {
  static constexpr const char* label = "blit";
  pipe_blit_info info;
};
struct flush_resource_call {
  static constexpr const char* label = "flush_resource";
  pipe_resource* resource;
};
struct clear_call {
  static constexpr const char* label = "clear";
  unsigned buffers;
  pipe_scissor_state scissor;  // all zero without one
  color_union color;
  double depth;
  unsigned stencil;
};
struct clear_buffer_call {
  static constexpr const char* label = "clear_buffer";
  pipe_resource* resource;
  uint32_t offset, size;
  std::vector<std::byte> value;
};
// Calls whose arguments are not kept.
template <int Kind>
struct unrecorded_arguments_call;
template <>
struct unrecorded_arguments_call<8> {
  static constexpr const char* label = "clear_texture";
};
template <>
struct unrecorded_arguments_call<9> {
  static constexpr const char* label = "clear_render_target";
};
template <>
struct unrecorded_arguments_call<10> {
  static constexpr const char* label = "clear_depth_stencil";
};
struct generate_mipmap_call {
  static constexpr const char* label = "generate_mipmap";
  pipe_resource* resource;
  pipe_format format;
  unsigned base_level, last_level, first_layer, last_layer;
};
struct get_query_result_resource_call {
  static constexpr const char* label = "get_query_result_resource";
  const ddebug_query* query;
  pipe_query_type query_type;
  uint32_t flags;
  pipe_query_value_type result_type;
  int index;
  pipe_resource* resource;
  uint32_t offset;
};
struct transfer_map_call {
  static constexpr const char* label = "transfer_map";
  pipe_transfer* transfer_ptr;
  pipe_transfer transfer;  // all zero when the driver made none
  void* ptr;
};
struct transfer_flush_region_call {
  static constexpr const char* label = "transfer_flush_region";
  pipe_transfer* transfer_ptr;
  pipe_transfer transfer;
  pipe_box box;
};
struct transfer_unmap_call {
  static constexpr const char* label = "transfer_unmap";
  pipe_transfer* transfer_ptr;
  pipe_transfer transfer;  // as it was before the unmap
};
struct buffer_subdata_call {
  static constexpr const char* label = "buffer_subdata";
  pipe_resource* resource;
  uint32_t usage, offset, size;
  const void* data;  // never read
};
struct texture_subdata_call {
  static constexpr const char* label = "texture_subdata";
  pipe_resource* resource;
  unsigned level;
  uint32_t usage;
  pipe_box box;
  const void* data;  // never read
  uint64_t stride, layer_stride;
};

using ddebug_call =
    std::variant<flush_call, draw_call, launch_grid_call, resource_copy_region_call, blit_call, flush_resource_call,
                 clear_call, clear_buffer_call, unrecorded_arguments_call<8>, unrecorded_arguments_call<9>,
                 unrecorded_arguments_call<10>, generate_mipmap_call, get_query_result_resource_call, transfer_map_call,
                 transfer_flush_region_call, transfer_unmap_call, buffer_subdata_call, texture_subdata_call>;

// The objects that a record names, held so that it can be written out after the application has let them go.
struct held_objects {
  std::vector<ref<pipe_resource>> resources;
  std::vector<ref<pipe_sampler_view>> sampler_views;
  std::vector<ref<stream_output_target>> so_targets;
  std::vector<ref<pipe_surface>> surfaces;

  void hold(pipe_resource* resource) {
    if (resource) resources.emplace_back(resource);
  }
  void hold(pipe_sampler_view* view) {
    if (view) sampler_views.emplace_back(view);
  }
  void hold(stream_output_target* target) {
    if (target) so_targets.emplace_back(target);
  }
  void hold(pipe_surface* surface) {
    if (surface) surfaces.emplace_back(surface);
  }
};

struct ddebug_context;

// One recorded call. The application's thread fills it until it is queued (a map also after the driver's call,
// before the completion step); the completion step writes the times, the log page and `driver_finished`; then the
// watcher alone reads it, and frees it.
struct ddebug_call_record {
  ddebug_context* context;
  uint64_t time_before = 0, time_after = 0;                     // monotonic nanoseconds
  uint32_t draw_call;                                           // the context's num_calls when it was made
  pipe_fence prev_bottom_of_pipe, top_of_pipe, bottom_of_pipe;  // of the wrapped screen
  ddebug_call call;
  draw_state state;  // its state objects point into `storage`
  futex_word driver_finished = driver_running;
  bool completes_on_driver_thread = false;
  std::unique_ptr<driver_log_page> log_page;

  // Values of driver_finished.
  static constexpr uint32_t driver_done = 0, driver_running = 1, driver_awaited = 2;

  struct {
    std::array<std::optional<kept_shader>, VORL_SHADER_STAGES> shaders;
    draw_state::per_stage<pipe_sampler_state, PIPE_MAX_SAMPLERS> sampler_states;
    kept_vertex_elements velems;
    pipe_rasterizer_state rs;
    pipe_depth_stencil_alpha_state dsa;
    pipe_blend_state blend;
    ddebug_query render_query;
  } storage;
  held_objects held;

  explicit ddebug_call_record(ddebug_context& context);
  ddebug_call_record(const ddebug_call_record&) = delete;
  ~ddebug_call_record();  // drops the fences; the references go with `held`
};

// What the application's thread hands the watcher.
struct ddebug_watch_queue {
  std::mutex lock;  // guards the members below
  std::condition_variable wake;
  std::list<std::unique_ptr<ddebug_call_record>> pending_records;  // oldest first
  uint32_t pending_count = 0;
  bool stop_requested = false;
  bool application_waiting = false;
};

struct ddebug_context : pipe_context {
  // Destroyed last of the members, after the records that hold the driver's objects.
  pipe_context_ptr driver;
  draw_state state{};
  unsigned vertex_buffer_count = 0;  // of the last set_vertex_buffers

  // The application's thread alone.
  uint32_t num_calls = 0;
  driver_log_context log;

  process_stamp watcher_started;
  std::thread watcher;
  // Null only once a forked child has stopped watching. A forked child, whose watcher is gone, leaves its parent's
  // queue as it found it: the watcher may have held its lock, and its records are the parent's.
  std::unique_ptr<ddebug_watch_queue> queue;
  // Set when the watcher must retire what it has without waiting on the driver.
  std::atomic<bool> stop_waiting = false;

  ddebug_screen& screen_wrapper() const { return ddebug_screen_of(screen); }
  const ddebug_options& options() const { return screen_wrapper().options; }
};

inline ddebug_context& ddebug_context_of(pipe_context* pipe) { return *static_cast<ddebug_context*>(pipe); }

// Made from a driver context, which it owns from then on; null, with the driver context destroyed, on failure.
pipe_context* ddebug_context_create(ddebug_screen& screen, pipe_context_ptr driver);
void ddebug_install_state_functions(ddebug_context& context);
void ddebug_init_draw_functions(ddebug_context& context);

// Null when memory runs out.
std::unique_ptr<ddebug_call_record> ddebug_new_record(ddebug_context& context);
void ddebug_before_call(ddebug_context& context, ddebug_call_record* record);
void ddebug_after_call(ddebug_context& context, ddebug_call_record* record);
void ddebug_queue_record(ddebug_context& context, std::unique_ptr<ddebug_call_record> record);
// The completion step, on whichever thread the driver reaches the call.
void ddebug_call_completed(void* record);
// Runs the completion step of a queued record at once, or hands it to a driver that defers it to its own thread.
void ddebug_complete_record(ddebug_context& context, ddebug_call_record* record);

// Dump files.
void ddebug_write_file_header(FILE* stream, pipe_screen* driver_screen, uint32_t apitrace_call_number);
void ddebug_write_record(FILE* stream, const ddebug_call_record& record);
// The next file name of the process, after making the directory; empty when the process may not write there.
std::string ddebug_make_dump_path(bool verbose);
FILE* ddebug_open_dump_file(bool verbose);
FILE* ddebug_open_dump_file_with_header(const ddebug_screen& screen, uint32_t apitrace_call_number);
void ddebug_dump_if_selected(const ddebug_screen& screen, const ddebug_call_record& record);
unsigned ddebug_active_viewport_count(const draw_state& state);

// The number that a string marker starts with, when it is one.
void ddebug_parse_call_number(std::string_view marker, uint32_t& call_number);

}  // namespace brelind
