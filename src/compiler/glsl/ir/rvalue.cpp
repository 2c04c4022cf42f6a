/*
 * Derives the types of GLSL IR value nodes while they are built, and works out properties such as
 * whether a dereference can be written. Constructors that take a variable or a field name first
 * turn it into a dereference or an index, then delegate to the one that sets the type. In
 * constructors, unfit operands still give a node rather than a failure.
 */
#include "compiler/glsl/ir/rvalue.h"

#include <bit>

namespace brelind {
namespace {

ir_rvalue* dereference(ir_variable* variable) {
  return tree_new<ir_dereference_variable>(tree_parent(variable), variable);
}

// Operands of another number than the operation takes are the caller's mistake, which leaves a node that can still
// be printed and checked: a lone operand keeps its type, and more of them give float.
const glsl_type* derived_type(ir_op operation, const ir_rvalue* a, const ir_rvalue* b, const ir_rvalue* c,
                              const ir_rvalue* d) {
  const unsigned given = 1 + (b != nullptr) + (c != nullptr) + (d != nullptr);
  // How many operands a vector takes depends on its result type, which is what is being sought
  // here, so it goes to the fallback below.
  if (operation != ir_op::vector && given == ir_expression_operand_count(operation))
    return ir_op_result_type(operation, a->type, b ? b->type : nullptr);
  return given == 1 ? a->type : glsl_float_type;
}

}  // namespace

// For a vector, the constructor delegated to counts by that fallback type, where a lone vec3 gives
// 3, so the body has to clear the count.
ir_expression::ir_expression(ir_op operation, ir_rvalue* a, ir_rvalue* b, ir_rvalue* c, ir_rvalue* d)
    : ir_expression(operation, derived_type(operation, a, b, c, d), a, b, c, d) {
  // Without a type, "vector" cannot know how many operands it has.
  if (operation == ir_op::vector) num_operands = 0;
}

ir_expression::ir_expression(ir_op operation, const glsl_type* result_type, ir_rvalue* a, ir_rvalue* b, ir_rvalue* c,
                             ir_rvalue* d)
    : operation(operation), operands{a, b, c, d} {
  // The type goes in first because a vector's operand count is read from it.
  type = result_type;
  init_num_operands();
}

void ir_expression::init_num_operands() {
  num_operands = operation == ir_op::vector ? type->vector_elements : ir_expression_operand_count(operation);
}

ir_variable* ir_expression::variable_referenced() const {
  // Taking or replacing one component still concerns the vector in operand 0, so the search goes
  // on there.
  const bool selects_component = operation == ir_op::vector_extract || operation == ir_op::vector_insert;
  return selects_component ? operands[0]->variable_referenced() : nullptr;
}

// Sets one bit for each source component and compares the number of bits with the length: "xxy"
// sets 0b011, two bits for three components, so it has a duplicate.
bool ir_swizzle_mask::has_duplicates() const {
  unsigned seen = 0;
  for (unsigned component : used()) seen |= 1u << component;
  return std::popcount(seen) != num_components;
}

ir_swizzle::ir_swizzle(ir_rvalue* val, ir_swizzle_mask mask) : val(val), mask(mask) {
  type = glsl_vector_type(val->type->base_type, mask.num_components);
}

ir_swizzle::ir_swizzle(ir_rvalue* val, unsigned x, unsigned y, unsigned z, unsigned w, unsigned count)
    : ir_swizzle(val, {{uint8_t(x), uint8_t(y), uint8_t(z), uint8_t(w)}, uint8_t(count)}) {}

ir_swizzle* ir_swizzle_from_string(ir_rvalue* value, std::string_view text, unsigned vector_length) {
  ir_swizzle_mask mask;
  // The length is checked before anything is stored, since `push_back` does not check the four
  // places of the mask.
  if (text.empty() || text.size() > mask.components.size()) return nullptr;
  for (std::string_view letters : {"xyzw", "rgba", "stpq"}) {
    // Cutting the set to the vector's length rejects components it lacks: for a vec2 only "xy"
    // remains, and "z" matches nothing. One set must hold all the letters, so "xg" fails too.
    letters = letters.substr(0, vector_length);
    if (text.find_first_not_of(letters) != text.npos) continue;
    for (char letter : text) mask.push_back(letters.find(letter));
    return tree_new<ir_swizzle>(tree_parent(value), value, mask);
  }
  return nullptr;
}

// A handle type cannot be written, except that with bindless a type containing samplers or images
// can.
bool ir_dereference::is_lvalue(bool has_bindless) const {
  const ir_variable* variable = variable_referenced();
  if (!variable || variable->read_only) return false;
  if (has_bindless && (glsl_type_contains_sampler(type) || glsl_type_has_image(type))) return true;
  return !glsl_type_contains_opaque_handle(type);
}

ir_dereference_array::ir_dereference_array(ir_rvalue* array, ir_rvalue* array_index)
    : array(array), array_index(array_index) {
  if (const glsl_type* element = glsl_type_element(array->type)) type = element;
}

ir_dereference_array::ir_dereference_array(ir_variable* array, ir_rvalue* array_index)
    : ir_dereference_array(dereference(array), array_index) {}

glsl_precision ir_dereference_array::precision() const {
  const auto* whole = array->as<ir_dereference>();
  return whole ? whole->precision() : GLSL_PRECISION_NONE;
}

ir_dereference_record::ir_dereference_record(ir_rvalue* record, int field_idx) : record(record), field_idx(field_idx) {
  // `field()` indexes the members without a check, so a missing member, -1, must not get there.
  if (field_idx >= 0) type = field().type;
}

ir_dereference_record::ir_dereference_record(ir_rvalue* record, std::string_view field)
    : ir_dereference_record(record, glsl_struct_field_index(record->type, field)) {}

ir_dereference_record::ir_dereference_record(ir_variable* record, std::string_view field)
    : ir_dereference_record(dereference(record), field) {}

void ir_texture_set_sampler(ir_texture* texture, ir_dereference* sampler, const glsl_type* texel_type) {
  const glsl_field_record sparse_result[] = {{.type = glsl_int_type, .name = "code"},
                                             {.type = texel_type, .name = "texel"}};
  texture->sampler = sampler;
  texture->type = texture->is_sparse ? glsl_struct_type_get(sparse_result, "struct") : texel_type;
}

const char* ir_texture_opcode_name(const ir_texture* texture) {
  // Indexed by the value of `ir_texture_op`, so the order must match the enum: `txf_ms` is 5 and
  // finds the sixth name.
  static constexpr const char* names[] = {"tex",
                                          "txb",
                                          "txl",
                                          "txd",
                                          "txf",
                                          "txf_ms",
                                          "txs",
                                          "lod",
                                          "tg4",
                                          "query_levels",
                                          "texture_samples",
                                          "samples_identical"};
  return names[unsigned(texture->op)];
}

}  // namespace brelind
