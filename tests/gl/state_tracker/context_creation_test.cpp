#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "driver_context.h"
#include "gl/main/context/lifecycle.h"
#include "gl/records/framebuffers/framebuffer.h"

namespace brelind {
namespace {

// A screen on which nothing has to be compiled into shaders.
void natively(pipe_screen& screen) {
  screen_caps& caps = screen.caps;
  caps.shareable_shaders = caps.flatshade = caps.alpha_test = caps.two_sided_color = caps.gl_clamp = true;
  caps.vertex_color_clamped = caps.fragment_color_clamped = true;
  caps.point_size = PIPE_POINT_SIZE_RASTERIZER;
  caps.max_clip_distances = 1;
  caps.sample_shading = false;
}

using stage_flags =
    std::array<bool, VORL_SHADER_STAGES>;  // vertex, tess control, tess eval, geometry, fragment, compute

// Where the driver needs nothing of a stage's key, the stage's first variant serves every draw.
TEST(context_creation, stages_have_one_variant_where_the_key_holds_nothing) {
  const struct {
    const char* what;
    void (*adjust)(pipe_screen&);
    stage_flags one_variant;
  } cases[] = {
      {"native", natively, {true, true, true, true, true, true}},
      {"shaders of one context",
       [](pipe_screen& s) {
         natively(s);
         s.caps.shareable_shaders = false;
       },
       {}},
      {"no clip planes",
       [](pipe_screen& s) {
         natively(s);
         s.caps.max_clip_distances = 0;
       },
       {false, true, false, false, true, true}},
      {"no alpha test",
       [](pipe_screen& s) {
         natively(s);
         s.caps.alpha_test = false;
       },
       {true, true, true, true, false, true}},
  };
  for (const auto& c : cases) {
    const driver_context context(driver_kind::lanepipe, gl_api::compat, {.adjust_screen = c.adjust});
    EXPECT_EQ(context.st().shader_has_one_variant, c.one_variant) << c.what;
  }
}

// The core profile has no colour clamping, so it goes without the extension rather than clamp in shaders.
TEST(context_creation, colour_clamping_is_compiled_in_only_where_the_profile_has_it) {
  const auto unclamped = [](pipe_screen& s) {
    s.caps.color_buffer_float = true;
    s.caps.vertex_color_clamped = s.caps.fragment_color_clamped = false;
  };
  for (const gl_api api : {gl_api::compat, gl_api::core}) {
    const bool compat = api == gl_api::compat;
    const driver_context context(driver_kind::lanepipe, api, {.adjust_screen = unclamped});
    EXPECT_EQ(context.st().clamp_vert_color_in_shader, compat);
    EXPECT_EQ(context.st().clamp_frag_color_in_shader, compat);
    EXPECT_EQ(context.ctx().has(gl_extension::ARB_color_buffer_float), compat);
  }
}

// Destroying another context leaves the caller's current one current with its framebuffers; destroying the current
// one leaves none.
TEST(context_destruction, keeps_the_callers_current_context_unless_it_goes) {
  auto first = std::make_unique<driver_context>(driver_kind::lanepipe);
  first->bind_framebuffer(2, 2);
  gl_context& kept = first->ctx();
  gl_framebuffer* const draw = kept.draw_buffer.get();
  auto second = std::make_unique<driver_context>(gl_api::compat, *first);
  ASSERT_EQ(get_current_context(), &second->ctx());
  ASSERT_TRUE(make_current(&kept, kept.winsys_draw_buffer.get(), kept.winsys_read_buffer.get()));
  second.reset();
  EXPECT_EQ(get_current_context(), &kept);
  EXPECT_EQ(kept.draw_buffer.get(), draw);
  first.reset();
  EXPECT_EQ(get_current_context(), nullptr);
}

// Where shaders belong to the context that made them, one that another context lets go of waits for its owner's next
// flush, which deletes it and has the stage's shader bound again.
TEST(context_destruction, shaders_of_another_context_are_deleted_at_its_next_flush) {
  const auto own_shaders = [](pipe_screen& s) { s.caps.shareable_shaders = false; };
  driver_context owner(driver_kind::lanepipe, gl_api::compat, {.adjust_screen = own_shaders});
  owner.bind_framebuffer(2, 2);
  const auto draw_with = [](GLuint program) {
    gl().UseProgram(program);
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
  };
  const char* vertex = "#version 130\nvoid main() { gl_Position = vec4(gl_VertexID, 0.0, 0.0, 1.0); }\n";
  const GLuint released = link_program(vertex, "#version 130\nvoid main() { gl_FragColor = vec4(1.0); }\n");
  const GLuint kept = link_program(vertex, "#version 130\nvoid main() { gl_FragColor = vec4(0.5); }\n");
  GLuint vao = 0;
  gl().GenVertexArrays(1, &vao);
  gl().BindVertexArray(vao);
  draw_with(released);
  draw_with(kept);
  ASSERT_EQ(owner.take_error(), GL_NO_ERROR);

  {
    driver_context other(gl_api::compat, owner);
    gl().DeleteProgram(released);
    std::vector<gl_shader_stage> stages;
    for (const st_zombies::shader& zombie : owner.st().zombies.shaders) stages.push_back(zombie.stage);
    std::ranges::sort(stages);
    EXPECT_EQ(stages, (std::vector{VORL_SHADER_VERTEX, VORL_SHADER_FRAGMENT}));
    EXPECT_TRUE(other.st().zombies.shaders.empty());

    gl_context& ctx = owner.ctx();
    ASSERT_TRUE(make_current(&ctx, ctx.winsys_draw_buffer.get(), ctx.winsys_read_buffer.get()));
    ASSERT_FALSE(owner.st().zombies.shaders.empty());
    ctx.new_driver_state &= ~(DIRTY_SHADERS[VORL_SHADER_VERTEX] | DIRTY_SHADERS[VORL_SHADER_FRAGMENT]);
    gl().Flush();
    EXPECT_TRUE(owner.st().zombies.shaders.empty());
    EXPECT_TRUE(ctx.new_driver_state & DIRTY_SHADERS[VORL_SHADER_VERTEX]);
    EXPECT_TRUE(ctx.new_driver_state & DIRTY_SHADERS[VORL_SHADER_FRAGMENT]);
    draw_with(kept);
    EXPECT_EQ(owner.take_error(), GL_NO_ERROR);
  }
}

}  // namespace
}  // namespace brelind
