/*
 * Compares a tree of pattern nodes with an instruction and the instructions that feed it, then
 * builds the replacement tree from the operands it bound. Matching goes down from the root and
 * carries along which components are read, so swizzles on the way are composed rather than
 * compared. What it binds (variables, sizes, exactness) stays in the matcher object, and building
 * reads it from there, so build() must follow a successful match() of the same rule with no other
 * match between. Construction goes bottom up and folds constant operations as it goes.
 */
#include "compiler/nir/algebraic/matcher.h"

#include "compiler/nir/analysis/constant_eval.h"

namespace brelind {
namespace {

// Equal to no real opcode, so a pattern that resolves to this matches nothing.
constexpr nir_op no_opcode = nir_num_opcodes;

// By result size: 8, 16, 32 and 64 bits.
constexpr nir_op conversion_families[][4] = {
    {nir_op_u2u8, nir_op_u2u16, nir_op_u2u32, nir_op_u2u64}, {nir_op_i2i8, nir_op_i2i16, nir_op_i2i32, nir_op_i2i64},
    {nir_op_b2i8, nir_op_b2i16, nir_op_b2i32, nir_op_b2i64}, {nir_op_f2i8, nir_op_f2i16, nir_op_f2i32, nir_op_f2i64},
    {nir_op_f2u8, nir_op_f2u16, nir_op_f2u32, nir_op_f2u64}, {no_opcode, nir_op_b2f16, nir_op_b2f32, nir_op_b2f64},
    {no_opcode, nir_op_f2f16, nir_op_f2f32, nir_op_f2f64},   {no_opcode, nir_op_i2f16, nir_op_i2f32, nir_op_i2f64},
    {no_opcode, nir_op_u2f16, nir_op_u2f32, nir_op_u2f64},
};
// Maps 8, 16, 32 and 64 bits to 0, 1, 2 and 3. A 1-bit size has no slot and must be handled before
// the call.
constexpr unsigned size_slot(unsigned bit_size) { return log2_floor(bit_size / 8); }

std::span<const uint8_t> first_components(unsigned count) { return std::span(NIR_IDENTITY_SWIZZLE).first(count); }

bool is_identity(std::span<const uint8_t> components) {
  return std::ranges::equal(components, first_components(components.size()));
}

bool matches_constant(const nir_pattern_node& node, const nir_matched_src& src) {
  const nir_def* def = src.def();
  if (!def->is_const() || (node.kind == nir_pattern_node::real && def->bit_size < 16)) return false;
  // A float must be the very number of the pattern, and not what that rounds to.
  return std::ranges::all_of(src.components, [&](unsigned c) {
    // Comparing bits keeps 0.0 apart from -0.0, and a pattern of 0.1 does not match the 32-bit
    // float nearest to it. Integers are cut to the operand's size, so a pattern of -1 matches 0xff
    // at 8 bits.
    return node.kind == nir_pattern_node::real ? std::bit_cast<uint64_t>(def->const_float(c)) == node.value
                                               : def->const_uint(c) == (node.value & bit_mask64(def->bit_size));
  });
}

}  // namespace

// Patterns name such a conversion by its 32-bit form, which is looked up and exchanged for the one
// of the wanted size: f2f32 at 16 bits becomes f2f16.
nir_op nir_pattern_node::op_for_size(unsigned result_size) const {
  if (!any_result_size || result_size == 1) return op;
  for (const auto& family : conversion_families)
    if (family[size_slot(32)] == op) return family[size_slot(result_size)];
  return no_opcode;
}

bool nir_rule_matcher::match(const nir_algebraic_rule& rule, const nir_alu_instr& root) {
  inexact_ = rule.inexact;
  // Each bit of `flips_` says whether one commutative node has its operands swapped. Two such
  // nodes give four attempts, 0 to 3; a rule with none still gets one.
  for (flips_ = 0; flips_ < bit(rule.commutative_nodes); flips_++) {
    // Bindings of a failed attempt must not constrain the next.
    bound_ = 0;
    saw_exact_ = false;
    const nir_pattern_node& search = nodes_[rule.search];
    if (match_size(search, root.def.bit_size) &&
        match_expression(search, root, first_components(root.def.num_components)))
      return true;
  }
  return false;
}

bool nir_rule_matcher::match_size(const nir_pattern_node& node, unsigned bit_size) {
  // A negative size names a size class: -1 is slot 0, -2 is slot 1. The size is recorded for
  // make(), which gives it to new values of that class.
  if (node.bit_size < 0) class_sizes_[-1 - node.bit_size] = bit_size;
  return node.bit_size < 0 || unsigned(node.bit_size) == bit_size;
}

// `components` are those that the user reads from the result of `alu`, in the user's order.
bool nir_rule_matcher::match_expression(const nir_pattern_node& node, const nir_alu_instr& alu,
                                        std::span<const uint8_t> components) {
  if (alu.op != node.op_for_size(alu.def.bit_size)) return false;
  if (inexact_ && (alu.exact || alu.fp_fast_math)) return false;
  // An opcode with a fixed output size does not work component by component, so a reordered read
  // of its result cannot be passed on to its operands.
  if (node.component >= 0 ? components.size() != 1 || components[0] != node.component
                          : alu.info().output_size && !is_identity(components))
    return false;
  if (node.accepts_instr && !node.accepts_instr(alu)) return false;
  // One exact instruction anywhere in the match makes all that insert() builds exact.
  saw_exact_ |= alu.exact;

  const bool flipped = flips_ & node.flip_bit;
  // Swapping concerns the first two operands; a third, such as the addend of a fused multiply-add,
  // keeps its place.
  for (unsigned i = 0; i < alu.src.size(); i++)
    if (!match_source(nodes_[node.srcs[i]], alu, i < 2 ? i ^ flipped : i, components)) return false;
  return true;
}

bool nir_rule_matcher::match_source(const nir_pattern_node& node, const nir_alu_instr& alu, unsigned index,
                                    std::span<const uint8_t> components) {
  const nir_alu_src& src = alu.src[index];
  if (!match_size(node, src.ssa->bit_size)) return false;
  // An operand of fixed size is read in full, whatever part of the result the user takes.
  if (const unsigned fixed = alu.info().input_sizes[index]) components = first_components(fixed);
  nir_swizzle composed;
  // If the user reads components 1, 0 and this operand's swizzle starts 2, 3, the composed read is
  // 3, 2.
  std::ranges::transform(components, composed.begin(), [&](unsigned c) { return src.swizzle[c]; });
  const nir_matched_src matched = {cache_, alu, index, std::span(composed).first(components.size())};

  if (node.kind == nir_pattern_node::variable) return match_variable(node, matched);
  if (node.kind != nir_pattern_node::expression) return matches_constant(node, matched);
  const auto* producer = src.ssa->as<nir_alu_instr>();
  return producer && match_expression(node, *producer, matched.components);
}

bool nir_rule_matcher::match_variable(const nir_pattern_node& node, const nir_matched_src& src) {
  if ((node.must_be_constant && !src.def()->is_const()) || (node.accepts_src && !node.accepts_src(src))) return false;
  operand found = {src.def()};
  // Slots past the components read get a defined value, so that whole swizzles can be compared
  // when the variable occurs again.
  found.swizzle.fill(src.components[0]);
  std::ranges::copy(src.components, found.swizzle.begin());

  operand& variable = variables_[node.index];
  if (bound_ & bit(node.index)) return variable.def == found.def && variable.swizzle == found.swizzle;
  bound_ |= bit(node.index);
  variable = found;
  return true;
}

struct nir_rule_matcher::construction {
  nir_rule_matcher& match;
  nir_builder& b;
  const nir_alu_instr& root;
  function_ref<void(nir_instr&)> on_insert;

