// Turns the three vertices of a triangle into the plane equations of the fragment shader's inputs, with code generated
// for each layout of inputs and rasteriser state. A context keeps the few that it has used last.
#pragma once

#include <list>
#include <memory>
#include <span>

#include "drivers/lanepipe/codegen/fragment_shader.h"
#include "drivers/lanepipe/codegen/jit_records.h"
#include "pipe/draw/state.h"
#include "pipe/interface/state.h"
#include "util/enum_flags.h"
#include "util/function_ref.h"

namespace brelind {

// The attributes of a vertex that hold the primary and the secondary colour, or -1.
struct lp_color_slots {
  std::array<int8_t, 2> front = {-1, -1}, back = {-1, -1};
};

enum class lp_setup_flags : uint8_t {
  none = 0,
  flatshade_first = 1 << 0,
  half_pixel_center = 1 << 1,
  two_sided = 1 << 2,  // back-facing triangles take the back colours
  floating_point_depth = 1 << 3,
  constant_input = 1 << 4,  // some input is flat
  multisample = 1 << 5,
};
BRELIND_ENUM_FLAGS(lp_setup_flags);

// All that shapes the code of a setup variant. Two keys are the same when their first `size` bytes are.
struct lp_setup_variant_key {
  // Of a shader without inputs, under the default rasteriser state.
  lp_setup_variant_key();
  // `depth_format` is none without a depth buffer.
  lp_setup_variant_key(const lp_fs_shader_state& shader, const pipe_rasterizer_state& rasterizer,
                       const lp_color_slots& colors, pipe_format depth_format);

  // No input is left as lp_interp::color.
  std::span<const lp_shader_input> inputs() const { return {input_slots.data(), input_count}; }
  bool has(lp_setup_flags flag) const { return has_any(flags, flag); }
  bool operator==(const lp_setup_variant_key& other) const;

  uint16_t size = 0;  // of what counts, up to the end of the inputs in use
  uint8_t input_count = 0;
  lp_setup_flags flags = lp_setup_flags::none;
  lp_color_slots colors;
  // What polygon offset adds: units of the depth buffer, already scaled unless it holds floats.
  float offset_units = 0, offset_scale = 0, offset_clamp = 0;
  std::array<lp_shader_input, PIPE_MAX_SHADER_INPUTS> input_slots = {};
};

inline constexpr char LP_SETUP_ENTRY[] = "setup_variant";

// Attribute 0 of a vertex is (x, y, z, 1 / w). Each array of coefficients has room for the key's inputs and one more,
// the position's; the key is that of the variant, for the code's own use.
using lp_setup_variant_fn = void(const lp_vec4* v0, const lp_vec4* v1, const lp_vec4* v2, uint32_t front_facing,
                                 lp_vec4* a0, lp_vec4* dadx, lp_vec4* dady, const lp_setup_variant_key* key);

class jit_module_state;

class lp_setup_variant {
 public:
  // Null if its code cannot be made. Code made before, in this process or another, may come from the disk cache.
  static std::unique_ptr<lp_setup_variant> create(const lp_setup_variant_key& key,
                                                  const draw_disk_cache& disk_cache = {});
  ~lp_setup_variant();

  const lp_setup_variant_key& key() const { return key_; }
  void compute(const lp_vec4* v0, const lp_vec4* v1, const lp_vec4* v2, bool front_facing, lp_vec4* a0, lp_vec4* dadx,
               lp_vec4* dady) const {
    function_(v0, v1, v2, front_facing, a0, dadx, dady, &key_);
  }

 private:
  explicit lp_setup_variant(const lp_setup_variant_key& key);

  lp_setup_variant_key key_;
  unsigned number_;  // unique in the process
  std::unique_ptr<jit_module_state> module_;
  jit_entry<lp_setup_variant_fn> function_;
};

// The setup variants of a context, used on its own thread. Scenes never call them, so they may go at any time.
class lp_setup_variants {
 public:
  static constexpr size_t max_variants = 64, culled_at_once = 16;

  explicit lp_setup_variants(const draw_disk_cache& disk_cache = {}) : disk_cache_(disk_cache) {}

  // The variant for the key, made if need be; null if it cannot be made. Before a full cache loses any variant,
  // `finish_rendering` is called.
  const lp_setup_variant* get(const lp_setup_variant_key& key, function_ref<void()> finish_rendering);
  size_t size() const { return variants_.size(); }

 private:
  draw_disk_cache disk_cache_;
  std::list<std::unique_ptr<lp_setup_variant>> variants_;  // the most recently used first
};

}  // namespace brelind
