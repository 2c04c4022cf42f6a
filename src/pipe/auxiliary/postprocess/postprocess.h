// Full-screen filters that the frontend runs over a drawable's back buffer before presenting it: colour-channel
// masks, cel shading and morphological anti-aliasing. Each is turned on by the driconf option of its name.
#pragma once

#include <array>
#include <cstdint>

namespace brelind {

class cso_binding_context;
struct pipe_context;
struct pipe_resource;
struct pp_queue;

inline constexpr unsigned pp_filter_count = 6;

// The driconf options of the filters, in the order of the values that pp_queue_create takes, which is also the order
// in which they run.
extern const std::array<const char*, pp_filter_count> pp_filter_names;

// Told which cso_disturbed_bindings a run changed.
using pp_invalidate_callback = void (*)(void* st, uint32_t bindings);

// Null when no value is on (0 is off; for the anti-aliasing filters the value is the number of search steps), or
// when a filter cannot be set up.
pp_queue* pp_queue_create(pipe_context& pipe, const std::array<int, pp_filter_count>& values, cso_binding_context& cso,
                          void* st, pp_invalidate_callback invalidate);
void pp_queue_destroy(pp_queue* queue);
// Makes the intermediate targets, unless they exist.
void pp_queue_init_targets(pp_queue& queue, unsigned width, unsigned height);
// Filters `input` into `output`, which may be the same texture. `depth` may be null.
void pp_queue_run(pp_queue& queue, pipe_resource& input, pipe_resource& output, pipe_resource* depth);

}  // namespace brelind
