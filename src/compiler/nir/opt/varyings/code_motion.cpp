/*
 * Takes an expression that the consumer shader computes from its inputs, has the producer shader
 * compute it instead, and passes the result in one of the slots. Loads of suitable slots are first
 * marked in the consumer's pass flags. From such a load the search climbs the use dominance tree,
 * classifying instructions as it meets them, to the highest one worth moving. The category of a
 * value, how it varies over the primitive, decides which operations may move across interpolation.
 * A move rewrites the consumer, then the producer, then the records of the other inputs, and ends
 * the call.
 */
#include <optional>

#include "compiler/nir/analysis/use_dominance.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/opt/varyings/link_state.h"

namespace brelind {
namespace {

// The consumer's pass flags while an expression is looked for.
enum motion_flag : uint8_t {
  // An instruction with neither this flag nor the next has not been classified yet.
  motion_movable = 1u << 1,
  motion_not_movable = 1u << 2,
  // Set on an expression that could not be moved, so that another slot leading to the same
  // expression does not try it again.
  motion_tried = 1u << 3,
  motion_gathered = 1u << 4,
  // The top three bits hold the category, a multiple of 32 from 0 to 224, so categories can be
  // compared and combined without shifting.
  motion_category_mask = 0xe0,
};

// How a value varies over a primitive: with nothing, flat, or interpolated in one of six ways.
enum motion_category : uint8_t {
  category_uniform = 0,
  category_flat = 32,
  category_interpolated = 64,  // perspective pixel, centroid, sample, then linear pixel, centroid, sample
  category_step = 32,
};

unsigned category_of(const nir_instr* instr) { return instr->pass_flags & motion_category_mask; }
bool is_classified(const nir_instr* instr) { return instr->pass_flags & (motion_movable | motion_not_movable); }
bool is_movable(const nir_instr* instr) { return instr->pass_flags & motion_movable; }

// Float controls that interpolation could break: signed zeros, infinities, NaNs and denormals of the result's size.
uint32_t exactness_bits(unsigned bit_size) {
  constexpr uint32_t half_float_bits = FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP16 | FLOAT_MODE_INF_PRESERVE_FP16 |
                                       FLOAT_MODE_NAN_PRESERVE_FP16 | FLOAT_MODE_DENORM_PRESERVE_FP16;
  // The bits of 32- and 64-bit values follow those of 16-bit ones.
  const unsigned size_shift = bit_size == 16 ? 0 : bit_size == 64 ? 2 : 1;
  // For a 32-bit result the shift is 1, which turns each 16-bit control into its 32-bit neighbour;
  // a 64-bit result shifts by 2.
  return half_float_bits << size_shift;
}

class expression_mover {
 public:
  explicit expression_mover(varying_link_state& state) : state_(state) {}

  // Moves at most one expression. A move changes uses in the consumer, so the flags and the
  // dominance tree built here no longer describe it, and the next call starts again from cleared
  // flags.
  bool move_one() {
    const gl_shader_stage producer = state_.producer_stage;
    if (producer == VORL_SHADER_GEOMETRY || producer == VORL_SHADER_TASK || producer == VORL_SHADER_MESH) return false;
    nir_shader* consumer = state_.consumer_builder.shader;
    nir_shader_clear_pass_flags(consumer);
    find_candidates();
    if (candidates_.empty()) return false;
    nir_function_impl* impl = state_.consumer_builder.impl;
    dominance_.emplace(impl);
    // Set before the first candidate is tried, so it also holds when no expression moves.
    state_.consumer_indices_overwritten = true;
    for (unsigned slot : candidates_)
      if (try_candidate(slot)) return true;
    return false;
  }

 private:
  // Replaces the whole flag byte, so earlier flags of the instruction are lost.
  void mark(nir_instr* instr, uint8_t flags) { instr->pass_flags = flags; }

