/*
 * Changes y values in a fragment shader with a scale and offset loaded from state, so that one
 * compiled shader serves both framebuffer orientations. A window position is first shifted to the
 * wanted pixel centre and then scaled and offset in y; derivatives and interpolation offsets are
 * only scaled. The results of loads are patched behind the load, and its later uses are
 * redirected. Point coordinates have a pass of their own with separate state.
 */
#include "compiler/nir/lower/fixed_function/y_transform.h"

#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"

namespace brelind {

namespace {

// The value may be read through a variable or by its own intrinsic; both forms count.
bool reads_system_value(const nir_intrinsic_instr& instr, gl_system_value value) {
  const bool is_variable = instr.intrinsic == nir_intrinsic_load_deref && instr.deref()->modes == nir_var_system_value;
  if (is_variable) return instr.deref()->root_variable()->data.location == value;
  return instr.intrinsic == nir_intrinsic_for_system_value(value);
}

// Gives the later uses of a load `change(old)` for one axis of the slot, if the load has that axis.
bool change_axis(nir_builder& b, nir_def*& value, const nir_intrinsic_instr& load, unsigned axis,
                 function_ref<nir_def*(nir_def*)> change) {
  // If the load starts above the axis, the unsigned difference wraps to a huge number and fails
  // the check, as for x in a load from component 1. The y of that load is channel 0.
  const unsigned position = axis - (load.has_component() ? load.component() : 0);
  if (position >= value->num_components) return false;
  b.cursor = nir_after_def(value);
  nir_def* changed = b.replace_component(value, position, change(b.channel(value, position)));
  // `value` moves on to the changed vector, so a second call for another axis builds on the first.
  // The new code's own reads of the old value stay as they are.
  nir_def_rewrite_later_uses(std::exchange(value, changed), changed);
  return true;
}

bool change_y(nir_builder& b, nir_intrinsic_instr& load, function_ref<nir_def*(nir_def*)> change) {
  nir_def* value = &load.def;
  return change_axis(b, value, load, 1, change);
}

class window_transform {
 public:
  window_transform(nir_builder& b, const wpos_ytransform_options& options) : b_(b), options_(options) {}

  bool lower(nir_intrinsic_instr& instr) {
    switch (instr.intrinsic) {
      case nir_intrinsic_ddy:
      case nir_intrinsic_ddy_coarse:
      case nir_intrinsic_ddy_fine: nir_src_rewrite(&instr.src[0], flipped(instr.src[0].ssa)); return true;
      case nir_intrinsic_interp_deref_at_offset:
      case nir_intrinsic_load_barycentric_at_offset: {
        nir_def* offset = instr.src.back().ssa;
        nir_src_rewrite(&instr.src.back(), b_.replace_component(offset, 1, flipped(b_.channel(offset, 1))));
        return true;
      }
      default: break;
    }
    // With x = -1 and z = 1 in the state, a y of 0.25 becomes 0.75; with 1 and -1 it stays 0.25,
    // because the maximum drops the negative term.
    if (reads_system_value(instr, SYSTEM_VALUE_SAMPLE_POS))
      return change_y(b_, instr, [&](nir_def* y) { return b_.ffma(y, scale(true), b_.fmax(scale(false), 0.0)); });
    const bool is_position =
        reads_system_value(instr, SYSTEM_VALUE_FRAG_COORD) || nir_is_input_load(instr, VARYING_SLOT_POS);
    return is_position && lower_position(instr);
  }

 private:
  // Loaded at the first use and kept for the rest of the instruction. The pass makes a new object
  // for each instruction, so the cached value is not carried to a place that it might not
  // dominate.
  nir_def* state(unsigned component) {
    if (!state_)
      state_ = nir_load_state(b_, glsl_vec4_type, "gl_FbWposYTransform", options_.transform_state, nir_var_hidden);
    return b_.channel(state_, component);
  }
  nir_def* scale(bool invert) { return state(invert ? 0 : 2); }
  nir_def* flipped(nir_def* value) { return b_.fmul(value, b_.f2f(scale(true), value->bit_size)); }

  bool lower_position(nir_intrinsic_instr& load) {
    const fragment_shader_info& wanted = b_.shader->info.fs;
    const bool invert =
        !(wanted.origin_upper_left ? options_.origin_upper_left_supported : options_.origin_lower_left_supported);
    // Half a pixel converts between the wanted centre convention and the supported one: -0.5 turns
    // 10.5 into 10.
    const double shift = wanted.pixel_center_integer ? (options_.center_integer_supported ? 0.0 : -0.5)
                                                     : (options_.center_half_integer_supported ? 0.0 : 0.5);
    nir_def* value = &load.def;
    const bool moved_x = shift && change_axis(b_, value, load, 0, [&](nir_def* x) { return b_.fadd(x, shift); });
    // This call stands before `moved_x` so that a shifted x cannot short-circuit the change of y.
    return change_axis(b_, value, load, 1,
                       [&](nir_def* y) {
                         // Mirrored, row n is row height - 1 - n when centres are whole numbers.
                         if (wanted.pixel_center_integer)
                           y = b_.fadd(y, b_.bcsel(b_.flt(scale(invert), 0.0), shift + 1, shift));
                         else if (shift)
                           y = b_.fadd(y, shift);
                         // With scale -1, offset 600 and whole-number centres made from
                         // half-integer ones, 10.5 has become 11 by now and gives 600 - 11 = 589.
                         return b_.ffma(y, scale(invert), state(invert ? 1 : 3));
                       }) ||
           moved_x;
  }

  nir_builder& b_;
  const wpos_ytransform_options& options_;
  nir_def* state_ = nullptr;
};

}  // namespace

bool nir_lower_wpos_ytransform(nir_shader* shader, const wpos_ytransform_options& options) {
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& instr) {
    return window_transform(b, options).lower(instr);
  });
}

bool nir_lower_pntc_ytransform(nir_shader* shader, const nir_state_token& transform_state) {
  if (!shader->options->flip_point_coord_y) return false;
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& load) {
    if (!reads_system_value(load, SYSTEM_VALUE_POINT_COORD) && !nir_is_input_load(load, VARYING_SLOT_PNTC))
      return false;
    return change_y(b, load, [&](nir_def* y) {
      nir_def* transform = nir_load_state(b, glsl_vec4_type, "gl_PntcYTransform", transform_state, nir_var_hidden);
      return b.ffma(y, b.channel(transform, 0), b.channel(transform, 1));
    });
  });
}

}  // namespace brelind
