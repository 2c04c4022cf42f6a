/*
 * Replaces outputs that the consumer can compute for itself, and merges outputs that carry the
 * same stored value. Both passes walk the scalar slots upwards, take those in set_output_equal
 * whose location allows the step, redirect or replace the loads, and leave the stores to
 * remove_slot. Propagation first prices the stored expression with a walk that marks visited
 * instructions in their pass flags, then rebuilds it in front of each load.
 * varying_link_movability has to run before that, because the walk asks deref_is_movable_uniform,
 * which reads the two flags it sets. The cloner also serves backward motion, where inputs of the
 * consumer turn into values the producer stores.
 */
#include <algorithm>
#include <cstring>
#include <string_view>

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/opt/io/propagate_outputs.h"
#include "compiler/nir/opt/varyings/link_state.h"
#include "compiler/types/subroutine_uniform.h"
#include "util/containers/hash_table.h"

namespace brelind {
namespace {

constexpr unsigned components_per_column = 4;

// Instruction costs, in the units of varying_max_cost.
constexpr unsigned cost_indirect_deref = 128;
constexpr unsigned cost_per_dword_loaded = 2;
constexpr unsigned cost_float64 = 16;

// Each matrix column is charged as a full vec4 whatever its real width, and 64-bit types count
// double. A float costs 4, a mat4[3] costs 4 * 4 * 3 = 48 and a dvec2 costs 4 * 1 * 2 = 8.
unsigned uniform_variable_slot_components(const nir_variable& var) {
  const glsl_type* element = glsl_type_strip_arrays(var.type);
  unsigned components = components_per_column * std::max(1u, unsigned(element->matrix_columns));
  if (glsl_type_contains_64bit(element)) components *= 2;
  return std::max(1u, components * std::max(1u, glsl_type_flat_array_length(var.type)));
}

unsigned ubo_variable_count(const nir_variable& var) {
  // An array of blocks needs one buffer per element, so a block array of 4 counts as 4. Anything
  // whose innermost type is not an interface counts once, however long its array is.
  if (!glsl_type_strip_arrays(var.type)->is_interface()) return 1;
  return std::max(1u, glsl_type_flat_array_length(var.type));
}

bool same_variable(const nir_variable& a, const nir_variable& b, bool match_by_binding) {
  if (match_by_binding) return a.data.binding == b.data.binding;
  // A variable without a name matches nothing, so it is counted in both shaders and the total errs
  // on the high side.
  return a.name && b.name && !std::strcmp(a.name, b.name);
}

// What the variables of the mode cost in both shaders together, each shared one counted once.
unsigned combined_count(const nir_shader* producer, const nir_shader* consumer, nir_variable_mode mode,
                        bool match_by_binding, unsigned (*count)(const nir_variable&)) {
  unsigned total = 0;
  for (const nir_variable& var : producer->variables_of(mode)) total += count(var);
  for (const nir_variable& var : consumer->variables_of(mode)) {
    // With A and B in the producer and B and C in the consumer, the total is A + B + C, and B is
    // charged at the producer's size.
    bool shared = false;
    for (const nir_variable& other : producer->variables_of(mode))
      shared = shared || same_variable(var, other, match_by_binding);
    if (!shared) total += count(var);
  }
  return total;
}

// Rounds up, so 1-bit and 16-bit values take one dword and 64-bit values two.
unsigned dwords_of(unsigned bit_size) { return (bit_size + 31) / 32; }

// The price depends on the operation and the bit size; the number of components does not enter it.
// Moves, vector construction and the sign, absolute and saturate modifiers are free.
unsigned alu_cost(const nir_alu_instr& alu) {
  const unsigned bits = alu.def.bit_size;
  const bool wide = bits == 64;
  switch (alu.op) {
    case nir_op_fabs:
    case nir_op_fneg:
    case nir_op_fsat:
    case nir_op_mov:
    case nir_op_vec2:
    case nir_op_vec3:
    case nir_op_vec4:
    case nir_op_vec5:
    case nir_op_vec8:
    case nir_op_vec16: return 0;
    case nir_op_fcos:
    case nir_op_fcos_amd:
    case nir_op_fexp2:
    case nir_op_flog2:
    case nir_op_frcp:
    case nir_op_frsq:
    case nir_op_fsin:
    case nir_op_fsin_amd:
    case nir_op_fsqrt: return wide ? 32 : 4;
    case nir_op_fdiv: return wide ? 80 : 5;
    case nir_op_fmod:
    case nir_op_frem: return wide ? 80 : 8;
    case nir_op_fpow: return 9;
    case nir_op_fsign:
    case nir_op_imul_high:
    case nir_op_umul_high: return 4;
    case nir_op_idiv:
    case nir_op_imod:
    case nir_op_irem:
    case nir_op_udiv:
    case nir_op_umod: return wide ? 80 : 40;
    case nir_op_imul:
    case nir_op_imul_2x32_64:
    case nir_op_umul_2x32_64:
    // A 16-bit product costs 1, a 32-bit one 4 and a 64-bit one 4 * 2 = 8. The size is that of the
    // result, so the 2x32_64 forms cost 8.
    case nir_op_umul_low: return bits <= 16 ? 1 : 4 * dwords_of(bits);
    default: break;
  }
  const nir_op_info& info = alu.info();
  // The first source counts as well as the result, so narrowing operations are priced by their
  // wide input: a conversion from a 64-bit float to a 32-bit one costs 16, and a 64-bit integer
  // comparison with a 1-bit result costs 2.
  const unsigned source_bits = alu.src.empty() ? 0 : alu.src[0].ssa->bit_size;
  if ((wide && nir_alu_type_base(info.output_type) == nir_type_float) ||
      (source_bits == 64 && nir_alu_type_base(info.input_types[0]) == nir_type_float))
    return cost_float64;
  return dwords_of(std::max(bits, source_bits));
}

// One object prices one expression. It relies on the pass flags of the shader being zero at the
// start, since a set flag means already counted.
class expression_cost {
 public:
  explicit expression_cost(const varying_link_state& state) : state_(state) {}

