// The numbered places through which shader stages pass values: vertex attributes, varyings and fragment results.
// A slot mask has bit n set for slot n.
#pragma once

#include <cstdint>

#include "compiler/types/shader_enums.h"

namespace brelind {

// Fixes the numbers by which attributes, varyings and fragment results are known, and builds slot
// masks from them. The order of the enumerators is itself the layout: ranges such as the texture
// and generic attributes must stay contiguous, because the helpers reach a member by adding an
// index to the first. Vertex attributes fill exactly 32 numbers, so a 32-bit mask holds them,
// while varyings run past 64 and the later ones need masks of their own.
enum gl_vert_attrib : uint8_t {
  VERT_ATTRIB_POS,
  VERT_ATTRIB_NORMAL,
  VERT_ATTRIB_COLOR0,
  VERT_ATTRIB_COLOR1,
  VERT_ATTRIB_FOG,
  VERT_ATTRIB_COLOR_INDEX,
  VERT_ATTRIB_TEX0,
  VERT_ATTRIB_TEX1,
  VERT_ATTRIB_TEX2,
  VERT_ATTRIB_TEX3,
  VERT_ATTRIB_TEX4,
  VERT_ATTRIB_TEX5,
  VERT_ATTRIB_TEX6,
  VERT_ATTRIB_TEX7,
  VERT_ATTRIB_POINT_SIZE,
  VERT_ATTRIB_GENERIC0,
  VERT_ATTRIB_GENERIC1,
  VERT_ATTRIB_GENERIC2,
  VERT_ATTRIB_GENERIC3,
  VERT_ATTRIB_GENERIC4,
  VERT_ATTRIB_GENERIC5,
  VERT_ATTRIB_GENERIC6,
  VERT_ATTRIB_GENERIC7,
  VERT_ATTRIB_GENERIC8,
  VERT_ATTRIB_GENERIC9,
  VERT_ATTRIB_GENERIC10,
  VERT_ATTRIB_GENERIC11,
  VERT_ATTRIB_GENERIC12,
  VERT_ATTRIB_GENERIC13,
  VERT_ATTRIB_GENERIC14,
  VERT_ATTRIB_GENERIC15,
  VERT_ATTRIB_EDGEFLAG,
  VERT_ATTRIB_MAX
};

inline constexpr unsigned VERT_ATTRIB_TEX_MAX = VERT_ATTRIB_TEX7 - VERT_ATTRIB_TEX0 + 1;
inline constexpr unsigned VERT_ATTRIB_GENERIC_MAX = VERT_ATTRIB_GENERIC15 - VERT_ATTRIB_GENERIC0 + 1;

// Neither helper checks its argument: a unit of 8 would give 14, which is VERT_ATTRIB_POINT_SIZE.
constexpr gl_vert_attrib vert_attrib_tex(unsigned unit) { return gl_vert_attrib(VERT_ATTRIB_TEX0 + unit); }
constexpr gl_vert_attrib vert_attrib_generic(unsigned index) { return gl_vert_attrib(VERT_ATTRIB_GENERIC0 + index); }
// The attribute must be below 32, since a shift by the full width is undefined; VERT_ATTRIB_MAX
// itself is therefore no valid argument.
constexpr uint32_t vert_bit(unsigned attrib) { return uint32_t{1} << attrib; }

inline constexpr uint32_t VERT_BIT_ALL = ~uint32_t{0};
inline constexpr uint32_t VERT_BIT_TEX_ALL = (vert_bit(VERT_ATTRIB_TEX_MAX) - 1) << VERT_ATTRIB_TEX0;
// Sixteen ones moved up to the first generic attribute, 15, give 0x7FFF8000, bits 15 to 30. The
// edge flag at 31 thus counts as fixed function.
inline constexpr uint32_t VERT_BIT_GENERIC_ALL = (vert_bit(VERT_ATTRIB_GENERIC_MAX) - 1) << VERT_ATTRIB_GENERIC0;
inline constexpr uint32_t VERT_BIT_FIXED_FUNCTION_ALL = VERT_BIT_ALL & ~VERT_BIT_GENERIC_ALL;

// Slots 0 to 31 have built-in meanings, 32 to 63 are the generic varyings, 64 to 95 the per-patch
// ones and 96 to 111 the 16-bit ones. Only the first 64 fit a 64-bit mask, so a patch or 16-bit
// slot must have its range's first slot subtracted before it becomes a bit.
enum gl_varying_slot : uint8_t {
  VARYING_SLOT_POS,
  VARYING_SLOT_COL0,
  VARYING_SLOT_COL1,
  VARYING_SLOT_FOGC,
  VARYING_SLOT_TEX0,
  VARYING_SLOT_TEX1,
  VARYING_SLOT_TEX2,
  VARYING_SLOT_TEX3,
  VARYING_SLOT_TEX4,
  VARYING_SLOT_TEX5,
  VARYING_SLOT_TEX6,
  VARYING_SLOT_TEX7,
  VARYING_SLOT_PSIZ,
  VARYING_SLOT_BFC0,
  VARYING_SLOT_BFC1,
  VARYING_SLOT_EDGE,
  VARYING_SLOT_CLIP_VERTEX,
  VARYING_SLOT_CLIP_DIST0,
  VARYING_SLOT_CLIP_DIST1,
  VARYING_SLOT_CULL_DIST0,
  VARYING_SLOT_CULL_DIST1,
  VARYING_SLOT_PRIMITIVE_ID,
  VARYING_SLOT_LAYER,
  VARYING_SLOT_VIEWPORT,
  VARYING_SLOT_FACE,
  VARYING_SLOT_PNTC,
  VARYING_SLOT_TESS_LEVEL_OUTER,
  VARYING_SLOT_TESS_LEVEL_INNER,
  VARYING_SLOT_BOUNDING_BOX0,
  VARYING_SLOT_BOUNDING_BOX1,
  VARYING_SLOT_VIEW_INDEX,
  VARYING_SLOT_VIEWPORT_MASK,
  VARYING_SLOT_VAR0,
  VARYING_SLOT_VAR1,
  VARYING_SLOT_VAR2,
  VARYING_SLOT_VAR3,
  VARYING_SLOT_VAR31 = VARYING_SLOT_VAR0 + 31,
  VARYING_SLOT_PATCH0,
  VARYING_SLOT_PATCH31 = VARYING_SLOT_PATCH0 + 31,
  VARYING_SLOT_VAR0_16BIT,
  VARYING_SLOT_VAR15_16BIT = VARYING_SLOT_VAR0_16BIT + 15,

