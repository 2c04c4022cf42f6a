// zarn's draws and dispatches: the specialised draw and dispatch entries of a context, chosen once at creation from
// the device's dynamic-state level and multi-draw support, and swapped at each new batch.
#pragma once

#include <cstdint>

namespace brelind {

struct zarn_context;
struct zarn_screen;

// How much pipeline state the device lets a draw set in the command buffer. The levels nest: each sets all that
// the one below it sets.
enum zarn_dynamic_state_level : uint8_t {
  ZARN_DYNAMIC_STATE_NONE,
  ZARN_DYNAMIC_STATE_EXTENDED,
  ZARN_DYNAMIC_STATE_EXTENDED2,
  ZARN_DYNAMIC_STATE_EXTENDED2_VERTEX_INPUT,
  ZARN_DYNAMIC_STATE_EXTENDED3,
  ZARN_DYNAMIC_STATE_EXTENDED3_VERTEX_INPUT,
  ZARN_DYNAMIC_STATE_LEVELS,
};

zarn_dynamic_state_level zarn_screen_dynamic_state_level(const zarn_screen* screen);

// Whether draws at the level set their vertex input in the command buffer.
constexpr bool zarn_level_has_vertex_input(zarn_dynamic_state_level level) {
  return level == ZARN_DYNAMIC_STATE_EXTENDED2_VERTEX_INPUT || level == ZARN_DYNAMIC_STATE_EXTENDED3_VERTEX_INPUT;
}

// Fills the context's draw and dispatch pairs ([1] for the first of a batch) and installs the entries of the
// current batch.
void zarn_init_draw_functions(zarn_context* ctx);

// A flush is due after this many draw ranges and dispatches in one batch.
inline constexpr uint32_t zarn_max_draws_per_batch = 30000;

}  // namespace brelind
