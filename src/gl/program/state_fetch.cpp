/*
 * Turns state tokens into the constants that programs read. The upload walks the state entries of
 * a parameter list and starts a writer at each entry's offset; the writer switches on the first
 * token, reads the matching GL state from the context and stores it through its put helpers. Those
 * advance a cursor, so array tokens and ranges of matrix rows fill consecutive vectors. The
 * destination must have room for everything the tokens name. Fetching can also change the context,
 * since a stale matrix inverse is brought up to date on demand.
 */
#include "gl/program/state_fetch.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "compiler/program/gl_program.h"
#include "gl/main/state/light_commands.h"
#include "gl/main/state/matrix_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/context/errors.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/state/color.h"
#include "gl/records/state/light.h"

namespace brelind {
namespace {

constexpr unsigned COMPONENTS = 4;

// 1 / (end - start) is kept away from zero, infinity and NaN, which the linear fog equation cannot take; its sign
// stays, so that fog with end < start still ramps the way the equation says.
constexpr float SMALLEST_FOG_SCALE = 0x1p-127f;
constexpr float LARGEST_FOG_SCALE = 0x1.fffffep+126f;

// Keeps a cursor into the caller's storage, which each helper moves past what it wrote.
class state_writer {
 public:
  state_writer(gl_context& ctx, constant_value* out) : ctx_(ctx), out_(out) {}

  void fetch(const state_tokens& t);

 private:
  void put(float x, float y, float z, float w) {
    out_[0].f = x, out_[1].f = y, out_[2].f = z, out_[3].f = w;
    out_ += COMPONENTS;
  }
  void put(const vec4f& v) { put(v[0], v[1], v[2], v[3]); }
  void put(const vec3f& v, float w) { put(v[0], v[1], v[2], w); }
  // Stores the integer's own bits, not a converted float, because the shader reads this constant
  // as an integer.
  void put_int(int32_t x) {
    out_[0].i = x, out_[1].i = out_[2].i = 0, out_[3].i = 0;
    out_ += COMPONENTS;
  }
  // Moves the cursor by the count alone, without rounding up to a whole vector.
  void put_floats(const float* values, unsigned count) {
    for (unsigned i = 0; i < count; ++i) out_[i].f = values[i];
    out_ += count;
  }

  // Row r of the matrix, or of its inverse; the transposed forms are its columns.
  void put_matrix(gl_matrix& matrix, state_token kind, int first_row, int last_row);
  // An index past the end of the parameters gives a value-initialised vector, so a program may
  // name parameters that have no storage yet.
  void put_params(const std::span<const program_vec4> params, int first, int count) {
    for (int i = first; i < first + count; ++i) put(i < int(params.size()) ? params[i] : program_vec4{});
  }
  void put_local_params(const gl_program& program, int first, int count) {
    put_params(program.arb.local_params, first, count);
  }
  void put_light_position(unsigned light, bool normalized);

  bool fragment_clamping() const { return get_clamp_fragment_color(ctx_.color, ctx_.draw_buffer.get()); }

