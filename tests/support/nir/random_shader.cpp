/*
 * Grows a fragment shader from a seed by drawing statements at random until a budget runs out,
 * then writes the state to two outputs. The state is a list of slots: four integers, one integer
 * vector, and a counter for each open loop. In SSA mode a slot holds its current value, and
 * control flow copies the whole list for each edge so that phis can join the copies; otherwise a
 * slot is a local variable and no phis are needed. A draw that picks something switched off falls
 * back to a plain operand or assignment.
 */
#include "support/nir/random_shader.h"

#include <random>

#include "compiler/nir/core/builder.h"

namespace brelind {
namespace {

// The program's state is a few named values: integers, then one integer vector.
constexpr unsigned scalar_count = 4;
// Slots 0 to 3 are the integers, 4 is the vector, and 5 upwards are loop counters. Assignments
// draw their target below scalar_count, so they cannot reach a counter.
constexpr unsigned vector_slot = scalar_count;
// Must stay a power of two, since index() masks with array_length - 1: 4 gives the mask 3. It also
// has to match the four channels of the vector member, which aggregate_scalar() indexes the same
// way.
constexpr unsigned array_length = 4;

using state = std::vector<nir_def*>;

struct jump_edge {
  nir_jump_instr* jump;
  state values;
};

struct open_loop {
  std::vector<jump_edge> breaks;
  std::vector<jump_edge> continues;
};

struct incoming_edge {
  nir_block* pred;
  state values;
};

class generator {
 public:
  generator(uint32_t seed, const nir_random_shader_options& options)
      : options_(options),
        random_(seed),
        b(nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, options.compiler, "random")) {}

  nir_shader* generate() {
    int_input_ = io_variable(nir_var_shader_in, VARYING_SLOT_VAR0, glsl_ivec4_type, "ints");
    int_input_->data.interpolation = INTERP_MODE_FLAT;
    float_input_ = io_variable(nir_var_shader_in, VARYING_SLOT_VAR0 + 1, glsl_vec4_type, "floats");
    for (unsigned i = 0; i < outputs_.size(); i++)
      outputs_[i] = io_variable(nir_var_shader_out, FRAG_RESULT_DATA0 + i, glsl_ivec4_type, "result");
    for (unsigned i = 0; i < scalar_count; i++) declare(chance(2) ? constant() : input());
    // Has to be the fifth declare(), which puts it in vector_slot.
    declare(b.load(int_input_));
    if (options_.aggregates) declare_aggregates();

    for (budget_ = options_.statements; budget_ > 0;) statement(0);
    write_outputs();
    return b.shader;
  }

 private:
  unsigned below(unsigned count) { return random_() % count; }
  bool chance(unsigned one_in) { return below(one_in) == 0; }
  nir_op pick(std::initializer_list<nir_op> ops) { return ops.begin()[below(ops.size())]; }

  nir_variable* io_variable(nir_variable_mode mode, int location, const glsl_type* type, const char* name) {
    nir_variable* var = nir_variable_create(b.shader, mode, type, name);
    var->data.location = location;
    return var;
  }

  unsigned declare(nir_def* value) {
    values_.push_back(value);
    if (!options_.ssa) {
      // A closed loop drops its slot from values_ but leaves its variable here, so the resize may
      // also shrink; back() is then the new slot's entry and not an old one.
      variables_.resize(values_.size());
      variables_.back() = nir_local_variable_create(b.impl, glsl_int_vector_type(value->num_components), "v");
    }
    set(values_.size() - 1, value);
    return values_.size() - 1;
  }
  // With variables, only the length of values_ matters; its defs may not dominate the code that
  // asks.
  nir_def* get(unsigned slot) { return options_.ssa ? values_[slot] : b.load(variables_[slot]); }
  void set(unsigned slot, nir_def* value) {
    values_[slot] = value;
    if (!options_.ssa) b.store(variables_[slot], value);
  }

