// The generator of fixed-function vertex shaders: the key of the state that shapes them, and the builder that
// the transformation and the lighting stages share. Only the generator and its tests include this.
#pragma once

#include <array>
#include <cstdint>

#include "compiler/nir/core/builder.h"
#include "compiler/program/gl_maxima.h"
#include "compiler/program/state_tokens.h"
#include "gl/main/state/light_commands.h"

namespace brelind {

struct gl_context;

enum ff_vs_flag : uint16_t {
  FF_VS_LIGHTING = 1 << 0,
  FF_VS_LOCAL_VIEWER = 1 << 1,
  FF_VS_TWO_SIDE = 1 << 2,
  FF_VS_ZERO_SHININESS = 1 << 3,  // no specular exponent, so no half vector
  FF_VS_NEED_EYE_COORDS = 1 << 4,
  FF_VS_NORMALIZE = 1 << 5,
  FF_VS_RESCALE_NORMAL = 1 << 6,
  FF_VS_SEPARATE_SPECULAR = 1 << 7,
  FF_VS_POINT_ATTENUATED = 1 << 8,
};

// Light u and texture unit u share a byte.
enum ff_vs_unit_flag : uint8_t {
  FF_VS_LIGHT_ENABLED = 1 << 0,
  FF_VS_LIGHT_DIRECTIONAL = 1 << 1,
  FF_VS_LIGHT_NO_SPOT = 1 << 2,
  FF_VS_LIGHT_ATTENUATED = 1 << 3,
  FF_VS_TEXMAT = 1 << 4,
  FF_VS_TEXGEN = 1 << 5,
};

enum class ff_fog_distance : uint8_t { radial, eye_plane, eye_plane_absolute, fog_coordinate };

enum class ff_texgen : uint8_t { none, object_linear, eye_linear, sphere_map, reflection_map, normal_map };

// Compared and hashed as its 36 bytes, so everything is zeroed before it is filled in.
struct ff_vs_key {
  ff_texgen texgen_mode(unsigned unit, unsigned coordinate) const {
    return ff_texgen(texgen[unit][coordinate / 2] >> 4 * (coordinate % 2) & 0xf);
  }
  void set_texgen_mode(unsigned unit, unsigned coordinate, ff_texgen mode) {
    texgen[unit][coordinate / 2] |= uint8_t(unsigned(mode) << 4 * (coordinate % 2));
  }

  uint32_t varying_inputs;   // the vertex attributes that come from arrays
  uint16_t fragment_inputs;  // the varying slots up to the last texture coordinate that the fragment stage reads
  uint16_t color_materials;  // the material attributes that follow the vertex colour
  uint16_t flags;            // ff_vs_flag
  ff_fog_distance fog_distance;
  std::array<uint8_t, MAX_LIGHTS> units;  // ff_vs_unit_flag
  std::array<std::array<uint8_t, 2>, MAX_TEXTURE_COORD_UNITS> texgen;
  uint8_t reserved;
};
static_assert(sizeof(ff_vs_key) == 36 && std::has_unique_object_representations_v<ff_vs_key>);

ff_vs_key make_ff_vs_key(gl_context& ctx);
// With `use_rows`, matrices are applied by dot products with their rows, else as sums of scaled columns.
nir_shader* build_ff_vertex_shader(const ff_vs_key& key, const nir_shader_compiler_options* options, bool use_rows);

class ff_vertex_builder {
 public:
  ff_vertex_builder(const ff_vs_key& key, const nir_shader_compiler_options* options, bool use_rows);
  nir_shader* build();

 private:
  bool has(ff_vs_flag flag) const { return key_.flags & flag; }
  bool unit_has(unsigned unit, ff_vs_unit_flag flag) const { return key_.units[unit] & flag; }
  bool reads(unsigned slot) const { return key_.fragment_inputs & (1u << slot); }
  bool varies(unsigned attrib) const { return key_.varying_inputs & (1u << attrib); }

  nir_variable* register_state(const state_tokens& tokens, const glsl_type* type = glsl_vec4_type);
  nir_def* load_state(const state_tokens& tokens, const glsl_type* type = glsl_vec4_type);
  nir_def* load_input(unsigned attrib, unsigned components);
  void store_output(unsigned slot, nir_def* value, unsigned write_mask);

  nir_def* transform_rows(state_token matrix, unsigned index, nir_def* v);
  nir_def* transform_columns(state_token matrix, unsigned index, nir_def* v);
  nir_def* transform(state_token rows, state_token columns, unsigned index, nir_def* v);
  nir_def* normalize3(nir_def* v);
  nir_def* eye_position();
  nir_def* eye_position_normalized();
  nir_def* transformed_normal();

  void emit_fog_coordinate();
  void emit_texture_coordinates();
  nir_def* generated_coordinate(unsigned unit);
  void emit_point_size();

  // Lighting, in its own file.
  void emit_lighting();
  nir_def* material(unsigned side, material_attrib front_attrib);
  nir_def* scene_color(unsigned side);
  nir_def* lit(nir_def* dots);
  nir_def* degenerate_lit(nir_def* dots);

  const ff_vs_key& key_;
  bool use_rows_;
  nir_builder b_;
  nir_def* eye_position_ = nullptr;
  nir_def* eye_position_normalized_ = nullptr;
  nir_def* transformed_normal_ = nullptr;
  uint32_t color_materials_ = 0, materials_ = 0;  // the material attributes that follow the colour, or vary
};

}  // namespace brelind
