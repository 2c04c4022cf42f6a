// The state tracker turns GL state into calls on the driver. This is its record, one for each GL context,
// and the operations on it as a whole.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <unordered_set>
#include <vector>

#include "compiler/program/gl_api.h"
#include "gl/records/context/driver_dirty.h"
#include "gl/state_tracker/bound_handles.h"
#include "khronos/gl.h"
#include "pipe/interface/context.h"
#include "pipe/interface/frontend_options.h"
#include "pipe/interface/state_handle.h"
#include "util/memory/ref.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

class cso_binding_context;
class frontend_screen;
class upload_throttle;
struct framebuffer_visual;
struct gl_context;
struct gl_program;
struct nir_shader;
struct nir_shader_compiler_options;
struct st_clear_state;
struct st_common_variant;
struct st_feedback_draw;
struct st_hw_select_shaders;
struct st_pixel_path;
struct st_pbo_state;
struct st_astc_transcoder;
struct st_window_framebuffer;

// The flags of ST_DEBUG.
enum st_debug_flag : uint32_t {
  ST_DEBUG_ASSEMBLY = 1 << 0,
  ST_DEBUG_PRINT_IR = 1 << 1,
  ST_DEBUG_FALLBACK = 1 << 2,
  ST_DEBUG_BUFFER = 1 << 3,
  ST_DEBUG_WIREFRAME = 1 << 4,
  ST_DEBUG_GREMEDY = 1 << 5,
  ST_DEBUG_NO_READPIX_CACHE = 1 << 6,
  ST_DEBUG_PRINT_XFB = 1 << 7,
};
bool st_debug(st_debug_flag flag);

// The framebuffer that the driver has, as the framebuffer atom last described it.
struct st_framebuffer_summary {
  unsigned width = 0, height = 0, samples = 0, layers = 0, color_buffers = 0;
  bool flipped = false;  // row 0 is GL's top row, as in windows
};

// What the atoms last gave the driver: to spare it repeats, and to unbind the slots that are no longer used.
struct st_bound_state {
  struct stage {
    ref<gl_program> program;
    unsigned num_sampler_views = 0, num_images = 0;
    unsigned num_shader_buffers = 0;
    bool has_constants = false;
  };
  std::array<stage, VORL_SHADER_STAGES> stages;
  const st_common_variant* vertex_variant = nullptr;

  pipe_rasterizer_state rasterizer{};
  pipe_clip_state clip{};
  pipe_poly_stipple stipple{};
  std::array<pipe_viewport_state, PIPE_MAX_VIEWPORTS> viewports;
  std::array<pipe_scissor_state, PIPE_MAX_VIEWPORTS> scissors{};
  std::vector<pipe_scissor_state> window_rects;
  bool window_rects_include = false;
  std::vector<uint8_t> sample_locations;  // empty: the default ones
};

// A renderbuffer that is read piece by piece is converted once, as a whole.
struct st_readpix_cache {
  ref<pipe_resource> source, staging;
  pipe_format format = PIPE_FORMAT_NONE;
  unsigned level = 0, layer = 0;
  uint64_t pixels_read = 0;  // without `staging`
};

// Driver objects of this context that another has let go of. Only this one's thread may destroy them.
struct st_zombies {
  struct shader {
    gl_shader_stage stage;
    shader_handle handle;
  };
  std::atomic<bool> any = false;
  simple_mutex mutex;
  std::vector<ref<pipe_sampler_view>> views;
  std::vector<shader> shaders;
};

struct st_context {
  st_context();
  ~st_context();

  // The GL context, when st_create_context made it; null where the caller keeps it. First, so that it is destroyed
  // after everything else here. Its maker gives the deleter, since the context's groups are destroyed above here.
  std::unique_ptr<gl_context, void (*)(gl_context*)> owned_ctx{nullptr, nullptr};
  gl_context* ctx = nullptr;
  pipe_screen* screen = nullptr;
  // The software double-precision library, compiled at the first link that needs it; owned.
  nir_shader* float64_library = nullptr;
  pipe_context* pipe = nullptr;
  std::unique_ptr<cso_binding_context> cso;
  const frontend_options* options = nullptr;  // the frontend screen's; never null in a finished context
  frontend_screen* frontend = nullptr;
  void* frontend_context = nullptr;

