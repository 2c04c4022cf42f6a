// The nodes of GLSL IR that compute or name a value: expressions, swizzles, dereferences and texture lookups.
// Constructors derive the node's type, and give it the error type where the operands allow none.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "compiler/glsl/ir/constant.h"
#include "compiler/glsl/ir/operation.h"
#include "compiler/glsl/ir/variable.h"

namespace brelind {

class ir_expression final : public ir_node<ir_type_expression, ir_rvalue> {
 public:
  // The type follows from the operation and the operands: float, or that of a lone operand, when there are not as
  // many operands as the operation takes.
  ir_expression(ir_op operation, ir_rvalue* a, ir_rvalue* b = nullptr, ir_rvalue* c = nullptr, ir_rvalue* d = nullptr);
  // With the type given: needed for `ir_op::vector`, conversions of matrices and the packing of handles.
  ir_expression(ir_op operation, const glsl_type* type, ir_rvalue* a, ir_rvalue* b = nullptr, ir_rvalue* c = nullptr,
                ir_rvalue* d = nullptr);

  ir_expression* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;
  ir_constant* fold_constant(void* mem_ctx, ir_variable_table* variables = nullptr) override;
  ir_variable* variable_referenced() const override;

  // Recounts the operands; a pass that changes `operation` calls it.
  void init_num_operands();
  std::span<ir_rvalue*> used_operands() { return {operands.data(), num_operands}; }
  std::span<ir_rvalue* const> used_operands() const { return {operands.data(), num_operands}; }

  ir_op operation;
  uint8_t num_operands;
  std::array<ir_rvalue*, 4> operands;  // null beyond `num_operands`
};

struct ir_swizzle_mask {
  std::array<uint8_t, 4> components{};  // for each component of the result, the one of the source
  uint8_t num_components = 0;

  void push_back(unsigned component) { components[num_components++] = uint8_t(component); }
  std::span<const uint8_t> used() const { return {components.data(), num_components}; }
  bool has_duplicates() const;
};

class ir_swizzle final : public ir_node<ir_type_swizzle, ir_rvalue> {
 public:
  ir_swizzle(ir_rvalue* val, ir_swizzle_mask mask);
  ir_swizzle(ir_rvalue* val, unsigned x, unsigned y, unsigned z, unsigned w, unsigned count);

  ir_swizzle* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;
  ir_constant* fold_constant(void* mem_ctx, ir_variable_table* variables = nullptr) override;
  bool is_lvalue(bool has_bindless = true) const override {
    return val->is_lvalue(has_bindless) && !mask.has_duplicates();
  }
  ir_variable* variable_referenced() const override { return val->variable_referenced(); }

  ir_rvalue* val;
  ir_swizzle_mask mask;
};

// The swizzle that a field selection such as "xzy" names; null when it is malformed or reaches past `vector_length`.
ir_swizzle* ir_swizzle_from_string(ir_rvalue* value, std::string_view text, unsigned vector_length);

class ir_dereference : public ir_rvalue {
 public:
  static constexpr bool has_node_type(ir_node_type node_type) { return node_type <= ir_type_dereference_variable; }

  ir_dereference* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override = 0;
  bool is_lvalue(bool has_bindless = true) const override;
  virtual glsl_precision precision() const = 0;

 protected:
  explicit ir_dereference(ir_node_type node_type) : ir_rvalue(node_type) {}
};

class ir_dereference_variable final : public ir_node<ir_type_dereference_variable, ir_dereference> {
 public:
  explicit ir_dereference_variable(ir_variable* var) : var(var) { type = var->type; }

  ir_dereference_variable* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;
  ir_constant* fold_constant(void* mem_ctx, ir_variable_table* variables = nullptr) override;
  ir_variable* variable_referenced() const override { return var; }
  ir_variable* whole_variable_referenced() const override { return var; }
  glsl_precision precision() const override { return var->precision; }

  ir_variable* var;
};

// An element of an array, a column of a matrix or a component of a vector.
class ir_dereference_array final : public ir_node<ir_type_dereference_array, ir_dereference> {
 public:
  ir_dereference_array(ir_rvalue* array, ir_rvalue* array_index);
  ir_dereference_array(ir_variable* array, ir_rvalue* array_index);

  ir_dereference_array* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;
  ir_constant* fold_constant(void* mem_ctx, ir_variable_table* variables = nullptr) override;
  ir_variable* variable_referenced() const override { return array->variable_referenced(); }
  glsl_precision precision() const override;

  ir_rvalue* array;
  ir_rvalue* array_index;
};

class ir_dereference_record final : public ir_node<ir_type_dereference_record, ir_dereference> {
 public:
  ir_dereference_record(ir_rvalue* record, std::string_view field);
  ir_dereference_record(ir_variable* record, std::string_view field);
  ir_dereference_record(ir_rvalue* record, int field_idx);

  ir_dereference_record* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;
  ir_constant* fold_constant(void* mem_ctx, ir_variable_table* variables = nullptr) override;
  ir_variable* variable_referenced() const override { return record->variable_referenced(); }
  glsl_precision precision() const override { return field_idx < 0 ? GLSL_PRECISION_NONE : field().precision; }

  const glsl_field_record& field() const { return record->type->fields()[field_idx]; }

  ir_rvalue* record;
  int field_idx;  // -1 when there is no such member
};

// After each operation, what `lod_info` holds.
enum class ir_texture_op : uint8_t {
  tex,
  txb,     // bias
  txl,     // level of detail
  txd,     // gradient along x
  txf,     // level
  txf_ms,  // sample index
  txs,     // level
  lod,
  tg4,  // component to gather
  query_levels,
  texture_samples,
  samples_identical,
};

class ir_texture final : public ir_node<ir_type_texture, ir_rvalue> {
 public:
  explicit ir_texture(ir_texture_op op, bool is_sparse = false) : op(op), is_sparse(is_sparse) {}

  ir_texture* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;

  ir_texture_op op;
  bool is_sparse;
  ir_dereference* sampler = nullptr;
  // Null where the lookup has none.
  ir_rvalue* coordinate = nullptr;
  ir_rvalue* projector = nullptr;
  ir_rvalue* shadow_comparator = nullptr;
  ir_rvalue* offset = nullptr;
  ir_rvalue* clamp = nullptr;
  ir_rvalue* lod_info = nullptr;
  ir_rvalue* dpdy = nullptr;

  // The operands after the sampler, in the order of a walk.
  static constexpr std::array operand_slots = {
      &ir_texture::coordinate, &ir_texture::projector, &ir_texture::shadow_comparator,
      &ir_texture::offset,     &ir_texture::clamp,     &ir_texture::lod_info,
      &ir_texture::dpdy};
};

// Also sets the type: that of the texel, or for a sparse lookup `struct { int code; texel_type texel; }`.
void ir_texture_set_sampler(ir_texture* texture, ir_dereference* sampler, const glsl_type* texel_type);
const char* ir_texture_opcode_name(const ir_texture* texture);

}  // namespace brelind