  void find_candidates() {
    for (unsigned slot = 0; slot < num_scalar_slots; slot++) {
      if (!state_[set_output_equal][slot]) continue;
      if (!(varying_slot_allowed_opts(state_, location_of_scalar_slot(slot)) & varying_opt_move_backward)) continue;
      const varying_scalar_slot& record = state_.slots[slot];
      // With a single store and no loads in the producer, the stored value can be replaced without
      // another access there seeing the change.
      if (!record.producer_loads.empty() || record.producer_stores.size() != 1) continue;
      const nir_intrinsic_instr& store = *record.producer_stores.front();
      if (state_.consumer_stage == VORL_SHADER_TESS_EVAL && record.pattern_root) {
        // The producer must write each vertex's own value.
        const nir_src* vertex = nir_io_arrayed_index_src(&store);
        if (state_.producer_stage == VORL_SHADER_TESS_CTRL &&
            (!vertex || !value_is_system_value_load(vertex->ssa, SYSTEM_VALUE_INVOCATION_ID)))
          continue;
        mark(record.pattern_root, motion_pattern_root | motion_movable | record.pattern_order);
      } else {
        // The new value takes over the slot, so a second load that still expects the old value
        // would read the wrong thing.
        if (record.consumer_loads.size() != 1 || store.intrinsic == nir_intrinsic_store_per_vertex_output) continue;
        nir_intrinsic_instr* load = record.consumer_loads.front();
        const int category = load_category(*load, slot);
        if (category < 0) continue;
        mark(load, motion_movable | category);
      }
      // A slot captured by transform feedback must keep its value and so cannot carry the result.
      // Its load is marked all the same, because it may be an operand of an expression that
      // another slot carries.
      if (!state_[set_xfb][slot]) candidates_.push_back(slot);
    }
  }

  bool convergent(unsigned slot, unsigned bit_size) { return state_.sized(set_convergent_32, bit_size)[slot]; }

  // Returns -1 for a load that cannot take part in a move. A plain input load is uniform in
  // tessellation evaluation, and in a fragment shader if the slot is convergent; otherwise it is
  // flat.
  int load_category(const nir_intrinsic_instr& load, unsigned slot) {
    const bool fragment = state_.fragment_consumer();
    if (load.intrinsic == nir_intrinsic_load_input) {
      if (state_.consumer_stage == VORL_SHADER_TESS_EVAL) return category_uniform;
      return fragment && convergent(slot, load.def.bit_size) ? category_uniform : category_flat;
    }
    if (load.intrinsic != nir_intrinsic_load_interpolated_input || !fragment) return -1;
    const nir_intrinsic_instr* barycentric = load.src[0].ssa->as<nir_intrinsic_instr>();
    if (!barycentric) return -1;
    // Tested before the kind of barycentric, so a convergent input counts as uniform even with a
    // barycentric that the switch below would turn down.
    if (convergent(slot, load.def.bit_size)) return category_uniform;
    int category;
    switch (barycentric->intrinsic) {
      case nir_intrinsic_load_barycentric_pixel: category = category_interpolated; break;
      case nir_intrinsic_load_barycentric_centroid: category = category_interpolated + category_step; break;
      case nir_intrinsic_load_barycentric_sample: category = category_interpolated + 2 * category_step; break;
      default: return -1;
    }
    // The three linear categories follow the three perspective ones: a linear centroid load gets
    // 64 + 32 + 3 * 32 = 192.
    return barycentric->interp_mode() == INTERP_MODE_NOPERSPECTIVE ? category + 3 * category_step : category;
  }

  // Combines the category of a source into `combined`; false when the two cannot mix.
  static bool combine(unsigned& combined, unsigned category) {
    // Uniform values mix with everything and leave the result as it is. Two other categories mix
    // only when equal, so flat with interpolated fails, as does pixel with centroid.
    if (!category) return true;
    if (combined && combined != category) return false;
    combined = category;
    return true;
  }

  // Classifies sources that have no flags yet, which makes classify() recursive through the
  // operands. The first source that cannot move or mix makes the whole result false.
  bool sources_combine(nir_instr* instr, unsigned& combined) {
    return nir_foreach_src(instr, [&](nir_src& src) {
      nir_instr* source = src.ssa->parent_instr;
      if (!is_classified(source)) classify(source);
      return is_movable(source) && combine(combined, category_of(source));
    });
  }

