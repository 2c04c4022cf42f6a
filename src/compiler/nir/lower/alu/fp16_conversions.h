// Expands conversions to half precision into integer arithmetic with the rounding that they ask for.
#pragma once

#include <cstdint>

#include "util/enum_flags.h"

namespace brelind {

struct nir_shader;

enum nir_lower_fp16_options : uint32_t {
  nir_lower_fp16_rtz = 1u << 0,
  nir_lower_fp16_rtne = 1u << 1,
  nir_lower_fp16_ru = 1u << 2,
  nir_lower_fp16_rd = 1u << 3,
  nir_lower_fp16_split_fp64 = 1u << 4,  // conversions between 64 and 16 bits go through 32
  nir_lower_fp16_all = (1u << 5) - 1,
};
BRELIND_ENUM_FLAGS(nir_lower_fp16_options);

bool nir_lower_fp16_conversions(nir_shader* shader, nir_lower_fp16_options options);

}  // namespace brelind