  // Expressions. Operands are built in braces or in statements of their own, which fixes their order.

  nir_def* constant() { return b.imm_int(chance(8) ? int32_t(random_()) : int(below(10)) - 1); }
  nir_def* any_channel(nir_def* vector) { return b.channel(vector, below(vector->num_components)); }
  nir_def* input() { return any_channel(b.load(int_input_)); }
  nir_def* index() { return chance(2) ? b.imm_int(below(array_length)) : b.iand(integer(0), array_length - 1); }
  nir_def* word_offset() { return b.imul(index(), 4); }
  // Constant offsets run to 28, so the uniform block needs 32 bytes; word_offset() stops at 12, so
  // the storage buffer needs 16.
  nir_def* uniform() { return b.load_ubo(0, chance(4) ? word_offset() : b.imm_int(4 * below(8))); }

  // Leaves may call index(), which may call integer(0) again. No depth stops that, only the odds:
  // less than one leaf in ten goes round once more.
  nir_def* integer(unsigned depth) {
    if (depth == 0 || chance(4)) {
      switch (below(10)) {
        case 0:
        case 1: return constant();
        case 2: return input();
        case 3: return get(values_.size() > vector_slot + 1 ? values_.size() - 1 : 0);
        case 4:
          if (options_.buffers) return chance(2) ? uniform() : b.load_ssbo(0, word_offset());
          break;
        case 5:
          if (options_.aggregates) return b.load(aggregate_scalar());
          break;
      }
      return get(below(scalar_count));
    }
    depth--;
    switch (below(10)) {
      case 0: return b.alu(pick({nir_op_ineg, nir_op_inot, nir_op_iabs, nir_op_mov}), {integer(depth)});
      case 1: return b.alu(nir_op_bcsel, {boolean(depth), integer(depth), integer(depth)});
      case 2: return b.b2i32(boolean(depth));
      // Two levels at most: five bits grow to 10 and then 20 in products, within the 24 that a
      // float holds. The factor of 4 only moves the exponent, and brings two fractional bits into
      // the integer.
      case 3: return b.f2i32(b.fmul(real(std::min(depth, 2u)), 4.0));
      case 4:
        if (options_.vectors) return any_channel(vector(depth));
        break;
      case 5:
        // From 1 to 9, so there is no zero divisor, no -1 to overflow the smallest integer, and no
        // shift of 32 or more.
        return b.alu(pick({nir_op_ishl, nir_op_ishr, nir_op_ushr, nir_op_udiv, nir_op_umod, nir_op_idiv, nir_op_imul}),
                     {integer(depth), 1 + below(9)});
    }
    return b.alu(binary_op(), {integer(depth), integer(depth)});
  }

  nir_op binary_op() {
    return pick({nir_op_iadd, nir_op_iadd, nir_op_isub, nir_op_imul, nir_op_iand, nir_op_ior, nir_op_ixor, nir_op_imin,
                 nir_op_imax, nir_op_umin, nir_op_umax});
  }

  // Leaves have five significant bits, so two levels of products stay exact.
  nir_def* real(unsigned depth) {
    if (depth == 0) {
      if (chance(3)) return b.imm_float(int(below(9)) / 2.0 - 2);
      return chance(2) ? any_channel(b.load(float_input_)) : b.i2f32(b.iand(integer(0), 7));
    }
    if (chance(3)) return b.alu(pick({nir_op_fneg, nir_op_fabs, nir_op_fsat, nir_op_ffloor}), {real(depth - 1)});
    return b.alu(pick({nir_op_fadd, nir_op_fsub, nir_op_fmul, nir_op_fmin, nir_op_fmax}),
                 {real(depth - 1), real(depth - 1)});
  }

