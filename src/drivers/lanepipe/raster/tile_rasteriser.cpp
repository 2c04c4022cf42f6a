#include "drivers/lanepipe/raster/tile_rasteriser.h"

#include "drivers/lanepipe/codegen/resource_records.h"
#include "drivers/lanepipe/debug.h"
#include "drivers/lanepipe/raster/coverage.h"
#include "util/format/queries.h"
#include "util/memory/streaming_copy.h"

namespace brelind {
namespace {

constexpr lp_fragment_state no_state = {};

// Calls `fill(first pixel, width, height, bytes of a pixel)` for the tile in every sample and layer.
void for_each_plane(const lp_scene_surface& surface, const lp_box& tile, auto fill) {
  const unsigned size = format_block_bytes(surface.format);
  uint8_t* corner = surface.map + size_t{surface.stride} * tile.y0 + size * tile.x0;
  for (size_t sample = 0; sample < surface.sample_count; ++sample)
    for (size_t layer = 0; layer < surface.layer_count; ++layer)
      fill(corner + sample * surface.sample_stride + layer * surface.layer_stride, tile.x1 - tile.x0 + 1,
           tile.y1 - tile.y0 + 1, size);
}

// util_rect_fill, with the rows stored past the caches: a tile's width of texels is filled where it stays in the
// nearest cache, then copied along each row. Such a stretch of the widest texel is a whole number of cache lines.
void stream_rect_fill(void* pixels, size_t stride, unsigned width, unsigned height, const void* texel, unsigned size) {
  alignas(PIPE_CACHE_LINE_SIZE) uint8_t stretch[LP_TILE_SIZE * sizeof(packed_texel)];
  assert(size <= sizeof(packed_texel));
  util_rect_fill(stretch, 0, std::min<unsigned>(width, LP_TILE_SIZE), 1, texel, size);
  const size_t row_size = size_t{width} * size, stretch_size = size_t{LP_TILE_SIZE} * size;
  for (unsigned y = 0; y < height; ++y) {
    uint8_t* row = static_cast<uint8_t*>(pixels) + y * stride;
    for (size_t x = 0; x < row_size; x += stretch_size)
      memcpy_streaming_store(row + x, stretch, std::min(stretch_size, row_size - x));
  }
}

bool has_no_commands(const lp_bin& bin) { return !bin.head || (!bin.head->next && !bin.head->count); }

template <typename Record>
void switch_table(Record* table, std::span<const Record> from, std::span<const Record> to, const Record& empty) {
  if (from.data() == to.data() && from.size() == to.size()) return;
  std::ranges::copy(to, table);
  if (from.size() > to.size()) std::fill(table + to.size(), table + from.size(), empty);
}

}  // namespace

const brelvm_jit_resources& lp_empty_jit_resources() {
  static const brelvm_jit_resources empty = [] {
    brelvm_jit_resources tables = {};
    std::ranges::fill(tables.constants, lp_jit_buffer_from_pipe_const({}));
    std::ranges::fill(tables.ssbos, lp_jit_buffer_from_pipe({}));
    std::ranges::fill(tables.textures, lp_jit_texture_from_view(nullptr));
    std::ranges::fill(tables.images, lp_jit_image_from_pipe({}));
    return tables;
  }();
  return empty;
}

lp_tile_rasteriser::lp_tile_rasteriser(const lp_scene_targets& targets, uint8_t* scratch)
    : targets_(targets),
      state_(&no_state),
      resources_(lp_empty_jit_resources()),
      permits_linear_(targets.color_count == 1 && !lp_perf(LP_PERF_NO_RAST_LINEAR)) {
  thread_.resources = &resources_;
  thread_.scratch = scratch;
  switch_layer(0);
}

lp_tile_rasteriser::~lp_tile_rasteriser() {
  report_counts();
  // Once for all the tiles that this thread took: a fence drains the stores in flight, and stalls for it.
  streaming_store_fence();
}

void lp_tile_rasteriser::run(const lp_box& tile, const lp_clear* first_clear, const lp_bin& bin) {
  if (first_clear) clear(tile, *first_clear, has_no_commands(bin));
  for (const lp_command_block* block = bin.head; block; block = block->next) {
    __builtin_prefetch(block->next);
    for (unsigned i = 0; i < block->count; ++i) {
      // The records were written by another core, and those of one tile lie far apart.
      if (i + 1 < block->count)
        for (unsigned line = 0; line < 3; ++line)
          __builtin_prefetch(static_cast<const char*>(block->arguments[i + 1]) + line * PIPE_CACHE_LINE_SIZE);
      const bool is_last = !block->next && i + 1 == block->count;
      if (block->commands[i] == LP_COMMAND_CLEAR)
        clear(tile, *static_cast<const lp_clear*>(block->arguments[i]), is_last);
      else
        draw(tile, *static_cast<const lp_primitive*>(block->arguments[i]), block->commands[i], is_last);
    }
  }
}

void lp_tile_rasteriser::clear(const lp_box& tile, const lp_clear& clear, bool is_last) const {
  // What nothing reads again before the scene ends need not stay in the caches, nor be read in before it is written.
  const auto fill = is_last ? stream_rect_fill : util_rect_fill;
  for (unsigned i : set_bits(clear.color_buffers))
    for_each_plane(targets_.color[i], tile, [&](uint8_t* pixels, unsigned width, unsigned height, unsigned size) {
      fill(pixels, targets_.color[i].stride, width, height, &clear.colors[i], size);
    });
  if (clear.depth_stencil_mask)
    for_each_plane(targets_.depth_stencil, tile, [&](uint8_t* pixels, unsigned width, unsigned height, unsigned size) {
      // A clear that keeps some bits of each texel reads it.
      if ((clear.depth_stencil_mask | ~bit_mask64(size * CHAR_BIT)) == ~uint64_t{0})
        fill(pixels, targets_.depth_stencil.stride, width, height, &clear.depth_stencil, size);
      else
        util_fill_depth_stencil_rect(pixels, targets_.depth_stencil.stride, width, height, clear.depth_stencil,
                                     clear.depth_stencil_mask, size);
    });
}

void lp_tile_rasteriser::run_across(const lp_box& tiles, const lp_clear* first_clear, const lp_primitive* rectangle) {
  const lp_box box = rectangle ? rectangle->box() & tiles : lp_box{0, 0, -1, -1};
  if (first_clear) clear(tiles, *first_clear, box.is_empty());
  if (box.is_empty() || !begin(*rectangle) || shade_linearly(box, true)) return;
  // Else tile by tile, as its bins would have it.
  for (int x = tiles.x0; x <= tiles.x1; x += LP_TILE_SIZE)
    if (const lp_box tile = lp_box{x, tiles.y0, x + LP_TILE_SIZE - 1, tiles.y1} & tiles; !(tile & box).is_empty())
      draw(tile, *rectangle, 0, true);
}

bool lp_tile_rasteriser::begin(const lp_primitive& primitive) {
  if (primitive.state != state_) switch_state(*primitive.state);
  if (primitive.layer != layer_) switch_layer(primitive.layer);
  thread_.a0 = primitive.a0();
  thread_.dadx = primitive.dadx();
  thread_.dady = primitive.dady();
  thread_.front_facing = primitive.front_facing;
  thread_.viewport_index = primitive.viewport_index;
  thread_.view_index = primitive.view_index;
  return bool(function_);  // else the variant could not be compiled
}

bool lp_tile_rasteriser::shade_linearly(const lp_box& box, bool is_last) {
  const lp_jit_target& target = thread_.color[0];
  return linear_ && permits_linear_ && target.base && !box.is_empty() &&
         linear_(*state_, box.x0, box.y0, box.x1 - box.x0 + 1, box.y1 - box.y0 + 1, thread_.a0, thread_.dadx,
                 thread_.dady, target.base, target.stride, is_last);
}

void lp_tile_rasteriser::draw(const lp_box& tile, const lp_primitive& primitive, unsigned plane_mask, bool is_last) {
  if (!begin(primitive)) return;
  // Where no edge crosses the tile, what the primitive covers there is a rectangle.
  if (!plane_mask && shade_linearly(primitive.box() & tile, is_last)) return;

  const auto shade = [function = function_, thread = &thread_](int x, int y, uint64_t mask, unsigned blocks) {
    function(thread, x, y, mask, blocks);
  };
  if (state_->multisample)
    lp_cover<LP_MAX_SAMPLES>(primitive.planes(), plane_mask, primitive.box() & tile, shade);
  else
    lp_cover<1>(primitive.planes(), plane_mask, primitive.box() & tile, shade);
}

void lp_tile_rasteriser::switch_state(const lp_fragment_state& state) {
  if (state.tallies.data() != state_->tallies.data()) report_counts();
  const brelvm_jit_resources& empty = lp_empty_jit_resources();
  switch_table(resources_.constants, state_->constants, state.constants, empty.constants[0]);
  switch_table(resources_.ssbos, state_->ssbos, state.ssbos, empty.ssbos[0]);
  switch_table(resources_.textures, state_->textures, state.textures, empty.textures[0]);
  switch_table(resources_.samplers, state_->samplers, state.samplers, empty.samplers[0]);
  switch_table(resources_.images, state_->images, state.images, empty.images[0]);
  thread_.context = &state.context;
  state_ = &state;
  // The first tile to run a variant whose code no builder has finished takes its building over, or waits for it.
  lp_fs_variant& variant = *state.variant;
  variant.code.wait_until_built();
  function_ = variant.function;
  linear_ = variant.linear;
  assert(!variant.scratch_bytes || thread_.scratch);
}

void lp_tile_rasteriser::switch_layer(unsigned layer) {
  const auto target = [&](const lp_scene_surface& surface) {
    return lp_jit_target{surface.map + layer * surface.layer_stride, surface.stride, surface.sample_stride};
  };
  for (unsigned i = 0; i < targets_.color_count; ++i) thread_.color[i] = target(targets_.color[i]);
  thread_.depth = target(targets_.depth_stencil);
  layer_ = layer;
}

void lp_tile_rasteriser::report_counts() {
  for (lp_tally* tally : state_->tallies) {
    if (thread_.vis_counter) tally->samples.fetch_add(thread_.vis_counter, std::memory_order_relaxed);
    if (thread_.ps_invocations) tally->invocations.fetch_add(thread_.ps_invocations, std::memory_order_relaxed);
  }
  thread_.vis_counter = thread_.ps_invocations = 0;
}

}  // namespace brelind