  // Whether the value can be computed in the other shader; adds the cost of what it has not seen.
  bool movable(nir_instr* instr) {
    switch (instr->kind) {
      case nir_instr_type_load_const:
      // Constants and undefined values cost nothing and have no sources, so they need no mark.
      case nir_instr_type_undef: return true;
      case nir_instr_type_alu: break;
      case nir_instr_type_deref:
        if (!deref_is_movable_uniform(state_, *instr->as<nir_deref_instr>())) return false;
        break;
      case nir_instr_type_intrinsic:
        // Any other intrinsic ends the walk with a refusal. The deref that a load_deref reads is a
        // source, so the recursion below checks it, its parents and its array indices too.
        if (instr->as<nir_intrinsic_instr>()->intrinsic != nir_intrinsic_load_deref) return false;
        break;
      default: return false;
    }
    // A shared operand is charged once: in x * x the load of x counts a single time. Returning
    // true is right for a marked instruction because a refusal stops the whole walk, so no refused
    // instruction is met again.
    if (instr->pass_flags) return true;
    cost += (state_.instr_cost ? state_.instr_cost : varying_default_instr_cost)(instr);
    instr->pass_flags = 1;
    return nir_foreach_src(instr, [&](nir_src& src) { return movable(src.ssa->parent_instr); });
  }

  // Meaningful once movable has returned true; a refused walk leaves a partial sum.
  unsigned cost = 0;

