// The shapes that a pointer can take once derefs are lowered, and arithmetic on them.
#pragma once

#include "compiler/nir/core/builder.h"

namespace brelind {

enum nir_address_format : uint8_t {
  nir_address_format_32bit_global,
  nir_address_format_64bit_global,
  nir_address_format_2x32bit_global,             // (low, high)
  nir_address_format_64bit_global_32bit_offset,  // (low, high, unused, offset)
  nir_address_format_64bit_bounded_global,       // (low, high, size, offset)
  nir_address_format_32bit_index_offset,
  nir_address_format_32bit_index_offset_pack64,  // the index in the high half
  nir_address_format_vec2_index_32bit_offset,
  nir_address_format_62bit_generic,  // the top two bits tell global, shared and scratch memory apart
  nir_address_format_32bit_offset,
  nir_address_format_32bit_offset_as_64bit,
  nir_address_format_logical,
};

unsigned nir_address_format_bit_size(nir_address_format format);
unsigned nir_address_format_num_components(nir_address_format format);
std::span<const nir_const_value> nir_address_format_null_value(nir_address_format format);

// How memory of a mode is addressed: by a flat address, by an offset, or else by a buffer index and an offset.
bool nir_address_format_is_global(nir_address_format format, nir_variable_mode mode);
bool nir_address_format_is_offset(nir_address_format format, nir_variable_mode mode);
// The size of the offsets that can be added to an address.
unsigned nir_address_format_offset_bit_size(nir_address_format format);

nir_def* nir_build_addr_iadd(nir_builder& b, nir_def* addr, nir_address_format format, nir_variable_mode modes,
                             nir_def* offset);
nir_def* nir_build_addr_iadd_imm(nir_builder& b, nir_def* addr, nir_address_format format, nir_variable_mode modes,
                                 int64_t offset);
nir_def* nir_build_addr_ieq(nir_builder& b, nir_def* x, nir_def* y, nir_address_format format);
nir_def* nir_build_addr_isub(nir_builder& b, nir_def* x, nir_def* y, nir_address_format format);

nir_def* addr_to_index(nir_builder& b, nir_def* addr, nir_address_format format);
nir_def* addr_to_offset(nir_builder& b, nir_def* addr, nir_address_format format);
nir_def* addr_to_global(nir_builder& b, nir_def* addr, nir_address_format format);

// Of a bounded address.
nir_def* addr_is_in_bounds(nir_builder& b, nir_def* addr, unsigned size);
// Of a generic address: the bits that mark a mode, and whether an address has them.
uint64_t nir_generic_address_tag(nir_variable_mode mode);
nir_def* build_runtime_addr_mode_check(nir_builder& b, nir_def* addr, nir_variable_mode mode);

}  // namespace brelind