  nir_def* announced(nir_def* def) {
    on_insert(*def->parent_instr);
    return def;
  }

  nir_def* insert(nir_op op, std::span<const operand> srcs, unsigned count, unsigned bit_size, bool exact) {
    nir_alu_instr* alu = nir_alu_instr_create(b.shader, op);
    for (unsigned i = 0; i < srcs.size(); i++) {
      alu->src[i].ssa = srcs[i].def;
      alu->src[i].swizzle = srcs[i].swizzle;
    }
    alu->exact = exact || match.saw_exact_;
    alu->fp_fast_math = root.fp_fast_math;
    nir_def_init(alu, &alu->def, count, bit_size);
    // Folding comes before insertion, so an instruction with constant operands is freed without
    // having entered the shader.
    if (nir_def* folded = nir_build_folded_alu(b, *alu)) {
      nir_instr_free(alu);
      return announced(folded);
    }
    nir_builder_instr_insert(b, alu);
    return announced(&alu->def);
  }

  nir_def* make(const nir_pattern_node& node, unsigned count) {
    const unsigned bit_size = node.bit_size > 0 ? node.bit_size : match.class_sizes_[-1 - node.bit_size];
    if (node.kind != nir_pattern_node::expression) return announced(b.imm({node.constant_of_size(bit_size)}, bit_size));

    const nir_op op = node.op_for_size(bit_size);
    const nir_op_info& info = nir_op_infos[op];
    operand srcs[std::size(nir_pattern_node{}.srcs)];
    for (unsigned i = 0; i < info.num_inputs; i++)
      srcs[i] = value_of(match.nodes_[node.srcs[i]], info.input_sizes[i] ? info.input_sizes[i] : count);
    return insert(op, std::span(srcs, info.num_inputs), info.output_size ? info.output_size : count, bit_size,
                  node.exact);
  }

