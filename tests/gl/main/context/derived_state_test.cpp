// What update_state derives from the state that commands set: the programs that draw, the viewport count that they
// need, whether draws may overtake queued vertices, and which vertex inputs the processing mode sees.
#include "gl/main/context/derived_state.h"

#include <gtest/gtest.h>

#include "../shaders/program_fixture.h"
#include "compiler/program/gl_program.h"
#include "gl/records/shaders/ati_fragment_shader.h"
#include "gl/state_tracker/context.h"

namespace brelind {
namespace {

// It writes gl_Position and nothing else, so a program whose last vertex stage comes from this
// source never picks a viewport. Its input is an ordinary generic attribute.
constexpr const char* vertex_source = "#version 150\nin vec4 p;\nvoid main() { gl_Position = p; }\n";
constexpr const char* fragment_source = "#version 150\nout vec4 c;\nvoid main() { c = vec4(1); }\n";

struct drawing_state : program_test {
  explicit drawing_state(gl_api api = gl_api::core) : program_test(api) {}

  // Derives state right after the switch, so callers can read the result at once. A new_state of
  // zero shows that update_state consumed every pending flag; a flag left behind would make the
  // next update repeat work.
  void use_program(GLuint program) {
    gl().UseProgram(program);
    update_state(context.ctx);
    EXPECT_EQ(context.ctx.new_state, 0u);
  }
};

// TEST_F constructs its fixture without arguments, so the choice of API has to be made by a type
// of its own.
struct compat_drawing_state : drawing_state {
  compat_drawing_state() : drawing_state(gl_api::compat) {}
};

// Without programs of its own a compatibility context draws with generated ones; an application's fragment program
// lets the generated one go, while the last generated vertex program is kept for when fixed function comes back.
TEST_F(compat_drawing_state, fixed_function_stages_are_generated_until_programs_replace_them) {
  test_context& c = context;
  // A reference to the live state, so each expectation below reads what the latest update_state
  // left there.
  const program_state& p = c.ctx.program;
  // No command has changed a program yet, so the flag is raised by hand to have the programs
  // derived.
  c.ctx.new_state |= STATE_PROGRAM;
  update_state(c.ctx);
  ASSERT_TRUE(p.generated_fragment_program && p.generated_vertex_program);
  EXPECT_EQ(p.drawing_program[VORL_SHADER_FRAGMENT], p.generated_fragment_program);
  EXPECT_EQ(p.drawing_program[VORL_SHADER_VERTEX], p.generated_vertex_program);
  EXPECT_TRUE(p.ff_fragment_program_in_use && p.ff_vertex_program_in_use);
  EXPECT_EQ(p.vertex_processing_mode, vertex_processing::fixed_function);
  EXPECT_EQ(p.vertex_input_filter, VERT_BIT_FIXED_FUNCTION_ALL);

  // The compatibility profile lets a program link without a vertex shader. The vertex stage then
  // stays with fixed function while the fragment stage changes hands, which is why the two in-use
  // flags differ below.
  const GLuint fragment_only = link({{GL_FRAGMENT_SHADER, fragment_source}});
  ASSERT_TRUE(fragment_only);
  use_program(fragment_only);
  EXPECT_FALSE(p.generated_fragment_program);
  EXPECT_FALSE(p.ff_fragment_program_in_use);
  EXPECT_TRUE(p.ff_vertex_program_in_use);
  EXPECT_EQ(p.drawing_program[VORL_SHADER_VERTEX], p.generated_vertex_program);

  const GLuint both = link({{GL_VERTEX_SHADER, vertex_source}, {GL_FRAGMENT_SHADER, fragment_source}});
  ASSERT_TRUE(both);
  use_program(both);
  EXPECT_TRUE(p.generated_vertex_program) << "kept while a GLSL vertex program draws";
  EXPECT_NE(p.drawing_program[VORL_SHADER_VERTEX], p.generated_vertex_program);
  EXPECT_FALSE(p.ff_vertex_program_in_use);
  EXPECT_EQ(p.vertex_processing_mode, vertex_processing::shader);
  EXPECT_EQ(p.vertex_input_filter, VERT_BIT_ALL) << "a compatibility context's shaders see every attribute";

  // With program 0 both stages fall back. The fragment program was dropped earlier and has to be
  // generated again, while the vertex program was still held.
  use_program(0);
  EXPECT_EQ(p.drawing_program[VORL_SHADER_VERTEX], p.generated_vertex_program);
  EXPECT_EQ(p.drawing_program[VORL_SHADER_FRAGMENT], p.generated_fragment_program);
  EXPECT_EQ(p.vertex_processing_mode, vertex_processing::fixed_function);
  gl().DeleteProgram(fragment_only);
  gl().DeleteProgram(both);
}

// An ATI fragment shader draws through its translated program; one with instructions but no program leaves the
// fragment stage to fixed function.
TEST_F(compat_drawing_state, an_ati_shader_draws_only_through_its_translated_program) {
  test_context& c = context;
  const program_state& p = c.ctx.program;
  gl().BindFragmentShaderATI(gl().GenFragmentShadersATI(1));
  gl().BeginFragmentShaderATI();
  // A single move of the primary colour into register 0 is enough to give the shader instructions,
  // and ending the definition is what has to leave it with a translated program.
  gl().ColorFragmentOp1ATI(GL_MOV_ATI, GL_REG_0_ATI, GL_NONE, GL_NONE, GL_PRIMARY_COLOR_ARB, GL_NONE, GL_NONE);
  gl().EndFragmentShaderATI();
  gl().Enable(GL_FRAGMENT_SHADER_ATI);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  ati_fragment_shader& shader = *c.ctx.program.current_ati_shader;
  ASSERT_TRUE(shader.has_instructions() && shader.program);
  update_state(c.ctx);
  EXPECT_EQ(p.drawing_program[VORL_SHADER_FRAGMENT], shader.program);
  EXPECT_FALSE(p.ff_fragment_program_in_use);
  EXPECT_FALSE(p.generated_fragment_program);

  // The instructions stay, so has_instructions alone must not select the shader. The field is
  // cleared behind the commands' back, and STATE_PROGRAM has to be raised by hand for update_state
  // to look at it again.
  shader.program = nullptr;
  c.ctx.new_state |= STATE_PROGRAM;
  update_state(c.ctx);
  ASSERT_TRUE(p.generated_fragment_program);
  EXPECT_EQ(p.drawing_program[VORL_SHADER_FRAGMENT], p.generated_fragment_program);
  EXPECT_TRUE(p.ff_fragment_program_in_use);
}

// A drawing program's built-in constants are stale only after a change of the state that they read.
TEST_F(compat_drawing_state, built_in_constants_follow_the_state_they_read) {
  test_context& c = context;
  // The vertex shader reads the built-in modelview-projection matrix and the fragment shader reads
  // no built-in state, so only matrix changes should make the vertex constants stale.
  const GLuint program = link(
      {{GL_VERTEX_SHADER, "#version 120\nvoid main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }\n"},
       {GL_FRAGMENT_SHADER, "#version 120\nvoid main() { gl_FragColor = vec4(1); }\n"}});
  ASSERT_TRUE(program);
  use_program(program);
  const dirty_flags vertex_constants = DIRTY_CONSTANTS[VORL_SHADER_VERTEX];
  // Switching to the program may itself mark its constants, so those marks are cleared before the
  // update that must find nothing to do.
  c.forget_changes();
  update_state(c.ctx);
  EXPECT_EQ(c.ctx.new_driver_state & vertex_constants, dirty_flags{0}) << "nothing changed";
  EXPECT_EQ(c.ctx.new_state, 0u);

  gl().Enable(GL_CULL_FACE);
  update_state(c.ctx);
  EXPECT_EQ(c.ctx.new_driver_state & vertex_constants, dirty_flags{0}) << "state that the program does not read";
  gl().MatrixMode(GL_MODELVIEW);
  // The driver flags are not cleared since the checks above, but the vertex constants were still
  // unmarked after the culling change. A mark found now therefore comes from this translation,
  // which alters the product of the modelview and projection matrices.
  gl().Translatef(1, 0, 0);
  update_state(c.ctx);
  EXPECT_NE(c.ctx.new_driver_state & vertex_constants, dirty_flags{0});
  EXPECT_EQ(c.ctx.new_state, 0u);
  gl().DeleteProgram(program);
}

// The same shaders give VERT_BIT_ALL in a compatibility context. Here the filter leaves out the
// conventional attributes, and no vertex program is generated, since the core profile has no fixed
// function to return to.
TEST_F(drawing_state, core_shaders_see_generic_attributes_only) {
  test_context& c = context;
  const GLuint program = link({{GL_VERTEX_SHADER, vertex_source}, {GL_FRAGMENT_SHADER, fragment_source}});
  ASSERT_TRUE(program);
  use_program(program);
  EXPECT_EQ(c.ctx.program.vertex_processing_mode, vertex_processing::shader);
  EXPECT_EQ(c.ctx.program.vertex_input_filter, VERT_BIT_GENERIC_ALL);
  EXPECT_FALSE(c.ctx.program.generated_vertex_program);
  gl().DeleteProgram(program);
}

// A last vertex stage that picks viewports makes every viewport matter; the scissor state matters again only if one
// of those viewports has its scissor test on.
TEST_F(drawing_state, a_stage_writing_the_viewport_index_needs_every_viewport) {
  test_context& c = context;
  const GLuint plain = link({{GL_VERTEX_SHADER, vertex_source}, {GL_FRAGMENT_SHADER, fragment_source}});
  // The geometry shader is the last stage before rasterisation, so its write of gl_ViewportIndex
  // decides the viewport count, even though the vertex shader writes none.
  const GLuint layered = link({{GL_VERTEX_SHADER, vertex_source},
                               {GL_GEOMETRY_SHADER,
                                "#version 150\n#extension GL_ARB_viewport_array : require\n"
                                "layout(points) in;\nlayout(points, max_vertices = 1) out;\n"
                                "void main() { gl_ViewportIndex = 3; gl_Position = gl_in[0].gl_Position; "
                                "EmitVertex(); }\n"},
                               {GL_FRAGMENT_SHADER, fragment_source}});
  ASSERT_TRUE(plain && layered);
  const unsigned viewports = c.ctx.consts.max_viewports;
  // The steps scissor viewport 3 and tell a count of 1 from the full count, so the context must
  // offer more than a handful.
  ASSERT_GT(viewports, 4u);
  // Each row is judged against the program of the row before it, so the order matters. From plain
  // to layered the count goes from 1 to all, which dirties the viewports; scissor 3 now counts, so
  // the scissor state is dirty too. Back to plain only viewport 0 is left, and scissor 3 no longer
  // matters, so only the viewports are dirty. With scissor 0 on, both directions dirty both. Plain
  // after plain changes no count and dirties nothing.
  const struct {
    GLuint program;
    GLint scissored_viewport;  // -1 for none
    unsigned count;
    bool viewport_dirty, scissor_dirty;
  } steps[] = {
      {plain, -1, 1, false, false},        {layered, -1, viewports, true, false},
      {plain, -1, 1, true, false},         {plain, 3, 1, false, false},
      {layered, 3, viewports, true, true}, {plain, 3, 1, true, false},
      {layered, 0, viewports, true, true}, {plain, 0, 1, true, true},
  };
  use_program(plain);
  for (const auto& step : steps) {
    SCOPED_TRACE(&step - steps);
    // The plain form switches the test off for every viewport, so a scissor from the previous step
    // cannot leak into this one.
    gl().Disable(GL_SCISSOR_TEST);
    if (step.scissored_viewport >= 0) gl().Enablei(GL_SCISSOR_TEST, GLuint(step.scissored_viewport));
    // The scissor commands above dirty driver state themselves. It is derived and cleared here,
    // before the switch, so that what is found afterwards comes from the program alone.
    update_state(c.ctx);
    c.ctx.new_driver_state = 0;
    use_program(step.program);
    EXPECT_EQ(c.ctx.st->num_viewports, step.count);
    EXPECT_EQ(bool(c.ctx.new_driver_state & DIRTY_VIEWPORT), step.viewport_dirty);
    EXPECT_EQ(bool(c.ctx.new_driver_state & DIRTY_SCISSOR), step.scissor_dirty);
  }
  gl().DeleteProgram(plain);
  gl().DeleteProgram(layered);
}

// Draws may overtake queued vertices only where the depth test alone decides what is seen and each fragment simply
// replaces what was there.
TEST_F(compat_drawing_state, draws_go_out_of_order_only_where_order_cannot_show) {
  test_context& c = context;
  // Set beforehand so that the answers below turn on the drawing state rather than on this limit.
  c.ctx.consts.draw_out_of_order_permitted = true;
  // Sets every piece of state that its arguments name, so a call does not depend on the one
  // before. It never calls update_state: the commands themselves must keep allow_draw_out_of_order
  // current.
  const auto allowed_with = [&](GLenum depth_func, bool stencil, bool blend, bool color_writes, bool copy_logic_op) {
    gl().Enable(GL_DEPTH_TEST);
    gl().DepthMask(GL_TRUE);
    gl().DepthFunc(depth_func);
    stencil ? gl().Enable(GL_STENCIL_TEST) : gl().Disable(GL_STENCIL_TEST);
    blend ? gl().Enable(GL_BLEND) : gl().Disable(GL_BLEND);
    const GLboolean writes = color_writes ? GL_TRUE : GL_FALSE;
    gl().ColorMask(writes, writes, writes, writes);
    gl().Enable(GL_COLOR_LOGIC_OP);
    gl().LogicOp(copy_logic_op ? GL_COPY : GL_XOR);
    // With copy_logic_op the context ends with logic ops off; otherwise GL_XOR stays enabled and
    // combines each fragment with the colour already there.
    if (copy_logic_op) gl().Disable(GL_COLOR_LOGIC_OP);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    return c.ctx.allow_draw_out_of_order;
  };
  // Of two fragments at different depths the nearer one ends up visible whichever is drawn first.
  // GL_GEQUAL does the same for the farther one, and GL_NEVER lets nothing through.
  EXPECT_TRUE(allowed_with(GL_LESS, false, false, true, true));
  EXPECT_TRUE(allowed_with(GL_GEQUAL, false, false, true, true));
  EXPECT_TRUE(allowed_with(GL_NEVER, false, false, true, true));
  // Under GL_ALWAYS the last fragment drawn wins, and under GL_EQUAL and GL_NOTEQUAL the result
  // depends on the depth stored by earlier draws.
  for (GLenum func : {GL_EQUAL, GL_NOTEQUAL, GL_ALWAYS})
    EXPECT_FALSE(allowed_with(func, false, false, true, true)) << gl_enum_name(func);
  EXPECT_FALSE(allowed_with(GL_LESS, true, false, true, true)) << "the window has stencil bits";
  EXPECT_FALSE(allowed_with(GL_LESS, false, true, true, true)) << "blending";
  EXPECT_TRUE(allowed_with(GL_LESS, false, true, false, true)) << "blending with nothing written";
  EXPECT_FALSE(allowed_with(GL_LESS, false, false, true, false)) << "a logic op other than copy";
  gl().DepthMask(GL_FALSE);
  EXPECT_FALSE(c.ctx.allow_draw_out_of_order) << "depth writes off";
}

}  // namespace
}  // namespace brelind