  // Whether the operation gives the same result on interpolated operands as interpolating its result.
  bool commutes_with_interpolation(const nir_alu_instr& alu) const {
    // An exact operation must keep its precise result, and interpolating after the operation
    // rounds differently from interpolating before it.
    if (alu.exact) return false;
    if (state_.consumer_builder.shader->info.float_controls_execution_mode & exactness_bits(alu.def.bit_size))
      return false;
    auto uniform = [&](unsigned i) { return category_of(alu.src[i].ssa->parent_instr) == category_uniform; };
    switch (alu.op) {
      case nir_op_fadd:
      case nir_op_fneg:
      case nir_op_fsub:
      case nir_op_mov: return true;
      case nir_op_ffma:
      case nir_op_ffmaz:
      case nir_op_fmul:
      // Interpolation is a weighted sum, so a uniform factor can be taken out of it, but a product
      // of two varying factors cannot. If x and y both go from 0 to 2, their interpolated values
      // at the middle multiply to 1, while interpolating the products 0 and 4 gives 2.
      case nir_op_fmulz: return uniform(0) || uniform(1);
      case nir_op_fdiv: return uniform(1);
      // The result is linear in the end points when the weight is uniform, and linear in the
      // weight when both end points are uniform.
      case nir_op_flrp: return (uniform(0) && uniform(1)) || uniform(2);
      default: return false;
    }
  }

  // Decides once per instruction whether it can be computed in the producer, and with which
  // category. Scalar operations on uniform or flat values need no further test, since no
  // interpolation comes between the stages' results. Interpolated operands also need an operation
  // that commutes with interpolation.
  void classify(nir_instr* instr) {
    unsigned combined = category_uniform;
    bool movable = false;
    if (nir_alu_instr* alu = instr->as<nir_alu_instr>()) {
      movable = alu->def.num_components == 1 && sources_combine(instr, combined) &&
                (combined <= category_flat || commutes_with_interpolation(*alu));
    } else if (nir_deref_instr* deref = instr->as<nir_deref_instr>()) {
      // A struct or array step also depends on its sources, so an array index that cannot move
      // holds the whole deref back.
      if (deref_is_movable_uniform(state_, *deref)) {
        switch (deref->deref_type) {
          case nir_deref_type_var: movable = true; break;
          case nir_deref_type_struct:
          case nir_deref_type_array: movable = sources_combine(instr, combined); break;
          default: break;
        }
      }
    } else if (nir_intrinsic_instr* load = instr->as(nir_intrinsic_load_deref)) {
      movable = sources_combine(load, combined);
    } else {
      // Constants and undefined values can be rebuilt anywhere. Input loads that find_candidates()
      // did not mark also arrive here, and become not movable.
      movable = instr->is<nir_load_const_instr>() || instr->is<nir_undef_instr>();
    }
    mark(instr, movable ? uint8_t(motion_movable | combined) : uint8_t(motion_not_movable));
  }

  bool both_support_16bit() const { return state_.producer_io & state_.consumer_io & io_16bit_support; }

  // Tells whether the result of a movable instruction fits a slot and saves work: a scalar of 32
  // bits, of 16 bits if both stages support that for their inputs and outputs, or a boolean, which
  // travels as 32 bits. A 64-bit result is turned down, though the climb may go on through it.
  bool worth_choosing(nir_instr* instr, const nir_def* candidate) const {
    if (nir_intrinsic_instr* load = instr->as(nir_intrinsic_load_deref)) {
      const unsigned bits = load->def.bit_size;
      return load->def.num_components == 1 && (bits == 32 || bits == 1 || (bits == 16 && both_support_16bit()));
    }
    nir_alu_instr* alu = instr->as<nir_alu_instr>();
    if (!alu) return false;
    // A boolean result costs the consumer a comparison of the loaded value with zero, so moving
    // one plain comparison would only swap it for another.
    if (alu->def.bit_size == 1) {
      // A comparison of the input with a constant alone saves nothing.
      auto is = [&](unsigned i, const nir_def* value) { return alu->src[i].ssa == value; };
      auto constant = [&](unsigned i) { return alu->src[i].ssa->is_const(); };
      switch (alu->src.size()) {
        case 1: return !is(0, candidate);
        case 2:
          if ((is(0, candidate) && constant(1)) || (is(1, candidate) && constant(0))) return false;
          return !constant(0) || !is(1, candidate);
        default: return true;
      }
    }
    const unsigned bits = alu->def.bit_size;
    return bits == 32 || (bits == 16 && both_support_16bit());
  }

