#include <gtest/gtest.h>

#include "compiler/program/gl_program.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/context/share_group.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/textures/texture_state.h"
#include "support/gl/test_context.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

TEST(make_current, only_the_first_window_sizes_the_scissor_boxes) {
  test_context context;
  const ref<gl_framebuffer> larger = make_test_window(100, 100);
  ASSERT_TRUE(make_current(&context.ctx, larger.get(), larger.get()));
  EXPECT_EQ(context.ctx.draw_buffer, larger);
  EXPECT_EQ(context.ctx.scissor.rects.back(), (scissor_rect{0, 0, 64, 48}));
}

TEST(make_current, an_unsuitable_window_changes_nothing) {
  const framebuffer_visual visual{.alpha_bits = 2, .depth_bits = 24};
  test_context fussy({.visual = &visual}), other;
  const ref<gl_framebuffer> shallow = make_test_window(1, 1);
  shallow->visual.depth_bits = 16;
  EXPECT_FALSE(make_current(&fussy.ctx, fussy.window.get(), shallow.get()));
  EXPECT_EQ(get_current_context(), &other.ctx);
}

// Without a configuration, the first window says which buffer is drawn and read; generic attribute 0 is the
// position in the compatibility profile alone.
TEST(make_current, the_first_window_of_a_context_without_a_configuration_chooses_its_buffers) {
  const auto first_bound = [](test_context& context, bool double_buffered) {
    const ref<gl_framebuffer> window = make_test_window(8, 8);
    window->visual.double_buffered = double_buffered;
    context.ctx.first_time_current = true;
    EXPECT_TRUE(make_current(&context.ctx, window.get(), window.get()));
    return std::pair(window->color_draw_buffer[0], window->color_read_buffer);
  };
  test_context compat, core(gl_api::core);
  EXPECT_EQ(first_bound(compat, false), std::pair(GLenum16(GL_FRONT), GLenum16(GL_FRONT)));
  EXPECT_TRUE(compat.ctx.generic_attrib_zero_is_position);
  EXPECT_EQ(first_bound(core, true), std::pair(GLenum16(GL_BACK), GLenum16(GL_BACK)));
  EXPECT_FALSE(core.ctx.generic_attrib_zero_is_position);
}

// OpenGL ES calls the one buffer of a single-buffered surface GL_BACK.
TEST(make_current, opengl_es_reads_a_single_buffered_window_as_its_back_buffer) {
  test_context es(gl_api::es2);
  const ref<gl_framebuffer> window = make_test_window(8, 8);
  window->visual.double_buffered = false;
  window->color_read_buffer = GL_FRONT;
  ASSERT_TRUE(make_current(&es.ctx, window.get(), window.get()));
  EXPECT_EQ(window->color_read_buffer, GL_BACK);
}

// Leaving a context flushes its work only when its release behaviour says so.
TEST(make_current, a_context_left_is_flushed_as_its_release_behaviour_says) {
  static int flushes = 0;
  test_context left, other;
  const scope_exit restore([&, flush = left.pipe.flush] {
    left.pipe.flush = flush;
    left.ctx.consts.context_release_behavior = GL_NONE;
  });
  left.pipe.flush = [](pipe_context*, fence_handle**, uint32_t) { ++flushes; };
  for (const auto& [behavior, expected] : {std::pair(GL_NONE, 0), std::pair(GL_CONTEXT_RELEASE_BEHAVIOR_FLUSH, 1)}) {
    flushes = 0;
    left.ctx.consts.context_release_behavior = behavior;
    ASSERT_TRUE(make_current(&left.ctx, left.window.get(), left.window.get()));
    ASSERT_TRUE(make_current(&other.ctx, other.window.get(), other.window.get()));
    EXPECT_EQ(flushes, expected) << behavior;
  }
}

TEST(shared_state, objects_live_until_the_last_context_goes) {
  const auto program = make_ref<gl_program>(VORL_SHADER_VERTEX, 1, true);
  auto first = std::make_unique<test_context>();
  auto second = std::make_unique<test_context>(context_settings{.share = &first->ctx});
  first->ctx.shared->programs.insert_unlocked(1, program);
  first->ctx.shared->programs.reserve_unlocked(2);
  first.reset();
  EXPECT_EQ(lookup_program(second->ctx, 1), program.get());
  second.reset();
  EXPECT_EQ(program->reference.count(), 1);
  EXPECT_EQ(get_current_context(), nullptr);
}

