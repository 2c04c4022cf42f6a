/*
 * Records the drawing for one framebuffer as lists of commands per tile, then lets several threads
 * rasterise the tiles. After begin, the use, clear and binning calls fill the arena and the bins
 * and note which resources, shader variants and tallies the scene depends on. Stamp then marks
 * those with the scene's serial, run is entered by each thread and hands out work through one
 * atomic counter, and finish reports times and failures. Reset must come before the next begin,
 * because begin does not empty what an earlier scene left.
 */
#include "drivers/lanepipe/raster/scene.h"

#include "drivers/lanepipe/raster/tile_rasteriser.h"
#include "pipe/auxiliary/state_records.h"
#include "util/format/queries.h"
#include "util/os/env_options.h"
#include "util/os/os_time.h"

namespace brelind {
namespace {

lp_scene_surface map_surface(const pipe_surface& surface) {
  const lanepipe_resource& resource = lanepipe_resource_of(surface.texture.get());
  if (!resource.is_texture())
    return {.map = resource.data + size_t{surface.u.buf.first_element} * format_block_bytes(surface.format),
            .stride = resource.width0,
            .format = surface.format,
            .sample_count = 1,
            .layer_count = 1};
  // The address already points at the view's first layer, so layers count from zero within the
  // view: layers 2 to 5 give a count of 4.
  const auto [level, first_layer, last_layer] = surface.u.tex;
  return {.map = resource.image_address(level, first_layer),
          .stride = resource.row_stride[level],
          .sample_stride = uint32_t(resource.sample_stride),
          .layer_stride = resource.img_stride[level],
          .format = surface.format,
          .sample_count = resource.sample_count(),
          .layer_count = last_layer - first_layer + 1u};
}

// A plane's values over the tiles of a row: those of the corners of a tile that are furthest in and furthest out.
struct tile_plane {
  // A negative highest puts the whole tile outside the plane; a negative lowest alone means that
  // the plane cuts it. Adding step moves both values one tile to the right.
  int64_t highest, lowest, step;

