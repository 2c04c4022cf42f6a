// The driver never sees a program's own NIR, only variants: copies that have been specialised for the GL state which
// the driver cannot express. A program keeps its variants in a list that all contexts of the share group use.
#pragma once

#include <array>
#include <string>

#include "compiler/program/gl_program.h"
#include "pipe/interface/state_handle.h"
#include "util/memory/tree_alloc.h"

namespace brelind {

struct st_context;

struct st_variant {
  virtual ~st_variant() = default;

  st_variant* next = nullptr;
  st_context* owner = nullptr;  // null when the driver's shaders serve every context
  shader_handle driver_shader;
};

// The samplers whose s, t and r coordinates are saturated, to emulate GL_CLAMP.
using gl_clamp_masks = std::array<uint32_t, 3>;

// For every stage but the fragment one.
struct st_common_variant_key {
  bool operator==(const st_common_variant_key&) const = default;

  bool edgeflags = false;
  bool clamp_color = false;
  bool point_size = false;  // that of the GL state is written
  uint8_t ucp = 0;          // the user clip planes to compute distances for
  bool draw = false;        // the shader is for the draw module of feedback and selection
  gl_clamp_masks gl_clamp{};
};

struct st_common_variant : st_variant {
  st_common_variant_key key;
  uint32_t vert_attrib_mask = 0;  // the attributes that a vertex shader reads
};

// How the planes of an external texture keep Y, U and V.
enum class yuv_layout : uint8_t {
  y_uv,
  y_vu,
  y_u_v,
  xy_uxvx,
  xy_vxux,
  yx_xuxv,
  yx_xvxu,
  ayuv,
  xyuv,
  yuv,
  yu_yv,
  yv_yu,
  y41x
};

// Masks of samplers.
struct st_external_sampler_key {
  bool operator==(const st_external_sampler_key&) const = default;
  uint32_t& operator[](yuv_layout layout) { return layouts[unsigned(layout)]; }
  uint32_t operator[](yuv_layout layout) const { return layouts[unsigned(layout)]; }

  std::array<uint32_t, unsigned(yuv_layout::y41x) + 1> layouts{};
  uint32_t bt709 = 0, bt2020 = 0, full_range = 0;
};

inline constexpr unsigned ATI_TEXTURE_REGISTERS = 6;

struct st_fp_variant_key {
  bool operator==(const st_fp_variant_key&) const = default;

  bool bitmap = false;
  bool drawpixels = false, scale_bias = false, pixel_maps = false;
  bool clamp_color = false;
  bool persample_shading = false;
  bool twoside = false, flatshade = false;
  compare_func alpha_compare = COMPARE_FUNC_ALWAYS;

  // Of ATI fragment shaders.
  program_fog_mode fog = program_fog_mode::none;
  std::array<gl_texture_index, ATI_TEXTURE_REGISTERS> texture_index{};

  uint32_t depth_textures = 0;  // of an assembly program: the shadow samplers whose texture does hold depth
  gl_clamp_masks gl_clamp{};
  st_external_sampler_key external;
};

struct st_fp_variant : st_variant {
  st_fp_variant_key key;
  unsigned bitmap_sampler = 0, drawpixels_sampler = 0, pixel_map_sampler = 0;
};

bool writes_colors(const gl_program& program);

// Compile the variant if it is missing. With `error`, one that the driver refuses gives null and the reason.
st_common_variant* st_get_common_variant(st_context& st, gl_program& program, const st_common_variant_key& key,
                                         std::string* error = nullptr);
st_fp_variant* st_get_fp_variant(st_context& st, gl_program& program, const st_fp_variant_key& key,
                                 std::string* error = nullptr);

// The key of the fragment program under the present GL state.
st_fp_variant_key st_current_fp_variant_key(st_context& st, const gl_program& program);

void st_release_variants(st_context& st, gl_program& program);

// For a context that is being destroyed: those that it owns, of every program in the share group.
void st_release_context_variants(st_context& st);

// `nir` has been finalised.
shader_handle st_create_driver_shader(st_context& st, tree_ptr<nir_shader> nir, std::string* error = nullptr);

// Stands for the draw module's vertex shaders where a stage is asked for.
inline constexpr gl_shader_stage DRAW_MODULE_STAGE = VORL_SHADER_NONE;
void st_delete_shader(st_context& st, gl_shader_stage stage, shader_handle shader);

// The shaders of variants with `key.draw`. Defined beside the draw module of feedback and selection.
shader_handle st_create_draw_module_shader(st_context& st, pipe_shader_state state);
void st_delete_draw_module_shader(st_context& st, shader_handle shader);

}  // namespace brelind
