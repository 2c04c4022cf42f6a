// The context's texture units, and what is derived from them for drawing.
// The texture and sampler objects that they bind belong to the share group.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "compiler/program/gl_maxima.h"
#include "compiler/program/texture_index.h"
#include "gl/records/textures/fixed_function_unit.h"
#include "util/memory/ref.h"

namespace brelind {

struct gl_buffer_object;
struct gl_context;
struct gl_sampler_object;
struct gl_texture_object;
class simple_mutex;

// The texture locks of share groups whose textures and renderbuffers are, through EGL images, the storage of another
// group's objects (shared_state::imported_image_locks).
using image_lock_list = std::vector<std::shared_ptr<simple_mutex>>;

// What an incomplete texture reads as, by the sampler that reads it: (0, 0, 0, 1) in the sampler's own numeric type,
// or a depth of 0.
enum class fallback_kind : uint8_t { colour, depth, integer, unsigned_integer };
inline constexpr unsigned NUM_FALLBACK_KINDS = 4;

// The last reference destroys the object through the calling thread's current context.
void ref_acquire(gl_texture_object* texture);
void ref_release(gl_texture_object* texture);
void ref_acquire(gl_sampler_object* sampler);
void ref_release(gl_sampler_object* sampler);

struct gl_texture_unit {
  float lod_bias = 0, lod_bias_quantized = 0;
  uint32_t bound_textures = 0;  // bit n: current_tex[n] is not the default texture
  ref<gl_sampler_object> sampler;
  std::array<ref<gl_texture_object>, NUM_TEXTURE_TARGETS> current_tex;  // never null
  ref<gl_texture_object> current;  // what the next draw samples: complete, a fallback, or null when the unit is unused
};

struct texture_state {
  unsigned current_unit = 0;
  bool seamless_cube_map = false;
  bool always_seamless_cube_map = false;  // OpenGL ES 3
  std::array<gl_texture_unit, MAX_COMBINED_TEXTURE_IMAGE_UNITS> units;
  std::array<fixed_function_texture_unit, MAX_TEXTURE_COORD_UNITS> fixed_function_units;
  std::array<ref<gl_texture_object>, NUM_TEXTURE_TARGETS> proxy_textures;

  unsigned num_units_used = 0;           // no unit from this one on has ever had a texture bound
  unsigned num_samplers_with_clamp = 0;  // see sampler_attrib::clamp_mask

  // Derived by update_texture_state. The masks are by fixed-function unit.
  uint8_t enabled_coord_units = 0, texgen_enabled = 0, texmat_enabled = 0;
  uint8_t texgen_flags = 0;  // of all units together
  int max_enabled_unit = -1;

  unsigned textures_locked = 0;  // how many times this context has locked the share group's textures
  unsigned seen_stamp = 0;       // of shared_state::texture_state_stamp
  // The other groups' locks that it took with the group's own, while it holds that.
  std::shared_ptr<const image_lock_list> image_locks_held;
};

// The share group's texture mutex, which one context may lock repeatedly. It guards the images of textures and
// renderbuffers: their lists, sizes, formats and driver resources, and what is derived from them. A context alone in
// its group takes it too, uncontended, since another context may join the group while a command runs. Locking also
// turns another context's changes into STATE_TEXTURE_OBJECT. Unless the context holds the buffer store lock, the
// first lock draws the vertices that immediate mode holds back, whose draw takes the store lock first.
void lock_context_textures(gl_context& ctx);
void unlock_context_textures(gl_context& ctx);

// The share group's texture mutex itself, with the other groups' locks that come with it, for a context that holds
// none of them; these do not count. Such a lock is waited for with nothing held, so that two groups that use each
// other's images never wait for each other.
void lock_group_textures(gl_context& ctx);
void unlock_group_textures(gl_context& ctx);

// From the next time that the group's texture mutex is locked, takes `lock` with it: the lock under which another
// group's commands read and change storage that an EGL image has made this group's too. Nothing for the group's own
// lock, or none. False, with nothing changed, when out of memory.
bool import_image_lock(gl_context& ctx, const std::shared_ptr<simple_mutex>& lock);

// Holds the mutex while a command reads texture or renderbuffer images: framebuffer attachment and completeness,
// and a draw from its validation to its submission.
class texture_read_lock {
 public:
  explicit texture_read_lock(gl_context& ctx) : ctx_(ctx) { lock_context_textures(ctx); }
  texture_read_lock(const texture_read_lock&) = delete;
  ~texture_read_lock() { unlock_context_textures(ctx_); }

 private:
  gl_context& ctx_;
};

// Holds the same mutex while texture or renderbuffer images are changed, and tells the other contexts so.
class texture_lock {
 public:
  explicit texture_lock(gl_context& ctx);
  texture_lock(const texture_lock&) = delete;
  ~texture_lock() { unlock_context_textures(ctx_); }

 private:
  gl_context& ctx_;
};

}  // namespace brelind
