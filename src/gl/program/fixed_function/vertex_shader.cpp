// The vertex shader of the fixed-function pipeline: eye-space transformation, texture coordinate generation and
// texture matrices, the fog coordinate, point attenuation and the selection offset. Lighting is in lighting.cpp,
// and the position is added by the state tracker's position pass.

#include "compiler/nir/core/builder.h"
#include "gl/program/fixed_function.h"
#include "gl/program/fixed_function/state_references.h"
#include "gl/program/fixed_function/vertex_builder.h"
#include "gl/records/context/context.h"
#include "gl/records/shaders/program_cache.h"
#include "gl/records/vbo/attrib.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/shaders/passes.h"
#include "gl/state_tracker/shaders/program.h"
#include "util/memory/tree_alloc.h"

namespace brelind {
namespace {

// A mask of this many low bits drops the later varyings, so a fragment shader that differs only in
// those shares the same key.
constexpr unsigned FRAGMENT_INPUT_BITS = VARYING_SLOT_TEX0 + MAX_TEXTURE_COORD_UNITS;
constexpr unsigned NUM_COORDINATES = 4;  // S, T, R, Q

// A mode outside the five becomes none, for which generated_coordinate passes the incoming
// coordinate through.
ff_texgen texgen_code(GLenum mode) {
  switch (mode) {
    case GL_OBJECT_LINEAR: return ff_texgen::object_linear;
    case GL_EYE_LINEAR: return ff_texgen::eye_linear;
    case GL_SPHERE_MAP: return ff_texgen::sphere_map;
    case GL_REFLECTION_MAP: return ff_texgen::reflection_map;
    case GL_NORMAL_MAP: return ff_texgen::normal_map;
    default: return ff_texgen::none;
  }
}

// An explicit fog coordinate overrides the distance mode; the mode matters only when fog comes
// from fragment depth.
ff_fog_distance fog_distance(const fog_state& fog) {
  if (fog.coordinate_source != GL_FRAGMENT_DEPTH) return ff_fog_distance::fog_coordinate;
  switch (fog.distance_mode) {
    case GL_EYE_PLANE: return ff_fog_distance::eye_plane;
    case GL_EYE_RADIAL_NV: return ff_fog_distance::radial;
    default: return ff_fog_distance::eye_plane_absolute;
  }
}

// Needs key.varying_inputs to be set already, because the shininess test at the end reads it, and
// it fills color_materials before that test for the same reason.
void add_lighting_to_key(const gl_context& ctx, ff_vs_key& key) {
  const lighting_state& light = ctx.light;
  key.flags |= FF_VS_LIGHTING;
  if (light.model.local_viewer) key.flags |= FF_VS_LOCAL_VIEWER;
  if (light.model.two_side) key.flags |= FF_VS_TWO_SIDE;
  if (light.model.color_control == GL_SEPARATE_SPECULAR_COLOR) key.flags |= FF_VS_SEPARATE_SPECULAR;
  if (light.color_material_enabled) key.color_materials = uint16_t(light.color_material_mask);

  for (unsigned i : set_bits(light.enabled_lights)) {
    const light_parameters& source = light.sources[i];
    uint8_t& flags = key.units[i];
    flags |= FF_VS_LIGHT_ENABLED;
    // A zero w puts the light at infinity, so its xyz is a direction rather than a point.
    if (source.position[3] == 0.0f) flags |= FF_VS_LIGHT_DIRECTIONAL;
    if (source.spot_cutoff == NO_SPOT_CUTOFF) flags |= FF_VS_LIGHT_NO_SPOT;
    // A NaN counts as a change from the defaults.
    const vec3f& a = source.attenuation;
    if (!(a[0] == 1.0f && a[1] == 0.0f && a[2] == 0.0f)) flags |= FF_VS_LIGHT_ATTENUATED;
  }

  // A side may have a nonzero exponent in three ways: it follows a vertex colour that comes from
  // an array, it has an array of its own, or its current value is not zero. The back attribute is
  // the one after the front.
  const auto shininess_active = [&](unsigned side) {
    const unsigned attrib = MAT_ATTRIB_FRONT_SHININESS + side;
    return (key.varying_inputs & vert_bit(VERT_ATTRIB_COLOR0) && key.color_materials & bit(attrib)) ||
           key.varying_inputs & vert_bit(VERT_ATTRIB_MATERIAL0 + attrib) || light.material[attrib][0] != 0.0f;
  };
  // The back side counts only under two-sided lighting. With a front exponent of 0 and a back
  // exponent of 20, the flag is set when lighting is one-sided and stays clear when it is
  // two-sided.
  if (!shininess_active(0) && (!light.model.two_side || !shininess_active(1))) key.flags |= FF_VS_ZERO_SHININESS;
}

// The bits are added with OR because a light of the same number may already have set its own bits
// in the shared byte.
void add_texture_units_to_key(const gl_context& ctx, ff_vs_key& key) {
  const texture_state& texture = ctx.texture;
  // Sprites replace coordinates only in points, so the coordinates are written whatever the sprite state.
  const uint32_t units = texture.enabled_coord_units | texture.texgen_enabled | texture.texmat_enabled;
  // The mask keeps the index within the texgen array, which has an entry for each coordinate unit
  // and no more.
  for (unsigned u : set_bits(units & bit_mask(MAX_TEXTURE_COORD_UNITS))) {
    uint8_t& flags = key.units[u];
    if (texture.texmat_enabled & bit(u)) flags |= FF_VS_TEXMAT;
    const fixed_function_texture_unit& unit = texture.fixed_function_units[u];
    if (!unit.texgen_enabled) continue;
    flags |= FF_VS_TEXGEN;
    // Coordinates without generation keep the zero nibble, which is none. Reflection mapping, code
    // 4, on T, coordinate 1, goes to the high nibble of the first byte as 0x40. The setter only
    // ORs, so a coordinate can be set just once per key.
    for (unsigned c : set_bits(unit.texgen_enabled)) key.set_texgen_mode(u, c, texgen_code(unit.texgen[c].mode));
  }
}

}  // namespace

// State that the shader would not use is left at zero where that is cheap to tell, so that draws
// differing only in such state find the same cached program.
ff_vs_key make_ff_vs_key(gl_context& ctx) {
  ff_vs_key key{};
  // Hardware selection needs just the position and the selection offset. With no fragment inputs
  // and no flags in the key, the builder emits no colours, fog or texture coordinates.
  if (ctx.render_mode == GL_SELECT && ctx.consts.hw_accel_select) {
    key.varying_inputs =
        ctx.program.varying_vertex_inputs & (vert_bit(VERT_ATTRIB_POS) | vert_bit(VERT_ATTRIB_SELECT_OFFSET));
    return key;
  }

  key.varying_inputs = ctx.program.varying_vertex_inputs;
  // With no fragment program bound the inputs stay zero, and only feedback can then ask for
  // outputs.
  if (const gl_program* fragment = ctx.program.drawing_program[VORL_SHADER_FRAGMENT].get())
    key.fragment_inputs = uint16_t(fragment->info.inputs_read & bit_mask64(FRAGMENT_INPUT_BITS));
  // Feedback returns the colour and the first texture coordinate to the application, so both must
  // be written even if no fragment shader reads them.
  if (ctx.render_mode == GL_FEEDBACK) key.fragment_inputs |= slot_bit(VARYING_SLOT_COL0) | slot_bit(VARYING_SLOT_TEX0);
  if (ctx.light.need_eye_coords) key.flags |= FF_VS_NEED_EYE_COORDS;
  if (ctx.light.enabled) add_lighting_to_key(ctx, key);
  if (ctx.transform.normalize) key.flags |= FF_VS_NORMALIZE;
  if (ctx.transform.rescale_normal) key.flags |= FF_VS_RESCALE_NORMAL;
  // The fog distance is recorded only when fog is read; otherwise a change of fog mode would build
  // an identical shader under another key.
  if (key.fragment_inputs & slot_bit(VARYING_SLOT_FOGC)) key.fog_distance = fog_distance(ctx.fog);
  if (ctx.point.attenuated) key.flags |= FF_VS_POINT_ATTENUATED;
  add_texture_units_to_key(ctx, key);
  return key;
}

// The key is held by reference and must outlive the builder.
ff_vertex_builder::ff_vertex_builder(const ff_vs_key& key, const nir_shader_compiler_options* options, bool use_rows)
    : key_(key), use_rows_(use_rows) {
  b_ = nir_builder_init_simple_shader(VORL_SHADER_VERTEX, options, "ff-vs");
  b_.shader->info.separate_shader = true;
  // load_input and store_output emit lowered intrinsics with explicit locations instead of going
  // through input and output variables, so the shader has to be marked as lowered from the start.
  b_.shader->info.io_lowered = true;
}

nir_variable* ff_vertex_builder::register_state(const state_tokens& tokens, const glsl_type* type) {
  return st_nir_state_variable(b_.shader, tokens, type);
}

nir_def* ff_vertex_builder::load_state(const state_tokens& tokens, const glsl_type* type) {
  return b_.load(register_state(tokens, type));
}

// An attribute without an array has one value for the whole draw, so it is read from the current
// attribute state as a uniform. That is why the set of varying inputs is part of the key.
nir_def* ff_vertex_builder::load_input(unsigned attrib, unsigned components) {
  if (varies(attrib)) return b_.load_input(0, {.components = components, .io_semantics = {.location = attrib}});
  return load_state(make_state_tokens(STATE_VAR_CURRENT_ATTRIB, attrib), glsl_vector_type(GLSL_TYPE_FLOAT, components));
}

void ff_vertex_builder::store_output(unsigned slot, nir_def* value, unsigned write_mask) {
  b_.store_output(value, 0, {.io_semantics = {.location = slot}, .write_mask = write_mask});
}

// Each component of the result is the dot product of v with one row, so the four loads use tokens
// whose first and last row are both r.
nir_def* ff_vertex_builder::transform_rows(state_token matrix, unsigned index, nir_def* v) {
  std::array<nir_def*, 4> terms;
  for (unsigned r = 0; r < terms.size(); ++r)
    terms[r] = b_.fdot4(v, load_state(make_state_tokens(matrix, index, r, r)));
  return b_.vec(terms);
}

// Without fused multiply-adds, so that the result does not depend on the driver's contraction.
nir_def* ff_vertex_builder::transform_columns(state_token matrix, unsigned index, nir_def* v) {
  // Starting from null rather than zero saves an addition: the first term becomes the sum itself.
  nir_def* result = nullptr;
  // Computes x * c0 + y * c1 + z * c2 + w * c3. Column c is loaded as row c of the matrix given,
  // so the caller must pass the transposed token.
  for (unsigned c = 0; c < 4; ++c) {
    nir_def* term = b_.fmul(b_.channel(v, c), load_state(make_state_tokens(matrix, index, c, c)));
    result = result ? b_.fadd(result, term) : term;
  }
  return result;
}

// Both tokens must name the same matrix, plain for rows and transposed for columns; just one of
// them is loaded.
nir_def* ff_vertex_builder::transform(state_token rows, state_token columns, unsigned index, nir_def* v) {
  return use_rows_ ? transform_rows(rows, index, v) : transform_columns(columns, index, v);
}

// The length is taken from xyz, but every component of v is scaled. A four-component (3, 4, 0, 1)
// becomes (0.6, 0.8, 0, 0.2), so users of such a result trim away w.
nir_def* ff_vertex_builder::normalize3(nir_def* v) { return b_.fmul(v, b_.frsq(b_.fdot3(v, v))); }

// Emitted at the first call and then reused by fog, texture generation and point size. The first
// call must therefore come at a point in the shader that dominates all later uses.
nir_def* ff_vertex_builder::eye_position() {
  if (!eye_position_)
    eye_position_ =
        transform(STATE_VAR_MODELVIEW_MATRIX, STATE_VAR_MODELVIEW_MATRIX_TRANSPOSE, 0, load_input(VERT_ATTRIB_POS, 4));
  return eye_position_;
}

nir_def* ff_vertex_builder::eye_position_normalized() {
  if (!eye_position_normalized_) eye_position_normalized_ = normalize3(eye_position());
  return eye_position_normalized_;
}

// Gives the normal in eye space when eye coordinates are needed, else in object space, and keeps
// it for later calls as eye_position does.
nir_def* ff_vertex_builder::transformed_normal() {
  if (transformed_normal_) return transformed_normal_;
  const bool eye = has(FF_VS_NEED_EYE_COORDS), normalize = has(FF_VS_NORMALIZE), rescale = has(FF_VS_RESCALE_NORMAL);
  nir_def* normal = load_input(VERT_ATTRIB_NORMAL, 3);
  // Without normalisation, the scale is applied when the eye and rescale flags are equal. If only
  // the eye flag is set the normal is transformed but not scaled, and if only the rescale flag is
  // set it stays as it came in.
  if (eye || normalize || !rescale) {
    if (eye) {
      // The inverse transpose keeps normals perpendicular to their surface under uneven scaling.
      // Three rows and three-component products suffice, since a translation does not move a
      // direction.
      std::array<nir_def*, 3> rows;
      for (unsigned r = 0; r < rows.size(); ++r)
        rows[r] = b_.fdot3(normal, load_state(make_state_tokens(STATE_VAR_MODELVIEW_MATRIX_INVTRANS, 0, r, r)));
      normal = b_.vec(rows);
    }
    // Rescaling is done in eye space when eye coordinates are needed, else in object space; the uniform holds the
    // factor that suits each.
    if (normalize)
      normal = normalize3(normal);
    else if (eye == rescale)
      normal = b_.fmul(normal, load_state(make_state_tokens(STATE_VAR_NORMAL_SCALE), glsl_float_type));
  }
  return transformed_normal_ = normal;
}

// For an eye position of (3, 0, -4), radial distance gives 5, the eye plane gives -4 and its
// absolute form gives 4.
void ff_vertex_builder::emit_fog_coordinate() {
  nir_def* fog;
  constexpr unsigned z = 2;
  switch (key_.fog_distance) {
    case ff_fog_distance::radial: {
      nir_def* eye = b_.trim(eye_position(), 3);
      fog = b_.fsqrt(b_.fdot3(eye, eye));
      break;
    }
    case ff_fog_distance::eye_plane: fog = b_.channel(eye_position(), z); break;
    case ff_fog_distance::eye_plane_absolute: fog = b_.fabs(b_.channel(eye_position(), z)); break;
    case ff_fog_distance::fog_coordinate: fog = load_input(VERT_ATTRIB_FOG, 1); break;
  }
  store_output(VARYING_SLOT_FOGC, fog, WRITEMASK_X);
}

// Each vector is built once, and only when a coordinate uses it.
nir_def* ff_vertex_builder::generated_coordinate(unsigned unit) {
  nir_def *sphere = nullptr, *reflection = nullptr, *passed = nullptr;
  // Computes e - 2 (n . e) n for the unit eye vector e. With n = (0, 0, 1) and e = (0, 0, -1), the
  // dot product is -1 and the result is (0, 0, 1), straight back at the viewer.
  const auto reflect = [&] {
    nir_def* normal = transformed_normal();
    nir_def* eye = b_.trim(eye_position_normalized(), 3);
    nir_def* d = b_.fdot3(normal, eye);
    return b_.fadd(b_.fmul(b_.fneg(b_.fadd(d, d)), normal), eye);
  };
  std::array<nir_def*, NUM_COORDINATES> components;
  for (unsigned c = 0; c < NUM_COORDINATES; ++c) {
    switch (key_.texgen_mode(unit, c)) {
      // Adding c to the S token relies on the four plane tokens being consecutive in S, T, R, Q
      // order; the eye planes below rely on the same.
      case ff_texgen::object_linear:
        components[c] = b_.fdot4(load_input(VERT_ATTRIB_POS, 4),
                                 load_state(make_state_tokens(STATE_VAR_TEXGEN, unit, STATE_VAR_TEXGEN_OBJECT_S + c)));
        break;
      case ff_texgen::eye_linear:
        components[c] =
            b_.fdot4(eye_position(), load_state(make_state_tokens(STATE_VAR_TEXGEN, unit, STATE_VAR_TEXGEN_EYE_S + c)));
        break;
      case ff_texgen::sphere_map:
        if (!sphere) {
          nir_def* r = reflection ? reflection : (reflection = reflect());
          // Follows the sphere map equation with m as the reciprocal of twice the length of r +
          // (0, 0, 1). For r = (0, 0, 1) that length is 2, m is 0.25, and S and T both land on the
          // centre, 0.5.
          nir_def* shifted = b_.fadd(r, b_.imm_fvec({0.0, 0.0, 1.0}));
          nir_def* m = b_.fmul(b_.frsq(b_.fdot3(shifted, shifted)), 0.5);
          sphere = b_.fadd(b_.fmul(r, m), 0.5);
        }
        // The vector has three components, so Q would read past its end; it takes the third one,
        // as R does.
        components[c] = b_.channel(sphere, std::min(c, 2u));
        break;
      case ff_texgen::reflection_map:
        if (!reflection) reflection = reflect();
        components[c] = b_.channel(reflection, std::min(c, 2u));
        break;
      case ff_texgen::normal_map: components[c] = b_.channel(transformed_normal(), std::min(c, 2u)); break;
      case ff_texgen::none:
        // Generation is enabled per coordinate, so a unit can mix generated components with ones
        // from its own attribute.
        if (!passed) passed = load_input(vert_attrib_tex(unit), 4);
        components[c] = b_.channel(passed, c);
        break;
    }
  }
  return b_.vec(components);
}

// The texture matrix is applied after generation, so it transforms generated and supplied
// coordinates alike. Units the fragment stage does not read cost nothing.
void ff_vertex_builder::emit_texture_coordinates() {
  for (unsigned u = 0; u < MAX_TEXTURE_COORD_UNITS; ++u) {
    if (!reads(VARYING_SLOT_TEX0 + u)) continue;
    nir_def* coord = unit_has(u, FF_VS_TEXGEN) ? generated_coordinate(u) : load_input(vert_attrib_tex(u), 4);
    if (unit_has(u, FF_VS_TEXMAT))
      coord = transform(STATE_VAR_TEXTURE_MATRIX, STATE_VAR_TEXTURE_MATRIX_TRANSPOSE, u, coord);
    store_output(VARYING_SLOT_TEX0 + u, coord, WRITEMASK_XYZW);
  }
}

// Without attenuation the size is written only if it comes from an array; otherwise the shader has
// no point size output.
void ff_vertex_builder::emit_point_size() {
  if (!has(FF_VS_POINT_ATTENUATED)) {
    if (varies(VERT_ATTRIB_POINT_SIZE))
      store_output(VARYING_SLOT_PSIZ, load_input(VERT_ATTRIB_POINT_SIZE, 1), WRITEMASK_X);
    return;
  }
  nir_def* z = b_.fabs(b_.channel(eye_position(), 2));
  // Holds the size, the lower limit and the upper limit in x, y and z, with the implementation's
  // limits already applied.
  nir_def* size = load_state(make_state_tokens(STATE_VAR_POINT_SIZE_CLAMPED));
  nir_def* a = load_state(make_state_tokens(STATE_VAR_POINT_ATTENUATION));
  const auto at = [&](nir_def* v, unsigned i) { return b_.channel(v, i); };
  // Evaluates 1 / sqrt(a0 + a1 z + a2 z * z) in nested form. With attenuation (0, 0, 0.25) and z =
  // 4 the sum is 4 and the factor 0.5, so a size of 10 becomes 5.
  nir_def* factor = b_.frsq(b_.fadd(b_.fmul(z, b_.fadd(b_.fmul(z, at(a, 2)), at(a, 1))), at(a, 0)));
  nir_def* attenuated = b_.fmul(factor, at(size, 0));
  // The upper limit is applied last and so wins if the two limits cross.
  store_output(VARYING_SLOT_PSIZ, b_.fmin(b_.fmax(attenuated, at(size, 1)), at(size, 2)), WRITEMASK_X);
}

// Meant to run once per builder: ownership of the shader leaves with the return value, while the
// builder still points at it.
nir_shader* ff_vertex_builder::build() {
  tree_ptr<nir_shader> shader(b_.shader);  // freed if building fails
  // Lighting produces only colours, so it is skipped as a whole when neither colour is read.
  if (reads(VARYING_SLOT_COL0) || reads(VARYING_SLOT_COL1)) {
    if (has(FF_VS_LIGHTING)) {
      emit_lighting();
    } else {
      if (reads(VARYING_SLOT_COL0)) store_output(VARYING_SLOT_COL0, load_input(VERT_ATTRIB_COLOR0, 4), WRITEMASK_XYZW);
      if (reads(VARYING_SLOT_COL1)) store_output(VARYING_SLOT_COL1, load_input(VERT_ATTRIB_COLOR1, 4), WRITEMASK_XYZW);
    }
  }
  if (reads(VARYING_SLOT_FOGC)) emit_fog_coordinate();
  emit_texture_coordinates();
  emit_point_size();
  if (varies(VERT_ATTRIB_SELECT_OFFSET)) {
    // A byte offset, which the selection geometry shader reads as the integer it is.
    nir_def* offset =
        b_.load_input(0, {.dest_type = nir_type_uint32, .io_semantics = {.location = int(VERT_ATTRIB_SELECT_OFFSET)}});
    // Both the load and the store are typed as uint32, so the bits pass through without a
    // conversion to float.
    b_.store_output(offset, 0, {.io_semantics = {.location = VARYING_SLOT_VAR0}, .src_type = nir_type_uint32});
  }
  // Gets the same choice of rows or columns as transform, so the position is computed in the same
  // form as the other transformed values.
  st_nir_lower_position_invariant(b_.shader, use_rows_);
  return shader.release();
}

// The caller takes ownership of the returned shader.
nir_shader* build_ff_vertex_shader(const ff_vs_key& key, const nir_shader_compiler_options* options, bool use_rows) {
  return ff_vertex_builder(key, options, use_rows).build();
}

// The caller does not own the program returned: the cache holds the reference, on a hit as on a
// miss.
gl_program* generate_ff_vertex_shader(gl_context& ctx) {
  const ff_vs_key key = make_ff_vs_key(ctx);
  program_cache& cache = ctx.program.ff_vertex_programs;
  if (gl_program* program = cache.search(key_bytes(key))) return program;

  ref<gl_program> program = make_ref<gl_program>(VORL_SHADER_VERTEX, 0, true);
  const bool use_rows = ctx.consts.compiler_options[VORL_SHADER_VERTEX].prefer_dot_products;
  program->nir.reset(build_ff_vertex_shader(key, st_get_nir_options(*ctx.st, VORL_SHADER_VERTEX), use_rows));
  // Runs once the shader is complete, since it reads the uniforms that building created, and
  // before preparation, which then finds the state entries in place.
  take_state_references(*program);
  st_prepare_legacy_program(ctx, *program);

  // The pointer is taken before the move, which leaves the reference empty.
  gl_program* result = program.get();
  cache.insert(key_bytes(key), std::move(program));
  return result;
}

}  // namespace brelind
