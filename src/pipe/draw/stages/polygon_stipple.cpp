// Polygon stipple: a rewritten fragment shader discards where a texture made from the pattern says so.
#include <algorithm>
#include <new>
#include <optional>

#include "pipe/auxiliary/mapping.h"
#include "pipe/draw/fragment/hooks.h"
#include "pipe/draw/stages/overriding_stage.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

constexpr unsigned size = DRAW_STIPPLE_SIZE;

ref<pipe_resource> pstipple_create_texture(pipe_screen& screen) {
  return ref<pipe_resource>::adopt(screen.resource_create(&screen, {.target = PIPE_TEXTURE_2D,
                                                                    .format = PIPE_FORMAT_A8_UNORM,
                                                                    .width0 = size,
                                                                    .height0 = size,
                                                                    .depth0 = 1,
                                                                    .array_size = 1,
                                                                    .bind = PIPE_BIND_SAMPLER_VIEW}));
}

// A texel is 0 where fragments stay. The texture starts with the pattern's row `first_row`. False if it cannot be
// mapped.
bool pstipple_update_texture(pipe_context& pipe, pipe_resource& texture, const pipe_poly_stipple& pattern,
                             unsigned first_row) {
  const scoped_mapping mapping(pipe, texture, 0, PIPE_MAP_WRITE, box_2d(0, 0, size, size));
  for (unsigned row = 0; mapping && row < size; ++row)
    for (unsigned column = 0; column < size; ++column)
      mapping.data(row)[column] =
          pattern.stipple[(row + first_row) % size] >> (size - 1 - column) & 1 ? std::byte{0} : ~std::byte{0};
  return bool(mapping);
}

class pstipple_stage final : public draw_overriding_stage {
 public:
  explicit pstipple_stage(draw_module_state& draw)
      : draw_overriding_stage(draw, VORL_PRIM_TRIANGLES), pipe_(draw.pipe) {}

  ~pstipple_stage() override {
    if (!sampler_) return;
    pipe_.bind_sampler_states = bind_sampler_states_;
    pipe_.set_sampler_views = set_sampler_views_;
    pipe_.set_polygon_stipple = set_polygon_stipple_;
    pipe_.set_framebuffer_state = set_framebuffer_state_;
    pipe_.delete_sampler_state(&pipe_, sampler_);
  }

  bool install() {
    for (ref<pipe_sampler_view>& view : views_) {
      const ref<pipe_resource> texture = pstipple_create_texture(*pipe_.screen);
      if (!texture) return false;
      view = ref<pipe_sampler_view>::adopt(
          pipe_.create_sampler_view(&pipe_, texture.get(), util_sampler_view_template(*texture, texture->format)));
      if (!view) return false;
    }
    sampler_ = pipe_.create_sampler_state(&pipe_, {.min_mip_filter = PIPE_TEX_MIPFILTER_NONE});
    if (!sampler_) return false;
    hooks_ = &draw.pipeline.fragment_hooks();
    bind_sampler_states_ = std::exchange(pipe_.bind_sampler_states, on_bind_sampler_states);
    set_sampler_views_ = std::exchange(pipe_.set_sampler_views, on_set_sampler_views);
    set_polygon_stipple_ = std::exchange(pipe_.set_polygon_stipple, on_set_polygon_stipple);
    set_framebuffer_state_ = std::exchange(pipe_.set_framebuffer_state, on_set_framebuffer_state);
    return true;
  }

 private:
  static pstipple_stage& of(pipe_context* pipe) {
    return static_cast<pstipple_stage&>(
        *static_cast<draw_module_state*>(pipe->draw)->pipeline.stages[DRAW_STAGE_PSTIPPLE]);
  }

  // Each flushes first: what the end of an open batch restores must be what the batch replaced.
  static void on_bind_sampler_states(pipe_context* pipe, gl_shader_stage shader, unsigned start,
                                     std::span<const sampler_handle> states) {
    pstipple_stage& stage = of(pipe);
    stage.draw.flush();
    if (shader == VORL_SHADER_FRAGMENT) std::ranges::copy(states, stage.bound_samplers_ + start);
    stage.bind_sampler_states_(pipe, shader, start, states);
  }