  // The largest expression above the value that every use of the value passes through.
  nir_instr* expression_above(nir_instr& value) {
    nir_instr* chosen = nullptr;
    for (nir_instr* instr = dominance_->immediate(&value); instr; instr = dominance_->immediate(instr)) {
      if (!is_classified(instr)) classify(instr);
      if (!is_movable(instr)) break;
      // Unlike an instruction that cannot move, one not worth choosing does not end the climb. If
      // a 32-bit value is widened to 64 bits and the result narrowed to 32 bits again, the last
      // step can still be chosen.
      if (worth_choosing(instr, nir_instr_def(&value))) chosen = instr;
    }
    return chosen;
  }

  void gather_input_loads(nir_instr* instr, std::vector<nir_intrinsic_instr*>& loads) {
    // Operands can be shared, so the flag keeps a load from being listed twice. gathered_
    // remembers which flags to clear, as a later candidate may walk the same instructions.
    if (instr->pass_flags & motion_gathered) return;
    instr->pass_flags |= motion_gathered;
    gathered_.push_back(instr);
    if (nir_intrinsic_instr* intrinsic = instr->as<nir_intrinsic_instr>();
        intrinsic && intrinsic->intrinsic != nir_intrinsic_load_deref) {
      if (intrinsic->intrinsic == nir_intrinsic_load_input ||
          intrinsic->intrinsic == nir_intrinsic_load_interpolated_input ||
          intrinsic->intrinsic == nir_intrinsic_load_per_vertex_input)
        loads.push_back(intrinsic);
      // Other intrinsics end the walk, so the barycentric behind an interpolated load is not
      // followed.
      return;
    }
    nir_foreach_src(instr, [&](nir_src& src) {
      gather_input_loads(src.ssa->parent_instr, loads);
      return true;
    });
  }

  // Registers the slot in one set of placement, taking it out of the others.
  void register_slot(unsigned slot, varying_set set) {
    static constexpr varying_set placement_sets[] = {set_interp_32, set_interp_16,     set_flat_32,
                                                     set_flat_16,   set_convergent_32, set_convergent_16};
    bool anywhere = false;
    for (varying_set other : placement_sets) anywhere |= state_[other][slot];
    for (unsigned i = 0; i < 12; i++) anywhere |= state_.sets[set_qualified_32 + i][slot];
    // A slot in none of the placement sets stays out of them.
    if (!anywhere) return;
    for (varying_set other : placement_sets) state_[other].reset(slot);
    for (unsigned i = 0; i < 12; i++) state_.sets[set_qualified_32 + i].reset(slot);
    state_[set].set(slot);
  }

  // The consumer's new load of the slot, which will carry the expression's value; null when there is none.
  nir_def* build_new_load(unsigned slot, nir_intrinsic_instr& old, nir_instr& expression, unsigned bit_size) {
    nir_builder& b = state_.consumer_builder;
    const unsigned category = category_of(&old);
    const bool small = bit_size == 16;
    nir_intrinsic_op op = nir_intrinsic_load_input;
    varying_set set = varying_set(set_flat_32 + small);
    nir_def* barycentric = nullptr;
    if (state_.consumer_stage == VORL_SHADER_TESS_EVAL && state_.slots[slot].pattern_root) {
      // The old interpolation comes after the coordinate and the vertices' values, which may come in any order.
      b.cursor = nir_before_instr(state_.slots[slot].pattern_root);
      return build_interpolation(slot, old, bit_size);
    }
    if (state_.fragment_consumer()) {
      if (category == category_uniform) {
        set = varying_set(set_convergent_32 + small);
        if (!state_.mix_convergent) {
          const nir_alu_instr* alu = expression.as<nir_alu_instr>();
          // Without mix_convergent a uniform value has to stay an interpolated load with the old
          // barycentric. That takes a 16- or 32-bit float result and an input that was itself
          // interpolated. This refusal comes before anything is built, so the caller can give up
          // with both shaders unchanged.
          if (!alu || old.intrinsic != nir_intrinsic_load_interpolated_input ||
              nir_alu_type_base(alu->info().output_type) != nir_type_float || (bit_size != 16 && bit_size != 32))
            return nullptr;
          op = nir_intrinsic_load_interpolated_input;
          barycentric = old.src[0].ssa;
        }
      } else if (category >= category_interpolated) {
        op = nir_intrinsic_load_interpolated_input;
        b.cursor = nir_after_instr(&old);
        barycentric = build_barycentric(b, qualified_barycentric((category - category_interpolated) / category_step));
        const unsigned kind = (category - category_interpolated) / category_step;
        set = state_.flexible_interpolation ? varying_set(set_interp_32 + small)
                                            : varying_set((small ? set_qualified_16 : set_qualified_32) + kind);
      }
    }
    // The new load must come after the barycentric that it reads. If it reuses the old one, or
    // needs none, the place after the old load will do.
    b.cursor = barycentric && barycentric->parent_instr != old.src[0].ssa->parent_instr
                   ? nir_after_instr(barycentric->parent_instr)
                   : nir_after_instr(&old);
    const nir_intrinsic_args args = new_load_args(old, bit_size);
    nir_def* offset = b.imm_int(0);
    nir_def* value = op == nir_intrinsic_load_input ? b.load_input(offset, args)
                                                    : b.load_interpolated_input(barycentric, offset, args);
    register_slot(slot, set);
    return value;
  }