// A context alone in its group holds the group's locks for its commands as well: a context may join the group while
// one of them runs, and must then wait for it rather than meet it halfway.
TEST(shared_state, a_context_alone_holds_the_locks_that_a_joining_context_waits_for) {
  const auto alone = std::make_unique<test_context>();
  const shared_state& group = *alone->ctx.shared;
  const buffer_store_lock stores(alone->ctx);
  const texture_read_lock images(alone->ctx);
  EXPECT_TRUE(group.buffer_store_mutex.is_locked());
  EXPECT_TRUE(group.tex_mutex->is_locked());
}

// Names come back after their deletion unless the option says no, or the process is a virtual machine monitor that
// cannot cope with that.
TEST(shared_state, names_are_reused_unless_the_option_or_the_process_forbids_it) {
  const struct {
    const char* process;
    int option;
    bool reuse;
  } cases[] = {
      {"game", -1, true},
      {"game", 1, true},
      {"game", 0, false},
      {"qemu-system-x86_64", 1, false},
      {"my-qemu-system", 1, true},
      {"crosvm", -1, false},
      {"run-crosvm-guest", 1, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(should_reuse_gl_names(c.process, c.option), c.reuse) << c.process << ", option " << c.option;

  // Textures are named by the share group, vertex arrays by each context; both take the group's choice.
  using generate = void (*)(GLsizei, GLuint*);
  using remove = void (*)(GLsizei, const GLuint*);
  for (const int option : {-1, 0}) {
    test_context context({.api = gl_api::core, .reuse_gl_names = option});
    for (const auto [make, drop] : {std::pair<generate, remove>{gl().GenTextures, gl().DeleteTextures},
                                    {gl().GenVertexArrays, gl().DeleteVertexArrays}}) {
      GLuint first = 0, second = 0;
      make(1, &first);
      drop(1, &first);
      make(1, &second);
      EXPECT_EQ(second == first, option != 0) << "option " << option;
    }
  }
}

TEST(derived_state, a_new_program_dirties_what_it_and_its_predecessor_use) {
  test_context context(gl_api::core);
  gl_context& ctx = context.ctx;
  const auto bind = [&](gl_shader_stage stage, dirty_flags affected, uint64_t outputs = 0) {
    auto program = make_ref<gl_program>(stage, 1, false);
    program->affected_states = affected;
    program->info.outputs_written = outputs;
    ctx.shader.current_pipeline->current_program[stage] = program;
    ctx.new_state |= STATE_PROGRAM;
  };
  bind(VORL_SHADER_FRAGMENT, DIRTY_FS);
  bind(VORL_SHADER_VERTEX, DIRTY_UBOS[VORL_SHADER_VERTEX]);
  update_state(ctx);
  context.forget_changes();

  bind(VORL_SHADER_VERTEX, DIRTY_VS, slot_bit(VARYING_SLOT_VIEWPORT));
  update_state(ctx);
  EXPECT_EQ(ctx.new_driver_state, DIRTY_UBOS[VORL_SHADER_VERTEX] | DIRTY_VS | DIRTY_VIEWPORT);
  EXPECT_EQ(context.st.active_states, DIRTY_ALWAYS_ACTIVE);
  EXPECT_EQ(context.st.num_viewports, MAX_VIEWPORTS);

  // A clear between the change and the draw must not hide the change from the program's constants.
  ctx.program.drawing_program[VORL_SHADER_FRAGMENT]->parameters.state_flags = STATE_BUFFERS;
  ctx.new_state = STATE_BUFFERS;
  update_framebuffers_if_dirty(ctx);
  update_state(ctx);
  EXPECT_TRUE(ctx.new_driver_state & DIRTY_CONSTANTS[VORL_SHADER_FRAGMENT]);
}

}  // namespace
}  // namespace brelind
