/*
 * Checks in what form a multi-draw indirect call arrives at the driver, given what the screen says
 * it supports and the stride of the commands. The fixture puts a recorder in place of the
 * context's draw_vbo, so nothing is rasterized and each driver call becomes an entry in a global
 * list. The test changes the screen's capabilities in place, clears the list, issues one call and
 * compares the entries. The fixture's destructor puts back both the hook and the capabilities.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "driver_context.h"
#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// What reaches the driver of one indirect draw call: the commands themselves where the driver can take them, else
// one direct draw for each command read on the CPU.
struct driver_draw {
  bool indirect;
  uint32_t draw_count, stride;  // of the indirect record
  unsigned draw_id_offset;
  bool operator==(const driver_draw&) const = default;
};

// Global because the recorder captures nothing and so can't reach the fixture. It outlives a test,
// so it has to be cleared before each call that is checked.
std::vector<driver_draw> driver_draws;

class indirect_commands : public testing::Test {
 protected:
  indirect_commands() : context(driver_kind::lanepipe, gl_api::core) {
    context.bind_framebuffer(1, 1);
    gl().UseProgram(link_program("#version 330\nvoid main() { gl_Position = vec4(0.0); }\n",
                                 "#version 330\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n"));
    GLuint vao = 0, elements = 0, commands = 0;
    gl().GenVertexArrays(1, &vao);
    gl().BindVertexArray(vao);
    // A command of all 3s reads indices 3 to 5, which these eight cover.
    const std::array<uint16_t, 8> indices{};
    gl().GenBuffers(1, &elements);
    gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements);
    gl().BufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices.data(), GL_STATIC_DRAW);
    // Every word is 3, so that commands read at any stride are draws of 3 indices.
    std::array<uint32_t, 64> words;
    words.fill(3);
    gl().GenBuffers(1, &commands);
    gl().BindBuffer(GL_DRAW_INDIRECT_BUFFER, commands);
    gl().BufferData(GL_DRAW_INDIRECT_BUFFER, sizeof words, words.data(), GL_STATIC_DRAW);

    pipe_context& pipe = *context.ctx().pipe;
    driver_draw_vbo = pipe.draw_vbo;
    pipe.draw_vbo = [](pipe_context*, const pipe_draw_info&, unsigned draw_id_offset,
                       const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias>) {
      driver_draws.push_back(
          {indirect != nullptr, indirect ? indirect->draw_count : 0, indirect ? indirect->stride : 0, draw_id_offset});
    };
    caps = context.st().screen->caps;
  }
  ~indirect_commands() override {
    // This body runs before the members are destroyed, so the context is torn down with its own
    // draw function and capabilities.
    context.ctx().pipe->draw_vbo = driver_draw_vbo;
    context.st().screen->caps = caps;
  }

  driver_context context;
  decltype(pipe_context::draw_vbo) driver_draw_vbo;
  screen_caps caps;
};

TEST_F(indirect_commands, reach_the_driver_as_commands_where_it_takes_their_stride) {
  // A command is 20 bytes. At a stride of 12 the five overlap, the last one spanning bytes 48 to
  // 67 of the 256 in the buffer.
  constexpr GLsizei count = 5, command_size = 5 * sizeof(uint32_t), short_stride = 12;
  const auto direct_draws = [] {
    std::vector<driver_draw> draws;
    // Each direct draw carries the index of its command, 0 to 4, as its draw id offset.
    for (unsigned id = 0; id < unsigned(count); ++id) draws.push_back({false, 0, 0, id});
    return draws;
  };
  // A stride of 0 means tightly packed, and the driver is expected to receive it as 20.
  const struct {
    const char* what;
    bool several_commands, partial_stride;
    GLsizei stride;
    std::vector<driver_draw> expected;
  } cases[] = {
      {"tightly packed", true, false, 0, {{true, count, command_size, 0}}},
      {"one command apart", true, false, command_size, {{true, count, command_size, 0}}},
      {"closer than a command", true, true, short_stride, {{true, count, short_stride, 0}}},
      {"closer than a command, which the driver cannot take", true, false, short_stride, direct_draws()},
      {"one command at a time", false, true, command_size, direct_draws()},
  };
  // A reference, since changes to a copy would not reach the screen that the context uses.
  screen_caps& screen = context.st().screen->caps;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    screen.indirect_draw_count = c.several_commands;
    screen.indirect_partial_stride = c.partial_stride;
    driver_draws.clear();
    gl().MultiDrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_SHORT, nullptr, count, c.stride);
    ASSERT_EQ(context.take_error(), GL_NO_ERROR);
    EXPECT_EQ(driver_draws, c.expected);
  }

  // No commands, no draw.
  driver_draws.clear();
  gl().MultiDrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_SHORT, nullptr, 0, 0);
  EXPECT_TRUE(driver_draws.empty());
}

}  // namespace
}  // namespace brelind