  nir_intrinsic_args new_load_args(const nir_intrinsic_instr& old, unsigned bit_size) const {
    nir_io_semantics io = old.io_semantics();
    if (!io.num_slots) io.num_slots = 1;
    // The base type of the old load is kept and only the size changes: a float32 load replaced at
    // 16 bits becomes float16. A load without a base type counts as float.
    const nir_alu_type base = nir_alu_type_base(old.dest_type());
    return {.components = 1,
            .bit_size = bit_size,
            .base = old.base(),
            .component = old.component(),
            .dest_type = nir_alu_type_with_size(base ? base : nir_type_float, bit_size),
            .io_semantics = io};
  }

  // The three vertices' values of the slot, interpolated as the pattern that the slot had.
  nir_def* build_interpolation(unsigned slot, nir_intrinsic_instr& old, unsigned bit_size) {
    nir_builder& b = state_.consumer_builder;
    varying_scalar_slot& record = state_.slots[slot];
    static constexpr std::array<unsigned, 3> xyz = {0, 1, 2}, zxy = {2, 0, 1};
    // Element i is the coordinate channel that weights vertex i. In the zxy order, vertex 0 takes
    // z, vertex 1 takes x and vertex 2 takes y.
    const std::array<unsigned, 3>& order = record.pattern_order == tes_order_xyz ? xyz : zxy;
    const nir_intrinsic_args args = new_load_args(old, bit_size);
    std::vector<nir_intrinsic_instr*> loads;
    nir_def* sum = nullptr;
    for (unsigned vertex = 0; vertex < 3; vertex++) {
      nir_def* value = b.load_per_vertex_input(b.imm_int(vertex), b.imm_int(0), args);
      loads.push_back(value->parent_instr->as<nir_intrinsic_instr>());
      nir_def* coordinate = b.channel(record.pattern_coord, order[vertex]);
      // Builds v0 * c0, then v1 * c1 + that, then v2 * c2 + that, so the last ffma is the root of
      // the new pattern.
      sum = sum ? b.ffma(value, coordinate, sum) : b.fmul(value, coordinate);
    }
    // The record must describe the new loads and root, since the old ones now belong to the
    // expression being replaced.
    record.consumer_loads = loads;
    record.pattern_root = sum->parent_instr->as<nir_alu_instr>();
    register_slot(slot, varying_set(set_flat_32 + (bit_size == 16)));
    return sum;
  }

