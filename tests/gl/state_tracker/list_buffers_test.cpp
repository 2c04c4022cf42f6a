// The vertices of display lists live in buffer objects that lists share: calls draw from driver memory without an
// upload, lists too large for one buffer get another, and a buffer goes when the last list in it and its context have
// gone, whichever context of the share group deletes them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include "driver_context.h"
#include "gl/main/context/lifecycle.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "pipe/auxiliary/vertex_state_cache.h"
#include "pipe/interface/context.h"

namespace brelind {
namespace {

constexpr unsigned size = 16;

// What the driver is asked to do with buffers while a test watches.
struct buffer_ledger {
  std::set<const pipe_resource*> live_buffers;  // made while watched, and not yet destroyed
  unsigned buffers_made = 0, writes = 0, user_vertex_buffers = 0, user_indices = 0, draws = 0;

  decltype(pipe_screen::resource_create) resource_create = nullptr;
  decltype(pipe_screen::resource_destroy) resource_destroy = nullptr;
  decltype(pipe_context::buffer_map) buffer_map = nullptr;
  decltype(pipe_context::buffer_subdata) buffer_subdata = nullptr;
  decltype(pipe_context::set_vertex_buffers) set_vertex_buffers = nullptr;
  decltype(pipe_context::draw_vbo) draw_vbo = nullptr;

