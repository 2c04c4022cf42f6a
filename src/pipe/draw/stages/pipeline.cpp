/*
 * Chooses the stages that the rasterizer state, clipping and last shader call for, links them in
 * enum order and feeds decomposed primitives to the first. The chain is kept between batches until
 * invalidate() clears it, while every chained stage is told of each new batch. run() opens a batch
 * when none is open, and end_batch() flushes the chain from its head. The pipeline also caches the
 * driver's rasterizer objects for stages that turn points and lines into triangles.
 */
#include "pipe/draw/stages/pipeline.h"

#include <algorithm>
#include <cmath>

#include "pipe/draw/decompose.h"
#include "pipe/draw/fragment/hooks.h"
#include "pipe/draw/stages/stages.h"
#include "util/numeric/bits.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

constexpr unsigned stage_bits(auto... ids) { return (bit(ids) | ...); }

// They take lines apart, or make them, and so would lose the provoking vertex.
constexpr unsigned splitting_stages =
    stage_bits(DRAW_STAGE_AALINE, DRAW_STAGE_WIDE_LINE, DRAW_STAGE_STIPPLE, DRAW_STAGE_UNFILLED);
constexpr unsigned facing_stages = stage_bits(DRAW_STAGE_UNFILLED, DRAW_STAGE_OFFSET, DRAW_STAGE_TWOSIDE);

// What still applies to triangles that stand for points and lines.
using rasterizer = pipe_rasterizer_state;
constexpr bool rasterizer::* kept_without_culling[] = {
    &rasterizer::scissor,
    &rasterizer::flatshade,
    &rasterizer::rasterizer_discard,
    &rasterizer::half_pixel_center,
    &rasterizer::bottom_edge_rule,
    &rasterizer::clip_halfz,
    &rasterizer::depth_clip_near,
    &rasterizer::depth_clip_far,
    &rasterizer::depth_clamp,
    &rasterizer::multisample,
    &rasterizer::no_ms_sample_mask_out,
    &rasterizer::force_persample_interp,
    &rasterizer::clamp_fragment_color,
    &rasterizer::point_line_tri_clip,
};

// The caller must hold the returned guard in a variable, or the flag drops at once. It ends at
// false, not at its earlier value, so guards must not nest.
auto suspend_flushing(draw_module_state& draw) {
  draw.suspend_flushing = true;
  return scope_exit([&draw] { draw.suspend_flushing = false; });
}

}  // namespace

draw_pipeline::draw_pipeline(draw_module_state& draw) : draw_(draw) {
  stages[DRAW_STAGE_USER_CULL] = draw_user_cull_stage_create(draw);
  stages[DRAW_STAGE_CLIP] = draw_clipper_stage_create(draw);
  stages[DRAW_STAGE_CULL] = draw_cull_stage_create(draw);
  stages[DRAW_STAGE_TWOSIDE] = draw_twoside_stage_create(draw);
  stages[DRAW_STAGE_OFFSET] = draw_offset_stage_create(draw);
  stages[DRAW_STAGE_FLATSHADE] = draw_flatshade_stage_create(draw);
  stages[DRAW_STAGE_UNFILLED] = draw_unfilled_stage_create(draw);
  stages[DRAW_STAGE_STIPPLE] = draw_stipple_stage_create(draw);
  stages[DRAW_STAGE_WIDE_POINT] = draw_wide_point_stage_create(draw);
  stages[DRAW_STAGE_WIDE_LINE] = draw_wide_line_stage_create(draw);
}

draw_pipeline::~draw_pipeline() {
  // These objects belong to the pipeline, so the driver context has to outlive it.
  for (const auto& [key, handle] : no_cull_rasterizers_) draw_.pipe.delete_rasterizer_state(&draw_.pipe, handle);
}

unsigned draw_pipeline::wanted_stages() const {
  const pipe_rasterizer_state& rast = *draw_.rasterizer;
  unsigned wanted = 0;
  // A stage that is not installed is left out of `wanted`, so later conditions do not count on it:
  // without an AAPOINT stage, a large smooth point goes to the wide point stage.
  const auto want = [&](draw_stage_id id, bool condition) {
    if (condition && stages[id]) wanted |= bit(id);
  };
  const bool smooth_lines = rast.line_smooth && !rast.multisample;
  const bool large_points =
      rast.point_size > wide_point_threshold || (rast.point_quad_rasterization && wide_point_sprites);

  want(DRAW_STAGE_AALINE, smooth_lines);
  want(DRAW_STAGE_AAPOINT, rast.point_smooth && !rast.multisample);
  // A line without antialiasing or multisampling is as wide as its rounded width; any other as its width.
  const float line_width = rast.line_rectangular ? rast.line_width : std::round(rast.line_width);
  // With the threshold at 1, a width of 1.4 rounds to 1 and is left to the driver, while 1.5
  // rounds to 2 and needs the stage. Rectangular lines need it at 1.4 too.
  want(DRAW_STAGE_WIDE_LINE, rast.line_width != 1 && !smooth_lines && line_width > wide_line_threshold);
  want(DRAW_STAGE_WIDE_POINT,
       (rast.sprite_coord_enable && point_sprite) || (large_points && !(wanted & bit(DRAW_STAGE_AAPOINT))));
  want(DRAW_STAGE_STIPPLE, rast.line_stipple_enable && line_stipple);
  want(DRAW_STAGE_PSTIPPLE, rast.poly_stipple_enable);
  want(DRAW_STAGE_UNFILLED, draw_has_unfilled_faces(rast));
  // This reads the bits of the splitting stages, so it has to come after all of them. The cull
  // test below depends on the facing stages in the same way.
  want(DRAW_STAGE_FLATSHADE, wanted & splitting_stages);
  want(DRAW_STAGE_OFFSET, rast.offset_point || rast.offset_line || rast.offset_tri);
  want(DRAW_STAGE_TWOSIDE, rast.light_twoside);
  want(DRAW_STAGE_CULL, (wanted & facing_stages) || rast.cull_face != PIPE_FACE_NONE);
  want(DRAW_STAGE_CLIP, draw_.clip.any());
  want(DRAW_STAGE_USER_CULL, draw_.last_shader->info.cull_distance_count);
  return wanted;
}

