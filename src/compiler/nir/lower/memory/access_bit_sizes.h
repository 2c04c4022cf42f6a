// Rewrites memory loads and stores whose size, bit size or alignment the back end cannot execute into accesses it
// can: a callback chooses, chunk by chunk, the access that it wants. Misaligned loads are widened and shifted into
// place; stores are cut into runs of written bytes, and bytes that no access the target takes can cover are written
// by a masked update of their 32-bit word.
#pragma once

#include <cstdint>

#include "compiler/nir/core/shader.h"

namespace brelind {

// How a load made at a larger alignment than its address has is shifted into place.
enum nir_mem_access_shift_method : uint32_t {
  nir_mem_access_shift_scalar,
  nir_mem_access_shift_64bit,
  nir_mem_access_shift_alignbyte,
};

struct nir_mem_access_request {
  uint8_t num_components;
  uint8_t bit_size;
  uint16_t align;  // in bytes, a power of two, that the access needs
  nir_mem_access_shift_method shift;
};

// The access to emit for `bytes` bytes of an access of `bit_size`-bit components, whose address is `align_offset`
// more than a multiple of `align_mul`. `access` is the access's flags, 0 when it has none.
using nir_mem_access_size_callback = nir_mem_access_request (*)(nir_intrinsic_op intrinsic, uint8_t bytes,
                                                                uint8_t bit_size, uint32_t align_mul,
                                                                uint32_t align_offset, bool offset_is_const,
                                                                unsigned access, const void* data);

struct nir_mem_access_bit_size_options {
  nir_mem_access_size_callback callback = nullptr;  // required
  uint32_t modes = 0;                               // nir_variable_mode: only accesses of these are lowered
  bool reserved_flag = false;                       // callers may set it; the pass does not read it
  const void* callback_data = nullptr;
};

// A request that covers no byte, or whose alignment is no power of two, leaves its access as it is.
bool nir_lower_mem_access_bit_sizes(nir_shader* shader, const nir_mem_access_bit_size_options& options);

}  // namespace brelind
