// Instruction sequences that reinterpret bits and convert colours to and from packed pixel formats.
#pragma once

#include "compiler/nir/core/builder.h"

namespace brelind {

// The bits of the sources, which share one bit size, joined from the lowest and cut into new components.
nir_def* nir_build_bit_reslice(nir_builder& b, nir_list_arg<nir_def*> sources, unsigned num_components,
                               unsigned bit_size);

// The bits of the sources laid end to end (source 0 first, each covering its components times its bit size), from
// `start` on, as `num_components` components of `bit_size` bits. Components that run past the end are undefined.
nir_def* nir_build_bits_extract(nir_builder& b, nir_list_arg<nir_def*> sources, unsigned start, unsigned num_components,
                                unsigned bit_size);

// One component for each field. Fields fill the components of `packed` from their low bits.
nir_def* nir_format_unpack_int_fields(nir_builder& b, nir_def* packed, nir_list_arg<unsigned> widths, bool is_signed);
// The components of `value` must fit their widths.
nir_def* nir_format_pack_uint_by_widths(nir_builder& b, nir_def* value, nir_def* widths);

// Each half float in the low bits of a 32-bit component.
nir_def* nir_format_float_to_half(nir_builder& b, nir_def* value);
nir_def* nir_format_srgb_to_linear(nir_builder& b, nir_def* value);
nir_def* nir_format_pack_11f11f10f(nir_builder& b, nir_def* rgb);
nir_def* nir_format_pack_r9g9b9e5(nir_builder& b, nir_def* rgb);

}  // namespace brelind
