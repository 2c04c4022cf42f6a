/*
 * Emulates stippled and smooth lines by rewriting shaders. The geometry lowering sums the
 * on-screen length between emitted vertices and puts it in an extra varying. The fragment
 * lowerings either turn that distance into a sample mask or hand it to the smooth-line coverage
 * code. Viewport scale, stipple factor and pattern come from push constants at draw time. The
 * stages meet by varying location, which each derives from its own slot mask, so both need the
 * same highest used slot and must create their extra varyings in the same order.
 */
#include <bit>

#include "compiler/nir/core/builder_math.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/fixed_function/smooth_lines.h"
#include "compiler/nir/lower/variables/copies.h"
#include "drivers/zarn/emulation/emulation.h"
#include "drivers/zarn/emulation/shared.h"

namespace brelind {

nir_variable* zarn_create_emulation_varying(nir_shader* shader, nir_variable_mode mode, const glsl_type* type,
                                            const char* name, glsl_interp_mode interpolation) {
  uint64_t& used = mode == nir_var_shader_out ? shader->info.outputs_written : shader->info.inputs_read;
  // One past the highest used slot, but not below VAR0: if the highest is VAR0+2, the result is
  // VAR0+3. Gaps lower down are not filled. An empty mask goes straight to VAR0. Marking the slot
  // as used below is what makes the next call move on by one.
  const int location = used ? std::max<int>(VARYING_SLOT_VAR0, 64 - std::countl_zero(used)) : VARYING_SLOT_VAR0;
  used |= slot_bit(location);
  nir_variable* var = nir_variable_create(shader, mode, type, name);
  var->data.location = location;
  var->data.interpolation = interpolation;
  var->data.driver_location = mode == nir_var_shader_out ? shader->num_outputs++ : shader->num_inputs++;
  return var;
}

nir_def* zarn_clip_to_viewport_xy(nir_builder& b, nir_def* position, nir_def* scale) {
  nir_def* xy = position->num_components == 2 ? position : b.channels(position, 0x3);
  // Perspective divide, then scale. No viewport offset is added, so the result suits differences
  // between two points, where an offset would cancel out.
  return b.fmul(b.fmul(xy, b.frcp(b.channel(position, 3))), scale);
}

namespace {

bool is_emit(const nir_intrinsic_instr& instr) {
  return instr.intrinsic == nir_intrinsic_emit_vertex || instr.intrinsic == nir_intrinsic_emit_vertex_with_counter;
}

nir_variable* temporary(nir_shader* shader, const glsl_type* type, const char* name) {
  return nir_variable_create(shader, nir_var_shader_temp, type, name);
}

// Shader temporaries are undefined until written, so anything read before its first store needs a
// value here, ahead of all other code. The variable's type decides whether the number becomes a
// float or an integer constant.
void store_at_start(nir_shader* shader, std::initializer_list<std::pair<nir_variable*, double>> values) {
  nir_builder b(nir_entrypoint_impl(shader));
  b.cursor = nir_before_impl(b.impl);
  for (auto [var, value] : values)
    nir_store_variable(b, var, var->type->is_float() ? b.imm_float(value) : b.imm_int(int64_t(value)));
}

}  // namespace

bool zarn_lower_line_stipple_gs(nir_shader* shader, bool rectangular_lines) {
  nir_variable* position = nir_find_variable_with_location(shader, nir_var_shader_out, VARYING_SLOT_POS);
  // Without a position output there is no length to measure, so no varying is added.
  if (!position) return nir_lower_var_copies(shader);
  nir_variable* stipple = zarn_create_emulation_varying(shader, nir_var_shader_out, glsl_float_type, "__stipple",
                                                        INTERP_MODE_NOPERSPECTIVE);
  nir_variable* prev_pos = temporary(shader, glsl_vec4_type, "__prev_pos");
  nir_variable* pos_counter = temporary(shader, glsl_uint_type, "__pos_counter");
  nir_variable* distance = temporary(shader, glsl_float_type, "__stipple_counter");
  store_at_start(shader, {{pos_counter, 0}, {distance, 0.0}});

  nir_run_intrinsic_pass(shader, nir_metadata_dominance, [&](nir_builder& b, nir_intrinsic_instr& emit) {
    if (!is_emit(emit)) return false;
    nir_def* count = nir_load_variable(b, pos_counter);
    // The first vertex has no predecessor and prev_pos is still unset, so it keeps distance 0.
    // Vertices at scaled x of 0, 10 and 25 on one row get 0, 10 and 25.
    b.if_then(b.ine(count, 0), [&] {
      nir_def* scale = zarn_load_push_constant(b, ZARN_GFX_PUSHCONST_VIEWPORT_SCALE, 2);
      nir_def* current = zarn_clip_to_viewport_xy(b, nir_load_variable(b, position), scale);
      nir_def* previous = zarn_clip_to_viewport_xy(b, nir_load_variable(b, prev_pos), scale);
      nir_def* d = b.fsub(current, previous);
      // For a step of (3, 4) rectangular lines advance by the true length, 5, and other lines by
      // the longer axis, 4.
      nir_def* length =
          rectangular_lines ? nir_build_vector_length(b, d) : b.fmax(b.fabs(b.channel(d, 0)), b.fabs(b.channel(d, 1)));
      nir_store_variable(b, distance, b.fadd(nir_load_variable(b, distance), length));
    });
    // Both stores belong ahead of the emit: it captures the outputs as they stand, and afterwards
    // their values are undefined, so the position could no longer be copied.
    nir_store_variable(b, stipple, nir_load_variable(b, distance));
    nir_store_variable(b, prev_pos, nir_load_variable(b, position));
    b.cursor = nir_after_instr(&emit);
    nir_store_variable(b, pos_counter, b.iadd(count, 1));
    return true;
  });
  nir_lower_var_copies(shader);
  return true;
}

namespace {

bool writes_sample_mask(const nir_intrinsic_instr& store) {
  // Output stores may be in either form, already lowered to store_output or still going through a
  // deref.
  if (store.intrinsic == nir_intrinsic_store_output) return store.io_semantics().location == FRAG_RESULT_SAMPLE_MASK;
  if (store.intrinsic != nir_intrinsic_store_deref) return false;
  const nir_variable* var = store.deref()->root_variable();
  return var && var->data.mode == nir_var_shader_out && var->data.location == FRAG_RESULT_SAMPLE_MASK;
}

// The coverage of the fragment's samples with those whose pattern bit is off removed, visiting the samples from
// the highest down.
nir_def* stipple_mask(nir_builder& b, nir_variable* stipple) {
  // One word packs both settings: 0x00020F0F means factor 2 and pattern 0x0F0F.
  nir_def* word = zarn_load_push_constant(b, ZARN_GFX_PUSHCONST_LINE_STIPPLE_PATTERN, 1);
  nir_def* factor = b.i2f(b.ishr(word, 16), 32);
  nir_def* pattern = b.iand(word, 0xffff);
  nir_variable* remaining = nir_local_variable_create(b.impl, glsl_uint_type, "remaining_samples");
  nir_variable* kept = nir_local_variable_create(b.impl, glsl_uint_type, "stipple_mask");
  nir_def* coverage = b.load_sample_mask_in();
  nir_store_variable(b, remaining, coverage);
  nir_store_variable(b, kept, coverage);
  b.loop([&] {
    nir_def* samples = nir_load_variable(b, remaining);
    nir_def* sample = b.ufind_msb(samples);
    nir_def* sample_bit = b.ishl(b.imm_int(1), sample);
    // Clearing one bit per turn bounds the loop: coverage 0b1010 visits sample 3, then sample 1,
    // then leaves. With no samples left the bit computed above is meaningless, but the break comes
    // before anything uses it.
    nir_store_variable(b, remaining, b.ixor(samples, sample_bit));
    b.break_if(b.ieq(samples, 0));
    // Interpolated per sample, since samples of one fragment can fall on different pattern bits.
    nir_def* distance = b.interp_deref_at_sample(b.deref_var(stipple), sample, {.components = 1, .bit_size = 32});
    // Each pattern bit spans `factor` units and the pattern repeats after 16 bits. With factor 2,
    // distance 37 gives 18.5, wraps to 2.5 and picks bit 2; distance 9 picks bit 4, which is off
    // in 0x0F0F.
    nir_def* bit = b.f2i(b.fmod(b.fdiv(distance, factor), 16.0), 32);
    b.if_then(b.ieq(b.iand(b.ishr(pattern, bit), 1), 0),
              [&] { nir_store_variable(b, kept, b.ixor(nir_load_variable(b, kept), sample_bit)); });
  });
  return nir_load_variable(b, kept);
}

}  // namespace

bool zarn_lower_line_stipple_fs(nir_shader* shader) {
  nir_variable* stipple =
      zarn_create_emulation_varying(shader, nir_var_shader_in, glsl_float_type, "__stipple", INTERP_MODE_NOPERSPECTIVE);
  nir_variable* sample_mask = nir_find_variable_with_location(shader, nir_var_shader_out, FRAG_RESULT_SAMPLE_MASK);
  if (!sample_mask)
    sample_mask = nir_variable_create_at_location(shader, nir_var_shader_out, FRAG_RESULT_SAMPLE_MASK, glsl_uint_type);
  shader->info.outputs_written |= slot_bit(FRAG_RESULT_SAMPLE_MASK);

  nir_function_impl* impl = nir_entrypoint_impl(shader);
  // A mask that the shader writes itself can only remove more samples.
  std::vector<nir_intrinsic_instr*> own_writes;
  // Gathered before the store below is added, so the list holds just the shader's own writes.
  for (nir_intrinsic_instr& store : impl->each<nir_intrinsic_instr>())
    if (writes_sample_mask(store)) own_writes.push_back(&store);

  nir_builder b(impl);
  b.cursor = nir_before_impl(impl);
  // Computed at the very start so that the value dominates each later store that is combined with
  // it.
  nir_def* mask = stipple_mask(b, stipple);
  nir_deref_instr* target = b.deref_var(sample_mask);
  if (sample_mask->type->is_array()) target = b.deref_array(target, 0);
  // Covers the paths on which the shader writes no mask itself.
  b.store(target, mask);
  for (nir_intrinsic_instr* store : own_writes) {
    // A deref store has the destination as source 0 and the value as source 1; store_output has
    // the value first.
    nir_src& value = store->src[store->intrinsic == nir_intrinsic_store_deref ? 1 : 0];
    b.cursor = nir_before_instr(store);
    nir_src_rewrite(&value, b.iand(value.ssa, mask));
  }
  // The sample loop adds new blocks, so no earlier analysis of the control flow still holds.
  nir_metadata_preserve(impl, nir_metadata_none);
  return true;
}

bool zarn_lower_smooth_lines_fs(nir_shader* shader, bool stipple) {
  // Created in the order in which the geometry shader adds its outputs, so that the locations agree.
  nir_variable* counter = nullptr;
  // Both stay null without stippling. With VAR1 as the highest used input, the line coordinate
  // then lands in VAR2; with stippling the distance takes VAR2 and the coordinate VAR3.
  nir_variable* pattern = nullptr;
  if (stipple) {
    counter = zarn_create_emulation_varying(shader, nir_var_shader_in, glsl_float_type, "__stipple",
                                            INTERP_MODE_NOPERSPECTIVE);
    pattern = nir_variable_create(shader, nir_var_shader_temp, glsl_uint_type, "stipple_pattern");
  }
  nir_variable* line_coord = zarn_create_emulation_varying(shader, nir_var_shader_in, glsl_vec4_type, "__line_coord",
                                                           INTERP_MODE_NOPERSPECTIVE);
  nir_lower_aaline_fs(shader, line_coord, counter, pattern);
  if (pattern) {
    // Ahead of the coverage, which reads the pattern at the start of the shader too.
    nir_function_impl* impl = nir_entrypoint_impl(shader);
    nir_builder b(impl, nir_before_impl(impl));
    // The packed word is passed on whole, factor and pattern together.
    nir_store_variable(b, pattern, zarn_load_push_constant(b, ZARN_GFX_PUSHCONST_LINE_STIPPLE_PATTERN, 1));
  }
  return true;
}

}  // namespace brelind
