// A scene is a stretch of drawing into one framebuffer, sorted into bins by tile. The context's thread fills it; then
// the workers each take tiles and run their commands; then the context's thread resets it. None of that needs a lock.
#pragma once

#include <atomic>
#include <memory>
#include <new>
#include <unordered_map>

#include "drivers/lanepipe/codegen/fragment_variant.h"
#include "drivers/lanepipe/raster/arena.h"
#include "drivers/lanepipe/raster/commands.h"
#include "drivers/lanepipe/resource/resource.h"
#include "drivers/lanepipe/worker_pool.h"
#include "pipe/brelvm/shader/prepare.h"

namespace brelind {

enum class lp_access : bool { read, write };

class lp_tile_rasteriser;

// A colour or depth buffer, from its first layer on.
struct lp_scene_surface {
  uint8_t* map = nullptr;  // null: none is bound
  uint32_t stride = 0, sample_stride = 0;
  uint64_t layer_stride = 0;
  pipe_format format = PIPE_FORMAT_NONE;
  unsigned sample_count = 0, layer_count = 0;
};

struct lp_scene_targets {
  lp_box box;
  std::array<lp_scene_surface, PIPE_MAX_COLOR_BUFS> color;
  unsigned color_count;
  lp_scene_surface depth_stencil;
  unsigned max_layer;  // the last that all of them have
};

class lp_scene final : public lp_job {
 public:
  // At most `runners` threads take its tiles at once: the workers and the thread that waits. As it finishes, it sets
  // `out_of_memory` if it has left out the fragments of a variant whose code could not be built for want of memory.
  void begin(const pipe_framebuffer_state& framebuffer, unsigned runners, std::atomic<bool>& out_of_memory);
  // Lets go of all that it holds.
  void reset();

  const lp_scene_targets& targets() const { return targets_; }
  lp_arena& arena() { return arena_; }
  // It takes more all the same, so no primitive is ever left half binned.
  bool is_full() const { return arena_.size() + buffer_bytes_ / 2 > max_size || variants_.size() >= max_variants; }

  // These keep their argument alive for as long as the scene needs it.
  void use(pipe_resource& resource, lp_access access);
  // Also gives each thread that may run the scene the scratch area that the variant's code needs, so that no tile
  // runs without it: std::bad_alloc, with the variant not taken, when there is not the memory.
  void use(lp_fs_variant& variant);
  void use(lp_tally& tally);
  // Whether such an access from outside has to wait for the scene.
  bool conflicts_with(const pipe_resource& resource, lp_access access) const;

  // `buffers` are pipe_clear_flags.
  void clear(uint32_t buffers, const color_union& color, double depth, unsigned stencil);

  // Under `opaque` the primitive hides all that it covers.
  void bin(const lp_primitive& primitive, bool opaque) {
    if (((primitive.x0 ^ primitive.x1) | (primitive.y0 ^ primitive.y1)) >= LP_TILE_SIZE ||
        primitive.x1 - primitive.x0 >= LP_TILE_SIZE / 2)
      return bin_across_tiles(primitive, opaque);
    append(tile_index(primitive.x0 >> LP_TILE_ORDER, primitive.y0 >> LP_TILE_ORDER), bit_mask(primitive.plane_count),
           &primitive);
  }

  // Notes its place among the workers' jobs, in all that it uses too.
  void stamp(uint64_t serial);
  uint64_t serial() const { return serial_; }

  uint64_t parallelism() const override {
    return is_only_cleared()  ? band_count_
           : row_rectangle_   ? row_runs_.count()
           : has_first_clear_ ? tile_count_
                              : used_tiles_.size();
  }
  void run() override;
  void finish() override;

 private:
  static constexpr size_t max_size = 36 << 20;
  // The scene keeps the code of the variants that it runs after their cache has let go of them, as when programs are
  // made, drawn with once and deleted: it holds no more of them than a cache does.
  static constexpr size_t max_variants = lp_variant_cache<lp_fs_variant>::max_variants;
  // Code still to be built holds its whole shader, and builders that lag behind draws of programs that are deleted as
  // soon as drawn with would leave the scene holding every one: past this many, the context's thread builds the oldest
  // itself.
  static constexpr size_t max_unbuilt_variants = 32;

  // A scene of nothing but a clear fills its targets in bands of whole rows, each a few stretches of memory.
  static constexpr unsigned band_rows = 32;
  bool is_only_cleared() const { return has_first_clear_ && used_tiles_.empty(); }
  // Notes a variant whose code is still to be built, and builds the oldest of them past the bound.
  void track_unbuilt(lp_fs_variant& variant);

  // A scene whose only command is a rectangle across the whole width of the targets, such as a copy, is shaded in
  // runs of tiles along each row of them, row by row across each run, so that the workers read and write long
  // stretches of memory. A run is at most `run_tiles` tiles, and shorter where the rows are too few to keep every
  // thread busy.
  static constexpr unsigned run_tiles = 16, runs_per_runner = 4;
  struct tile_runs {
    unsigned first_row, rows, across, tiles;  // of the tile rows, runs across each, tiles in a run
    uint32_t count() const { return rows * across; }
  };
  tile_runs plan_row_runs(const lp_primitive& rectangle) const;
  void run_row(lp_tile_rasteriser& rasteriser, uint32_t run) const;

  unsigned tile_index(int column, int row) const { return row * tiles_across_ + column; }
  void append(unsigned tile, uint8_t command, const void* argument) {
    if (argument != row_rectangle_) row_rectangle_ = nullptr;
    lp_command_block* block = bins_[tile].tail;
    if (!block || block->count == lp_command_block::capacity) [[unlikely]]
      block = extend(tile);
    const unsigned slot = block->count++;
    block->commands[slot] = command;
    block->arguments[slot] = argument;
  }
  lp_command_block* extend(unsigned tile);
  void bin_across_tiles(const lp_primitive& primitive, bool opaque);
  void drop_commands(unsigned tile);

  lp_arena arena_;
  lp_scene_targets targets_ = {};
  unsigned tiles_across_ = 0, tile_count_ = 0, band_count_ = 0;
  std::vector<lp_bin> bins_;          // only grows
  std::vector<uint32_t> used_tiles_;  // those that have a command block

  // Clears that come before all drawing are merged here, and cost no commands.
  lp_clear first_clear_ = {};
  bool has_first_clear_ = false;
  const lp_primitive* row_rectangle_ = nullptr;  // while the scene holds nothing else
  tile_runs row_runs_ = {};
  // Commands whose pixels are hidden may be dropped, unless they leave anything else behind.
  bool may_drop_commands_ = false;

  std::unordered_map<const pipe_resource*, ref<pipe_resource>> resources_;
  std::vector<pipe_resource*> written_;       // a few of those
  size_t buffer_bytes_ = 0;                   // kept alive, perhaps after the application has deleted them
  std::vector<ref<lp_fs_variant>> variants_;  // each once
  std::vector<lp_fs_variant*> unbuilt_;       // of those, the ones whose code may not be built yet, the oldest first
  std::vector<ref<lp_tally>> tallies_;

  std::vector<brelvm_scratch_area> scratch_areas_;  // one for each runner, each of `scratch_bytes_`
  uint64_t scratch_bytes_ = 0;
  unsigned runner_limit_ = 1;
  std::atomic<bool>* out_of_memory_ = nullptr;

  uint64_t serial_ = 0;
  alignas(PIPE_CACHE_LINE_SIZE) std::atomic<uint32_t> tiles_taken_ = 0;
  std::atomic<uint32_t> runners_ = 0;  // that have claimed a scratch area
};

}  // namespace brelind
