/*
 * Flattens the operands of a sample or image operation into one ordered list, so that they can
 * cross a function call. The constructors choose the fields, normalize() gives them uniform types,
 * types_after() and values_after() build the signature and arguments, and bind() puts a function's
 * parameters back into the fields. The last functions do the same for the texels returned.
 */
#include "pipe/brelvm/sample/operands.h"

#include <algorithm>

#include "pipe/brelvm/arith/shuffle.h"

namespace brelind {

// The key alone decides which fields are listed and in what order, so caller and callee with equal
// keys agree.
brelvm_operands::brelvm_operands(brelvm_sample_params& params) : length_(params.length) {
  const sample_key key = params.key;
  const brelvm_vec_type coordinate = key.op == sample_op::fetch ? jit_i32 : jit_f32;
  add(params.coords, coordinate);
  if (key.shadow) add(params.depth_reference, jit_f32);
  if (key.fetch_ms) add(params.ms_index, jit_i32);
  if (key.offsets) add(params.offsets, jit_i32);
  if (key.lod == lod_control::bias || key.lod == lod_control::explicit_lod) add(params.lod, coordinate);
  if (key.lod == lod_control::derivatives) {
    add(params.derivs.ddx, jit_f32);
    add(params.derivs.ddy, jit_f32);
  }
}

brelvm_operands::brelvm_operands(brelvm_image_params& params) : length_(params.length) {
  // This relies on the order of the enumerators: store and whatever follows it carry a mask and
  // data.
  const bool writes = params.img_op >= image_op::store;
  if (writes) add(params.exec_mask, jit_i32);
  add(params.coords, jit_i32);
  if (params.ms_index.exists()) add(params.ms_index, jit_i32);
  if (writes) add(params.indata, jit_f32);
  if (params.img_op == image_op::atomic_compare_swap) add(params.indata2, jit_f32);
}

void brelvm_operands::add(std::span<jit_value> fields, brelvm_vec_type element) {
  // Keeps the field's address, so the params must outlive this object, and normalize() and bind()
  // change them in place.
  for (jit_value& field : fields) operands_.push_back({&field, element.lanes(length_)});
}

void brelvm_operands::normalize(jit_module_state& state) const {
  for (const auto& [field, type] : operands_) {
    // Bools are widened to masks first, because as() reinterprets bits and needs lanes of equal
    // size.
    if (field->type().is_bool()) *field = field->to_mask();
    *field = field->exists() && !field->is_undef() ? field->broadcast(length_).as(type) : state.zero(type);
  }
}

std::vector<brelvm_vec_type> brelvm_operands::types_after(std::vector<brelvm_vec_type> leading) const {
  for (const operand& each : operands_) leading.push_back(each.type);
  return leading;
}

std::vector<jit_value> brelvm_operands::values_after(std::vector<jit_value> leading, unsigned length,
                                                     unsigned first) const {
  // The values have `length` lanes but types_after() gives length_, so they match only where the
  // two are equal.
  for (const operand& each : operands_) leading.push_back(brelvm_lanes_from(*each.field, length, first));
  return leading;
}

// `first` is the number of leading parameters, which are skipped.
void brelvm_operands::bind(const jit_function& function, unsigned first) const {
  for (const operand& each : operands_) *each.field = function.parameter(first++);
}

jit_value brelvm_lanes_from(const jit_value& vector, unsigned length, unsigned first) {
  const unsigned own = vector.length();
  // Index `own` picks the first lane of the zero vector, so lanes past the end become 0: 6 lanes
  // read from 4 on give indices 4, 5, 6, 6.
  return brelvm_shuffle(vector, vector.like(0), length, [&](unsigned i) { return std::min(first + i, own); });
}

// The order, colour and then residency, must match brelvm_texel_values and brelvm_texels_from.
std::vector<brelvm_vec_type> brelvm_texel_types(unsigned length) {
  const brelvm_vec_type component = jit_f32.lanes(length);
  return {component, component, component, component, jit_i32.lanes(length)};
}

std::vector<jit_value> brelvm_texel_values(const brelvm_texels& texels) {
  return {texels.color[0], texels.color[1], texels.color[2], texels.color[3], texels.resident};
}

// Needs at least five values.
brelvm_texels brelvm_texels_from(std::span<const jit_value> values) {
  return {{values[0], values[1], values[2], values[3]}, values[4]};
}

}  // namespace brelind