 private:
  const varying_link_state& state_;
};

// The per-vertex input that an interpolation reads, the first found depth-first.
nir_intrinsic_instr* find_per_vertex_input_load(nir_instr* instr) {
  // The search passes through ALU instructions only. Which vertex's load it finds does not matter
  // to the cloner, which needs just the slot, and the three loads of a pattern share it.
  if (nir_intrinsic_instr* load = instr->as(nir_intrinsic_load_per_vertex_input)) return load;
  nir_alu_instr* alu = instr->as<nir_alu_instr>();
  if (!alu) return nullptr;
  for (const nir_alu_src& src : alu->src)
    if (nir_intrinsic_instr* load = find_per_vertex_input_load(src.ssa->parent_instr)) return load;
  return nullptr;
}

nir_intrinsic_instr* first_store(const varying_link_state& state, unsigned slot) {
  const auto& stores = state.slots[slot].producer_stores;
  return stores.empty() ? nullptr : stores.front();
}

// Whether the consumer may see the stored value in place of what it reads.
bool can_replace_fixed_function_input(const varying_link_state& state, unsigned slot, const nir_instr* value) {
  if (!state.fragment_consumer()) return true;
  const unsigned location = location_of_scalar_slot(slot);
  // A colour has to be a constant, since the range of a uniform is unknown here. A constant of 0.5
  // passes, while 1.5 would be clamped on the way and is refused; NaN fails both comparisons.
  const nir_load_const_instr* constant = value->as<nir_load_const_instr>();
  // The constant at its own size: 16-bit colours are clamped as well.
  const double x = constant ? nir_const_value_as_float(constant->value[0], constant->def.bit_size) : 0;
  // Colours are clamped on the way.
  if (is_color_slot(location)) return constant && x >= 0.0 && x <= 1.0;
  if (!is_tex_coord_slot(location)) return true;
  // Point sprites may replace x and y; z and w are replaced by 0 and 1.
  const unsigned within = slot % scalar_slots_per_slot;
  // The position counts half components: 0 is x, 2 is y, 4 is z and 6 is w. A z of 0.0 or a w of
  // 1.0 reads the same whether or not a point sprite replaces it, so these constants can go to the
  // consumer.
  if (!constant || within == 0 || within == 2) return false;
  if (within == 4) return x == 0.0;
  if (within == 6) return x == 1.0;
  return true;
}

// Replaces the loads of one shader by the slot's stored value, rebuilt there.
void replace_loads(varying_link_state& state, std::vector<nir_intrinsic_instr*>& loads, nir_builder& b,
                   nir_instr* value, bool& progress) {
  for (nir_intrinsic_instr* load : loads) {
    b.cursor = nir_before_instr(load);
    // The table is new for each load because a copy placed in front of one load need not dominate
    // the next.
    nir_remap_table table;
    nir_def* rebuilt = clone_expression_to_other_shader(state, b, table, nir_instr_def(value));
    // Reading the value directly skips the interpolation, which would have turned an infinity into
    // a NaN; the multiply-add reproduces that where the shader preserves NaNs.
    if (load->intrinsic == nir_intrinsic_load_interpolated_input && preserves_nan(*b.shader, load->def.bit_size))
      rebuilt = build_fma_zero_passthrough(b, rebuilt);
    nir_def_replace(&load->def, rebuilt);
    progress = true;
  }
  // The loads have been replaced, so the record must not keep pointers to them.
  loads.clear();
}

constexpr int not_deduplicated = -1;

// The group within which outputs may be merged: inputs that the rasteriser treats alike.
int deduplication_class(const varying_link_state& state, unsigned slot) {
  const unsigned location = location_of_scalar_slot(slot);
  // Per-patch values form a group of their own, because merging one with a per-vertex output would
  // change how it is indexed.
  if (is_patch_scalar_slot(slot) || location == VARYING_SLOT_TESS_LEVEL_OUTER ||
      location == VARYING_SLOT_TESS_LEVEL_INNER)
    return 0;
  // Without a rasteriser in between, per-vertex outputs are all alike. Group 1 is reused for flat
  // inputs below, which cannot clash because a link has one consumer stage.
  if (!state.fragment_consumer()) return 1;
  const auto& loads = state.slots[slot].consumer_loads;
  if (loads.empty()) return not_deduplicated;
  const nir_intrinsic_instr& first = *loads.front();
  const bool color = is_color_slot(location);
  switch (first.intrinsic) {
    case nir_intrinsic_load_input: return color ? 2 : 1;
    case nir_intrinsic_load_input_vertex: return first.io_semantics().interp_explicit_strict ? 4 : 3;
    case nir_intrinsic_load_per_primitive_input: return 5;
    case nir_intrinsic_load_interpolated_input: break;
    default: return not_deduplicated;
  }

  const nir_intrinsic_instr* barycentric = nullptr;
  // The first load at something other than an offset, a sample index or the centroid speaks for
  // the slot: loads at the centroid and then at the pixel make it a pixel slot. If there is none,
  // the first load decides.
  for (const nir_intrinsic_instr* load : loads) {
    const nir_intrinsic_instr* candidate = load->src[0].ssa->as<nir_intrinsic_instr>();
    const nir_intrinsic_op op = candidate ? candidate->intrinsic : nir_num_intrinsics;
    if (op != nir_intrinsic_load_barycentric_at_offset && op != nir_intrinsic_load_barycentric_at_sample &&
        op != nir_intrinsic_load_barycentric_centroid) {
      barycentric = candidate;
      break;
    }
  }
  if (!barycentric) barycentric = first.src[0].ssa->as<nir_intrinsic_instr>();
  // With flexible interpolation the sampling position does not split the groups. Colours stay
  // apart from other inputs, and those without an interpolation mode stay apart from those with
  // one.
  if (state.flexible_interpolation) {
    if (!color) return 6;
    if (!barycentric) return not_deduplicated;
    return barycentric->interp_mode() == INTERP_MODE_NONE ? 8 : 7;
  }
  if (!barycentric) return not_deduplicated;
  unsigned kind;
  switch (barycentric->intrinsic) {
    case nir_intrinsic_load_barycentric_pixel: kind = 0; break;
    case nir_intrinsic_load_barycentric_centroid: kind = 1; break;
    case nir_intrinsic_load_barycentric_at_offset:
    case nir_intrinsic_load_barycentric_at_sample: return not_deduplicated;
    default: kind = 2;
  }
  const glsl_interp_mode mode = barycentric->interp_mode();
  // A non-colour input without perspective at the centroid falls into 12 + 1 = 13. Colours
  // distinguish a third case, a mode that is neither smooth nor without perspective, from 21
  // upwards.
  if (!color) return (mode == INTERP_MODE_NOPERSPECTIVE ? 12 : 9) + kind;
  if (mode == INTERP_MODE_SMOOTH) return 15 + kind;
  return (mode == INTERP_MODE_NOPERSPECTIVE ? 18 : 21) + kind;
}
// One more than the largest group, 21 + 2 = 23; the groups index an array of this size.
constexpr unsigned num_deduplication_classes = 24;

bool is_emit_vertex(const nir_instr& instr) {
  const nir_intrinsic_instr* intrinsic = instr.as<nir_intrinsic_instr>();
  return intrinsic && (intrinsic->intrinsic == nir_intrinsic_emit_vertex ||
                       intrinsic->intrinsic == nir_intrinsic_emit_vertex_with_counter);
}

// Whether `store` is accompanied by `other` of the same value: in its block, for the same vertex, with no vertex
// emitted between them. Otherwise the slot merged into could be unwritten where the removed one was written.
bool stores_together(const nir_intrinsic_instr& store, const nir_intrinsic_instr& other) {
  if (store.block != other.block) return false;
  const nir_src* vertex = nir_io_arrayed_index_src(&store);
  const nir_src* other_vertex = nir_io_arrayed_index_src(&other);
  // Vertex indices are compared as SSA values, so equal indices computed by two instructions count
  // as different vertices and prevent the merge.
  if ((vertex == nullptr) != (other_vertex == nullptr) || (vertex && vertex->ssa != other_vertex->ssa)) return false;
  unsigned seen = 0;  // of the two stores
  for (const nir_instr& instr : store.block->instrs) {
    seen += &instr == &store;
    seen += &instr == &other;
    if (seen == 2) return true;
    // Outputs written after an emit belong to the next vertex. In the order store, emit, other
    // store, the count is 1 at the emit and the pair is rejected; the order of the two stores does
    // not matter.
    if (seen == 1 && is_emit_vertex(instr)) return false;
  }
  return true;
}

// Each store of the slot needs a partner, but not the reverse: `by` may also be written in places
// where the slot is not.
bool stores_covered(const varying_link_state& state, unsigned slot, unsigned by) {
  for (const nir_intrinsic_instr* store : state.slots[slot].producer_stores) {
    bool covered = false;
    for (const nir_intrinsic_instr* other : state.slots[by].producer_stores)
      covered = covered || stores_together(*store, *other);
    if (!covered) return false;
  }
  return true;
}

// Semantics and component together select the scalar slot. The base is left to the caller, because
// loads in the consumer and in the producer take it from different accesses.
void take_semantics(nir_intrinsic_instr& access, const nir_intrinsic_instr& model) {
  access.set_io_semantics(model.io_semantics());
  access.set_component(model.component());
}

}  // namespace

void varying_link_movability(varying_link_state& state, const nir_shader* producer, const nir_shader* consumer,
                             unsigned max_uniform_components, unsigned max_ubos) {
  // The limit is compared with the union of both shaders' variables, as if the consumer received
  // everything the producer has. Any selection of expressions can then move without counting
  // again. It is all or nothing: one component over the limit and no uniform moves.
  state.can_move_uniforms =
      max_uniform_components >=
      combined_count(producer, consumer, nir_var_uniform, state.match_by_binding, uniform_variable_slot_components);
  state.can_move_ubos =
      max_ubos >= combined_count(producer, consumer, nir_var_mem_ubo, state.match_by_binding, ubo_variable_count);
}

unsigned varying_default_instr_cost(nir_instr* instr) {
  switch (instr->kind) {
    case nir_instr_type_deref: {
      const nir_deref_instr& deref = *instr->as<nir_deref_instr>();
      // The address itself is free unless an array index is not constant; the load that uses it
      // carries the rest of the cost, 2 for 32 bits and 4 for 64.
      return deref.deref_type == nir_deref_type_array && !deref.array_index.ssa->is_const() ? cost_indirect_deref : 0;
    }
    case nir_instr_type_intrinsic:
      return cost_per_dword_loaded * dwords_of(instr->as<nir_intrinsic_instr>()->def.bit_size);
    case nir_instr_type_alu: return alu_cost(*instr->as<nir_alu_instr>());
    default: return 0;
  }
}

bool deref_is_movable_uniform(const varying_link_state& state, const nir_deref_instr& deref) {
  const nir_variable_mode allowed = nir_variable_mode((state.can_move_uniforms ? nir_var_uniform : nir_var_none) |
                                                      (state.can_move_ubos ? nir_var_mem_ubo : nir_var_none));
  if (!(deref.modes & allowed)) return false;
  // Casts and other kinds of deref are refused, leaving chains that can be rebuilt from a variable
  // by member and index.
  if (deref.deref_type != nir_deref_type_var && deref.deref_type != nir_deref_type_array &&
      deref.deref_type != nir_deref_type_struct)
    return false;
  const nir_variable* var = deref.root_variable();
  if (!var) return false;
  // Subroutine uniforms are selected separately for each stage, so the other shader could not read
  // the same value. An unnamed variable is accepted.
  return !var->name || !std::string_view(var->name).starts_with(subroutine_uniform_prefix);
}

nir_def* clone_expression_to_other_shader(varying_link_state& state, nir_builder& b, nir_remap_table& table,
                                          nir_def* value) {
  // An operand used twice is rebuilt once, which also keeps expressions with much sharing from
  // growing as they are copied.
  if (nir_def* done = table.find(value)) return done;
  nir_instr* instr = value->parent_instr;
  // A tessellation-evaluation interpolation marked by backward motion: the producer has each vertex's value.
  if (instr->is<nir_alu_instr>() && (instr->pass_flags & motion_pattern_root)) {
    nir_def* stored = first_store(state, scalar_slot_of_access(*find_per_vertex_input_load(instr), false))->src[0].ssa;
    table.add(value, stored);
    return stored;
  }
  nir_intrinsic_instr* intrinsic = instr->as<nir_intrinsic_instr>();
  if (intrinsic && intrinsic->intrinsic != nir_intrinsic_load_deref) {
    // An input of the consumer: the producer has its value.
    nir_def* stored = first_store(state, scalar_slot_of_access(*intrinsic, false))->src[0].ssa;
    table.add(value, stored);
    return stored;
  }
  if (instr->is<nir_undef_instr>()) {
    nir_def* undef = b.undef(value->num_components, value->bit_size);
    table.add(value, undef);
    return undef;
  }
  // Sources go first, so that their copies stand before the instruction and the table can map
  // every operand when it is cloned.
  nir_foreach_src(instr, [&](nir_src& src) {
    clone_expression_to_other_shader(state, b, table, src.ssa);
    return true;
  });
  // A variable deref names its variable outside its sources, so the mapping is added by hand. The
  // variable is created in the other shader if no match exists there.
  if (nir_deref_instr* deref = instr->as<nir_deref_instr>(); deref && deref->deref_type == nir_deref_type_var)
    table.add(deref->var, nir_find_or_clone_variable(b.shader, deref->var, state.match_by_binding));
  nir_instr* copy = nir_instr_clone(b.shader, instr, &table);
  if (nir_intrinsic_instr* load = copy->as<nir_intrinsic_instr>()) load->set_access(ACCESS_NONE);
  nir_builder_instr_insert(b, copy);
  nir_def* result = nir_instr_def(copy);
  table.add(value, result);
  return result;
}

bool preserves_nan(const nir_shader& shader, unsigned bit_size) {
  const uint32_t mode = shader.info.float_controls_execution_mode;
  switch (bit_size) {
    case 16: return mode & FLOAT_MODE_NAN_PRESERVE_FP16;
    case 64: return mode & FLOAT_MODE_NAN_PRESERVE_FP64;
    default: return mode & FLOAT_MODE_NAN_PRESERVE_FP32;
  }
}

nir_def* build_barycentric(nir_builder& b, varying_barycentric kind) {
  nir_intrinsic_instr* barycentric = nir_intrinsic_instr_create(b.shader, kind.op);
  barycentric->set_interp_mode(kind.mode);
  nir_def_init(barycentric, &barycentric->def, 2, 32);
  nir_builder_instr_insert(b, barycentric);
  return &barycentric->def;
}

nir_def* build_fma_zero_passthrough(nir_builder& b, nir_def* value) {
  nir_def* zero = b.imm_zero(1, value->bit_size);
  // Without exact, the optimiser could fold value * 0 + value back to value. Finite values come
  // through unchanged, while an infinity gives infinity * 0 = NaN. The builder's previous setting
  // is restored afterwards.
  const bool exact = std::exchange(b.exact, true);
  nir_def* result = b.ffma(value, zero, value);
  b.exact = exact;
  return result;
}

void propagate_uniform_expressions(varying_link_state& state) {
  nir_shader* producer = state.producer_builder.shader;
  for (unsigned slot = 0; slot < num_scalar_slots; slot++) {
    if (!state[set_output_equal][slot]) continue;
    if (!(varying_slot_allowed_opts(state, location_of_scalar_slot(slot)) & varying_opt_propagate)) continue;
    varying_scalar_slot& record = state.slots[slot];
    // Marks left by an earlier slot would make shared instructions look free, so each slot is
    // priced from zero.
    nir_shader_clear_pass_flags(producer);
    expression_cost cost(state);
    const bool movable = cost.movable(record.stored_value) && cost.cost <= state.max_expression_cost;
    // The marks must be gone before cloning: they use the same bit as motion_pattern_root, and the
    // cloner would take a marked ALU instruction for an interpolation pattern.
    nir_shader_clear_pass_flags(producer);
    if (!movable || !can_replace_fixed_function_input(state, slot, record.stored_value)) continue;
    replace_loads(state, record.consumer_loads, state.consumer_builder, record.stored_value, state.progress.consumer);
    // The producer's own reads are rebuilt in place as well, since the stored value need not
    // dominate them. Both lists are empty by the time the slot is removed.
    replace_loads(state, record.producer_loads, state.producer_builder, record.stored_value, state.progress.producer);
    remove_slot(state, slot);
  }
}

void deduplicate_outputs(varying_link_state& state) {
  // Keyed by the instruction that defines the value, so two instructions computing equal results
  // are not merged here.
  std::array<hash_table<const nir_instr*, unsigned>, num_deduplication_classes> first_with_value;
  for (unsigned slot = 0; slot < num_scalar_slots; slot++) {
    if (!state[set_output_equal][slot]) continue;
    if (!(varying_slot_allowed_opts(state, location_of_scalar_slot(slot)) & varying_opt_deduplicate)) continue;
    const int group = deduplication_class(state, slot);
    if (group == not_deduplicated) continue;
    varying_scalar_slot& record = state.slots[slot];
    if (!first_with_value[group].contains(record.stored_value)) {
      first_with_value[group].insert(record.stored_value, slot);
      continue;
    }
    const unsigned found = first_with_value[group].search_data(record.stored_value);
    varying_scalar_slot& kept = state.slots[found];
    // The slot is not recorded either. If slots 8, 10 and 12 store one value and 8 does not cover
    // 10, then 12 is still compared with 8 alone.
    if (!stores_covered(state, slot, found)) continue;
    const nir_intrinsic_instr& model = *kept.producer_stores.front();
    for (nir_intrinsic_instr* load : record.consumer_loads) {
      take_semantics(*load, model);
      // The base comes from a load of the same shader that already reads the kept slot; without
      // one, the load keeps its own.
      if (!kept.consumer_loads.empty()) load->set_base(kept.consumer_loads.front()->base());
      // The moved loads join the kept slot's record, so that later steps see all its readers.
      kept.consumer_loads.push_back(load);
      state.progress.consumer = true;
    }
    for (nir_intrinsic_instr* load : record.producer_loads) {
      take_semantics(*load, model);
      load->set_base(model.base());
      kept.producer_loads.push_back(load);
      state.progress.producer = true;
    }
    // The loads now belong to the kept slot, so this record must let go of them before it is
    // removed.
    record.consumer_loads.clear();
    record.producer_loads.clear();
    remove_slot(state, slot);
  }
}

}  // namespace brelind
