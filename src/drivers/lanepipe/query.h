// Queries and conditional rendering. What happens on the context's thread is counted there without end, and a query
// takes the difference; what the rasteriser counts goes into a tally that belongs to one run of one query.
#pragma once

#include <vector>

#include "drivers/lanepipe/raster/commands.h"
#include "pipe/interface/stream_output_counters.h"

namespace brelind {

struct lanepipe_context_state;

struct lp_counters : stream_output_counters {
  pipe_query_data_pipeline_statistics statistics = {};
};

struct lp_query_state : lp_counters {
  bool counts_samples() const { return running_occlusion && !is_paused; }
  bool counts_statistics() const { return running_statistics && !is_paused; }
  bool counts_generated_primitives() const { return running_generated && !is_paused; }

  unsigned running_occlusion = 0, running_statistics = 0, running_generated = 0;
  std::vector<lp_tally*> running_tallies;
  bool is_paused = false;

  // Rendering is skipped when the buffer's word, or else the query's result, as a truth value equals `condition`.
  query_object* condition_query = nullptr;
  pipe_render_cond_mode condition_mode = PIPE_RENDER_COND_WAIT;
  ref<pipe_resource> condition_buffer;
  uint32_t condition_offset = 0;
  bool condition = false;
};

// Whether drawing may go ahead.
bool lanepipe_check_render_cond(lanepipe_context_state& context);

void lanepipe_install_query_operations(pipe_context& pipe);

// The counters of performance monitors, as the screen describes them.
int lanepipe_get_driver_query_info(pipe_screen* screen, unsigned index, pipe_driver_query_info* info);
int lanepipe_get_driver_query_group_info(pipe_screen* screen, unsigned index, pipe_driver_query_group_info* info);

}  // namespace brelind