  // A subexpression that occurs twice is built once.
  operand value_of(const nir_pattern_node& node, unsigned count) {
    if (node.kind == nir_pattern_node::variable) {
      operand bound = match.variables_[node.index];
      if (node.component >= 0) bound.swizzle.fill(uint8_t{bound.swizzle[node.component]});
      return bound;
    }
    // The count is part of the key, because a value built with one component cannot stand in for
    // one with four.
    const auto earlier = std::ranges::find_if(
        match.built_, [&](const built_node& built) { return built.node == &node && built.count == count; });
    nir_def* def = earlier != match.built_.end()
                       ? earlier->def
                       : match.built_.emplace_back(built_node{&node, count, make(node, count)}).def;
    // A single component gets a swizzle of zeros, which repeats it for a reader of any width.
    return {def, def->num_components == 1 ? nir_swizzle{} : NIR_IDENTITY_SWIZZLE};
  }
};

nir_def* nir_rule_matcher::build(nir_builder& b, const nir_algebraic_rule& rule, const nir_alu_instr& root,
                                 function_ref<void(nir_instr&)> on_insert) {
  built_.clear();
  construction building = {*this, b, root, on_insert};
  const unsigned count = root.def.num_components;
  const operand value = building.value_of(nodes_[rule.replacement], count);
  // The users keep their swizzles, so the value must have the root's component count and order. A
  // scalar constant for a vec4 root, or a variable read as .yx, gets a mov below.
  if (value.def->num_components == count && is_identity(std::span(value.swizzle).first(count))) return value.def;
  return building.insert(nir_op_mov, {&value, 1}, count, root.def.bit_size, false);
}

nir_def* nir_build_folded_alu(nir_builder& b, const nir_alu_instr& alu) {
  if (!std::ranges::all_of(alu.src, [](const nir_src& src) { return src.ssa->is_const(); })) return nullptr;
  nir_const_value result[NIR_MAX_COMPONENTS];
  // The lookup needs no null check, since all operands were found constant above.
  nir_fold_alu_instr(
      &alu, result, b.shader->info.float_controls_execution_mode,
      [](const nir_def* def) -> const nir_const_value* { return def->as<nir_load_const_instr>()->value.data(); });
  return b.imm(std::span(result, alu.def.num_components), alu.def.bit_size);
}

}  // namespace brelind
