/*
 * Decides whether a fragment shader can take the linear path, and records what it samples and
 * reads. lp_analyse_linear_shader first tests counts and the shape of the whole shader, then hands
 * the instructions of its single block, in order, to an analysis that fills in the
 * lp_linear_shader_info as it goes. The first refusal ends the walk, and a default record of kind
 * general is returned in place of the half-filled one.
 */
#include "drivers/lanepipe/codegen/linear_shader.h"

#include <bit>
#include <cmath>

#include "compiler/nir/core/shader.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr unsigned word_bytes = sizeof(float);  // of a constant

const nir_variable* input_variable(const nir_def& def) {
  const nir_intrinsic_instr* load = def.as(nir_intrinsic_load_deref);
  if (!load) return nullptr;
  const nir_deref_instr* deref = load->deref();
  return deref && deref->deref_type == nir_deref_type_var && deref->var->data.mode == nir_var_shader_in ? deref->var
                                                                                                        : nullptr;
}

// An input itself, or a vector that holds a component of one.
bool comes_from_input(const nir_def& def) {
  if (input_variable(def)) return true;
  const nir_alu_instr* alu = def.as<nir_alu_instr>();
  if (!alu || (alu->op != nir_op_vec2 && alu->op != nir_op_vec3 && alu->op != nir_op_vec4)) return false;
  for (const nir_alu_src& src : alu->src)
    if (comes_from_input(*src.ssa)) return true;
  return false;
}

bool is_unit_constant(const nir_def& def) {
  if (!def.is_const() || def.bit_size != 32) return false;
  for (unsigned c = 0; c < def.num_components; ++c) {
    const double value = def.const_float(c);
    // Written as a negated range test so that a NaN, for which both comparisons are false, is
    // refused too.
    if (!(value >= 0 && value <= 1)) return false;
  }
  return true;
}

// The input and its component that a component of a coordinate reads, through moves and vectors.
struct input_component {
  const nir_variable* var = nullptr;
  unsigned component = 0;
};

// Follows one scalar back to an input. A vector has one source for each component, so the
// component picks the source, while a move has just source 0. For vec2(v.z, v.w), with v declared
// at component 0, component 0 leads to component 2 of v and component 1 to component 3. Meeting
// something else on the way, such as a product, gives a null `var`.
input_component trace(nir_scalar scalar) {
  for (;;) {
    if (const nir_variable* var = input_variable(*scalar.def)) return {var, var->data.component + scalar.comp};
    const nir_alu_instr* alu = scalar.def->as<nir_alu_instr>();
    if (!alu || !nir_op_is_vec_or_mov(alu->op)) return {};
    scalar = scalar.alu_src(nir_op_is_vec(alu->op) ? scalar.comp : 0);
  }
}

// Judges one instruction at a time and has to be given them in program order. `info_` refers to
// the caller's record, whose contents count only once every instruction has been accepted.
class analysis {
 public:
  explicit analysis(lp_linear_shader_info& info) : info_(info) {}

  bool accepts(const nir_instr& instr) {
    switch (instr.kind) {
      case nir_instr_type_alu: return accepts(instr.to<nir_alu_instr>());
      case nir_instr_type_deref: {
        const nir_deref_instr& deref = instr.to<nir_deref_instr>();
        return deref.deref_type == nir_deref_type_var &&
               !(deref.var->data.mode == nir_var_shader_out && deref.var->data.component);
      }
      case nir_instr_type_tex: return accepts(instr.to<nir_tex_instr>());
      case nir_instr_type_intrinsic: return accepts(instr.to<nir_intrinsic_instr>());
      // Integers that address a constant buffer pass this test as well, since their bits read as a
      // float are tiny: an offset of 16 counts as about 2.2e-44.
      case nir_instr_type_load_const: return is_unit_constant(instr.to<nir_load_const_instr>().def);
      default: return false;
    }
  }

 private:
  // Moves and vectors only pass values on; a product or a store reads them.
  void note_inputs_read(const nir_def& def) {
    if (const nir_variable* var = input_variable(def)) {
      if (var->data.driver_location < bits_in<uint32_t>) info_.inputs_read_as_values |= bit(var->data.driver_location);
      return;
    }
    if (const nir_alu_instr* alu = def.as<nir_alu_instr>(); alu && nir_op_is_vec_or_mov(alu->op))
      for (const nir_alu_src& src : alu->src) note_inputs_read(*src.ssa);
  }