  tile_plane() = default;
  tile_plane(const lp_rast_plane& plane, int column, int row, bool multisample) {
    constexpr int64_t tile = LP_TILE_SIZE * LP_FIXED_ONE;
    // With one sample, pixels are tested at their corner, so the last test point lies 63 pixels
    // in, at 16128 subpixels. Multisample positions lie within the pixel, so the whole 16384 must
    // count.
    const int64_t extent = multisample ? tile : tile - LP_FIXED_ONE;
    const int64_t corner = plane.c + (int64_t{plane.dx} * column + int64_t{plane.dy} * row) * tile;
    // Only a positive slope raises the value across the tile and only a negative one lowers it.
    // With dx = 2 and dy = -3, highest gains 2 * extent and lowest loses 3 * extent.
    highest = corner + (std::max(plane.dx, 0) + std::max(plane.dy, 0)) * extent;
    lowest = corner + (std::min(plane.dx, 0) + std::min(plane.dy, 0)) * extent;
    step = plane.dx * tile;
  }
};

lp_box tile_box(int column, int row) {
  const int x = column * LP_TILE_SIZE, y = row * LP_TILE_SIZE;
  return {x, y, x + LP_TILE_SIZE - 1, y + LP_TILE_SIZE - 1};
}

}  // namespace

void lp_scene::begin(const pipe_framebuffer_state& framebuffer, unsigned runners, std::atomic<bool>& out_of_memory) {
  runner_limit_ = runners;
  out_of_memory_ = &out_of_memory;
  tiles_across_ = div_round_up<unsigned>(framebuffer.width, LP_TILE_SIZE);
  tile_count_ = tiles_across_ * div_round_up<unsigned>(framebuffer.height, LP_TILE_SIZE);
  band_count_ = div_round_up<unsigned>(framebuffer.height, band_rows);
  // The bins only grow. Those left from a larger framebuffer are already empty, since reset clears
  // each tile that was used.
  if (bins_.size() < tile_count_) bins_.resize(tile_count_);
  used_tiles_.reserve(tile_count_);

  targets_ = {.box = {0, 0, framebuffer.width - 1, framebuffer.height - 1},
              .color_count = framebuffer.nr_cbufs,
              .max_layer = UINT16_MAX};
  const auto attach = [&](lp_scene_surface& target, const pipe_surface* surface) {
    // An absent attachment keeps a null map, which clear tests for.
    if (!surface) return;
    target = map_surface(*surface);
    // The attachment with the fewest layers sets the limit: with 6 and 4 layers it ends at 3.
    targets_.max_layer = std::min(targets_.max_layer, target.layer_count - 1);
    use(*surface->texture, lp_access::write);
  };
  for (unsigned i = 0; i < framebuffer.nr_cbufs; ++i) attach(targets_.color[i], framebuffer.cbufs[i].get());
  attach(targets_.depth_stencil, framebuffer.zsbuf.get());
  // Earlier commands may be dropped only if an opaque primitive hides all they did. Depth, further
  // colour buffers, layers or samples could keep something of them, so such framebuffers rule it
  // out from the start.
  may_drop_commands_ = !framebuffer.zsbuf && framebuffer.nr_cbufs == 1 && targets_.color[0].layer_count == 1 &&
                       targets_.color[0].sample_count == 1;
}

void lp_scene::reset() {
  // Visits only the tiles that got commands, so it must come before the list is cleared. The
  // blocks themselves go with the arena, so no thread may still be in run.
  for (uint32_t tile : used_tiles_) bins_[tile] = {};
  used_tiles_.clear();
  arena_.reset();
  first_clear_ = {};
  has_first_clear_ = false;
  row_rectangle_ = nullptr;
  resources_.clear();
  written_.clear();
  buffer_bytes_ = 0;
  variants_.clear();
  unbuilt_.clear();
  tallies_.clear();
  scratch_areas_.clear();
  scratch_bytes_ = 0;
  tiles_taken_ = 0;
  runners_ = 0;
}

void lp_scene::use(pipe_resource& resource, lp_access access) {
  if (resources_.try_emplace(&resource, &resource).second && resource.target == PIPE_BUFFER)
    buffer_bytes_ += std::min<size_t>(resource.width0, max_size / 4);
  // Asking about a read looks the resource up in the written list, so here it merely prevents a
  // second entry.
  if (access == lp_access::write && !conflicts_with(resource, lp_access::read)) written_.push_back(&resource);
}

// Bounds how many unfinished builds the scene holds: finished ones are forgotten first, and if
// there are still too many, the caller waits for the oldest.
void lp_scene::track_unbuilt(lp_fs_variant& variant) {
  std::erase_if(unbuilt_, [](const lp_fs_variant* held) { return held->code.is_built(); });
  unbuilt_.push_back(&variant);
  if (unbuilt_.size() <= max_unbuilt_variants) return;
  unbuilt_.front()->code.wait_until_built();
  unbuilt_.erase(unbuilt_.begin());
}

void lp_scene::use(lp_fs_variant& variant) {
  // There is one area for each runner, large enough for the most demanding variant so far. All are
  // replaced together, which is possible only while nothing runs the scene.
  if (variant.scratch_bytes > scratch_bytes_) {
    std::vector<brelvm_scratch_area> areas(runner_limit_);
    for (brelvm_scratch_area& area : areas) area = brelvm_new_scratch_area(variant.scratch_bytes);
    scratch_areas_ = std::move(areas);
    scratch_bytes_ = variant.scratch_bytes;
  }
  // The flag saves a search for duplicates. It holds until stamp clears it.
  if (!variant.is_in_open_scene) {
    variants_.emplace_back(&variant);
    if (!variant.code.is_built()) track_unbuilt(variant);
  }
  variant.is_in_open_scene = true;
  // Memory writes must happen even where later drawing hides the fragments.
  if (variant.writes_memory) may_drop_commands_ = false;
}

void lp_scene::use(lp_tally& tally) {
  if (!tally.is_in_open_scene) tallies_.emplace_back(&tally);
  tally.is_in_open_scene = true;
  // Dropped fragments would be missing from the count.
  may_drop_commands_ = false;
}

// A write conflicts with any earlier use, a read only with an earlier write.
bool lp_scene::conflicts_with(const pipe_resource& resource, lp_access access) const {
  return access == lp_access::write ? resources_.contains(&resource) : std::ranges::count(written_, &resource) != 0;
}

// Clears that come before any tile has commands are merged into one record that is kept out of the
// bins. A later clear has to keep its place among the commands, so every tile gets a reference to
// one shared record.
void lp_scene::clear(uint32_t buffers, const color_union& color, double depth, unsigned stencil) {
  const bool is_first = used_tiles_.empty();
  lp_clear& clear = is_first ? first_clear_ : *arena_.store(lp_clear{});
  for (unsigned i : set_bits((buffers & PIPE_CLEAR_COLOR) / PIPE_CLEAR_COLOR0)) {
    if (!targets_.color[i].map) continue;
    clear.color_buffers |= bit(i);
    clear.colors[i] = util_pack_color(targets_.color[i].format, color);
  }
  const pipe_format format = targets_.depth_stencil.format;
  if ((buffers & PIPE_CLEAR_DEPTH && format_has_depth(format)) ||
      (buffers & PIPE_CLEAR_STENCIL && format_has_stencil(format))) {
    const uint64_t mask = util_depth_stencil_clear_mask(format, buffers);
    // Replaces only the masked bits, so a depth clear followed by a stencil clear leaves both
    // values in the record.
    clear.depth_stencil = (clear.depth_stencil & ~mask) | (util_pack_depth_stencil(format, depth, stencil) & mask);
    clear.depth_stencil_mask |= mask;
  }

  if (is_first)
    has_first_clear_ = true;
  else
    for (unsigned tile = 0; tile < tile_count_; ++tile) append(tile, LP_COMMAND_CLEAR, &clear);
}

lp_command_block* lp_scene::extend(unsigned tile) {
  auto* block = new (arena_.allocate(sizeof(lp_command_block))) lp_command_block;
  block->next = nullptr;
  block->count = 0;
  lp_bin& bin = bins_[tile];
  // The head stays set until reset, so a tile is listed once. A second entry would let two threads
  // rasterise the same tile.
  if (!bin.head) used_tiles_.push_back(tile);
  (bin.head ? bin.tail->next : bin.head) = block;
  return bin.tail = block;
}

void lp_scene::drop_commands(unsigned tile) {
  lp_bin& bin = bins_[tile];
  // Reuses the last block, whose next is null; earlier blocks stay in the arena, unreferenced. A
  // tile without blocks gets one here, which also lists it as used.
  bin.head = bin.tail ? bin.tail : extend(tile);
  bin.head->count = 0;
  bin.is_overdrawn = true;
}

// Each tile is told only of the planes that cut it, which also keeps their values there within 32 bits.
void lp_scene::bin_across_tiles(const lp_primitive& primitive, bool opaque) {
  const lp_box box = primitive.box();
  const unsigned plane_count = primitive.plane_count;
  const int first_column = box.x0 >> LP_TILE_ORDER, last_column = box.x1 >> LP_TILE_ORDER;
  opaque &= may_drop_commands_;
  // A rectangle across the full width that comes first can be rasterised in runs of tiles. The
  // plan can be made now, as no first clear can follow once tiles are in use.
  if (used_tiles_.empty() && !plane_count && box.x0 == 0 && box.x1 == targets_.box.x1) {
    row_rectangle_ = &primitive;
    row_runs_ = plan_row_runs(primitive);
  }

  for (int row = box.y0 >> LP_TILE_ORDER; row <= box.y1 >> LP_TILE_ORDER; ++row) {
    tile_plane planes[LP_MAX_PLANES];
    for (unsigned i = 0; i < plane_count; ++i)
      planes[i] = {primitive.planes()[i], first_column, row, primitive.state->multisample};

    bool has_entered = false;
    for (int column = first_column; column <= last_column; ++column) {
      bool is_outside = false;
      uint8_t cutting = 0;
      for (unsigned i = 0; i < plane_count; ++i) {
        is_outside |= planes[i].highest < 0;
        // Bit i is set if plane i must still be tested in this tile: 0b101 leaves planes 0 and 2,
        // and 0 means that the tile is wholly inside.
        cutting |= (planes[i].lowest < 0) << i;
        // Stepping comes before the exits below, so that the next column finds its own values even
        // after a skipped tile.
        planes[i].highest += planes[i].step;
        planes[i].lowest += planes[i].step;
      }
      // A convex shape does not come back.
      if (is_outside && has_entered) break;
      if (is_outside) continue;
      has_entered = true;

      // Only pixels within the framebuffer need covering: at a width of 100 the second tile ends
      // at pixel 99, and so may the box.
      if (opaque && !cutting)
        if (const lp_box pixels = tile_box(column, row) & targets_.box; (pixels & box) == pixels)
          drop_commands(tile_index(column, row));
      append(tile_index(column, row), cutting, &primitive);
    }
  }
}

lp_scene::tile_runs lp_scene::plan_row_runs(const lp_primitive& rectangle) const {
  // A first clear reaches every row.
  const unsigned first_row = has_first_clear_ ? 0 : unsigned(rectangle.y0) >> LP_TILE_ORDER;
  const unsigned last_row =
      has_first_clear_ ? (tile_count_ - 1) / tiles_across_ : unsigned(rectangle.y1) >> LP_TILE_ORDER;
  const unsigned rows = last_row - first_row + 1;
  // Takes enough runs to keep each within run_tiles and to give every runner its share over all
  // the rows, but no more than one per tile.
  const unsigned across =
      std::clamp(std::max(div_round_up(tiles_across_, run_tiles), div_round_up(runs_per_runner * runner_limit_, rows)),
                 1u, tiles_across_);
  // Rounding up the length can reduce the number of runs, so it is worked out again: 10 tiles in 7
  // runs become 5 runs of 2.
  const unsigned tiles = div_round_up(tiles_across_, across);
  return {first_row, rows, div_round_up(tiles_across_, tiles), tiles};
}

void lp_scene::run_row(lp_tile_rasteriser& rasteriser, uint32_t run) const {
  // With 30 tiles across in 4 runs of 8, run 6 is in the second row and covers columns 16 to 23;
  // run 7 stops at 29.
  const unsigned row = row_runs_.first_row + run / row_runs_.across;
  const unsigned first_column = run % row_runs_.across * row_runs_.tiles;
  const unsigned last_column = std::min(first_column + row_runs_.tiles, tiles_across_) - 1;
  // Every tile of a row holds the same: the rectangle, or nothing, and all or none of them are overdrawn.
  const lp_bin& bin = bins_[tile_index(first_column, row)];
  const lp_box tiles = lp_box{int(first_column * LP_TILE_SIZE), int(row * LP_TILE_SIZE),
                              int((last_column + 1) * LP_TILE_SIZE - 1), int((row + 1) * LP_TILE_SIZE - 1)} &
                       targets_.box;
  rasteriser.run_across(tiles, has_first_clear_ && !bin.is_overdrawn ? &first_clear_ : nullptr,
                        bin.head ? row_rectangle_ : nullptr);
}

// Clearing the flags lets the next scene register the same variants and tallies again.
void lp_scene::stamp(uint64_t serial) {
  serial_ = serial;
  for (const auto& [key, resource] : resources_) lanepipe_resource_of(resource.get()).last_use = serial;
  for (pipe_resource* resource : written_) lanepipe_resource_of(resource).last_write = serial;
  for (const ref<lp_fs_variant>& variant : variants_) variant->is_in_open_scene = false;
  for (const ref<lp_tally>& tally : tallies_) {
    tally->last_scene = serial;
    tally->is_in_open_scene = false;
  }
}

void lp_scene::run() {
  static const bool draws_nothing = debug_get_bool_option("LP_NO_RAST", false);
  const uint32_t count = draws_nothing ? 0 : parallelism();
  uint8_t* scratch = nullptr;
  if (scratch_bytes_) {
    // A thread beyond the areas leaves its share of the tiles to the others.
    const uint32_t runner = runners_.fetch_add(1, std::memory_order_relaxed);
    if (runner >= scratch_areas_.size()) return;
    scratch = scratch_areas_[runner].get();
  }
  // The counter only has to give each thread a different number, so relaxed order is enough. A
  // thread that comes too late leaves before it sets up a rasteriser.
  uint32_t taken = tiles_taken_.fetch_add(1, std::memory_order_relaxed);
  if (taken >= count) return;

  lp_tile_rasteriser rasteriser(targets_, scratch);
  if (is_only_cleared()) {
    for (; taken < count; taken = tiles_taken_.fetch_add(1, std::memory_order_relaxed)) {
      // Here the number taken stands for a band of full-width rows, and the framebuffer's box cuts
      // the last band short.
      const int y = int(taken * band_rows);
      rasteriser.run(lp_box{0, y, targets_.box.x1, y + int(band_rows) - 1} & targets_.box, &first_clear_, {});
    }
    return;
  }
  if (row_rectangle_) {
    for (; taken < count; taken = tiles_taken_.fetch_add(1, std::memory_order_relaxed)) run_row(rasteriser, taken);
    return;
  }
  for (; taken < count; taken = tiles_taken_.fetch_add(1, std::memory_order_relaxed)) {
    // A first clear has to reach tiles without commands too, so the number is then the tile itself
    // and not a place in the list.
    const unsigned tile = has_first_clear_ ? taken : used_tiles_[taken];
    const lp_bin& bin = bins_[tile];
    rasteriser.run(tile_box(tile % tiles_across_, tile / tiles_across_) & targets_.box,
                   has_first_clear_ && !bin.is_overdrawn ? &first_clear_ : nullptr, bin);
  }
}

void lp_scene::finish() {
  // Each scene overwrites the time, so the tally ends with that of the last one to finish.
  for (const ref<lp_tally>& tally : tallies_) tally->finish_time = os_time_get_nano();
  // A variant that no tile ran may still be being built, and has left nothing out.
  if (std::ranges::any_of(variants_, [](const ref<lp_fs_variant>& variant) {
        return variant->code.is_built() && !variant->function && variant->code.ran_out_of_memory();
      }))
    out_of_memory_->store(true, std::memory_order_relaxed);
}

}  // namespace brelind
