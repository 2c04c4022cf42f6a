// Binding nothing: a null shader, an empty set of sampler views or vertex buffers, and a flush that asks for no fence.
// Most cases bind what a draw needs, take one piece of it away through the context, and draw once more.

#include <array>

#include "pipe/auxiliary/state_records.h"
#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

constexpr vec4 blue = {0, 0, 1, 1};
constexpr float texel = 7;

std::array<rig_vertex, 4> covering(const driver_rig& rig, vec4 value) {
  const float width = rig.color->width0, height = rig.color->height0;
  return {{{{0, 0, 0.5f, 1}, value},
           {{width, 0, 0.5f, 1}, value},
           {{0, height, 0.5f, 1}, value},
           {{width, height, 0.5f, 1}, value}}};
}

// Binds vertices that cover the target, lets `unbind` take something away, and draws them without binding again.
void draw_after(driver_rig& rig, vec4 value, void (*unbind)(pipe_context*)) {
  const auto vertices = covering(rig, value);
  rig.bind(vertices);
  unbind(rig.pipe);
  rig.cso->draw_vertices(VORL_PRIM_TRIANGLE_STRIP, 0, vertices.size());
}

TEST(unbinding, the_next_draw_sees_nothing_bound) {
  const struct {
    const char* name;
    void (*run)(driver_rig& rig);
    vec4 expected;  // at the centre of the target
  } cases[] = {
      // Without a vertex shader nothing is drawn.
      {"a null vertex shader",
       [](driver_rig& rig) { draw_after(rig, blue, [](pipe_context* pipe) { pipe->bind_vs_state(pipe, nullptr); }); },
       {0, 0, 0, 0}},
      // Binding none lets go of every buffer bound before, once the work that read them is done.
      {"no vertex buffers",
       [](driver_rig& rig) {
         const ref<pipe_resource> buffer = rig.buffer(sizeof(rig_vertex) * 4);
         const int32_t unbound = buffer->reference.count();
         rig.pipe->set_vertex_buffers(rig.pipe, std::array{pipe_vertex_buffer{false, 0, {buffer}}});
         rig.pipe->set_vertex_buffers(rig.pipe, {});
         finish(rig);
         EXPECT_EQ(buffer->reference.count(), unbound);
       },
       {0, 0, 0, 0}},
      // An empty span with a trailing count unbinds the view; sampling an empty slot gives zero in every channel.
      {"sampler views unbound by the trailing count",
       [](driver_rig& rig) {
         const ref<pipe_resource> texture = rig.texture(PIPE_FORMAT_R32_FLOAT, 1, 1);
         rig.write(*texture, &texel);
         const auto view = ref<pipe_sampler_view>::adopt(rig.pipe->create_sampler_view(
             rig.pipe, texture.get(), util_sampler_view_template(*texture, texture->format)));
         rig.pipe->set_sampler_views(rig.pipe, VORL_SHADER_FRAGMENT, 0, std::array{view.get()}, 0);
         rig.use_fragment_shader(rig_sampling_shader("CONSTANT", "TXL"));
         const pipe_sampler_state sampler = {.max_lod = 1};
         rig.cso->bind_sampler_states(VORL_SHADER_FRAGMENT, std::array{&sampler});
         rig.fill({0.5f, 0.5f, 0, 0});
         EXPECT_EQ(rig.pixel(4, 4)[0], texel) << "the bound view is not sampled";
         draw_after(rig, {0.5f, 0.5f, 0, 0},
                    [](pipe_context* pipe) { pipe->set_sampler_views(pipe, VORL_SHADER_FRAGMENT, 0, {}, 1); });
       },
       {0, 0, 0, 0}},
      // A flush without a fence still sends the draw before it, and a later fence still signals.
      {"a flush without a fence",
       [](driver_rig& rig) {
         rig.fill(blue);
         rig.pipe->flush(rig.pipe, nullptr, 0);
         finish(rig);
       },
       blue},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    driver_rig rig(create_tested_screen, 8, 8);
    each.run(rig);
    rig.pipe->flush(rig.pipe, nullptr, 0);
    EXPECT_TRUE(is_near(rig.pixel(4, 4), each.expected));
  }
}

}  // namespace
}  // namespace brelind