  nir_def* boolean(unsigned depth) {
    if (depth > 0 && chance(4))
      return b.alu(pick({nir_op_iand, nir_op_ior, nir_op_ixor}), {boolean(depth - 1), boolean(depth - 1)});
    if (depth > 0 && chance(6)) return b.inot(boolean(depth - 1));
    if (chance(20)) return b.imm_bool(chance(2));
    if (chance(5)) return b.alu(pick({nir_op_flt, nir_op_fge, nir_op_feq, nir_op_fneu}), {real(1), real(0)});
    return b.alu(pick({nir_op_ilt, nir_op_ilt, nir_op_ige, nir_op_ige, nir_op_ieq, nir_op_ine, nir_op_ult, nir_op_uge}),
                 {integer(depth), integer(0)});
  }

  nir_def* vector(unsigned depth) {
    if (depth == 0) return b.swizzle(get(vector_slot), {below(4), below(4), below(4), below(4)});
    if (chance(3)) return b.vec({integer(depth - 1), integer(0), integer(0), integer(0)});
    return b.alu(binary_op(), {vector(depth - 1), chance(3) ? integer(0) : vector(depth - 1)});
  }

  // Two variables of type struct { int a[4]; ivec4 v; int s; }.
  void declare_aggregates() {
    const glsl_field_record fields[] = {
        {glsl_array_type_get(glsl_int_type, array_length), "a"}, {glsl_ivec4_type, "v"}, {glsl_int_type, "s"}};
    // Each member is written before the first statement, so no later load or copy finds an
    // undefined one.
    for (nir_variable*& var : aggregates_) {
      var = nir_local_variable_create(b.impl, glsl_struct_type_get(fields, "record"), "record");
      for (unsigned i = 0; i < array_length; i++) b.store(b.deref_array(field(var, 0), i), constant());
      nir_def* ints = b.load(int_input_);
      b.store(field(var, 1), ints);
      b.store(field(var, 2), constant());
    }
  }
  nir_deref_instr* field(nir_variable* var, unsigned index) { return b.deref_struct(b.deref_var(var), index); }
  nir_deref_instr* aggregate_scalar() {
    nir_variable* var = aggregates_[below(2)];
    // Without vectors this draws 0 or 2, leaving out the ivec4.
    nir_deref_instr* member = field(var, options_.vectors ? below(3) : 2 * below(2));
    return glsl_type_is_scalar(member->type) ? member : b.deref_array(member, index());
  }

  void aggregate_statement() {
    const unsigned to = below(2);
    if (chance(6)) {
      b.copy(aggregates_[to], aggregates_[1 - to]);
    } else if (chance(5)) {
      const unsigned member = below(3);
      nir_deref_instr* from = field(aggregates_[1 - to], member);
      b.copy_deref(field(aggregates_[to], member), from);
    } else if (nir_def* value = integer(1); chance(5)) {
      nir_deref_instr* whole = field(aggregates_[to], 1);
      b.store(whole, b.replicate(value, 4), 1 + below(15));
    } else {
      b.store(aggregate_scalar(), value);
    }
  }

  // Runs at the end and before each return, so both ways out leave the outputs written. With
  // aggregates, four random loads are added in, which lets a wrong aggregate store show in the
  // result.
  void write_outputs() {
    b.store(outputs_[0], b.vec({get(0), get(1), get(2), get(3)}));
    nir_def* total = get(vector_slot);
    if (options_.aggregates)
      for (unsigned i = 0; i < 4; i++) total = b.iadd(total, b.load(aggregate_scalar()));
    b.store(outputs_[1], total);
  }

  void statement(unsigned depth) {
    budget_--;
    const bool may_nest = depth < options_.max_depth;
    switch (below(12)) {
      case 0:
      case 1:
        if (may_nest) return branch(depth + 1);
        break;
      case 2:
        if (may_nest && options_.loops) return loop(depth + 1);
        break;
      case 3:
        if (options_.vectors) return set(vector_slot, vector(2));
        break;
      case 4:
      case 5:
        if (options_.aggregates) return aggregate_statement();
        break;
      case 6:
        if (options_.buffers) return void(b.intrinsic(nir_intrinsic_store_ssbo, {integer(1), 0, word_offset()}));
        break;
      case 7: return swap_two();
      case 8:
        if (options_.discards && chance(3)) return discard();
        break;
    }
    // Draws 9 to 11 come here, and so does a case whose option is off, which may not nest deeper
    // or whose extra chance fails.
    nir_def* value = integer(2);
    set(below(scalar_count), value);
  }

