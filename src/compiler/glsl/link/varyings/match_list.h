// The outputs and inputs of a pair of stages that still need a generic location, and the conventions of their
// places. A generic location counts 32-bit components from VARYING_SLOT_VAR0: slot = location / 4 + VAR0,
// component = location % 4. Ordinary varyings end below component 128; per-patch varyings start there.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "compiler/nir/core/variable.h"
#include "compiler/types/shader_enums.h"

namespace brelind {

struct context_constants;
struct context_extensions;

inline constexpr unsigned varying_patch_components_start = 128;
inline constexpr unsigned varying_components_end = 256;
inline constexpr unsigned varying_generic_slots = 64;  // ordinary and per-patch, in 64-bit slot masks

// The packing class: the interpolation and auxiliary qualifiers that must agree between varyings of one slot.
enum varying_packing_class_bits : unsigned {
  VARYING_PACKING_CLASS_INTERPOLATION = 0x7,
  VARYING_PACKING_CLASS_CENTROID = 1u << 3,
  VARYING_PACKING_CLASS_SAMPLE = 1u << 4,
  VARYING_PACKING_CLASS_PATCH = 1u << 5,
  VARYING_PACKING_CLASS_MUST_BE_SHADER_INPUT = 1u << 6,
};

// Which varyings are placed first: whole vec4s, then pairs, then scalars, then vec3s, which fill the rest.
enum varying_packing_order : unsigned {
  VARYING_PACKING_ORDER_VEC4,
  VARYING_PACKING_ORDER_VEC2,
  VARYING_PACKING_ORDER_SCALAR,
  VARYING_PACKING_ORDER_VEC3,
};

struct varying_match {
  unsigned packing_class;
  varying_packing_order packing_order;
  nir_variable* producer_var;  // either may be null, not both
  nir_variable* consumer_var;
  unsigned generic_location;  // in components
  unsigned arrival_index;
};

struct varying_match_list {
  bool disable_varying_packing = false;
  bool disable_xfb_packing = false;
  bool xfb_enabled = false;
  bool enhanced_layouts = false;
  bool prefer_pot_aligned = false;
  gl_shader_stage producer_stage = VORL_SHADER_NONE;
  gl_shader_stage consumer_stage = VORL_SHADER_NONE;
  std::vector<varying_match> matches;
};

varying_match_list varying_match_list_init(const context_constants& constants, const context_extensions& extensions,
                                           gl_shader_stage producer_stage, gl_shader_stage consumer_stage,
                                           bool separate);

// Skips a variable that already has a location. Forces flat interpolation where packing needs it.
void varying_match_list_add(varying_match_list& list, nir_variable* producer_var, nir_variable* consumer_var);

unsigned varying_packing_class(const nir_variable& var);
varying_packing_order varying_packing_order_of(const nir_variable& var);

// The vertex stream of a variable that is not a packed one.
inline unsigned varying_stream(const nir_variable& var) { return var.data.stream & (NIR_STREAM_PACKED - 1); }

// Whether the type needs flat interpolation: it holds integers, Booleans, handles or doubles.
bool varying_needs_flat(const nir_variable& var);

// The inputs of a consumer, as outputs look for them.
struct varying_consumer_inputs {
  std::unordered_map<std::string, nir_variable*> by_name;
  std::unordered_map<std::string, nir_variable*> by_block_member;  // "Block.member"
  std::array<nir_variable*, 96> by_location{};                     // explicitly located ones

  void add(nir_variable& input);
};

nir_variable* varying_find_matching_input(const nir_variable& output, const varying_consumer_inputs& inputs);

}  // namespace brelind
