// The bits of gl_context::new_driver_state. Bit n asks the state tracker to run its atom n before the next operation
// that needs it. Atoms run lowest bit first, so the order here is an order of dependence.
#pragma once

#include <array>
#include <cstdint>

#include "compiler/types/shader_enums.h"
#include "util/numeric/bits.h"

namespace brelind {

using dirty_flags = uint64_t;

// clang-format off
inline constexpr dirty_flags
    DIRTY_DSA = bit64(0),  // depth, stencil and alpha tests
    DIRTY_CLIP = bit64(1),
    DIRTY_FS = bit64(2), DIRTY_GS = bit64(3), DIRTY_TES = bit64(4), DIRTY_TCS = bit64(5), DIRTY_VS = bit64(6),
    DIRTY_POLY_STIPPLE = bit64(7),
    DIRTY_WINDOW_RECTANGLES = bit64(8),
    DIRTY_BLEND_COLOR = bit64(9),
    DIRTY_FRAMEBUFFER = bit64(25),
    DIRTY_BLEND = bit64(26),
    DIRTY_RASTERIZER = bit64(27),
    DIRTY_SAMPLE_MASK = bit64(28),  // and sample locations
    DIRTY_SAMPLE_SHADING = bit64(29),
    DIRTY_SCISSOR = bit64(30),
    DIRTY_VIEWPORT = bit64(31),
    DIRTY_PIXEL_TRANSFER = bit64(52),
    DIRTY_TESS_STATE = bit64(53),
    DIRTY_HW_ATOMICS = bit64(54),
    DIRTY_VERTEX_ARRAYS = bit64(55),
    DIRTY_CS = bit64(56);
// clang-format on

// A kind of atom that every shader stage has: `DIRTY_SAMPLERS[stage]`, or `DIRTY_SAMPLERS.all()`.
struct stage_atoms {
  std::array<uint8_t, VORL_SHADER_STAGES> atom;

  constexpr dirty_flags operator[](unsigned stage) const { return bit64(atom[stage]); }
  constexpr dirty_flags all() const {
    dirty_flags flags = 0;
    for (uint8_t index : atom) flags |= bit64(index);
    return flags;
  }
};

// clang-format off
//                                               VS TCS TES  GS  FS  CS
inline constexpr stage_atoms DIRTY_SHADERS       { 6,  5,  4,  3,  2, 56};
inline constexpr stage_atoms DIRTY_SAMPLER_VIEWS {10, 13, 14, 12, 11, 57};
inline constexpr stage_atoms DIRTY_SAMPLERS      {15, 16, 17, 18, 19, 58};
inline constexpr stage_atoms DIRTY_IMAGES        {20, 21, 22, 23, 24, 63};
inline constexpr stage_atoms DIRTY_CONSTANTS     {32, 33, 34, 35, 36, 59};
inline constexpr stage_atoms DIRTY_UBOS          {37, 38, 39, 41, 40, 60};
inline constexpr stage_atoms DIRTY_ATOMICS       {42, 43, 44, 46, 45, 61};
inline constexpr stage_atoms DIRTY_SSBOS         {47, 48, 49, 51, 50, 62};
// clang-format on

// The atoms that matter only while a program which uses them is bound, and the rest.
inline constexpr dirty_flags DIRTY_SHADER_RESOURCES = DIRTY_SAMPLER_VIEWS.all() | DIRTY_SAMPLERS.all() |
                                                      DIRTY_IMAGES.all() | DIRTY_UBOS.all() | DIRTY_ATOMICS.all() |
                                                      DIRTY_SSBOS.all();
inline constexpr dirty_flags DIRTY_ALWAYS_ACTIVE = ~DIRTY_SHADER_RESOURCES;

// Everything that depends on the size, orientation or formats of the draw framebuffer.
inline constexpr dirty_flags DIRTY_FRAMEBUFFER_DEPENDENT =
    DIRTY_DSA | DIRTY_FS | DIRTY_POLY_STIPPLE | DIRTY_WINDOW_RECTANGLES | DIRTY_FRAMEBUFFER | DIRTY_BLEND |
    DIRTY_RASTERIZER | DIRTY_SAMPLE_MASK | DIRTY_SAMPLE_SHADING | DIRTY_SCISSOR | DIRTY_VIEWPORT;

// The atoms that each kind of operation passes to st_validate_state.
inline constexpr dirty_flags ATOMS_FOR_DRAW = DIRTY_CS - 1;
inline constexpr dirty_flags ATOMS_FOR_DRAW_WITHOUT_ARRAYS = ATOMS_FOR_DRAW & ~DIRTY_VERTEX_ARRAYS;
inline constexpr dirty_flags ATOMS_FOR_BITMAP = ATOMS_FOR_DRAW_WITHOUT_ARRAYS & ~DIRTY_CONSTANTS.all();
inline constexpr dirty_flags ATOMS_FOR_CLEAR = DIRTY_FRAMEBUFFER | DIRTY_SCISSOR | DIRTY_WINDOW_RECTANGLES;
inline constexpr dirty_flags ATOMS_FOR_COMPUTE = ~ATOMS_FOR_DRAW | DIRTY_FRAMEBUFFER;

// For changes whose atoms depend on what the driver does itself and what is lowered into shaders.
// The state tracker fills it when the context is created.
struct driver_dirty_sets {
  dirty_flags atomic_buffers = 0;
  dirty_flags alpha_test = 0;
  dirty_flags multisample = 0;
  dirty_flags sample_shading = 0;
  dirty_flags clip_plane_enable = 0;
  dirty_flags fragment_clamp = 0;
  dirty_flags sampler_wrap = 0;
};

}  // namespace brelind