  void statements(unsigned depth) {
    for (unsigned count = below(4); count > 0 && budget_ > 0; count--) statement(depth);
  }

  // In a loop this makes phis that read each other.
  void swap_two() {
    const unsigned first = below(scalar_count), second = below(scalar_count);
    // Read before the first set(), which would overwrite it when slots are variables.
    nir_def* kept = get(first);
    set(first, get(second));
    set(second, kept);
  }

  void discard() {
    nir_def* condition = b.ieq(b.iand(integer(1), 7), 5);
    if (chance(2))
      b.terminate_if(condition);
    else
      b.if_then(condition, [&] { b.terminate(); });
  }

  // Control flow. Phis are inserted last, when all the edges into their block exist.

  nir_phi_instr* new_phi(const nir_def* like) {
    // Not inserted yet: a loop body needs the def before its edges are known, and place_phi()
    // inserts it when they are.
    nir_phi_instr* phi = nir_phi_instr_create(b.shader);
    nir_def_init(phi, &phi->def, like->num_components, like->bit_size);
    return phi;
  }

  void place_phi(nir_phi_instr* phi, nir_block* block, const std::vector<incoming_edge>& edges, unsigned slot) {
    for (const incoming_edge& edge : edges) nir_phi_instr_add_src(phi, edge.pred, edge.values[slot]);
    nir_instr_insert(nir_after_phis(block), phi);
  }

  // A slot on which the edges agree keeps its value; others get a phi with one source per edge.
  // `edges` must not be empty: branch() lets at most one arm jump, and loop() has at least the
  // break of its own test.
  void merge(nir_block* block, const std::vector<incoming_edge>& edges) {
    for (unsigned slot = 0; options_.ssa && slot < values_.size(); slot++) {
      values_[slot] = edges[0].values[slot];
      if (std::ranges::all_of(edges, [&](const incoming_edge& edge) { return edge.values[slot] == values_[slot]; }))
        continue;
      nir_phi_instr* phi = new_phi(values_[slot]);
      place_phi(phi, block, edges, slot);
      values_[slot] = &phi->def;
    }
    b.cursor = nir_after_block(block);
  }

  void leave_loop(nir_jump_type type) {
    (type == nir_jump_break ? loop_->breaks : loop_->continues).push_back({b.jump(type), values_});
  }

  // True if the block now ends in a jump; the caller must then leave its edge out of merge().
  bool maybe_jump() {
    if (loop_ && options_.jumps && chance(3)) {
      leave_loop(chance(2) ? nir_jump_break : nir_jump_continue);
      return true;
    }
    if (!options_.returns || !chance(5)) return false;
    write_outputs();
    b.jump(nir_jump_return);
    return true;
  }

  void branch(unsigned depth) {
    const state before = values_;
    nir_if* node = nir_push_if(b, boolean(1));
    statements(depth);
    const bool then_jumps = maybe_jump();
    const state after_then = std::exchange(values_, before);
    nir_push_else(b, node);
    if (!chance(3)) statements(depth);
    // At most one arm may jump here. If both did, the code after the if would be unreachable and
    // merge() would have no edge.
    const bool else_jumps = !then_jumps && maybe_jump();
    nir_pop_if(b, node);

    std::vector<incoming_edge> edges;
    // The last blocks are asked for after the arms are built, since nested ifs and loops add
    // blocks.
    if (!then_jumps) edges.push_back({node->last_then_block(), after_then});
    if (!else_jumps) edges.push_back({node->last_else_block(), values_});
    merge(node->block_after(), edges);
  }