  // What the driver cannot do itself, and is compiled into shader variants.
  bool clamp_vert_color_in_shader = false, clamp_frag_color_in_shader = false;
  bool force_persample_in_shader = false;
  bool lower_flatshade = false, lower_alpha_test = false, lower_two_sided_color = false;
  bool lower_point_size = false;
  bool lower_ucp = false, lower_rect_tex = false;
  bool needs_gl_clamp_emulation = false;
  std::array<bool, VORL_SHADER_STAGES> shader_has_one_variant{};

  // Further traits of the driver. The plain ones are read from screen->caps.
  bool has_shareable_shaders = false;
  bool has_hw_atomics = false;
  bool has_texcoord_semantics = false;
  bool needs_rgb_dst_alpha_override = false;
  pipe_texture_target internal_target = PIPE_TEXTURE_2D;  // of renderbuffers and of its own textures
  bool validate_all_shader_resources = false;             // also those that a program just replaced was using

  dirty_flags active_states = DIRTY_ALWAYS_ACTIVE;  // the atoms that can matter with the bound programs
  unsigned num_viewports = 1;
  int pin_counter = -1;  // validations since the driver's threads were last moved near this one; -1: never
  st_framebuffer_summary framebuffer;
  st_bound_state bound;
  std::array<st_bound_handles, VORL_SHADER_STAGES> bound_handles;  // remade with the stage's constants

  // Set by those who hold something back that st_validate_state has to settle first.
  bool bitmaps_pending = false;
  bool readpix_cache_filled = false;

  bool pixel_maps_stale = true;  // the texture that holds them has to be filled before its next use

  std::vector<ref<st_window_framebuffer>> window_framebuffers;
  uint32_t draw_stamp = 0, read_stamp = 0;  // of the window framebuffers, when they were last looked at

  std::unique_ptr<st_clear_state> clear;
  std::unique_ptr<st_feedback_draw> feedback;       // for feedback and selection; made on first use
  std::unique_ptr<st_pixel_path> pixel_path;        // for bitmaps and pixel rectangles; made on first use
  std::unique_ptr<st_pbo_state> pbo;                // for transfers from pixel buffers by drawing; made on first use
  std::unique_ptr<st_hw_select_shaders> hw_select;  // for GL_SELECT on the device; made on first use
  std::unique_ptr<st_astc_transcoder> astc_transcoder;  // with ASTC kept as DXT5 and compute shaders
  std::unique_ptr<upload_throttle> throttle;
  st_readpix_cache readpix_cache;

  std::atomic<pipe_reset_status> reset_status = PIPE_NO_RESET;  // not yet reported
  st_zombies zombies;
  std::unordered_set<gl_program*> programs_with_own_variants;  // guarded by the share group's mutex
};

const nir_shader_compiler_options* st_get_nir_options(const st_context& st, gl_shader_stage stage);

// `owner` destroys them at its next flush. Any thread may call these.
void st_save_zombie_sampler_view(st_context& owner, ref<pipe_sampler_view> view);
void st_save_zombie_shader(st_context& owner, gl_shader_stage stage, shader_handle shader);
void st_free_zombie_objects(st_context& st);

// Turns gl_context::new_state into dirty atoms.
void st_invalidate_state(gl_context& ctx);
void st_invalidate_framebuffer_state(st_context& st);

// Runs those of `atoms` that are dirty and active.
void st_validate_state(gl_context& ctx, dirty_flags atoms);
// Runs the framebuffer atom alone when it is dirty and active, leaving the rest of the state as it is.
void st_validate_framebuffer_state(gl_context& ctx);

// What glFlush and glFinish ask of the driver. An asynchronous flush may return before the driver has begun.
void st_flush(gl_context& ctx, bool asynchronous);
void st_finish(gl_context& ctx);

// `flags` are pipe_flush_flags; `fence` may be null.
void st_flush_with_fence(st_context& st, fence_handle** fence, uint32_t flags);

// Records GL_OUT_OF_MEMORY if the driver has left out work for want of memory since it was last asked. The driver may
// learn of that only once the work has run, long after the call that asked for it.
void st_note_work_left_out(gl_context& ctx);

void st_install_device_reset_callback(st_context& st);
// On the context's own thread: makes the context a lost one after a reset that the driver has reported.
void st_notice_device_reset(gl_context& ctx);
GLenum st_get_graphics_reset_status(gl_context& ctx);

}  // namespace brelind