  bool accepts(const nir_alu_instr& alu) {
    if (alu.op == nir_op_mov || alu.op == nir_op_vec2 || alu.op == nir_op_vec4) return true;
    if (alu.op != nir_op_fmul) return false;
    for (const nir_alu_src& src : alu.src) {
      if (!is_unit_constant(*src.ssa) && comes_from_input(*src.ssa)) return false;
      note_inputs_read(*src.ssa);
    }
    info_.multiplies = true;
    return true;
  }

  // Only the coordinate: no bias, level, offset, comparison or handle.
  bool accepts(const nir_tex_instr& tex) {
    if (tex.op != nir_texop_tex || tex.sampler_dim != GLSL_SAMPLER_DIM_2D || tex.is_array || tex.is_shadow ||
        tex.src.size() != 1 || tex.src[0].src_type != nir_tex_src_coord || tex.src[0].ssa->num_components != 2 ||
        info_.textures.size() == LP_LINEAR_MAX_TEXTURES)
      return false;
    // One input must supply both coordinates, because lp_linear_texture_op has room for a single
    // driver location.
    const input_component s = trace({tex.src[0].ssa, 0}), t = trace({tex.src[0].ssa, 1});
    if (!s.var || s.var != t.var) return false;
    // Appended in instruction order, which the span generator relies on when it pairs its n-th
    // sample with the n-th texture row.
    info_.textures.push_back({.input = s.var->data.driver_location,
                              .components = {uint8_t(s.component), uint8_t(t.component)},
                              .sampler_unit = uint8_t(tex.sampler_index),
                              .texture_unit = uint8_t(tex.texture_index)});
    return true;
  }

  bool accepts(const nir_intrinsic_instr& instr) {
    switch (instr.intrinsic) {
      case nir_intrinsic_load_deref: {
        const nir_deref_instr* deref = instr.deref();
        return deref && deref->deref_type == nir_deref_type_var &&
               (deref->var->data.mode == nir_var_shader_in || deref->var->data.mode == nir_var_shader_out);
      }
      case nir_intrinsic_store_deref: note_inputs_read(*instr.src[1].ssa); return !comes_from_input(*instr.src[1].ssa);
      // Of buffer 0, at a place known while compiling, which the bytes of the constants are looked up by.
      case nir_intrinsic_load_ubo: {
        const nir_def &index = *instr.src[0].ssa, &offset = *instr.src[1].ssa;
        if (!index.is_const() || index.const_uint() != 0 || !offset.is_const() || offset.const_uint() % word_bytes ||
            offset.const_uint() >= word_bytes * LP_LINEAR_MAX_CONSTANTS)
          return false;
        // A vec4 at byte 16 starts at word 4, so the last word it reads is 4 + 4 - 1 = 7.
        const int last = int(offset.const_uint() / word_bytes) + instr.def.num_components - 1;
        info_.max_constant = std::max(info_.max_constant, last);
        return true;
      }
      default: return false;
    }
  }

  lp_linear_shader_info& info_;
};

// Exactly one output may be written and it must be a colour, so a shader that also writes depth
// stays general. Dual-source colour has to be refused, as the span's blend has only zeros to give
// for the second source.
bool writes_one_color(const shader_info& info) {
  const uint64_t color = slot_bit(FRAG_RESULT_DATA0) | slot_bit(FRAG_RESULT_COLOR);
  return info.outputs_written && !(info.outputs_written & ~color) && std::has_single_bit(info.outputs_written) &&
         !info.fs.color_is_dual_source;
}

}  // namespace

lp_linear_shader_info lp_analyse_linear_shader(const nir_shader& shader) {
  lp_linear_shader_info info;
  unsigned samples = 0;
  const nir_function_impl& impl = *nir_entrypoint_impl(&shader);
  for ([[maybe_unused]] const nir_tex_instr& tex : impl.each<nir_tex_instr>()) ++samples;
  // The body has to be a single block, since the walk below visits just the first one and would
  // miss instructions inside a branch or a loop.
  if (samples > LP_LINEAR_MAX_TEXTURES || std::popcount(shader.info.inputs_read) > int(LP_LINEAR_MAX_INPUTS) ||
      !writes_one_color(shader.info) || !impl.body.is_singular())
    return {};

  analysis check(info);
  for (const nir_instr& instr : nir_first_block(impl.body)->instrs)
    if (!check.accepts(instr)) return {};
  info.kind = lp_shader_kind::linear;
  return info;
}

}  // namespace brelind
