// Finding the record of one buffer, texture, sampler, image or descriptor from generated code.
// No index, however wild, leads outside the arrays of the resources record.
#pragma once

#include "pipe/brelvm/core/jit_records.h"
#include "pipe/brelvm/core/record.h"

namespace brelind {

using jit_resources_ptr = jit_ptr<brelvm_jit_resources>;

// A descriptor set and a binding in it, or the address of a descriptor (a 64-bit integer). Of vectors, lane 0 counts.
struct brelvm_handle {
  jit_value set, binding;
  jit_value address;

  bool exists() const { return set.exists() || address.exists(); }
  // Whether it names a descriptor at all: a negative binding or a null address names none.
  jit_value names_descriptor() const;
};

// A scalar index beyond the array names buffer 0.
jit_ptr<brelvm_jit_buffer> brelvm_constant_buffer(const jit_resources_ptr& resources, const jit_value& index);
jit_ptr<brelvm_jit_buffer> brelvm_storage_buffer(const jit_resources_ptr& resources, const jit_value& index);

// The scalar `offset` is added to the unit, unless the sum lies beyond the array.
jit_ptr<brelvm_jit_texture> brelvm_texture_record(const jit_resources_ptr& resources, unsigned unit,
                                                  const jit_value& offset = {});
jit_ptr<brelvm_jit_image> brelvm_image_record(const jit_resources_ptr& resources, unsigned unit,
                                              const jit_value& offset = {});
jit_ptr<brelvm_jit_sampler> brelvm_sampler_record(const jit_resources_ptr& resources, unsigned unit);

jit_ptr<brelvm_descriptor> brelvm_descriptor_address(const jit_resources_ptr& resources, const brelvm_handle& handle);

}  // namespace brelind
