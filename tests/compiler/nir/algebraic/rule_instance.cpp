/*
 * Builds a shader around the search pattern of one rule and computes the value that the shader
 * outputs. A survey of the whole pattern comes first, because the bit size of a node and the kind
 * of number in a variable depend on every place where they occur. The pattern is then built from
 * the leaves up with random sizes and values, and its root is tied to an output. Evaluation starts
 * at whatever that output holds at the time, folds back through the sources, and records whether
 * any operation met operands without a defined result.
 */
#include "rule_instance.h"

#include <cmath>

#include "compiler/nir/algebraic/predicates.h"
#include "compiler/nir/analysis/constant_eval.h"

namespace brelind {
namespace {

// Operations that also work on 1-bit values. A size that occurs only around these may be drawn as
// Boolean.
bool is_logic(nir_op op) {
  constexpr nir_op logic[] = {nir_op_iand, nir_op_ior, nir_op_ixor, nir_op_inot, nir_op_ieq, nir_op_ine, nir_op_bcsel};
  return std::ranges::count(logic, op);
}

// Judges one component; operand(i) returns the scalar that source i supplies to it. Operations
// without a case count as defined for all operands.
bool is_defined(const nir_alu_instr& alu, auto operand) {
  auto number = [&](unsigned i) { return nir_const_value_as_int(operand(i), alu.src[i].ssa->bit_size); };
  // Offset and width sit in sources i and i + 1 and must describe a field within 32 bits: offset
  // 28 with width 4 passes, with width 5 it does not.
  auto is_field = [&](unsigned i) { return number(i) >= 0 && number(i + 1) >= 0 && number(i) + number(i + 1) <= 32; };
  auto is_24_bits = [&](unsigned i) { return operand(i).as_uint64 < bit(23); };
  switch (alu.op) {
    case nir_op_bitfield_insert: return is_field(2);
    case nir_op_ibitfield_extract:
    case nir_op_ubitfield_extract: return is_field(1);
    case nir_op_extract_u8:
    case nir_op_extract_i8:
    case nir_op_insert_u8: return operand(1).as_uint64 < alu.def.bit_size / 8;
    case nir_op_extract_u16:
    case nir_op_extract_i16:
    case nir_op_insert_u16: return operand(1).as_uint64 < alu.def.bit_size / 16;
    case nir_op_imul24_relaxed:
    case nir_op_umul24_relaxed:
    case nir_op_umad24_relaxed: return is_24_bits(0) && is_24_bits(1);
    // The comparison is also false for NaN, so zero, negative and NaN operands all count as
    // undefined.
    case nir_op_fpow:
    case nir_op_flog2: return nir_const_value_as_float(operand(0), alu.def.bit_size) > 0;
    // A sum that promises not to wrap is undefined when it would, which shows as a difference
    // between saturating and wrapping addition. In 8 bits 100 + 100 saturates to 127 but wraps to
    // -56.
    case nir_op_iadd:
      return !alu.no_signed_wrap ||
             nir_fold_scalar(nir_op_iadd_sat, alu.def.bit_size, {operand(0), operand(1)}).as_uint64 ==
                 nir_fold_scalar(nir_op_iadd, alu.def.bit_size, {operand(0), operand(1)}).as_uint64;
    default: return true;
  }
}

}  // namespace

rule_instance::rule_instance(const nir_algebraic_rule_table& table, const nir_algebraic_rule& rule,
                             std::mt19937& random, bool tame)
    : nodes_(table.nodes), random_(random), tame_(tame) {
  const nir_pattern_node& search = nodes_[rule.search];
  // Must precede build, which draws sizes and values from what the survey gathers. The root has no
  // user inside the pattern, so it starts with no type and no restriction.
  survey(search, nir_type_invalid, true);
  nir_def* root = build(search, 1 + random() % 2);
  // Some rules ask how their result is used.
  if (search.accepts_instr == def_only_low_8_bits_used || search.accepts_instr == def_only_low_16_bits_used) {
    root = b.u2u(root, search.accepts_instr == def_only_low_8_bits_used ? 8 : 16);
  } else if (search.accepts_instr == def_used_only_as_float) {
    // Adding -0.0 keeps both zeros as they are, whereas adding 0.0 would turn -0.0 into 0.0.
    root = b.fadd(root, -0.0);
  }
  sink_ = output(root);
}

// The flags only accumulate, so one float use anywhere marks a size or variable for good. The type
// and by_logic describe the user of the node.
void rule_instance::survey(const nir_pattern_node& node, nir_alu_type type, bool by_logic) {
  size_uses& uses = uses_[node.bit_size];
  uses.as_float |= nir_alu_type_base(type) == nir_type_float || node.kind == nir_pattern_node::real;
  uses.beyond_logic |= !by_logic;
  if (node.kind == nir_pattern_node::variable)
    variable_is_float_[node.index] |= nir_alu_type_base(type) == nir_type_float;
  if (node.kind != nir_pattern_node::expression) return;
  const nir_op_info& info = nir_op_infos[node.op];
  uses.as_float |= nir_alu_type_base(info.output_type) == nir_type_float;
  uses.beyond_logic |= !is_logic(node.op);
  // The two values of a bcsel take the type wanted by its user, since the selection itself does
  // not say whether they are floats.
  for (unsigned i = 0; i < info.num_inputs; i++)
    survey(nodes_[node.srcs[i]], node.op == nir_op_bcsel && i > 0 ? type : info.input_types[i], is_logic(node.op));
}

// A positive size is fixed by the pattern. Any other number is a key, and nodes with the same key
// share one drawn size.
unsigned rule_instance::size_of(const nir_pattern_node& node) {
  if (node.bit_size > 0) return node.bit_size;
  // The order matters because the draw takes a prefix: the first three suit floats, the fourth
  // adds 8 bits for integers, and the last adds Booleans.
  constexpr unsigned sizes[] = {64, 32, 16, 8, 1};
  const size_uses& uses = uses_[node.bit_size];
  // An existing entry is kept, so only the first draw for a key counts, though each call advances
  // the generator.
  return sizes_.try_emplace(node.bit_size, sizes[random_() % (uses.as_float       ? 3
                                                              : uses.beyond_logic ? 4
                                                                                  : 5)])
      .first->second;
}

nir_const_value rule_instance::random_value(bool is_float, unsigned bits) {
  const uint64_t noise = uint64_t(random_()) << 32 | random_();
  const uint64_t power = bit64(random_() % bits);
  if (is_float) {
    constexpr double edges[] = {0.0, -0.0, 1, -1, 0.5, 2, INFINITY, -INFINITY, NAN, 65504, 3e38, -1e-7, 1e-42, 0.1};
    // Gives quarters from -4 to 4.
    if (tame_ || random_() % 4 == 0) return nir_const_value_for_float((int(random_() % 33) - 16) / 4.0, bits);
    return random_() % 4 ? nir_const_value_for_float(edges[random_() % std::size(edges)], bits)
                         : nir_const_value_for_int(noise, bits);
  }
  const uint64_t sign = bit64(bits - 1), low_half = bit_mask64(bits / 2);
  const uint64_t choices[] = {noise % 2,
                              noise % 4,
                              -(noise % 4),
                              noise % 34,
                              noise % 34,
                              power,
                              -power,
                              power - 1,
                              power | 1,
                              sign,
                              sign - 1,
                              noise,
                              noise,
                              noise & low_half,
                              noise & ~low_half,
                              noise | low_half,
                              noise | ~low_half,
                              0x80008000};
  // Tame runs use only the first three choices, which lie between -3 and 3, so those must stay at
  // the front.
  return nir_const_value_for_int(choices[random_() % (tame_ ? 3 : std::size(choices))], bits);
}

nir_def* rule_instance::build(const nir_pattern_node& node, unsigned count) {
  const unsigned bits = size_of(node);
  if (node.kind == nir_pattern_node::integer || node.kind == nir_pattern_node::real)
    return b.imm(std::vector(count, node.constant_of_size(bits)), bits);

  if (node.kind == nir_pattern_node::variable) {
    // A reference to the slot, so that every occurrence of a variable yields the same definition.
    // The first occurrence fixes its width.
    nir_def*& variable = variables_[node.index];
    if (variable) return variable;
    std::vector<nir_const_value> values(count);
    for (nir_const_value& value : values) value = random_value(variable_is_float_[node.index], bits);
    // The selection built next has equal values in both arms, so the result does not depend on the
    // face.
    variable = b.imm(values, bits);
    // Opaque to folding, though not to the range analysis.
    if (!node.must_be_constant) variable = b.bcsel(b.load_front_face(), variable, b.imm(values, bits));
    return variable;
  }

  const nir_op op = node.op_for_size(bits);
  const nir_op_info& info = nir_op_infos[op];
  nir_alu_instr* alu = nir_alu_instr_create(b.shader, op);
  for (unsigned i = 0; i < info.num_inputs; i++) {
    const nir_pattern_node& child = nodes_[node.srcs[i]];
    nir_alu_src& src = alu->src[i];
    // Children are inserted while the parent is still outside the shader, which puts each
    // definition before its use.
    src.ssa = build(child, info.input_sizes[i] ? info.input_sizes[i] : count);
    // A pattern may name one component, which is then repeated. Otherwise the components are taken
    // in turn, so a scalar source serves every component of a wider result.
    for (uint8_t& c : src.swizzle) c = child.component >= 0 ? child.component : c % src.ssa->num_components;
  }
  alu->no_signed_wrap = node.accepts_instr == instr_no_signed_wrap;
  nir_def_init(alu, &alu->def, info.output_size ? info.output_size : count, bits);
  nir_builder_instr_insert(b, alu);
  return &alu->def;
}

// Only ever clears defined, so the caller has to set it to true beforehand.
std::vector<nir_const_value> rule_instance::evaluate(const nir_def* def, bool& defined) const {
  std::vector<nir_const_value> values(def->num_components);
  if (const auto* constant = def->as<nir_load_const_instr>()) std::ranges::copy(constant->value, values.begin());
  const auto* alu = def->as<nir_alu_instr>();
  // Anything that is neither a constant nor an ALU instruction, such as the face input, evaluates
  // to zeros.
  if (!alu) return values;

  // Keyed by definition, so a source used twice is evaluated once. Swizzles are applied when a
  // component is read.
  std::map<const nir_def*, std::vector<nir_const_value>> operands;
  for (const nir_src& src : alu->src)
    if (!operands.contains(src.ssa)) operands[src.ssa] = evaluate(src.ssa, defined);
  nir_fold_alu_instr(alu, values.data(), 0,
                     [&](const nir_def* src) -> const nir_const_value* { return operands[src].data(); });
  for (unsigned c = 0; c < def->num_components; c++) {
    defined &= is_defined(*alu, [&](unsigned i) { return operands[alu->src[i].ssa][alu->src[i].swizzle[c]]; });
    // In a tame run a float result that is infinite or NaN, even midway, counts as undefined.
    if (tame_ && nir_alu_type_base(alu->info().output_type) == nir_type_float)
      defined &= std::isfinite(nir_const_value_as_float(values[c], def->bit_size));
  }
  return values;
}

}  // namespace brelind