  // Slots that mean something else in the stages that have no use for their first meaning.
  VARYING_SLOT_PRIMITIVE_SHADING_RATE = VARYING_SLOT_FACE,         // all but fragment
  VARYING_SLOT_TASK_COUNT = VARYING_SLOT_BOUNDING_BOX0,            // task
  VARYING_SLOT_PRIMITIVE_COUNT = VARYING_SLOT_TESS_LEVEL_OUTER,    // mesh
  VARYING_SLOT_PRIMITIVE_INDICES = VARYING_SLOT_TESS_LEVEL_INNER,  // mesh
  VARYING_SLOT_CULL_PRIMITIVE = VARYING_SLOT_BOUNDING_BOX0,        // mesh
};

inline constexpr unsigned VARYING_SLOT_MAX = VARYING_SLOT_VAR31 + 1;         // the slots of a 64-bit slot mask
inline constexpr unsigned VARYING_SLOT_TESS_MAX = VARYING_SLOT_PATCH31 + 1;  // with the per-patch slots
inline constexpr unsigned NUM_TOTAL_VARYING_SLOTS = VARYING_SLOT_VAR15_16BIT + 1;
inline constexpr unsigned NUM_GENERIC_VARYING_SLOTS = VARYING_SLOT_MAX - VARYING_SLOT_VAR0;

// The bit of a varying, vertex-attribute or fragment-result slot below 64 in a slot mask.
constexpr uint64_t slot_bit(unsigned slot) { return uint64_t{1} << slot; }

// DATA0 to DATA7 are slots 4 to 11, so colour target n is FRAG_RESULT_DATA0 + n.
enum gl_frag_result : uint8_t {
  FRAG_RESULT_DEPTH,
  FRAG_RESULT_STENCIL,
  FRAG_RESULT_COLOR,
  FRAG_RESULT_SAMPLE_MASK,
  FRAG_RESULT_DATA0,
  FRAG_RESULT_DATA1,
  FRAG_RESULT_DATA2,
  FRAG_RESULT_DATA3,
  FRAG_RESULT_DATA4,
  FRAG_RESULT_DATA5,
  FRAG_RESULT_DATA6,
  FRAG_RESULT_DATA7,
  FRAG_RESULT_MAX
};

// The enumerator's name, or "UNKNOWN".
const char* vert_attrib_name(unsigned attrib);
// The stage is needed because numbers are shared: 28 is a bounding box, a task count or a cull
// flag depending on who writes it.
const char* varying_slot_name(unsigned slot, gl_shader_stage stage);
const char* frag_result_name(unsigned slot);

}  // namespace brelind