  bool try_candidate(unsigned slot) {
    varying_scalar_slot& record = state_.slots[slot];
    nir_intrinsic_instr& load = *record.consumer_loads.front();
    const bool pattern = state_.consumer_stage == VORL_SHADER_TESS_EVAL && record.pattern_root;
    nir_instr& start = pattern ? *record.pattern_root : static_cast<nir_instr&>(load);
    nir_instr* expression = expression_above(start);
    // There may be nothing above the value worth moving, or an earlier candidate may have failed
    // on the same expression.
    if (!expression || (expression->pass_flags & motion_tried)) return false;

    std::vector<nir_intrinsic_instr*> inputs;
    gather_input_loads(expression, inputs);
    for (nir_instr* instr : std::exchange(gathered_, {})) instr->pass_flags &= ~motion_gathered;
    const nir_block* block = nullptr;
    for (const nir_intrinsic_instr* input : inputs) {
      const auto& stores = state_.slots[scalar_slot_of_access(*input, false)].producer_stores;
      const nir_block* own = stores.empty() ? nullptr : stores.front()->block;
      // The producer computes the expression at the end of a single block, so the stores of all
      // its inputs must lie in that block. An input without a store, or with one in another block,
      // rules the expression out.
      if (!own || (block && own != block)) {
        expression->pass_flags |= motion_tried;
        return false;
      }
      block = own;
    }

    nir_def* result = nir_instr_def(expression);
    // Booleans are passed as 32-bit values: 0 for false and nonzero for true.
    const unsigned bit_size = result->bit_size == 1 ? 32 : result->bit_size;
    nir_def* value = build_new_load(slot, load, *expression, bit_size);
    if (!value) {
      expression->pass_flags |= motion_tried;
      return false;
    }
    // For a pattern, build_interpolation() has already recorded the three new loads.
    if (!pattern) record.consumer_loads = {value->parent_instr->as<nir_intrinsic_instr>()};
    nir_builder& b = state_.consumer_builder;
    if (result->bit_size == 1) {
      b.cursor = nir_after_instr(value->parent_instr);
      value = b.ine(value, b.imm_zero(1, bit_size));
    }
    // Only the uses change. The old expression itself stays in the consumer, because it is the
    // source for the clone below.
    nir_def_rewrite_uses(result, value);

    // The producer computes the expression where the values it needs are stored.
    nir_intrinsic_instr* store = record.producer_stores.front();
    nir_builder& p = state_.producer_builder;
    // At the end of the block, the values that the other inputs' stores write have been computed
    // too.
    p.cursor = nir_after_block_before_jump(store->block);
    nir_remap_table table;
    // Cloned while this slot's store still holds its old value, which the expression starts from.
    // The source and stored_value change only afterwards.
    nir_def* computed = clone_expression_to_other_shader(state_, p, table, result);
    if (computed->bit_size == 1) computed = nir_type_convert(p, computed, nir_type_bool1, nir_type_bool32);
    // The store has to follow the computed value, so it moves behind the clone before its source
    // is rewritten.
    nir_instr_move(p.cursor, store, p.impl);
    nir_src_rewrite(&store->src[0], computed);
    // Keeps the base type of the store and adapts its size, as new_load_args() does for the load.
    if (computed->bit_size != nir_alu_type_size(store->src_type()))
      store->set_src_type(nir_alu_type_with_size(nir_alu_type_base(store->src_type()), computed->bit_size));
    record.stored_value = computed->parent_instr;

    for (nir_intrinsic_instr* input : inputs) {
      const unsigned other = scalar_slot_of_access(*input, false);
      if (other == slot) continue;
      varying_scalar_slot& other_record = state_.slots[other];
      // A pattern brings several loads of one slot into `inputs`. Once the first has had the slot
      // removed, the rest have nothing left to do.
      if (other_record.producer_stores.empty() && other_record.pattern_root) continue;
      nir_instr* first_use = other_record.pattern_root ? static_cast<nir_instr*>(other_record.pattern_root)
                                                       : other_record.consumer_loads.front();
      // When the uses of this input pass through the moved expression, the consumer no longer
      // needs it and its slot can go.
      if (dominance_->dominates(expression, first_use)) {
        state_.slots[other].consumer_loads.clear();
        remove_slot(state_, other);
        continue;
      }
      // Leave the other uses of the input alone.
      for (nir_src& use : removable(input->def.uses)) {
        // Uses inside the old expression become undefined values, so that this dead code no longer
        // keeps the input in use. A use without a parent instruction, such as the condition of an
        // if, is not part of the expression and stays.
        nir_instr* user = use.parent_instr();
        if (user && dominance_->dominates(expression, user))
          nir_src_rewrite(&use, b.undef(input->def.num_components, input->def.bit_size));
      }
    }
    state_.progress.producer = state_.progress.consumer = true;
    return true;
  }

  varying_link_state& state_;
  std::vector<unsigned> candidates_;
  std::vector<nir_instr*> gathered_;
  std::optional<nir_use_dominance> dominance_;
};

}  // namespace

bool move_expression_to_producer(varying_link_state& state) { return expression_mover(state).move_one(); }

}  // namespace brelind