  gl_context& ctx_;
  constant_value* out_;
};

// A zero vector comes back unchanged, which avoids a division by zero.
vec3f normalized(vec3f v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length != 0)
    for (float& x : v) x /= length;
  return v;
}

float fog_scale(float start, float end) {
  const float v = 1.0f / (end - start);
  // The clamp below would let NaN through and has zero inside its range, so both are caught here.
  // An infinite end gives 0 and thus the smallest scale, while equal start and end give infinity,
  // which the clamp turns into the largest.
  if (std::isnan(v) || v == 0) return SMALLEST_FOG_SCALE;
  return std::clamp(v, -LARGEST_FOG_SCALE, LARGEST_FOG_SCALE);
}

// Writes one vector for each row from first_row to last_row, both included.
void state_writer::put_matrix(gl_matrix& matrix, state_token kind, int first_row, int last_row) {
  // Within each group of four kinds: plain, inverse, transpose, inverse transpose.
  const unsigned form = (kind - STATE_VAR_MODELVIEW_MATRIX) % 4;
  // Depends on every matrix's four tokens being consecutive and in the same order, with the
  // modelview group first. A token 7 past the plain modelview one has form 3, the inverse
  // transpose.
  const bool inverse = form == 1 || form == 3, transposed = form >= 2;
  // The inverse is refreshed only when a form that needs it is fetched; the plain and transposed
  // forms do not pay for it.
  if (inverse && matrix_is_dirty(matrix)) matrix_analyse(matrix);
  const mat4f& m = inverse ? matrix.inv : matrix.m;
  // Matrices are stored by columns. Row 1 is made of elements 1, 5, 9 and 13, while row 1 of the
  // transpose is column 1, elements 4 to 7.
  for (int r = first_row; r <= last_row; ++r)
    if (transposed)
      put(m[4 * r], m[4 * r + 1], m[4 * r + 2], m[4 * r + 3]);
    else
      put(m[r], m[r + 4], m[r + 8], m[r + 12]);
}

// Only xyz is normalised. The w component stays as it is, so a shader can still tell a directional
// light, with w = 0, from a positional one.
void state_writer::put_light_position(unsigned light, bool normalize) {
  const vec4f& position = ctx_.light.placements[light].position;
  if (!normalize) return put(position);
  put(normalized({position[0], position[1], position[2]}), position[3]);
}

// The meaning of t[1] to t[3] depends on the first token: usually an index, then a count or a
// range of rows.
void state_writer::fetch(const state_tokens& t) {
  const lighting_state& light = ctx_.light;
  // Dereferenced for every token, so a draw buffer must be bound even when the value does not come
  // from it.
  const gl_framebuffer& draw = *ctx_.draw_buffer;
  const int kind = t[0];
  switch (kind) {
    case STATE_VAR_MATERIAL:
      // Attributes before the front shininess are whole vectors; from there on just the first
      // component counts.
      if (t[1] < MAT_ATTRIB_FRONT_SHININESS) return put(light.material[t[1]]);
      return put(light.material[t[1]][0], 0, 0, 1);
    case STATE_VAR_LIGHT: {
      // Reads the light as a flat array of floats, so its fields must lie in the order of the
      // tokens from ambient on, four floats apart. A token two after ambient starts at float 8.
      const float* record = reinterpret_cast<const float*>(&light.sources[t[1]]);
      const unsigned offset = COMPONENTS * (t[2] - STATE_VAR_AMBIENT);
      return put_floats(record + offset, state_value_size(t));
    }
    // Here t[1] and t[2] count floats from the start of the first light, not lights, so one range
    // can run across several lights.
    case STATE_VAR_LIGHT_ARRAY: return put_floats(reinterpret_cast<const float*>(light.sources.data()) + t[1], t[2]);
    case STATE_VAR_LIGHT_ATTENUATION_ARRAY:
      // The spot exponent travels in w, so one vector per light covers both kinds of falloff.
      for (int i = t[1]; i < t[1] + t[2]; ++i) put(light.sources[i].attenuation, light.sources[i].spot_exponent);
      return;
    case STATE_VAR_LIGHTMODEL_AMBIENT: return put(light.model.ambient);
    case STATE_VAR_LIGHTMODEL_SCENECOLOR: return put(scene_color(light, t[1]));
    case STATE_VAR_LIGHTPROD: return put(light_product(light, t[1], t[2]));
    case STATE_VAR_LIGHTPROD_ARRAY_FRONT:
    case STATE_VAR_LIGHTPROD_ARRAY_BACK:
    case STATE_VAR_LIGHTPROD_ARRAY_TWOSIDE:
      for (int i = t[1]; i < t[1] + t[2]; ++i)
        for (unsigned attrib = MAT_ATTRIB_FRONT_AMBIENT; attrib <= MAT_ATTRIB_BACK_SPECULAR; ++attrib) {
          // Front and back attributes alternate, with the back ones odd. A one-sided array
          // therefore takes every second attribute, and the two-sided one takes them all.
          const bool back = attrib & 1;
          if ((kind == STATE_VAR_LIGHTPROD_ARRAY_FRONT && back) || (kind == STATE_VAR_LIGHTPROD_ARRAY_BACK && !back))
            continue;
          put(light_product(light, i, attrib));
        }
      return;
    case STATE_VAR_TEXGEN: {
      const fixed_function_texture_unit& unit = ctx_.texture.fixed_function_units[t[1]];
      // The eye plane tokens come before the object plane tokens, so one comparison separates the
      // two sets.
      if (t[2] <= STATE_VAR_TEXGEN_EYE_Q) return put(unit.eye_planes[t[2] - STATE_VAR_TEXGEN_EYE_S]);
      return put(unit.object_planes[t[2] - STATE_VAR_TEXGEN_OBJECT_S]);
    }
    case STATE_VAR_TEXENV_COLOR: {
      const fixed_function_texture_unit& unit = ctx_.texture.fixed_function_units[t[1]];
      // Clamping depends on the draw buffer as well as on the colour state, so this value can
      // change when another framebuffer is bound.
      return put(fragment_clamping() ? unit.env_color : unit.env_color_unclamped);
    }
    case STATE_VAR_FOG_COLOR: return put(fragment_clamping() ? ctx_.fog.color : ctx_.fog.color_unclamped);
    case STATE_VAR_FOG_PARAMS: {
      const fog_state& fog = ctx_.fog;
      return put(fog.density, fog.start, fog.end, fog_scale(fog.start, fog.end));
    }
    case STATE_VAR_CLIP_PLANE: return put(ctx_.transform.eye_planes[t[1]]);
    case STATE_VAR_POINT_SIZE: {
      const point_state& point = ctx_.point;
      return put(point.size, point.min_size, point.max_size, point.fade_threshold);
    }
    case STATE_VAR_POINT_ATTENUATION: return put(ctx_.point.attenuation, 1);
    // The matrix tokens carry the first and last row in t[2] and t[3]; t[1] selects a matrix only
    // for the texture and program matrices.
    case STATE_VAR_MODELVIEW_MATRIX:
    case STATE_VAR_MODELVIEW_MATRIX_INVERSE:
    case STATE_VAR_MODELVIEW_MATRIX_TRANSPOSE:
    case STATE_VAR_MODELVIEW_MATRIX_INVTRANS:
      return put_matrix(ctx_.matrices.modelview.top, state_token(kind), t[2], t[3]);
    case STATE_VAR_PROJECTION_MATRIX:
    case STATE_VAR_PROJECTION_MATRIX_INVERSE:
    case STATE_VAR_PROJECTION_MATRIX_TRANSPOSE:
    case STATE_VAR_PROJECTION_MATRIX_INVTRANS:
      return put_matrix(ctx_.matrices.projection.top, state_token(kind), t[2], t[3]);
    case STATE_VAR_MVP_MATRIX:
    case STATE_VAR_MVP_MATRIX_INVERSE:
    case STATE_VAR_MVP_MATRIX_TRANSPOSE:
    case STATE_VAR_MVP_MATRIX_INVTRANS:
      return put_matrix(ctx_.matrices.modelview_projection, state_token(kind), t[2], t[3]);
    case STATE_VAR_TEXTURE_MATRIX:
    case STATE_VAR_TEXTURE_MATRIX_INVERSE:
    case STATE_VAR_TEXTURE_MATRIX_TRANSPOSE:
    case STATE_VAR_TEXTURE_MATRIX_INVTRANS:
      return put_matrix(ctx_.matrices.texture[t[1]].top, state_token(kind), t[2], t[3]);
    case STATE_VAR_PROGRAM_MATRIX:
    case STATE_VAR_PROGRAM_MATRIX_INVERSE:
    case STATE_VAR_PROGRAM_MATRIX_TRANSPOSE:
    case STATE_VAR_PROGRAM_MATRIX_INVTRANS:
      return put_matrix(ctx_.matrices.program[t[1]].top, state_token(kind), t[2], t[3]);
    // A buffer without multisampling may report zero samples, but the shader must see at least
    // one.
    case STATE_VAR_NUM_SAMPLES: return put_int(int32_t(std::max(draw.geometric_samples(), 1u)));
    case STATE_VAR_DEPTH_RANGE: {
      const viewport_attrib& viewport = ctx_.viewports[0];
      return put(viewport.near, viewport.far, viewport.far - viewport.near, 1);
    }
    case STATE_VAR_FRAGMENT_PROGRAM_ENV: return put_params(ctx_.program.fragment_env_params, t[1], 1);
    case STATE_VAR_FRAGMENT_PROGRAM_ENV_ARRAY: return put_params(ctx_.program.fragment_env_params, t[1], t[2]);
    case STATE_VAR_FRAGMENT_PROGRAM_LOCAL: return put_local_params(*ctx_.program.current_fragment_program, t[1], 1);
    case STATE_VAR_FRAGMENT_PROGRAM_LOCAL_ARRAY:
      return put_local_params(*ctx_.program.current_fragment_program, t[1], t[2]);
    case STATE_VAR_VERTEX_PROGRAM_ENV: return put_params(ctx_.program.vertex_env_params, t[1], 1);
    case STATE_VAR_VERTEX_PROGRAM_ENV_ARRAY: return put_params(ctx_.program.vertex_env_params, t[1], t[2]);
    case STATE_VAR_VERTEX_PROGRAM_LOCAL: return put_local_params(*ctx_.program.current_vertex_program, t[1], 1);
    case STATE_VAR_VERTEX_PROGRAM_LOCAL_ARRAY:
      return put_local_params(*ctx_.program.current_vertex_program, t[1], t[2]);
    case STATE_VAR_NORMAL_SCALE_EYESPACE: return put(light.normal_scale_eye_space, 0, 0, 1);
    case STATE_VAR_CURRENT_ATTRIB: return put(ctx_.current.attrib[t[1]].value);
    case STATE_VAR_CURRENT_ATTRIB_MAYBE_CLAMPED: {
      // Works on a copy, so the clamp does not alter the current attribute.
      vec4f value = ctx_.current.attrib[t[1]].value;
      const bool is_color = t[1] == VERT_ATTRIB_COLOR0 || t[1] == VERT_ATTRIB_COLOR1;
      // NaN is mapped to zero explicitly because std::clamp would return it unchanged.
      if (is_color && light.effective_clamp_vertex_color)
        for (float& x : value) x = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
      return put(value);
    }
    case STATE_VAR_NORMAL_SCALE: {
      const float s = light.normal_scale;
      // The factor is repeated so that a scalar load and a three-component product both find it.
      return put(s, s, s, 1);
    }
    case STATE_VAR_FOG_PARAMS_OPTIMIZED: {
      const fog_state& fog = ctx_.fog;
      // Makes linear fog a single multiply and add, z * x + y. For start 10 and end 20, x is -0.1
      // and y is 2, so z = 15 gives 0.5. Equal start and end would divide by zero, so x is 1
      // instead.
      const float v = fog.end == fog.start ? 1.0f : -1.0f / (fog.end - fog.start);
      // The last two components fold the change of base into the density, so a shader can evaluate
      // exponential fog with a power of two: exp(-d z) is 2 to the power -(d log2(e)) z, and the
      // squared form needs d / sqrt(ln 2) before squaring.
      return put(v, -fog.end * v, float(double(fog.density) * std::numbers::log2e),
                 float(double(fog.density) / std::sqrt(std::numbers::ln2)));
    }
    case STATE_VAR_POINT_SIZE_CLAMPED: {
      const point_state& point = ctx_.point;
      const context_constants& limits = ctx_.consts;
      float min = limits.min_point_size, max = limits.max_point_size;
      // Sprites pair the smooth minimum with the general maximum. Other points use the smooth
      // limits for both ends when they are smoothed or drawn to a multisampled buffer.
      if (point.sprite) {
        min = limits.min_point_size_smooth;
        max = limits.max_point_size;
      } else if (point.smooth || is_multisample_draw_buffer(ctx_.multisample, ctx_.draw_buffer.get())) {
        min = limits.min_point_size_smooth;
        max = limits.max_point_size_smooth;
      }
      // The application's range can only narrow the implementation's. A requested minimum of 0
      // with a limit of 1 gives 1.
      return put(point.size, std::max(point.min_size, min), std::min(point.max_size, max), point.fade_threshold);
    }
    case STATE_VAR_LIGHT_SPOT_DIR_NORMALIZED:
      // The cosine of the cutoff sits in w beside the direction, so a spot test needs one vector.
      return put(light.placements[t[1]].spot_direction, light.sources[t[1]].cos_cutoff);
    case STATE_VAR_LIGHT_POSITION: return put_light_position(t[1], false);
    case STATE_VAR_LIGHT_POSITION_ARRAY:
      for (int i = t[1]; i < t[1] + t[2]; ++i) put_light_position(i, false);
      return;
    case STATE_VAR_LIGHT_POSITION_NORMALIZED: return put_light_position(t[1], true);
    case STATE_VAR_LIGHT_POSITION_NORMALIZED_ARRAY:
      for (int i = t[1]; i < t[1] + t[2]; ++i) put_light_position(i, true);
      return;
    case STATE_VAR_LIGHT_HALF_VECTOR: {
      const vec4f& position = light.placements[t[1]].position;
      // Adds the unit vector to the light and the eye's z direction, then normalises the sum. A
      // light along (1, 0, 0) with eye direction (0, 0, 1) gives about (0.707, 0, 0.707). No
      // vertex position enters into it, so one value serves the whole draw.
      vec3f half = normalized({position[0], position[1], position[2]});
      for (unsigned i = 0; i < half.size(); ++i) half[i] += light.eye_z_direction[i];
      return put(normalized(half), 1);
    }
    case STATE_VAR_PIXEL_SCALE: return put(ctx_.pixel.scale);
    case STATE_VAR_PIXEL_BIAS: return put(ctx_.pixel.bias);
    // One less than the size in each direction, which is the index of the last column and row.
    case STATE_VAR_FB_SIZE: return put(float(draw.geometric_width()) - 1, float(draw.geometric_height()) - 1, 0, 0);
    // Holds two pairs of scale and offset for y, the second doing the opposite of the first. With
    // a height of 100 and a flipped buffer, the first pair takes 30 to 70 and the second leaves it
    // at 30.
    case STATE_VAR_FB_WPOS_Y_TRANSFORM: {
      const float height = float(draw.geometric_height());
      return draw.flip_y ? put(-1, height, 1, 0) : put(1, 0, -1, height);
    }
    case STATE_VAR_FB_PNTC_Y_TRANSFORM:
      // The x and y values are a scale and an offset. The coordinate is kept when a lower-left
      // origin and a flipped buffer occur together or are both absent; otherwise t becomes 1 - t,
      // so 0.25 turns into 0.75.
      return (ctx_.point.sprite_origin == GL_LOWER_LEFT) == draw.flip_y ? put(1, 0, 0, 0) : put(-1, 1, 0, 0);
    case STATE_VAR_TCS_PATCH_VERTICES_IN: return put_int(int32_t(ctx_.shader.patch.vertices));
    case STATE_VAR_TES_PATCH_VERTICES_IN: {
      // A control shader decides how many vertices its output patches have; without one, the patch
      // size set through the API reaches the evaluation shader unchanged.
      const gl_program* control = ctx_.shader.current_pipeline->current_program[VORL_SHADER_TESS_CTRL].get();
      return put_int(control ? int32_t(control->info.tess.tcs_vertices_out) : int32_t(ctx_.shader.patch.vertices));
    }
    case STATE_VAR_ADVANCED_BLENDING_MODE:
      // Zero stands for no advanced blending, whatever mode is stored while blending is off.
      return put_int(ctx_.color.blend_enabled ? int32_t(ctx_.color.advanced_blend_mode) : 0);
    case STATE_VAR_ALPHA_REF: return put(ctx_.color.alpha_ref, 0, 0, 0);
    case STATE_VAR_CLIP_INTERNAL: return put(ctx_.transform.clip_planes[t[1]]);
    case STATE_VAR_ATOMIC_COUNTER_OFFSET: {
      const int64_t offset = ctx_.buffers.atomic_bindings[t[1]].offset;
      // Just the part of the offset beyond the last aligned address is passed on: an offset of 20
      // with an alignment of 16 gives 4.
      return put_int(int32_t(offset % int64_t(ctx_.consts.shader_storage_buffer_offset_alignment)));
    }
    // An unknown token writes nothing, so the destination keeps its earlier contents.
    default: return;
  }
}

}  // namespace

// Fetches a single value, using a new writer whose cursor starts at the destination.
void fetch_state_value(gl_context& ctx, const state_tokens& tokens, constant_value* destination) {
  state_writer(ctx, destination).fetch(tokens);
}

// The destination must be laid out like the list's own storage, since the entries' offsets index
// it directly.
void upload_state_parameters(gl_context& ctx, const parameter_list& list, std::span<constant_value> destination) {
  // Both ends of the range are included, and the size check stops it at the end of the list.
  // Entries of other kinds may lie between the state entries, so the type is still tested for
  // each.
  for (int i = list.first_state_entry; i <= list.last_state_entry && i < int(list.entries.size()); ++i) {
    const program_parameter& entry = list.entries[i];
    if (entry.type == register_file::state) fetch_state_value(ctx, entry.state, &destination[entry.value_offset]);
  }
}

// Refreshes the list's own storage in place; values that are not state keep what they held.
void load_state_parameters(gl_context& ctx, parameter_list& list) { upload_state_parameters(ctx, list, list.storage); }

}  // namespace brelind
