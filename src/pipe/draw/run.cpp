// From one call of the driver to runs of the front end: views, instances, ranges and the pieces between restarts.
#include <new>

#include "pipe/auxiliary/draw_forms.h"
#include "pipe/draw/front/split.h"
#include "pipe/draw/middle/middle_end.h"
#include "pipe/draw/middle/primitive_path.h"
#include "pipe/draw/module_state.h"
#include "util/numeric/bits.h"
#include "util/os/fp_control.h"

namespace brelind {
namespace {

using draw_range = pipe_draw_start_count_bias;

// The test_fse switch lifts only the clipping condition. With it set, no_fse and the check that
// the draw needs nothing but a vertex shader still decide.
bool may_fetch_shade_emit(const draw_module_state& draw, vorl_prim prim) {
  return draw.fetch_shade_emit && !draw.no_fse && (draw.test_fse || !draw.clip.any()) &&
         draw_only_needs_vertex_shader(draw, prim);
}

// False if the draw cannot be made.
bool prepare(draw_module_state& draw, vorl_prim prim) {
  // This is the preference before either middle end has been asked. The general one may still take
  // over below, which is why `chosen` and `prepared` are kept apart.
  draw_middle_end* middle = may_fetch_shade_emit(draw, prim) ? draw.fetch_shade_emit.get() : draw.middle_end.get();
  if (draw.prepared && draw.chosen == middle && draw.prim == prim) return true;
  // The flush comes while `prim` still holds the old type, since what is queued was gathered for
  // it.
  draw.flush();
  draw.prim = prim;
  // This records the preference and not the outcome. If the general middle end takes over, the
  // next draw of the same kind still matches at the top and does not ask the shorter road again.
  draw.chosen = middle;
  // Until it is, also when memory runs out on the way.
  draw.prepared = nullptr;
  // Zero means refusal; otherwise the answer becomes the front end's run limit. If both refuse,
  // the limit is set to 0 as well, but the caller then starts no run.
  unsigned most = middle->prepare(prim);
  // The general middle end takes what the shortest road cannot.
  if (!most && middle != draw.middle_end.get()) most = (middle = draw.middle_end.get())->prepare(prim);
  draw.prepared = most ? middle : nullptr;
  draw.front_end->set_run_limit(most);
  return draw.prepared;
}

// Position `end` counts as one more restart, which closes the last piece, and it is tested first
// so that no index is read there. With start 0, count 7 and a restart at position 3, the runs are
// (0, 3) and (4, 3). Neighbouring restarts leave an empty piece, which is skipped. The sum is
// taken in 64 bits so that start plus count cannot wrap.
void run_between_restarts(draw_module_state& draw, draw_middle_end& middle, const draw_range& range, uint32_t restart) {
  with_index_reader(draw.input, [&](auto index_at) {
    const uint64_t end = uint64_t{range.start} + range.count;
    uint64_t first = range.start;
    for (uint64_t position = first; position <= end; ++position) {
      if (position < end && index_at(position) != restart) continue;
      if (position > first) draw.front_end->run(middle, first, position - first);
      first = position + 1;
    }
  });
}

void run_instances(draw_module_state& draw, draw_middle_end& middle, const pipe_draw_info& info, unsigned drawid_offset,
                   std::span<const draw_range> ranges) {
  draw_progress& progress = draw.progress;
  for (uint32_t instance = 0; instance < info.instance_count; ++instance) {
    // The comparison holds only if the sum has wrapped in 32 bits. With start_instance 0xffffffff,
    // instance 0 keeps its number, while for instance 1 the sum is 0, less than 1, so the id
    // becomes all ones.
    progress.instance_id = info.start_instance + instance < instance ? ~0u : instance;
    progress.drawid = drawid_offset;
    for (const draw_range& range : ranges) {
      // Unless the bias varies, the first range's bias serves all of them. The first vertex below
      // is then the bias for an indexed draw and the range's start for the others.
      progress.index_bias = !progress.index_size ? 0 : (info.index_bias_varies ? range : ranges[0]).index_bias;
      progress.first_vertex = progress.index_size ? progress.index_bias : range.start;
      // Numbering begins again for each range of each instance, but runs on across primitive
      // restarts, because run_between_restarts leaves it alone.
      progress.primitive_id = 0;
      if (progress.index_size && info.primitive_restart)
        run_between_restarts(draw, middle, range, info.restart_index);
      else
        draw.front_end->run(middle, range.start, range.count);
      progress.drawid += info.increment_draw_id;
    }
  }
}

// A draw that cannot be prepared still counts as done. False means only that memory ran out, in
// preparation or while drawing.
bool run_views(draw_module_state& draw, const pipe_draw_info& info, unsigned drawid_offset,
               std::span<const draw_range> ranges) try {
  if (!prepare(draw, info.mode)) return true;
  // The back end may change state, and so clear `prepared`, while it draws.
  draw_middle_end& middle = *draw.prepared;
  // An empty mask still draws view 0. A mask of binary 101 draws views 0 and 2, each with all
  // instances and ranges.
  for (unsigned view : set_bits(std::max<unsigned>(draw.view_mask, 1))) {
    // What is queued belongs to the earlier view, so it must go before the number changes. The
    // number outlives the draw: after a mask of 101 it is 2, and the next draw flushes before it
    // returns to view 0.
    if (view != draw.progress.viewid) draw.flush();
    draw.progress.viewid = view;
    run_instances(draw, middle, info, drawid_offset, ranges);
  }
  return true;
} catch (const std::bad_alloc&) {
  draw.flush_for_state_change();
  return false;
}

// A vertex written only in part does not count: an offset of 100 with a stride of 32 gives 3. A
// stride of zero gives no vertices instead of a division by zero.
uint32_t captured_vertex_count(const draw_so_target& target) {
  return target.vertex_stride ? target.internal_offset / target.vertex_stride : 0;
}

}  // namespace

// Draws that can produce nothing return true like finished ones, so false is left to mean that
// memory ran out.
bool draw_run_vbo(draw_module_state& draw, const pipe_draw_info& info, unsigned drawid_offset,
                  const pipe_draw_indirect_info* indirect, std::span<const draw_range> ranges,
                  unsigned vertices_per_patch) {
  if (!info.instance_count || !draw.vs || !draw.rasterizer) return true;
  if (info.mode == VORL_PRIM_PATCHES && (vertices_per_patch == 0 || vertices_per_patch > DRAW_MAX_PATCH_VERTICES))
    return true;
  if (!draw.jit && !util_vertex_buffers_max_index(*draw.input.buffers, draw.input.elements(), info)) return true;

  // Declared outside the branch because `ranges` may point to it until the draw is over.
  draw_range captured;
  if (indirect && indirect->count_from_stream_output) {
    captured = {.count =
                    captured_vertex_count(*static_cast<draw_so_target*>(indirect->count_from_stream_output.get()))};
    ranges = {&captured, 1};
  }

  draw_progress& progress = draw.progress;
  // Bounds count only for an indexed draw whose caller declares them valid; otherwise the range is
  // left as wide as it can be.
  const bool bounded = info.index_size && info.index_bounds_valid;
  progress.index_size = info.index_size ? draw.input.index_size : 0;
  progress.min_index = bounded ? info.min_index : 0;
  progress.max_index = bounded ? info.max_index : ~0u;
  progress.start_instance = info.start_instance;
  progress.vertices_per_patch = vertices_per_patch;

  const scoped_denormals_to_zero denormals;
  if (draw.collect_statistics) draw.statistics = {};
  const bool whole = run_views(draw, info, drawid_offset, ranges);
  // The counts are reported even if the run was cut short, and then cover what was done until that
  // point.
  if (draw.collect_statistics && draw.render) draw.render->pipeline_statistics(draw.statistics);
  return whole;
}

// Meshlets bypass the front end and the prepared middle end. Pending work is flushed first,
// because clearing the progress also resets the view and instance numbers.
void draw_mesh(draw_module_state& draw, const draw_vertex_info& vertices, const draw_prim_info& prims) {
  draw.flush_for_state_change();
  draw.progress = {};
  draw_primitive_path path(draw);
  path.prepare(prims.prim);
  path.run_meshlet(vertices, prims);
}

}  // namespace brelind
