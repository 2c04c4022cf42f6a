// A draw or a launch whose code the driver cannot build for want of memory gives GL_OUT_OF_MEMORY at the first
// glGetError once it has run, wherever that code was built: on the calling thread, by lanepipe's builders, on a GL
// thread's worker or on a threaded context's driver thread. Afterwards the same draw draws, and nothing is left over.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "driver_context.h"
#include "gl/glthread/lifecycle.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/brelvm/core/failing_builds.h"

namespace brelind {
namespace {

// lanepipe does not claim the maps that the GL thread's uploads would like; it waits for its worker instead. Set
// before any thread starts, as the variable is read at each start.
[[maybe_unused]] const bool any_screen_takes_a_gl_thread = setenv("BRELIND_GLTHREAD_ANY_SCREEN", "1", 1) == 0;

enum class thread_mode { plain, gl_thread, threaded_context };

constexpr unsigned side = 8, invocations = 4;
constexpr std::array<uint8_t, 4> green = {0, 255, 0, 255};

constexpr char vertex_source[] = R"(#version 430
layout(location = 0) in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
)";
constexpr char fragment_source[] = R"(#version 430
out vec4 colour;
void main() { colour = vec4(0.0, 1.0, 0.0, 1.0); }
)";
constexpr char compute_source[] = R"(#version 430
layout(local_size_x = 4) in;
layout(std430, binding = 0) buffer written { uint values[]; };
void main() { values[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x + 1u; }
)";

class driver_out_of_memory : public testing::TestWithParam<std::tuple<thread_mode, gl_shader_stage>> {
 protected:
  driver_out_of_memory()
      : context(driver_kind::lanepipe, gl_api::compat,
                {.adjust_screen = mode() == thread_mode::threaded_context ? tc_wrap_screen_contexts : nullptr}) {
    context.bind_framebuffer(side, side);
    if (mode() == thread_mode::gl_thread) glthread_init(context.ctx());
    const bool is_compute = stage() == VORL_SHADER_COMPUTE;
    program = is_compute ? link_compute() : link_program(vertex_source, fragment_source);
    gl().UseProgram(program);
    if (is_compute) {
      gl().GenBuffers(1, &buffer);
      gl().BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
      gl().BufferData(GL_SHADER_STORAGE_BUFFER, invocations * sizeof(uint32_t), nullptr, GL_DYNAMIC_READ);
    } else {
      gl().VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, triangle);
      gl().EnableVertexAttribArray(0);
    }
  }
  ~driver_out_of_memory() override { glthread_destroy(context.ctx()); }

  static thread_mode mode() { return std::get<0>(GetParam()); }
  static gl_shader_stage stage() { return std::get<1>(GetParam()); }

  static GLuint link_compute() {
    const GLuint shader = gl().CreateShader(GL_COMPUTE_SHADER);
    const char* text = compute_source;
    gl().ShaderSource(shader, 1, &text, nullptr);
    gl().CompileShader(shader);
    const GLuint linked = gl().CreateProgram();
    gl().AttachShader(linked, shader);
    gl().LinkProgram(linked);
    return linked;
  }

  // Draws or launches, and says whether that wrote what it should.
  bool runs() {
    if (stage() == VORL_SHADER_COMPUTE) {
      const std::vector<uint32_t> zeros(invocations);
      gl().BufferSubData(GL_SHADER_STORAGE_BUFFER, 0, invocations * sizeof(uint32_t), zeros.data());
      gl().DispatchCompute(1, 1, 1);
      gl().MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
      std::vector<uint32_t> values(invocations);
      gl().GetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, invocations * sizeof(uint32_t), values.data());
      return values == std::vector<uint32_t>{1, 2, 3, 4};
    }
    gl().Clear(GL_COLOR_BUFFER_BIT);
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
    return context.read_colors() == std::vector(side * side, green);
  }

  static constexpr float triangle[] = {-1, -1, 3, -1, -1, 3};
  driver_context context;
  GLuint program = 0, buffer = 0;
};

TEST_P(driver_out_of_memory, is_reported_once_the_work_has_run_and_the_next_draw_builds_again) {
  ASSERT_EQ(gl().GetError(), GLenum(GL_NO_ERROR));
  ASSERT_EQ(glthread_is_enabled(context.ctx()), mode() == thread_mode::gl_thread);
  {
    const scoped_failing_variant_builds failing(stage());
    EXPECT_FALSE(runs());
    // Whatever builds the code has done so by the time that the work is finished.
    gl().Finish();
  }
  EXPECT_EQ(gl().GetError(), GLenum(GL_OUT_OF_MEMORY));
  EXPECT_EQ(gl().GetError(), GLenum(GL_NO_ERROR));
  EXPECT_TRUE(runs());
  gl().Finish();
  EXPECT_EQ(gl().GetError(), GLenum(GL_NO_ERROR));
}

// The driver's report waits while another error is pending, so that the application learns of both.
TEST_P(driver_out_of_memory, waits_behind_an_error_already_pending) {
  {
    const scoped_failing_variant_builds failing(stage());
    gl().Enable(GL_TEXTURE_BUFFER);
    runs();
    gl().Finish();
  }
  EXPECT_EQ(gl().GetError(), GLenum(GL_INVALID_ENUM));
  EXPECT_EQ(gl().GetError(), GLenum(GL_OUT_OF_MEMORY));
  EXPECT_EQ(gl().GetError(), GLenum(GL_NO_ERROR));
}

std::string case_name(const testing::TestParamInfo<driver_out_of_memory::ParamType>& info) {
  constexpr const char* modes[] = {"plain", "gl_thread", "threaded_context"};
  return std::string(modes[int(std::get<0>(info.param))]) + "_" + shader_stage_name(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(
    lanepipe, driver_out_of_memory,
    testing::Combine(testing::Values(thread_mode::plain, thread_mode::gl_thread, thread_mode::threaded_context),
                     testing::Values(VORL_SHADER_VERTEX, VORL_SHADER_FRAGMENT, VORL_SHADER_COMPUTE)),
    case_name);

}  // namespace
}  // namespace brelind