bool draw_pipeline::is_needed(vorl_prim prim) const {
  // An answer from the render backend settles the matter; without a backend or an answer, the
  // wanted stages decide.
  if (const auto answer = draw_.render ? draw_.render->need_pipeline(*draw_.rasterizer, prim) : std::nullopt)
    return *answer;
  constexpr unsigned for_points = stage_bits(DRAW_STAGE_WIDE_POINT, DRAW_STAGE_AAPOINT),
                     for_lines = stage_bits(DRAW_STAGE_STIPPLE, DRAW_STAGE_WIDE_LINE, DRAW_STAGE_AALINE),
                     for_triangles = facing_stages | bit(DRAW_STAGE_PSTIPPLE);
  prim = reduced_prim(prim);
  const unsigned relevant = prim == VORL_PRIM_POINTS ? for_points : prim == VORL_PRIM_LINES ? for_lines : for_triangles;
  return wanted_stages() & (relevant | bit(DRAW_STAGE_USER_CULL));
}

void draw_pipeline::begin_batch() {
  if (!first_) {
    draw_pipeline_stage** link = &first_;
    // The links follow the enum only if set_bits goes from the lowest bit up. Wanting CULL and
    // UNFILLED gives cull, unfilled, final.
    for (unsigned id : set_bits(wanted_stages() | bit(DRAW_STAGE_FINAL))) {
      *link = stages[id].get();
      link = &stages[id]->next;
    }
  }
  // This runs even when the chain is reused, since stages look up the output slots of the current
  // shader here.
  for (draw_pipeline_stage* stage = first_; stage; stage = stage->next) stage->begin_batch();
  batch_is_open_ = true;
}

void draw_pipeline::run(const draw_vertex_info& vertices, const draw_prim_info& prims) {
  // begin_batch puts the final stage in every chain without a null check, so nothing can run
  // before it is installed.
  if (!stages[DRAW_STAGE_FINAL]) return;
  const auto resume = suspend_flushing(draw_);
  if (!batch_is_open_) begin_batch();
  const provoking_rule provoking = {draw_.rasterizer->flatshade_first, draw_.quads_always_flatshade_last};
  // `first` is captured by value, so the run keeps its entry point even if invalidate() clears
  // first_ on the way. The number of corners picks the method.
  decompose(vertices, prims, provoking,
            [first = first_]<size_t N>(uint16_t flags, const std::array<draw_vertex_header*, N>& corners) {
              draw_stage_prim prim = {.flags = flags};
              std::ranges::copy(corners, prim.v);
              N == 1 ? first->point(prim) : N == 2 ? first->line(prim) : first->tri(prim);
            });
}

void draw_pipeline::end_batch() {
  const auto resume = suspend_flushing(draw_);
  // Code reached from the flush already sees the batch as closed. first_ must still be set here,
  // so a batch has to end before invalidate().
  batch_is_open_ = false;
  first_->flush();
}

void draw_pipeline::prepare_outputs() {
  // Installed stages are asked whether or not they are chained, so each must check for itself that
  // its outputs are needed.
  for (const draw_stage_ptr& stage : stages)
    if (stage) stage->prepare_outputs();
}

rasterizer_handle draw_pipeline::rasterizer_no_cull() {
  pipe_rasterizer_state state = {.front_ccw = true};
  unsigned key = 0;
  // Copies each kept field and shifts it into the key, the first field ending up highest. With 14
  // fields, scissor and multisample alone give 8192 + 16 = 8208. A field added to the table joins
  // the key by itself.
  for (const auto field : kept_without_culling) key = key << 1 | (state.*field = draw_.rasterizer->*field);
  for (const auto& [known, handle] : no_cull_rasterizers_)
    if (known == key) return handle;
  const rasterizer_handle handle = draw_.pipe.create_rasterizer_state(&draw_.pipe, state);
  // A failed creation is not remembered, so the next call tries again; meanwhile the quad stage
  // declines to override.
  if (handle) no_cull_rasterizers_.emplace_back(key, handle);
  return handle;
}

draw_fragment_hooks& draw_pipeline::fragment_hooks() {
  if (!fragment_hooks_) fragment_hooks_ = std::make_unique<draw_fragment_hooks>(draw_);
  return *fragment_hooks_;
}

}  // namespace brelind