  void break_when(nir_def* done) {
    if (chance(2))
      b.if_then(done, [&] { leave_loop(nir_jump_break); });
    else
      b.if_else(b.inot(done), [] {}, [&] { leave_loop(nir_jump_break); });
  }

  // The counter is stepped and tested before the body, or one of them after it when nothing can skip that.
  void loop(unsigned depth) {
    // The limit is 0 to 5 or 0 to 3, fixed before the loop. The counter starts at 0 or 1 and grows
    // by 1 or 2 each round, so it reaches the limit. With limit 5, start 0 and step 1, testing
    // first runs the body five times; stepping before the test gives four.
    nir_def* limit = !chance(3) ? b.imm_int(below(6)) : b.iand(options_.buffers && chance(2) ? uniform() : input(), 3);
    const unsigned counter = declare(b.imm_int(below(2)));
    const state before = values_;
    open_loop jumps;
    open_loop* outer = std::exchange(loop_, &jumps);
    nir_loop* node = nir_push_loop(b);
    std::vector<nir_phi_instr*> phis;
    // What the body will change is not known yet, so each slot gets a phi. A slot left alone ends
    // up with a phi of its old value and itself.
    for (unsigned slot = 0; options_.ssa && slot < values_.size(); slot++)
      values_[slot] = &phis.emplace_back(new_phi(values_[slot]))->def;

    auto step = [&] { set(counter, b.iadd(get(counter), 1 + below(2))); };
    auto test = [&] { break_when(b.ige(get(counter), limit)); };
    auto body = [&](bool may_jump) {
      // A continue here would skip the step or test that follows the body, and the loop might not
      // end. Hiding loop_ rules out both jumps; a nested loop sets its own.
      if (!may_jump) loop_ = nullptr;
      // Not checked against the budget, so budget_ can fall below zero; it is signed and compared
      // with > 0 for that.
      statement(depth);
      statements(depth);
      loop_ = &jumps;
    };
    switch (below(4)) {
      case 0: test(), body(false), step(); break;
      case 1: body(false), step(), test(); break;
      case 2: step(), test(), body(true); break;
      case 3: test(), step(), body(true); break;
    }
    nir_pop_loop(b, node);
    loop_ = outer;

    // branch() keeps one arm open, so the end of the body is reachable and its last block has an
    // edge to the header.
    std::vector<incoming_edge> entries = {{node->block_before(), before}, {node->last_body_block(), values_}}, exits;
    for (const jump_edge& edge : jumps.continues) entries.push_back({edge.jump->block, edge.values});
    for (const jump_edge& edge : jumps.breaks) exits.push_back({edge.jump->block, edge.values});
    for (unsigned slot = 0; slot < phis.size(); slot++) place_phi(phis[slot], node->header(), entries, slot);
    merge(node->block_after(), exits);
    if (nir_def* count = get(counter); chance(2)) set(below(scalar_count), count);
    // Drops the counter, so a statement leaves values_ as long as it found it; merge() relies on
    // equal lengths across edges.
    values_.pop_back();
  }

  const nir_random_shader_options& options_;
  std::mt19937 random_;
  nir_builder b;
  int budget_ = 0;
  state values_;  // with a further slot for the counter of each open loop
  std::vector<nir_variable*> variables_;
  std::array<nir_variable*, 2> aggregates_ = {};
  std::array<nir_variable*, 2> outputs_ = {};
  nir_variable* int_input_ = nullptr;
  nir_variable* float_input_ = nullptr;
  // The innermost loop that a jump may leave; null outside loops and where a jump would skip the
  // counter's step or test.
  open_loop* loop_ = nullptr;
};

}  // namespace

tree_ptr<nir_shader> nir_random_shader(uint32_t seed, const nir_random_shader_options& options) {
  // The generator lasts only for this statement, and with it its reference to the options; the
  // shader outlives it.
  return tree_ptr<nir_shader>(generator(seed, options).generate());
}

}  // namespace brelind