  void forget_counts() { buffers_made = writes = user_vertex_buffers = user_indices = draws = 0; }
};
buffer_ledger ledger;

void watch_screen(pipe_screen& screen) {
  ledger.resource_create = screen.resource_create;
  ledger.resource_destroy = screen.resource_destroy;
  screen.resource_create = [](pipe_screen* screen, const pipe_resource& templ) {
    pipe_resource* resource = ledger.resource_create(screen, templ);
    if (resource && templ.target == PIPE_BUFFER) {
      ++ledger.buffers_made;
      ledger.live_buffers.insert(resource);
    }
    return resource;
  };
  screen.resource_destroy = [](pipe_screen* screen, pipe_resource* resource) {
    ledger.live_buffers.erase(resource);
    ledger.resource_destroy(screen, resource);
  };
}

void watch_context(const driver_context& context) {
  pipe_context& pipe = *context.ctx().pipe;
  ledger.buffer_map = pipe.buffer_map;
  ledger.buffer_subdata = pipe.buffer_subdata;
  ledger.set_vertex_buffers = pipe.set_vertex_buffers;
  ledger.draw_vbo = pipe.draw_vbo;
  pipe.buffer_map = [](pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage, const pipe_box& box,
                       pipe_transfer** transfer) {
    if (usage & PIPE_MAP_WRITE) ++ledger.writes;
    return ledger.buffer_map(pipe, resource, level, usage, box, transfer);
  };
  if (pipe.buffer_subdata)
    pipe.buffer_subdata = [](pipe_context* pipe, pipe_resource* resource, uint32_t usage, uint32_t offset,
                             uint32_t size, const void* data) {
      ++ledger.writes;
      ledger.buffer_subdata(pipe, resource, usage, offset, size, data);
    };
  pipe.set_vertex_buffers = [](pipe_context* pipe, std::span<const pipe_vertex_buffer> buffers) {
    ledger.user_vertex_buffers += unsigned(std::ranges::count_if(buffers, &pipe_vertex_buffer::is_user_buffer));
    ledger.set_vertex_buffers(pipe, buffers);
  };
  pipe.draw_vbo = [](pipe_context* pipe, const pipe_draw_info& info, unsigned drawid_offset,
                     const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> draws) {
    ++ledger.draws;
    if (info.index_size && info.has_user_indices) ++ledger.user_indices;
    ledger.draw_vbo(pipe, info, drawid_offset, indirect, draws);
  };
}

std::unique_ptr<driver_context> watched_context(driver_kind driver) {
  ledger = {};
  auto context = std::make_unique<driver_context>(driver, gl_api::compat, driver_setup{.adjust_screen = watch_screen});
  watch_context(*context);
  context->bind_framebuffer(size, size);
  gl().Ortho(0, size, 0, size, -1, 1);
  return context;
}

// A list of one coloured quad over the pixels [x0, x1) × [y0, y1).
void compile_quad(GLuint list, float x0, float y0, float x1, float y1, const std::array<float, 3>& color) {
  gl().NewList(list, GL_COMPILE);
  gl().Begin(GL_QUADS);
  gl().Color3fv(color.data());
  gl().Vertex2f(x0, y0);
  gl().Vertex2f(x1, y0);
  gl().Vertex2f(x1, y1);
  gl().Vertex2f(x0, y1);
  gl().End();
  gl().EndList();
}

using rgba = std::array<uint8_t, 4>;
constexpr rgba black{0, 0, 0, 0}, red{255, 0, 0, 255}, green{0, 255, 0, 255};

rgba pixel(const driver_context& context, unsigned x, unsigned y) { return context.read_colors()[y * size + x]; }

void clear() { gl().Clear(GL_COLOR_BUFFER_BIT); }

class list_buffers : public testing::TestWithParam<driver_kind> {};

TEST_P(list_buffers, a_list_called_many_times_draws_from_driver_memory_without_an_upload) {
  const auto context = watched_context(GetParam());
  compile_quad(1, 0, 0, size, size, {1, 0, 0});
  // The first call may set up what the draw needs besides the list.
  gl().CallList(1);
  gl().Finish();
  ledger.forget_counts();
  for (int call = 0; call < 100; ++call) gl().CallList(1);
  gl().Finish();
  EXPECT_EQ(ledger.draws, 100u);
  EXPECT_EQ(ledger.writes, 0u);
  EXPECT_EQ(ledger.buffers_made, 0u);
  EXPECT_EQ(ledger.user_vertex_buffers, 0u);
  EXPECT_EQ(ledger.user_indices, 0u);
  EXPECT_EQ(pixel(*context, 8, 8), red);
  EXPECT_EQ(context->take_error(), GL_NO_ERROR);
}

// Small lists share one buffer: compiling them makes one buffer in all, and deleting one leaves the others whole.
TEST_P(list_buffers, lists_share_a_buffer_that_outlives_the_lists_deleted_from_it) {
  const auto context = watched_context(GetParam());
  ledger.forget_counts();
  compile_quad(1, 0, 0, 8, 16, {1, 0, 0});
  compile_quad(2, 8, 0, 16, 16, {0, 1, 0});
  // Another layout, which cannot use the vertex array objects of the lists before it.
  gl().NewList(3, GL_COMPILE);
  gl().Begin(GL_TRIANGLES);
  gl().TexCoord2f(0, 0);
  gl().Color3f(0, 1, 0);
  gl().Vertex2f(0, 0);
  gl().Vertex2f(4, 0);
  gl().Vertex2f(0, 4);
  gl().End();
  gl().EndList();
  EXPECT_EQ(ledger.buffers_made, 1u);
  gl().DeleteLists(1, 1);
  clear();
  gl().CallList(2);
  gl().CallList(3);
  EXPECT_EQ(pixel(*context, 12, 8), green);
  EXPECT_EQ(pixel(*context, 1, 1), green);
  EXPECT_EQ(pixel(*context, 4, 8), black);
  EXPECT_EQ(context->take_error(), GL_NO_ERROR);
}

// Three lists of about 640 KiB each: every one needs a buffer of its own, and each draws its own points.
TEST_P(list_buffers, lists_larger_than_the_room_left_get_another_buffer) {
  const auto context = watched_context(GetParam());
  ledger.forget_counts();
  constexpr int points = 40000;
  const std::array<std::array<float, 3>, 3> colors{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  for (GLuint list = 1; list <= 3; ++list) {
    gl().NewList(list, GL_COMPILE);
    gl().Color3fv(colors[list - 1].data());
    gl().Begin(GL_POINTS);
    // Each vertex its own, so that none is kept once for several; all in the centre of one pixel per list.
    const float x = 4.0f * float(list) + 0.5f, y = 8.5f;
    for (int i = 0; i < points; ++i) gl().Vertex3f(x, y, float(i) / points - 0.5f);
    gl().End();
    gl().EndList();
  }
  EXPECT_EQ(ledger.buffers_made, 3u);
  const size_t buffers = ledger.live_buffers.size();
  // The first buffer lives on through its list.
  gl().DeleteLists(2, 1);
  EXPECT_EQ(ledger.live_buffers.size(), buffers - 1);
  clear();
  gl().CallList(1);
  gl().CallList(3);
  EXPECT_EQ(pixel(*context, 4, 8), red);
  EXPECT_EQ(pixel(*context, 8, 8), black);
  EXPECT_EQ(pixel(*context, 12, 8), (rgba{0, 0, 255, 255}));
  EXPECT_EQ(context->take_error(), GL_NO_ERROR);
}

// Lists compiled in one context, called and deleted in another that shares them, after the first has gone.
TEST_P(list_buffers, a_sharing_context_draws_and_deletes_the_lists_of_one_that_has_gone) {
  auto compiling = watched_context(GetParam());
  const std::set<const pipe_resource*> before = ledger.live_buffers;
  compile_quad(1, 0, 0, 8, 16, {1, 0, 0});
  compile_quad(2, 8, 0, 16, 16, {0, 1, 0});
  std::vector<const pipe_resource*> made;
  std::ranges::set_difference(ledger.live_buffers, before, std::back_inserter(made));
  ASSERT_EQ(made.size(), 1u);
  auto calling = std::make_unique<driver_context>(gl_api::compat, *compiling);
  calling->bind_framebuffer(size, size);
  gl().Ortho(0, size, 0, size, -1, 1);
  gl().CallList(1);
  gl().DeleteLists(1, 1);
  EXPECT_EQ(pixel(*calling, 4, 8), red);

  // The compiling context calls what is left, then goes.
  ASSERT_TRUE(make_current(&compiling->ctx(), &get_incomplete_framebuffer(), &get_incomplete_framebuffer()));
  gl().CallList(2);
  EXPECT_EQ(pixel(*compiling, 12, 8), green);
  EXPECT_EQ(pixel(*compiling, 4, 8), black);
  compiling.reset();

  ASSERT_TRUE(make_current(&calling->ctx(), &get_incomplete_framebuffer(), &get_incomplete_framebuffer()));
  clear();
  gl().CallList(2);
  EXPECT_EQ(pixel(*calling, 12, 8), green);
  EXPECT_EQ(calling->take_error(), GL_NO_ERROR);
  // With the last list gone, so is the buffer that the lists shared.
  EXPECT_TRUE(ledger.live_buffers.contains(made[0]));
  gl().DeleteLists(2, 1);
  // The driver lets go of the vertex buffer that it drew from last when it draws from another.
  gl().Begin(GL_POINTS);
  gl().Vertex2f(1, 1);
  gl().End();
  gl().Finish();
  EXPECT_FALSE(ledger.live_buffers.contains(made[0]));
}

// In feedback mode a list gives the vertices that its commands give at once.
TEST_P(list_buffers, feedback_reads_the_vertices_of_a_list) {
  const auto context = watched_context(GetParam());
  const auto feedback = [](const auto& commands) {
    std::vector<GLfloat> buffer(64, -1);
    gl().FeedbackBuffer(GLsizei(buffer.size()), GL_2D, buffer.data());
    gl().RenderMode(GL_FEEDBACK);
    commands();
    buffer.resize(std::max(gl().RenderMode(GL_RENDER), 0));
    return buffer;
  };
  const auto triangle = [] {
    gl().Begin(GL_TRIANGLES);
    gl().Vertex2f(1, 2);
    gl().Vertex2f(9, 3);
    gl().Vertex2f(4, 12);
    gl().End();
  };
  const std::vector<GLfloat> direct = feedback(triangle);
  EXPECT_EQ(direct.size(), 8u);
  gl().NewList(1, GL_COMPILE);
  triangle();
  gl().EndList();
  EXPECT_EQ(feedback([] { gl().CallList(1); }), direct);
  EXPECT_EQ(context->take_error(), GL_NO_ERROR);
}

// A driver that keeps vertex states, as a screen with draw_vertex_state offers them: its draws from a state are
// noted and not drawn.
struct vertex_state_ledger {
  unsigned made = 0, destroyed = 0, draws = 0, drawn_indices = 0;
  uint32_t full_inputs = 0, read_inputs = 0;
  decltype(pipe_context::draw_vertex_state) driver_draw = nullptr;
};
vertex_state_ledger states;

void offer_vertex_states(pipe_screen& screen) {
  watch_screen(screen);
  screen.caps.draw_vertex_state = true;
  screen.create_vertex_state = [](pipe_screen* screen, const pipe_vertex_buffer& buffer,
                                  std::span<const pipe_vertex_element> elements, pipe_resource* indexbuf,
                                  uint32_t full_velem_mask) {
    auto state = std::make_unique<pipe_vertex_state>();
    vertex_state_init(*screen, buffer, elements, indexbuf, full_velem_mask, *state);
    ++states.made;
    states.full_inputs = full_velem_mask;
    return ref<pipe_vertex_state>::adopt(state.release());
  };
  screen.vertex_state_destroy = [](pipe_screen*, pipe_vertex_state* state) {
    const std::unique_ptr<pipe_vertex_state> owned(static_cast<pipe_vertex_state*>(state));
    ++states.destroyed;
  };
}

void note_vertex_state_draws(pipe_context& pipe) {
  pipe.draw_vertex_state = [](pipe_context*, pipe_vertex_state*, uint32_t partial_velem_mask,
                              pipe_draw_vertex_state_info, std::span<const pipe_draw_start_count_bias> draws) {
    ++states.draws;
    states.read_inputs = partial_velem_mask;
    for (const pipe_draw_start_count_bias& draw : draws) states.drawn_indices += draw.count;
  };
}

std::unique_ptr<driver_context> context_with_vertex_states(driver_kind driver) {
  ledger = {};
  states = {};
  auto context =
      std::make_unique<driver_context>(driver, gl_api::compat, driver_setup{.adjust_screen = offer_vertex_states});
  watch_context(*context);
  note_vertex_state_draws(*context->ctx().pipe);
  context->bind_framebuffer(size, size);
  gl().Ortho(0, size, 0, size, -1, 1);
  return context;
}

// A list is drawn from its vertex state while the program reads only what the list gives, and in the usual way in
// feedback mode and for a program that reads an attribute that the list lacks; its states go with it.
TEST_P(list_buffers, lists_are_drawn_from_driver_vertex_states_where_the_driver_keeps_them) {
  const auto context = context_with_vertex_states(GetParam());
  compile_quad(1, 0, 0, size, size, {1, 0, 0});
  // One for fixed-function vertex processing, one for programs.
  EXPECT_EQ(states.made, 2u);
  ledger.forget_counts();
  for (int call = 0; call < 10; ++call) gl().CallList(1);
  EXPECT_EQ(states.draws, 10u);
  EXPECT_EQ(states.drawn_indices, 40u);  // the four corners of the quad
  EXPECT_EQ(ledger.draws, 0u);
  EXPECT_NE(states.read_inputs, 0u);
  EXPECT_EQ(states.read_inputs & ~states.full_inputs, 0u);

  std::vector<GLfloat> feedback(64);
  gl().FeedbackBuffer(GLsizei(feedback.size()), GL_2D, feedback.data());
  gl().RenderMode(GL_FEEDBACK);
  gl().CallList(1);
  EXPECT_GT(gl().RenderMode(GL_RENDER), 0);
  EXPECT_EQ(states.draws, 10u);

  const char* vertex =
      "#version 130\nin vec4 position;\nin vec4 extra;\nout vec4 colour;\n"
      "void main() { gl_Position = gl_ModelViewProjectionMatrix * position; colour = extra; }\n";
  const char* fragment = "#version 130\nin vec4 colour;\nvoid main() { gl_FragColor = colour; }\n";
  const GLuint program = link_program(vertex, fragment, {{0, "position"}, {3, "extra"}});
  gl().UseProgram(program);
  gl().VertexAttrib4f(3, 0, 1, 0, 1);
  clear();
  gl().CallList(1);
  EXPECT_EQ(states.draws, 10u);
  EXPECT_EQ(pixel(*context, 8, 8), green);
  gl().UseProgram(0);
  gl().DeleteProgram(program);
  EXPECT_EQ(context->take_error(), GL_NO_ERROR);

  gl().DeleteLists(1, 1);
  EXPECT_EQ(states.destroyed, 2u);
}

// The states of lists compiled in a context that has gone are drawn, and freed, by the context that shares them.
TEST_P(list_buffers, a_sharing_context_draws_from_the_vertex_states_of_another) {
  auto compiling = context_with_vertex_states(GetParam());
  compile_quad(1, 0, 0, size, size, {1, 0, 0});
  auto calling = std::make_unique<driver_context>(gl_api::compat, *compiling);
  note_vertex_state_draws(*calling->ctx().pipe);
  calling->bind_framebuffer(size, size);
  gl().Ortho(0, size, 0, size, -1, 1);
  compiling.reset();
  ASSERT_TRUE(make_current(&calling->ctx(), &get_incomplete_framebuffer(), &get_incomplete_framebuffer()));
  for (int call = 0; call < 3; ++call) gl().CallList(1);
  EXPECT_EQ(states.draws, 3u);
  EXPECT_EQ(states.destroyed, 0u);
  gl().DeleteLists(1, 1);
  EXPECT_EQ(states.destroyed, 2u);
  EXPECT_EQ(calling->take_error(), GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(drivers, list_buffers, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe),
                         [](const auto& info) {
                           return info.param == driver_kind::spanpipe ? "spanpipe" : "lanepipe";
                         });

}  // namespace
}  // namespace brelind