  static void on_set_sampler_views(pipe_context* pipe, gl_shader_stage shader, unsigned start,
                                   std::span<pipe_sampler_view* const> views, unsigned unbind_trailing) {
    pstipple_stage& stage = of(pipe);
    stage.draw.flush();
    if (shader == VORL_SHADER_FRAGMENT)
      for (unsigned i = 0; i < views.size() + unbind_trailing && start + i < PIPE_MAX_SAMPLERS; ++i)
        stage.bound_views_[start + i] = i < views.size() ? views[i] : nullptr;
    stage.set_sampler_views_(pipe, shader, start, views, unbind_trailing);
  }

  static void on_set_polygon_stipple(pipe_context* pipe, const pipe_poly_stipple& pattern) {
    pstipple_stage& stage = of(pipe);
    stage.draw.flush();
    stage.set_polygon_stipple_(pipe, pattern);
    stage.pattern_ = pattern;
    pstipple_update_texture(*pipe, *stage.views_[false]->texture, pattern, 0);
    stage.upward_first_row_.reset();
    if (stage.upward_used_) stage.refresh_upward_texture();
  }

  // Shaders that count rows upwards need the target's height.
  static void on_set_framebuffer_state(pipe_context* pipe, const pipe_framebuffer_state& framebuffer) {
    pstipple_stage& stage = of(pipe);
    stage.draw.flush();
    stage.set_framebuffer_state_(pipe, framebuffer);
    stage.height_ = framebuffer.height;
    if (stage.upward_used_) stage.refresh_upward_texture();
  }

  // Row y from the top of the target reads the texture's row y - height when rows count upwards. Kept up to date
  // once such a shader has been stippled, and until then made on its first triangle; tried again if it fails.
  void refresh_upward_texture() try {
    const unsigned first_row = height_ % size;
    if (upward_first_row_ == first_row) return;
    upward_first_row_.reset();
    if (pstipple_update_texture(pipe_, *views_[true]->texture, pattern_, first_row)) upward_first_row_ = first_row;
  } catch (const std::bad_alloc&) {
  }

  void bind_unit(sampler_handle sampler, pipe_sampler_view* view) {
    bind_sampler_states_(&pipe_, VORL_SHADER_FRAGMENT, unit_, {&sampler, 1});
    set_sampler_views_(&pipe_, VORL_SHADER_FRAGMENT, unit_, {&view, 1}, 0);
  }

  bool bind_state() override {
    const draw_fragment_variant* variant = hooks_->variant(DRAW_REWRITE_PSTIPPLE);
    if (!variant) return false;
    unit_ = variant->index;
    displaced_view_.reset(bound_views_[unit_]);
    if (variant->rows_upward) {
      upward_used_ = true;
      refresh_upward_texture();
    }
    hooks_->bind(*variant);
    bind_unit(sampler_, views_[variant->rows_upward].get());
    return true;
  }

  void restore_state() override {
    hooks_->restore();
    bind_unit(bound_samplers_[unit_], displaced_view_.get());
    displaced_view_.reset();
  }

  void convert(const draw_stage_prim& prim) override { next->tri(prim); }

  pipe_context& pipe_;
  draw_fragment_hooks* hooks_ = nullptr;
  ref<pipe_sampler_view> views_[2];  // for shaders whose rows count downwards and upwards
  sampler_handle sampler_;
  pipe_poly_stipple pattern_ = {};
  unsigned height_ = 0;                       // of the target
  std::optional<unsigned> upward_first_row_;  // that the texture for shaders counting rows upwards starts with
  bool upward_used_ = false;
  unsigned unit_ = 0;

  // The application's, of which the driver holds the references but for the view that the stipple has displaced.
  sampler_handle bound_samplers_[PIPE_MAX_SAMPLERS] = {};
  pipe_sampler_view* bound_views_[PIPE_MAX_SAMPLERS] = {};
  ref<pipe_sampler_view> displaced_view_;

  decltype(pipe_context::bind_sampler_states) bind_sampler_states_ = nullptr;
  decltype(pipe_context::set_sampler_views) set_sampler_views_ = nullptr;
  decltype(pipe_context::set_polygon_stipple) set_polygon_stipple_ = nullptr;
  decltype(pipe_context::set_framebuffer_state) set_framebuffer_state_ = nullptr;
};

}  // namespace

bool draw_pstip_stage_install(draw_module_state& draw) {
  auto stage = std::make_unique<pstipple_stage>(draw);
  if (!stage->install()) return false;
  draw.flush_for_state_change();
  draw.pipeline.stages[DRAW_STAGE_PSTIPPLE] = std::move(stage);
  return true;
}

}  // namespace brelind
