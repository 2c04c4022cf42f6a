/*
 * Emits the address arithmetic that leads from the resources record to the entry a shader names.
 * Run-time indices into the record's arrays pass through one helper that bounds them by selection,
 * without a branch. A descriptor takes one step more: its set is looked up as a constant buffer,
 * and the binding indexes the data behind it.
 */
#include "pipe/brelvm/core/resources.h"

#include "pipe/brelvm/arith/compare.h"

namespace brelind {
namespace {

template <typename T, size_t Count>
jit_ptr<T> element(const jit_ptr<T[Count]>& array, unsigned unit, const jit_value& offset) {
  // Without an offset the unit is known while generating, so no comparison is emitted.
  if (!offset.exists()) return array[unit];
  // The unsigned sum wraps, so a small negative offset still works: unit 2 with offset -1 gives 1,
  // while offset -3 gives a huge index and falls back to unit 2.
  const jit_value index = offset.as_uint() + unit;
  return array[brelvm_vec_select(index < Count, index, unit)];
}

}  // namespace

jit_ptr<brelvm_jit_buffer> brelvm_constant_buffer(const jit_resources_ptr& resources, const jit_value& index) {
  return element(resources.at(&brelvm_jit_resources::constants), 0, index);
}

jit_ptr<brelvm_jit_buffer> brelvm_storage_buffer(const jit_resources_ptr& resources, const jit_value& index) {
  return element(resources.at(&brelvm_jit_resources::ssbos), 0, index);
}

jit_ptr<brelvm_jit_texture> brelvm_texture_record(const jit_resources_ptr& resources, unsigned unit,
                                                  const jit_value& offset) {
  return element(resources.at(&brelvm_jit_resources::textures), unit, offset);
}

jit_ptr<brelvm_jit_image> brelvm_image_record(const jit_resources_ptr& resources, unsigned unit,
                                              const jit_value& offset) {
  return element(resources.at(&brelvm_jit_resources::images), unit, offset);
}

jit_ptr<brelvm_jit_sampler> brelvm_sampler_record(const jit_resources_ptr& resources, unsigned unit) {
  return resources.at(&brelvm_jit_resources::samplers)[unit];
}

// An address, if there is one, decides alone. The binding is compared as signed, so 0xffffffff
// counts as -1.
jit_value brelvm_handle::names_descriptor() const {
  return address.exists() ? address.lane(0) != 0 : binding.lane(0).as_int() >= 0;
}

jit_ptr<brelvm_descriptor> brelvm_descriptor_address(const jit_resources_ptr& resources, const brelvm_handle& handle) {
  if (handle.address.exists()) return jit_ptr<brelvm_descriptor>(handle.address.lane(0).to(jit_pointer));
  const jit_value set = brelvm_constant_buffer(resources, handle.set.lane(0)).get(&brelvm_jit_buffer::data);
  return jit_ptr<brelvm_descriptor>(set)[handle.binding.lane(0).as_uint()];
}

}  // namespace brelind
