// Shader variant keys: what a variant of a zarn shader depends on besides its NIR. The context keeps one key per
// stage; variants are compiled for a key and found again by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "drivers/zarn/shader/shader.h"

namespace brelind {

// The first byte of the vertex, tessellation-evaluation and geometry keys.
struct zarn_vs_flags {
  uint8_t is_last_vertex_stage : 1;  // feeds the rasteriser
  uint8_t clip_depth_zero_one : 1;   // GL clip control already gives depth in [0, 1]
  uint8_t draw_id_push_constant : 1;
  uint8_t guard_texel_fetch : 1;
  // The framebuffer has one layer, and the stage writes a layer, which then selects none: the variant leaves it out.
  uint8_t unlayered_framebuffer : 1;
  uint8_t padding : 3;
};

// Which vertex inputs, by driver location, are split into single components.
struct zarn_vs_key {
  zarn_vs_flags flags;
  uint8_t padding[3];
  union {
    struct {
      uint8_t split_attribs, split_attribs_first_full;
    } u8;
    struct {
      uint16_t split_attribs, split_attribs_first_full;
    } u16;
    struct {
      uint32_t split_attribs, split_attribs_first_full;
    } u32;
  };
  uint32_t split_mask_width;  // 1, 2 or 4 bytes; anything else: no split
};

struct zarn_tcs_key {
  uint8_t patch_vertices;
};

struct zarn_gs_key {
  zarn_vs_flags flags;
  uint8_t stipple_lines : 1;
  uint8_t smooth_lines : 1;
  uint8_t points_to_quads : 1;
  uint8_t rectangular_lines : 1;
  uint8_t provoking_vertex_mode : 2;
  uint8_t padding : 2;
};

struct zarn_fs_key {
  // Byte 0; the same bits are bits 16-23 of the optimal key.
  uint8_t flip_point_coord_y : 1;
  uint8_t multisampled : 1;       // only for shaders with sample qualifiers or a sample-mask output
  uint8_t dual_source_blend : 1;  // only when the shader writes FRAG_RESULT_DATA1
  uint8_t per_sample_inputs : 1;
  uint8_t fbfetch_multisampled : 1;
  uint8_t shadow_swizzle_data : 1;
  // The shader's colour outputs are untyped (TGSI, built-in shaders) and some colour buffer holds integers: the
  // variant declares each output with its buffer's type, from `sint_outputs` and `uint_outputs`.
  uint8_t untyped_integer_outputs : 1;
  // In optimal-keys mode: the colour outputs are written only to the colour buffers there are, which
  // `fragcolor_buffers` and `bound_buffers` give; the context keeps them outside the optimal key, as the output types.
  uint8_t outputs_to_bound_buffers : 1;
  uint8_t point_sprite_coord_mask;  // texture-coordinate units
  // Byte 2: the primitive emulations.
  uint8_t stipple_lines : 1;
  uint8_t smooth_lines : 1;
  uint8_t smooth_points : 1;
  uint8_t guard_texel_fetch : 1;
  // Where the shader writes colour buffers that are not there: how many slots there are up to the last buffer, to
  // which gl_FragColor is written. 0 writes all eight, `zarn_fragcolor_to_no_buffer` none.
  uint8_t fragcolor_buffers : 4;
  // Bytes 3-4, only with `untyped_integer_outputs`: the colour buffers of signed and of unsigned integer formats.
  // In optimal-keys mode the context keeps them here too, outside the optimal key.
  uint8_t sint_outputs;
  uint8_t uint_outputs;
  // Byte 5, with `fragcolor_buffers`: the slots that hold a colour buffer. The outputs of the others are left out.
  uint8_t bound_buffers;
};
inline constexpr uint8_t zarn_fragcolor_to_no_buffer = 15;

struct zarn_cs_key {
  uint8_t guard_texel_fetch : 1;
  uint8_t padding : 7;
};

inline constexpr unsigned zarn_stage_key_bytes = 16;
inline constexpr unsigned zarn_max_inline_uniforms = 4;

enum zarn_shader_key_flags : uint32_t {
  ZARN_SHADER_KEY_INLINE_UNIFORMS = 1 << 0,
};

// The image units whose bound views' formats lack the feature of being stored to, or loaded from, through an image
// declared without a format, and those views' formats (pipe formats, 0 elsewhere): a variant declares that format for
// its format-less images there.
inline constexpr unsigned zarn_image_units = 32;
struct zarn_image_formats_key {
  uint32_t stores;  // without STORAGE_WRITE_WITHOUT_FORMAT
  uint32_t loads;   // without STORAGE_READ_WITHOUT_FORMAT
  uint16_t formats[zarn_image_units];
};

struct zarn_shader_key {
  union {
    zarn_vs_key vs;
    zarn_tcs_key tcs;
    zarn_gs_key gs;
    zarn_fs_key fs;
    zarn_cs_key cs;
    uint8_t bytes[zarn_stage_key_bytes];
  } key;
  uint8_t zs_swizzle_in_shader;          // depth and stencil textures are swizzled in the shader
  uint32_t cube_as_array_mask;           // cube samplers sampled as 2D arrays, by driver location
  uint32_t half_lod_magnification_mask;  // samplers magnified up to a level of detail of 0.5, by driver location
  zarn_image_formats_key image_formats;
  uint32_t inline_uniform_values[zarn_max_inline_uniforms];
  uint32_t flags;  // zarn_shader_key_flags
  uint32_t size;   // how many stage-key bytes take part in matching and hashing
};
static_assert(sizeof(zarn_vs_key) <= zarn_stage_key_bytes);

// In optimal-keys mode: byte 0 the last vertex stage's key byte, byte 1 the tessellation-control byte, bytes 2-3 the
// fragment key.
union zarn_shader_key_optimal {
  struct {
    zarn_vs_flags vs_bits;
    uint8_t tcs_bits;
    uint16_t fs_bits;
  };
  uint32_t val;
};
inline constexpr uint32_t zarn_optimal_key_fs_shift = 16;

// The sampler slots whose depth/stencil views are swizzled in the shader, and their swizzles.
struct zarn_zs_swizzle {
  uint8_t s[4];
};
struct zarn_zs_swizzle_key {
  uint32_t mask;
  zarn_zs_swizzle swizzle[32];
};

// One compiled variant. The key bytes, the sampler masks, the image formats, the inlined values and the swizzle data
// follow it, packed.
struct zarn_shader_module {
  zarn_shader_object obj;
  uint32_t hash = 0;
  bool shobj = false;  // the handle is a VkShaderEXT
  bool default_variant = false;
  bool has_sampler_masks = false;  // the cube-as-array and half-level magnification masks
  bool has_image_formats = false;  // formats declared for format-less images
  bool needs_zs_shader_swizzle = false;
  uint8_t num_uniforms = 0;
  uint8_t key_size = 0;

  uint8_t* packed() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* packed() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};

// Sole ownership of a variant: it destroys the Vulkan object through the screen, then the record and the storage
// made for the packed data that trails it, which only this owner frees.
struct zarn_shader_module_deleter {
  zarn_screen* screen = nullptr;
  void operator()(zarn_shader_module* module) const;
};
using zarn_shader_module_ptr = std::unique_ptr<zarn_shader_module, zarn_shader_module_deleter>;

// A variant with room for `packed_bytes` of packed data after it; none when memory runs out.
zarn_shader_module_ptr zarn_shader_module_alloc(zarn_screen* screen, size_t packed_bytes);

}  // namespace brelind
