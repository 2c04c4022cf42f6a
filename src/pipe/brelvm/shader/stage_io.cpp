/*
 * Turns NIR's stage input and output instructions into calls on the stage's interface, or into
 * reads and writes of the variables in brelvm_shader_outputs where no interface takes them. An
 * instruction goes from emit() to load() or store(), which resolve its address once through
 * access_of() and then move it one 32-bit word at a time. For each word, word_of() bounds the
 * address, and fetch() or store_word() picks the place. The constructor has to run before any
 * instruction is emitted, since it creates the output variables that stores later write into.
 */
#include "pipe/brelvm/shader/stage_io.h"

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/nir/lower/io/lower_io.h"
#include "compiler/types/glsl_type_layout.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/shader/alu.h"

namespace brelind {
namespace {

constexpr unsigned channels = 4, depth_channel = 2, stencil_channel = 1;
// variable_of() clamps inputs and outputs alike to the input limit, and outputs then index an
// array sized by the output limit. One clamp serves both only while the two are equal.
static_assert(PIPE_MAX_SHADER_INPUTS == PIPE_MAX_SHADER_OUTPUTS);

// Needs a constant integer, so callers ask is_known() first.
unsigned constant_of(const jit_value& value) { return LLVMConstIntGetZExtValue(value.ir()); }
// A constant vector does not count, even if its lanes agree. for_each_place() then visits more
// places, but its lane masks still select the right one.
bool is_known(const jit_value& value) { return value.length() == 1 && value.is_constant(); }

// Lowered instructions carry I/O semantics and need no further test. For the rest the root
// variable's mode decides, and a deref chain without a root variable counts as other memory.
bool reaches_io(const nir_intrinsic_instr& instr) {
  if (instr.has_io_semantics()) return true;
  const nir_variable* var = instr.deref()->root_variable();
  return var && (var->data.mode & (nir_var_shader_in | nir_var_shader_out));
}

// Finds the stores that need output variables. The per-vertex and per-primitive forms are not
// among them, as the tessellation control and mesh interfaces take their stores in store_word().
bool stores_output(const nir_intrinsic_instr& instr) {
  return (instr.intrinsic == nir_intrinsic_store_deref || instr.intrinsic == nir_intrinsic_store_output) &&
         reaches_io(instr);
}

}  // namespace

// Creates the variables before any code is translated, so that a load emitted ahead of the first
// store finds one, and lanes that write nothing hold zero. All four channels of every slot in the
// variable's range get one, because an index known only at run time may name any of them.
brelvm_nir_stage_io::brelvm_nir_stage_io(brelvm_nir_context& ctx, brelvm_shader_outputs& outputs)
    : ctx_(ctx),
      state_(ctx.state),
      outputs_(outputs),
      streams_(ctx.state, ctx.params.gs_iface, ctx.params.gs_vertex_streams, ctx.length,
               ctx.shader.info.gs.vertices_out) {
  outputs.length = ctx.length;
  for (const nir_intrinsic_instr& instr : ctx.impl.each<nir_intrinsic_instr>()) {
    if (ctx.params.tcs_iface || ctx.params.mesh_iface || !stores_output(instr)) continue;
    // variable_of() suffices here and evaluates no index source of the instruction, which
    // access_of() would do.
    const access written = variable_of(instr);
    for (auto& slot : std::span(outputs.slots).subspan(written.first_slot, written.slot_count))
      for (jit_var& channel : slot)
        if (!channel.exists()) channel = jit_var(state_.zero(jit_f32.lanes(ctx.length)), "output");
  }
}

// The start of the variable that the instruction indexes.
brelvm_nir_stage_io::access brelvm_nir_stage_io::variable_of(const nir_intrinsic_instr& instr) const {
  // Fills in all but the indices: `slot` starts at 0, `channel` at the variable's first component,
  // and `vertex` stays unset for access_of(). The slot range is clamped to the limit before it is
  // returned, so slot_count can become 0 with first_slot equal to the limit, a case that word_of()
  // handles.
  access where;
  unsigned channel;
  bool is_scalar;
  if (instr.has_io_semantics()) {
    const nir_io_semantics semantics = instr.io_semantics();
    where = {nir_io_intrinsic_mode(&instr) == nir_var_shader_out, bool(semantics.fb_fetch_output), semantics.location,
             unsigned(instr.base()), std::max<unsigned>(semantics.num_slots, 1)};
    channel = instr.component();
    is_scalar = instr.num_components == 1;
  } else {
    // For arrayed I/O the outermost array runs over vertices or primitives and takes no slots, so
    // it is peeled off before sizes are measured.
    const nir_variable& var = *instr.deref()->root_variable();
    const glsl_type* type = nir_is_arrayed_io(&var, ctx_.shader.info.stage) ? var.type->array_element : var.type;
    // Vectors, scalars and compact arrays are measured in words, counted from their first
    // component. A dvec2 at component 2 has 4 words and takes (2 + 4) / 4, rounded up to 2 slots,
    // and a compact array of 8 floats at component 0 also takes 2. Other types have `words` at 0
    // and take their size in whole slots.
    channel = var.data.component;
    // A vector that starts past the first channel may run on into the next slot, as a dvec2 at component 2 does.
    const unsigned words = var.data.compact                      ? type->length
                           : glsl_type_is_vector_or_scalar(type) ? glsl_type_component_slots(type)
                                                                 : 0;
    where = {var.data.mode == nir_var_shader_out, bool(var.data.fb_fetch_output), unsigned(var.data.location),
             var.data.driver_location, words ? div_round_up(channel + words, channels) : nir_type_size_vec4(type)};
    is_scalar = type->vector_elements == 1;
  }
  where.first_slot = std::min(where.first_slot, PIPE_MAX_SHADER_INPUTS);
  where.slot_count = std::min(where.slot_count, PIPE_MAX_SHADER_INPUTS - where.first_slot);

  // Scalar depth and stencil outputs move to the channel where readers of brelvm_shader_outputs
  // look for them, whatever component the shader declares. Framebuffer fetches are left alone, as
  // they read the channels that fb_fetch() returns.
  if (ctx_.shader.info.stage == VORL_SHADER_FRAGMENT && where.is_output && is_scalar && !where.is_fb_fetch) {
    if (where.location == FRAG_RESULT_DEPTH) channel = depth_channel;
    if (where.location == FRAG_RESULT_STENCIL) channel = stencil_channel;
  }
  where.slot = state_.u32(0);
  where.channel = state_.u32(channel);
  return where;
}

// Adds the instruction's indices to the start of the variable. The result is not bounded yet;
// word_of() does that for each word.
brelvm_nir_stage_io::access brelvm_nir_stage_io::access_of(const nir_intrinsic_instr& instr) const {
  access where = variable_of(instr);
  const auto index_from = [&](const nir_src& src) { return ctx_.uint_src(src).to(jit_u32); };
  if (instr.has_io_semantics()) {
    // There is no such source for I/O that is not arrayed, and `vertex` then stays nonexistent, as
    // the interfaces expect.
    if (const nir_src* vertex = nir_io_arrayed_index_src(&instr)) where.vertex = index_from(*vertex);
    where.slot = index_from(*nir_io_offset_src(&instr));
    return where;
  }

  const nir_deref_path path(instr.deref());
  const nir_variable& var = *path.root()->var;
  std::span<nir_deref_instr* const> steps = path.after_root();
  // The first step of an arrayed variable's path picks the vertex or primitive. It must not count
  // towards the slot, so it is dropped before the walk.
  if (nir_is_arrayed_io(&var, ctx_.shader.info.stage)) {
    where.vertex = index_from(steps.front()->array_index);
    steps = steps.subspan(1);
  }
  // Each step adds its index times the size of what it selects. For an input `vec4 a[3][2]`,
  // `a[i][1]` gives slot i * 2 + 1.
  for (const nir_deref_instr* step : steps) {
    const glsl_type* outer = step->parent_deref()->type;
    // A struct member lies after the fields before it: past a vec4 and a mat3 it starts at slot 1
    // + 3 = 4. Indexing a vector or a compact array moves the channel instead, by two words per
    // 64-bit component, so index 3 of a dvec4 adds 6. The channel may thus pass 3, and word_of()
    // carries it into the next slot.
    if (step->deref_type == nir_deref_type_struct) {
      for (const glsl_field_record& field : outer->fields().first(step->field_index))
        where.slot += nir_type_size_vec4(field.type);
    } else if (var.data.compact || glsl_type_is_true_vector(outer)) {
      where.channel += index_from(step->array_index) * (step->type->is_64bit() ? 2 : 1);
    } else {
      where.slot += index_from(step->array_index) * nir_type_size_vec4(step->type);
    }
  }
  return where;
}

// Carries channels past the fourth into the following slots: with channel 3 and slot 0, word 2
// lies at 5, which is slot 1, channel 1. The comparison is unsigned, so a negative index looks
// huge and falls outside.
brelvm_nir_stage_io::word brelvm_nir_stage_io::word_of(const access& where, unsigned index) const {
  const jit_value channel = where.channel + index, slot = where.slot + channel / channels;
  const jit_value inside = slot < where.slot_count;
  // Lanes that are outside are pointed at the variable's first slot, which keeps every address
  // below the limit that the interfaces rely on. If the clamp left no slots, first_slot may itself
  // be at the limit, so slot 0 stands in. Callers must still apply `inside` to the result or the
  // mask.
  const unsigned first = where.slot_count ? where.first_slot : 0;
  return {{where.vertex, brelvm_vec_select(inside, slot, 0) + first, channel % channels}, inside};
}

// For values that live in registers, which cannot be indexed: visits each channel that the address may name.
void brelvm_nir_stage_io::for_each_place(const access& where, const brelvm_io_address& at,
                                         function_ref<void(unsigned, unsigned, const jit_value&)> visit) const {
  // Only a slot or channel known at translation time narrows the search. A variable of 3 slots
  // takes 3 visits if just the slot is unknown, and 12 if the channel is unknown too. `chosen`
  // marks the lanes whose address names the visited place, so at most one visit applies to a lane.
  for (unsigned slot = where.first_slot; slot < where.first_slot + where.slot_count; ++slot) {
    if (is_known(at.slot) && constant_of(at.slot) != slot) continue;
    for (unsigned channel = 0; channel < channels; ++channel)
      if (!is_known(at.channel) || constant_of(at.channel) == channel)
        visit(slot, channel, (at.slot == slot) & (at.channel == channel));
  }
}

jit_value brelvm_nir_stage_io::fetch(const access& where, const brelvm_io_address& at,
                                     const brelvm_interp_point& point) {
  const brelvm_shader_params& params = ctx_.params;
  // The order of these tests matters. Tessellation control takes both directions and mesh only
  // outputs, so whatever passes them is an input for one of the interfaces below or a value in
  // registers.
  if (params.tcs_iface) return where.is_output ? params.tcs_iface->fetch_output(at) : params.tcs_iface->fetch_input(at);
  if (params.mesh_iface && where.is_output) return params.mesh_iface->fetch_output(at);
  if (!where.is_output) {
    if (params.fs_iface) return params.fs_iface->interp(at, where.first_slot, point);
    if (params.tes_iface) return params.tes_iface->fetch_input(at);
    if (params.gs_iface) return params.gs_iface->fetch_input(at);
  }

  // Starts from zero and lets each visited place replace its lanes. Places without a value are
  // passed over, which is how unwritten outputs and slots past the end of `params.inputs` read as
  // zero.
  jit_value result = state_.f32(0);
  for_each_place(where, at, [&](unsigned slot, unsigned channel, const jit_value& chosen) {
    jit_value value;
    if (!where.is_output) {
      if (slot < params.inputs.size()) value = params.inputs[slot][channel];
    } else if (where.is_fb_fetch && params.fs_iface) {
      // An array of targets has consecutive locations, so the distance from the variable's first
      // slot also gives the distance in location.
      value = params.fs_iface->fb_fetch(where.location + slot - where.first_slot)[channel];
    } else if (const jit_var& variable = outputs_.slots[slot][channel]; variable.exists()) {
      value = variable.load();
    }
    if (value.exists()) result = brelvm_vec_select(chosen, value.as_float(), result);
  });
  return result;
}

brelvm_components brelvm_nir_stage_io::load(const nir_intrinsic_instr& instr, const brelvm_interp_point& point) {
  const access where = access_of(instr);
  const auto load_word = [&](unsigned index) {
    // If the word is known to be outside, no fetch is emitted at all. Otherwise the fetch runs at
    // the substituted address and its result is dropped in the lanes that are outside.
    const auto [at, inside] = word_of(where, index);
    return inside.is_zero() ? state_.f32(0) : brelvm_vec_select(inside, fetch(where, at, point), 0);
  };
  const unsigned bits = instr.def.bit_size;
  // Facing comes from the interface as a float whose sign holds the answer, so a test for nonzero
  // bits would not do for it.
  const bool is_facing = ctx_.params.fs_iface && !where.is_output && where.location == VARYING_SLOT_FACE;
  brelvm_components components(instr.def.num_components);
  // Components that nothing reads are not fetched, and their entries stay nonexistent.
  for (unsigned c : set_bits(nir_def_components_read_mask(&instr.def))) {
    // A 64-bit component c spans words 2c and 2c + 1, low half first, so component 1 joins words 2
    // and 3. Narrower integers and halves are the low bits of their word, and booleans are any
    // nonzero word, which matches what store() writes.
    const jit_value first = load_word(bits == 64 ? 2 * c : c);
    components[c] = bits == 32   ? first
                    : bits == 64 ? brelvm_join_halves(first, load_word(2 * c + 1))
                    : bits > 1   ? first.as_uint().to_width(bits)
                    : is_facing  ? first.as_float() > 0
                                 : first.as_uint() != 0;
  }
  return components;
}

// `word_value` may be a scalar. It is broadcast because both the interfaces and the variables hold
// one value per lane.
void brelvm_nir_stage_io::store_word(const access& where, unsigned index, const jit_value& word_value) {
  const auto [at, inside] = word_of(where, index);
  if (inside.is_zero()) return;
  const jit_value value = word_value.as_float().broadcast(ctx_.length);
  // Lanes that are outside are taken out of the mask, so the store at their substituted address
  // does not land.
  if (ctx_.params.tcs_iface) return ctx_.params.tcs_iface->store_output(at, value, ctx_.exec.active() & inside);
  if (ctx_.params.mesh_iface) return ctx_.params.mesh_iface->store_output(at, value, ctx_.exec.active() & inside);
  for_each_place(where, at, [&](unsigned slot, unsigned channel, const jit_value& chosen) {
    // The visited slots lie in the range for which the constructor created variables, which is why
    // the variable is used without a test.
    const jit_var& variable = outputs_.slots[slot][channel];
    const jit_value mask = ctx_.exec.value() & (chosen & inside);
    // With every lane known to store, the old value is not loaded. Otherwise it is merged back in,
    // so that inactive lanes and those that name another place keep theirs.
    variable.store(mask.is_all_ones() ? value : brelvm_vec_select(mask, value, variable.load()));
  });
}

void brelvm_nir_stage_io::store(const nir_intrinsic_instr& instr, const nir_src& data) {
  const access where = access_of(instr);
  // The write mask may name more components than the data has, and those bits are dropped.
  for (unsigned c : set_bits(instr.write_mask() & bit_mask(data.ssa->num_components))) {
    const jit_value value = ctx_.values.get(data, c);
    if (value.width() == 64) {
      store_word(where, 2 * c, value.as_uint().to(jit_u32));
      store_word(where, 2 * c + 1, (value.as_uint() >> 32).to(jit_u32));
    } else {
      // Booleans become all ones or zero and narrow values are zero-extended, so that load() can
      // recover them from the word.
      store_word(where, c,
                 value.width() == 1    ? value.to_mask()
                 : value.width() == 32 ? value
                                       : value.as_uint().to(jit_u32));
    }
  }
}

// A lane mask is -1 where it holds, so subtracting it counts.
void brelvm_nir_stage_io::finish() { streams_.finish(ctx_.exec.active()); }

// An empty result means that the instruction is not handled here, while an empty list of
// components means that it was handled and yields no value.
brelvm_emitted brelvm_nir_stage_io::emit(const nir_intrinsic_instr& instr) {
  const auto offset = [&](unsigned axis) { return ctx_.values.get(instr.src[1], axis).as_float(); };
  // clang-format off
  switch (instr.intrinsic) {
    case nir_intrinsic_load_deref: case nir_intrinsic_load_input: case nir_intrinsic_load_per_primitive_input:
    case nir_intrinsic_load_per_vertex_input: case nir_intrinsic_load_output: case nir_intrinsic_load_per_vertex_output:
    case nir_intrinsic_load_per_primitive_output:
      // Derefs also reach memory that is neither input nor output; those loads and stores are
      // declined.
      if (!reaches_io(instr)) return {};
      return load(instr);
    case nir_intrinsic_interp_deref_at_centroid: return load(instr, {.kind = brelvm_interp_point::centroid});
    case nir_intrinsic_interp_deref_at_sample:
      return load(instr, {.kind = brelvm_interp_point::sample, .sample_index = ctx_.uint_src(instr.src[1])});
    case nir_intrinsic_interp_deref_at_offset:
      return load(instr, {.kind = brelvm_interp_point::offset, .offsets = {offset(0), offset(1)}});

    case nir_intrinsic_store_deref:
      if (!reaches_io(instr)) return {};
      store(instr, instr.src[1]);
      break;
    case nir_intrinsic_store_output: case nir_intrinsic_store_per_vertex_output:
    case nir_intrinsic_store_per_primitive_output:
      store(instr, instr.src[0]);
      break;
    case nir_intrinsic_set_vertex_and_primitive_count:
      // Without an interface to receive them, the counts are reported as not handled, and so is
      // the launch below.
      if (!ctx_.params.mesh_iface) return {};
      ctx_.params.mesh_iface->set_counts(ctx_.uint_src(instr.src[0]), ctx_.uint_src(instr.src[1]), ctx_.exec.active());
      break;
    case nir_intrinsic_launch_mesh_workgroups:
      if (!ctx_.params.task_iface) return {};
      ctx_.params.task_iface->launch({ctx_.uint_src(instr.src[0], 0), ctx_.uint_src(instr.src[0], 1),
                                      ctx_.uint_src(instr.src[0], 2)}, ctx_.exec.active());
      break;
    // The output variables are handed over as they stand at this point in the shader, so the
    // stores before this instruction must already have been emitted.
    case nir_intrinsic_emit_vertex: streams_.emit_vertex(outputs_, ctx_.exec.active(), instr.stream_id()); break;
    case nir_intrinsic_end_primitive: streams_.end_primitive(ctx_.exec.active(), instr.stream_id()); break;
    default: return {};
  }
  // clang-format on
  return brelvm_components{};
}

}  // namespace brelind
