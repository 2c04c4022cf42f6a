/*
 * Checks that draws, queries and context records follow the programs in use as programs are
 * linked, relinked, deleted, loaded from binaries and placed in pipeline objects. Most tests link
 * small GLSL programs through the fixture, change state with GL calls, and judge the result by a
 * drawn pixel, a query or the pointers in the context's shader state. A program given to
 * glUseProgram takes precedence over a bound pipeline object, so tests that draw with a pipeline
 * must first have no program in use. Errors are read with take_error, and a later read expects
 * GL_NO_ERROR again, so an expected error has to be taken before the closing check.
 */
#include <array>
#include <cstring>
#include <tuple>

#include "compiler/program/shader_program.h"
#include "gl/main/shaders/pipeline_commands.h"
#include "gl/main/shaders/shader_lookup.h"
#include "gl/main/textures/texture_object_commands.h"
#include "gl/main/textures/texture_state_commands.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/objects/transform_feedback.h"
#include "gl/records/shaders/pipeline.h"
#include "gl/records/shaders/program_state.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_state.h"
#include "program_fixture.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

// The uniform has no initialiser, so after a link it holds zeros until a test sets it.
const std::string uniform_colour_fragment = R"(#version 450
uniform vec4 colour;
out vec4 result;
void main() { result = colour; }
)";

// Gives the tests a whole program of two stages. It is not marked separable, so it suits
// glUseProgram, while glUseProgramStages refuses it.
struct program_use : program_test {
  GLuint make() {
    return link({{GL_VERTEX_SHADER, passthrough_vertex}, {GL_FRAGMENT_SHADER, uniform_colour_fragment}});
  }
};

// A fragment program that reads anything of a sample runs once for every sample; otherwise sample shading decides.
TEST(program_state, fragment_programs_run_per_sample_where_they_must) {
  test_context c(gl_api::core);
  // As a multisampled drawable has it.
  c.ctx.draw_buffer->visual.samples = 4;
  ASSERT_EQ(c.ctx.draw_buffer->geometric_samples(), 4u);

  enum reads { nothing, per_sample_input, sample_id, sample_position };
  // With four samples, a fraction of 0.3 asks for 1.2 invocations, rounded up to 2, and a fraction
  // of 0 still gives 1. A read of per-sample data gives 4 even with sample shading off, but with
  // multisampling off the answer is 1 whatever the program reads.
  const struct {
    bool multisample, sample_shading;
    float fraction;
    reads what;
    unsigned invocations;
  } rows[] = {
      {false, true, 1, sample_id, 1},       {true, false, 1, nothing, 1},          {true, true, 0.3f, nothing, 2},
      {true, true, 0, nothing, 1},          {true, false, 0, per_sample_input, 4}, {true, false, 0, sample_id, 4},
      {true, false, 0, sample_position, 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.multisample << row.sample_shading << row.fraction << row.what);
    gl_program program(VORL_SHADER_FRAGMENT, 0, false);
    // A row sets at most one of these three flags, so each reason for running per sample is tested
    // alone; the `nothing` rows leave them all clear.
    program.info.fs.uses_sample_qualifier = row.what == per_sample_input;
    program.info.system_values_read[SYSTEM_VALUE_SAMPLE_ID] = row.what == sample_id;
    program.info.system_values_read[SYSTEM_VALUE_SAMPLE_POS] = row.what == sample_position;
    c.ctx.multisample.enabled = row.multisample;
    c.ctx.multisample.sample_shading = row.sample_shading;
    c.ctx.multisample.min_sample_shading_value = row.fraction;
    EXPECT_EQ(get_min_invocations_per_fragment(c.ctx, program), row.invocations);
  }
}

TEST_F(program_use, a_triangle_takes_the_uniform_colour) {
  const GLuint program = make();
  // glUniform writes to the program in use, so this has to come before the colour is set.
  gl().UseProgram(program);
  gl().Uniform4f(gl().GetUniformLocation(program, "colour"), 1.0f, 0.5f, 0.0f, 1.0f);
  // Green is 0.5 times 255, or 127.5, which is stored as 128.
  EXPECT_EQ(draw_and_read(), (std::array<uint8_t, 4>{255, 128, 0, 255}));
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// A record that holds the last reference to a program keeps it when it is given the same program again.
TEST_F(program_use, a_sole_reference_given_its_own_program_keeps_it) {
  const GLuint name = make();
  ref<shader_program> held(lookup_program_reference(context.ctx, name, nullptr));
  // Deleting the name gives up the name's own claim on the program, which leaves `held` as the
  // sole owner. The count is read after this, so that it is the count of that state.
  gl().DeleteProgram(name);
  const int32_t count = held->reference.count();
  // The new pointer must be secured before the old one is let go. In the other order the count
  // would reach zero and the program would be destroyed while it is being assigned.
  held.reset(held.get());
  EXPECT_EQ(held->reference.count(), count);
  EXPECT_TRUE(held->data->is_linked());
  EXPECT_TRUE(gl().IsProgram(name)) << "a deleted program keeps its name while it is held";
  held.reset();
  EXPECT_FALSE(gl().IsProgram(name));
}

// A context torn down while a context of another share group is current lets go of its objects in its own group: the
// other group keeps what it has under the same names.
TEST_F(program_use, a_context_torn_down_under_another_group_frees_only_its_own_objects) {
  const GLuint kept = make();
  GLuint deleted = 0;
  {
    // The new context becomes current as it is built, so the calls in this block, make() among
    // them, work on its share group and not on the fixture's.
    test_context other(gl_api::core);
    deleted = make();
    gl().UseProgram(deleted);
    // The program is still in use, so the deletion is put off and its release is left to the
    // teardown of `other`.
    gl().DeleteProgram(deleted);
    EXPECT_TRUE(gl().IsProgram(deleted)) << "still in use";
    // Makes the fixture's context current before the block ends, so that the destructor of `other`
    // runs while the current context belongs to a different group.
    ASSERT_TRUE(make_current(&context.ctx, context.window.get(), context.window.get()));
  }
  // Without equal names the test would prove nothing: a release that looked in the current group
  // by mistake would hit `kept` only if both programs share a name.
  ASSERT_EQ(deleted, kept) << "each group hands out the same names";
  EXPECT_TRUE(gl().IsProgram(kept));
  gl().UseProgram(kept);
  gl().Uniform4f(gl().GetUniformLocation(kept, "colour"), 0.0f, 1.0f, 0.0f, 1.0f);
  EXPECT_EQ(draw_and_read(), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// Units without a complete texture sample a fallback of the sampler's own kind, whatever unit it was given.
TEST_F(program_use, incomplete_units_fall_back_by_the_kind_of_their_sampler) {
  // The result adds up a sample from every sampler, which keeps them all active; an unused one
  // could be dropped by the linker and have no location to set.
  const GLuint program = link({{GL_VERTEX_SHADER, passthrough_vertex}, {GL_FRAGMENT_SHADER, R"(#version 450
uniform sampler2D plain;
uniform sampler2DShadow shadow;
uniform isampler2D integers[2];
uniform usampler3D unsigned_integers;
out vec4 result;
void main() {
  result = texture(plain, vec2(0.5)) + vec4(texture(shadow, vec3(0.5))) + vec4(texture(integers[1], vec2(0.5))) +
           vec4(texture(unsigned_integers, vec3(0.5)));
}
)"}});
  gl().UseProgram(program);
  // Units 5 to 8 have no texture bound. They are chosen away from the default unit 0, and
  // integers[1] is set on its own, so a fallback chosen by array base or by default unit would
  // show up in the wrong place.
  gl().Uniform1i(gl().GetUniformLocation(program, "plain"), 5);
  gl().Uniform1i(gl().GetUniformLocation(program, "shadow"), 6);
  gl().Uniform1i(gl().GetUniformLocation(program, "integers[1]"), 7);
  gl().Uniform1i(gl().GetUniformLocation(program, "unsigned_integers"), 8);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  // Resolves the textures of the units directly, without a draw, so that the chosen records can be
  // compared by address below.
  update_texture_state(context.ctx);
  const texture_state& textures = context.ctx.texture;
  const struct {
    unsigned unit;
    gl_texture_index target;
    fallback_kind kind;
  } expected[] = {{5, TEXTURE_2D_INDEX, fallback_kind::colour},
                  {6, TEXTURE_2D_INDEX, fallback_kind::depth},
                  {7, TEXTURE_2D_INDEX, fallback_kind::integer},
                  {8, TEXTURE_3D_INDEX, fallback_kind::unsigned_integer}};
  for (const auto& [unit, target, kind] : expected)
    EXPECT_EQ(textures.units[unit].current.get(), &get_fallback_texture(context.ctx, target, kind)) << "unit " << unit;
}

TEST_F(program_use, a_binary_restores_the_same_program) {
  // glGetProgramBinary has to name a format for what it returns, so the context is made to offer
  // one before any binary is asked for.
  ctx.consts.num_program_binary_formats = 1;
  const GLuint program = make();
  GLint size = 0;
  gl().GetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &size);
  // The damage done further down relies on this layout: a header of 32 bytes with the payload's
  // size at byte 24 and its CRC at byte 28, then the payload from byte 32.
  ASSERT_GT(size, 32);
  std::vector<uint8_t> binary(size);
  GLenum format = 0;
  GLsizei length = 0;
  // A buffer that is too small is refused as a whole: the error is raised and the length comes
  // back as zero, so a caller can't take a partial binary for a full one.
  gl().GetProgramBinary(program, size - 1, &length, &format, binary.data());
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION) << "one byte short";
  EXPECT_EQ(length, 0);
  gl().GetProgramBinary(program, size, &length, &format, binary.data());
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  ASSERT_EQ(length, size);

  // No shader is attached to this program, so the stages it draws with can come from nothing but
  // the binary.
  const GLuint restored = gl().CreateProgram();
  gl().ProgramBinary(restored, format, binary.data(), length);
  ASSERT_TRUE(linked(restored));
  gl().UseProgram(restored);
  gl().Uniform4f(gl().GetUniformLocation(restored, "colour"), 0.0f, 1.0f, 0.0f, 1.0f);
  EXPECT_EQ(draw_and_read(), (std::array<uint8_t, 4>{0, 255, 0, 255}));

  // Damage that the CRC catches, damage behind a recomputed CRC, a cut, and a bad length.
  const auto load = [&](std::vector<uint8_t> bytes, GLsizei given) {
    // The bytes are a copy, so damage to them leaves `binary` intact for later loads. The length
    // is passed apart from the vector so that a call can state one that differs from the vector's
    // size.
    gl().ProgramBinary(restored, format, bytes.data(), given);
    return linked(restored);
  };
  std::vector<uint8_t> flipped = binary;
  // Byte 40 lies eight bytes into the payload, so the header stays intact and the stored CRC no
  // longer matches what it covers.
  flipped[40] ^= 0xff;
  EXPECT_FALSE(load(flipped, length));
  // One byte less than the header.
  EXPECT_FALSE(load(binary, 31));
  for (size_t cut : {size_t(33), binary.size() / 2, binary.size() - 4}) {
    std::vector<uint8_t> truncated(binary.begin(), binary.begin() + cut);
    const uint32_t payload = uint32_t(cut - 32);
    // Size and CRC are rewritten to agree with the shortened payload, so those two checks pass and
    // the reader itself has to notice that its data ends early. A cut at 33, for example, leaves a
    // payload of a single byte.
    std::memcpy(truncated.data() + 24, &payload, 4);
    const uint32_t crc = crc32_checksum(truncated.data() + 32, payload);
    std::memcpy(truncated.data() + 28, &crc, 4);
    EXPECT_FALSE(load(truncated, GLsizei(cut))) << "cut at " << cut;
  }
  EXPECT_EQ(context.take_error(), GL_NO_ERROR) << "a bad binary is a failed link, not an error";

  // Loaded while in use, the program's new stages are drawn with at once.
  ASSERT_TRUE(load(binary, length));
  // The failed loads left the program unlinked, and this one linked it anew, so the colour has to
  // be set again, at a location asked for again. The program is still in use from the earlier
  // glUseProgram.
  gl().Uniform4f(gl().GetUniformLocation(restored, "colour"), 1.0f, 0.0f, 1.0f, 1.0f);
  EXPECT_EQ(draw_and_read(), (std::array<uint8_t, 4>{255, 0, 255, 255}));
  // A negative length is an error of the call itself, unlike damaged data, which shows up as a
  // failed link. It must be caught before the program's present stages are dropped.
  gl().ProgramBinary(restored, format, binary.data(), -1);
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);
  EXPECT_TRUE(linked(restored)) << "a refused call changes nothing";
}

// A binary loaded into a program reaches every pipeline object that uses it, as a link does, and not only the
// pipeline in use: its later uniform values are drawn with.
TEST_F(program_use, a_binary_reaches_the_pipeline_objects_that_use_the_program) {
  ctx.consts.num_program_binary_formats = 1;
  // glCreateShaderProgramv gives a program of one stage that is already marked separable, which
  // glUseProgramStages asks for.
  const auto separable = [&](GLenum type, const std::string& source) {
    const char* text = source.c_str();
    return gl().CreateShaderProgramv(type, 1, &text);
  };
  const GLuint vertex = separable(GL_VERTEX_SHADER, passthrough_vertex);
  const GLuint fragment = separable(GL_FRAGMENT_SHADER, uniform_colour_fragment);
  ASSERT_TRUE(linked(vertex) && linked(fragment));
  GLint size = 0;
  gl().GetProgramiv(fragment, GL_PROGRAM_BINARY_LENGTH, &size);
  std::vector<uint8_t> binary(size);
  GLenum format = 0;
  gl().GetProgramBinary(fragment, size, nullptr, &format, binary.data());

  GLuint pipeline = 0;
  gl().GenProgramPipelines(1, &pipeline);
  gl().BindProgramPipeline(pipeline);
  gl().UseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, vertex);
  gl().UseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, fragment);
  // Another program is in use while the binary is loaded.
  gl().UseProgram(make());
  // The load gives the program a new fragment stage. The pipeline object holds a reference to the
  // stage itself and not to the program's name, so it has to be updated although draws do not use
  // it at this moment.
  gl().ProgramBinary(fragment, format, binary.data(), size);
  ASSERT_TRUE(linked(fragment));
  EXPECT_EQ(lookup_pipeline(ctx, pipeline)->current_program[VORL_SHADER_FRAGMENT].get(),
            lookup_shader_program(ctx, fragment)->linked_shaders[VORL_SHADER_FRAGMENT]->program.get());
  // With no program in use, the bound pipeline object supplies the stages again.
  gl().UseProgram(0);
  // glProgramUniform names its program, so the value arrives without the program being in use. If
  // the pipeline still held the old stage, the draw would miss this value.
  gl().ProgramUniform4f(fragment, gl().GetUniformLocation(fragment, "colour"), 0.0f, 1.0f, 1.0f, 1.0f);
  EXPECT_EQ(draw_and_read(), (std::array<uint8_t, 4>{0, 255, 255, 255}));
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// glUseProgram fills the context's own binding point with the program's stages. A successful
// relink must replace them there, while a failed one must leave them, as GL lets the last working
// stages stay in use.
TEST_F(program_use, relinking_updates_the_pipelines_that_use_the_program) {
  const GLuint program = make();
  gl().UseProgram(program);
  const program_pipeline& binding = ctx.shader.binding_point;
  const gl_program* before = binding.current_program[VORL_SHADER_FRAGMENT].get();
  gl().LinkProgram(program);
  ASSERT_TRUE(linked(program));
  EXPECT_NE(binding.current_program[VORL_SHADER_FRAGMENT].get(), before);

  // A failed relink keeps the stages in use.
  const gl_program* working = binding.current_program[VORL_SHADER_FRAGMENT].get();
  const GLuint broken = compile(GL_FRAGMENT_SHADER, "#version 450\nout vec4 a; out vec4 b;\nvoid main() { a = b; }\n");
  (void)broken;
  // This is a geometry shader with no source. Attaching it makes the next link fail, since a link
  // needs every attached shader to be compiled.
  const GLuint vertex_only = gl().CreateShader(GL_GEOMETRY_SHADER);
  gl().AttachShader(program, vertex_only);  // never compiled
  gl().LinkProgram(program);
  EXPECT_FALSE(linked(program));
  EXPECT_EQ(binding.current_program[VORL_SHADER_FRAGMENT].get(), working);
}

// Follows two records: bound_pipeline is what glBindProgramPipeline set, and current_pipeline is
// what draws use. The latter is the binding point while a program is in use, otherwise the bound
// pipeline object, and the default pipeline when nothing is bound.
TEST_F(program_use, use_program_zero_hands_over_to_the_bound_pipeline) {
  const GLuint program = make();
  GLuint pipeline = 0;
  gl().GenProgramPipelines(1, &pipeline);
  // A generated name is just reserved; the object comes into being at its first bind, after which
  // the same query gives true.
  EXPECT_FALSE(gl().IsProgramPipeline(pipeline)) << "generated, never bound";
  gl().UseProgram(program);
  gl().BindProgramPipeline(pipeline);
  EXPECT_TRUE(gl().IsProgramPipeline(pipeline));
  EXPECT_EQ(ctx.shader.current_pipeline, &ctx.shader.binding_point) << "glUseProgram keeps precedence";
  const auto binding = [&] {
    // Starting from -1 keeps a query that writes nothing from passing for a binding of 0.
    GLint name = -1;
    gl().GetIntegerv(GL_PROGRAM_PIPELINE_BINDING, &name);
    return GLuint(name);
  };
  EXPECT_EQ(binding(), pipeline) << "the binding is read while glUseProgram takes precedence";
  gl().UseProgram(0);
  ASSERT_TRUE(ctx.shader.current_pipeline);
  EXPECT_EQ(ctx.shader.current_pipeline->name, pipeline);
  EXPECT_EQ(binding(), pipeline);

  // Binding 0 unbinds even while a program is in use, and deleting the bound pipeline unbinds it.
  gl().UseProgram(program);
  gl().BindProgramPipeline(0);
  EXPECT_EQ(ctx.shader.bound_pipeline, nullptr);
  EXPECT_EQ(binding(), 0u);
  gl().UseProgram(0);
  // The program in use hid the unbinding from draws. Once it is gone, current_pipeline must move
  // to the default pipeline and not back to the one that was bound earlier.
  EXPECT_EQ(ctx.shader.current_pipeline, ctx.shader.default_pipeline.get());
  gl().BindProgramPipeline(pipeline);
  gl().DeleteProgramPipelines(1, &pipeline);
  EXPECT_EQ(ctx.shader.current_pipeline, ctx.shader.default_pipeline.get());
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// What a draw reads follows each change of the programs in use: a stage replaced in the bound pipeline object,
// glUseProgram taking precedence over it and handing back, and a relink of the program in use.
TEST_F(program_use, draws_follow_each_change_of_the_programs_in_use) {
  const auto separable = [&](GLenum type, const std::string& source) {
    const char* text = source.c_str();
    const GLuint program = gl().CreateShaderProgramv(type, 1, &text);
    EXPECT_TRUE(linked(program)) << info_log(program, true);
    return program;
  };
  // The colour is built into the source, so these programs need no uniform and a pixel tells
  // directly which stage was drawn with.
  const auto constant_fragment = [](const char* colour) {
    return std::string("#version 450\nout vec4 result;\nvoid main() { result = vec4(") + colour + "); }\n";
  };
  using pixel = std::array<uint8_t, 4>;
  const GLuint vertex = separable(GL_VERTEX_SHADER, passthrough_vertex);
  const GLuint red = separable(GL_FRAGMENT_SHADER, constant_fragment("1, 0, 0, 1"));
  const GLuint green = separable(GL_FRAGMENT_SHADER, constant_fragment("0, 1, 0, 1"));
  GLuint pipeline = 0;
  gl().GenProgramPipelines(1, &pipeline);
  gl().BindProgramPipeline(pipeline);
  gl().UseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, vertex);
  gl().UseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, red);
  EXPECT_EQ(draw_and_read(), (pixel{255, 0, 0, 255}));
  // The pipeline object stays bound and only its fragment stage changes, so the draw has to notice
  // the change without a new bind.
  gl().UseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, green);
  EXPECT_EQ(draw_and_read(), (pixel{0, 255, 0, 255}));

  const GLuint program = make();
  gl().UseProgram(program);
  gl().Uniform4f(gl().GetUniformLocation(program, "colour"), 0, 0, 1, 1);
  EXPECT_EQ(draw_and_read(), (pixel{0, 0, 255, 255}));
  // The bound pipeline object takes over again as it was left, with the green stage.
  gl().UseProgram(0);
  EXPECT_EQ(draw_and_read(), (pixel{0, 255, 0, 255}));

  // A relink gives the program its initial values again, and the draw its new stages.
  gl().UseProgram(program);
  gl().LinkProgram(program);
  // The uniform is back to zeros, alpha included. The clear colour has an alpha of 1, so four
  // zeros show that the triangle was drawn and not that the draw was skipped.
  EXPECT_EQ(draw_and_read(), (pixel{0, 0, 0, 0}));
  gl().Uniform4f(gl().GetUniformLocation(program, "colour"), 1, 1, 0, 1);
  EXPECT_EQ(draw_and_read(), (pixel{255, 255, 0, 255}));
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// A block's binding is read at each draw: the block reads the buffer of its new binding point.
TEST_F(program_use, a_block_binding_changed_between_draws_reads_the_other_buffer) {
  const GLuint program = link({{GL_VERTEX_SHADER, passthrough_vertex}, {GL_FRAGMENT_SHADER, R"(#version 450
layout(std140, binding = 0) uniform Colour { vec4 colour; };
out vec4 result;
void main() { result = colour; }
)"}});
  const float colours[2][4] = {{1, 0, 0, 1}, {0, 0, 1, 1}};
  GLuint buffers[2] = {};
  gl().GenBuffers(2, buffers);
  for (GLuint i = 0; i < 2; ++i) {
    // The bind to the plain target is there for glBufferData, which fills whatever is bound to it;
    // glBindBufferBase then puts the buffer at binding point i. Red ends up at point 0 and blue at
    // point 1.
    gl().BindBuffer(GL_UNIFORM_BUFFER, buffers[i]);
    gl().BufferData(GL_UNIFORM_BUFFER, sizeof colours[i], colours[i], GL_STATIC_DRAW);
    gl().BindBufferBase(GL_UNIFORM_BUFFER, i, buffers[i]);
  }
  gl().UseProgram(program);
  EXPECT_EQ(draw_and_read(), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  // Block 0 now reads binding point 1. Neither the buffers nor the program in use change, so this
  // call alone must make the next draw look again.
  gl().UniformBlockBinding(program, 0, 1);
  EXPECT_EQ(draw_and_read(), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// Sampler units and image units chosen between draws are what the next draw reads.
TEST_F(program_use, units_chosen_between_draws_are_read_by_the_next) {
  // Set before the link, because a program with more image uniforms than this limit does not link.
  ctx.consts.max_combined_image_uniforms = 8;
  const GLuint program = link({{GL_VERTEX_SHADER, passthrough_vertex}, {GL_FRAGMENT_SHADER, R"(#version 450
uniform sampler2D picture;
layout(rgba8) readonly uniform image2D image;
uniform bool use_image;
out vec4 result;
void main() { result = use_image ? imageLoad(image, ivec2(0)) : texture(picture, vec2(0.5)); }
)"}});
  const uint8_t texels[2][4] = {{255, 0, 0, 255}, {0, 0, 255, 255}};
  GLuint textures[2] = {};
  gl().GenTextures(2, textures);
  for (GLuint i = 0; i < 2; ++i) {
    // Texture i goes to texture unit i and also to image unit i, so for both uniforms unit 0 means
    // red and unit 1 means blue.
    gl().ActiveTexture(GL_TEXTURE0 + i);
    gl().BindTexture(GL_TEXTURE_2D, textures[i]);
    gl().TexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 1, 1);
    gl().TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texels[i]);
    gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl().BindImageTexture(i, textures[i], 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
  }
  using pixel = std::array<uint8_t, 4>;
  gl().UseProgram(program);
  const GLint picture = gl().GetUniformLocation(program, "picture"), image = gl().GetUniformLocation(program, "image");
  // Both uniforms start at unit 0 and use_image starts as false, so this is the red texture, read
  // through the sampler.
  EXPECT_EQ(draw_and_read(), (pixel{255, 0, 0, 255}));
  gl().Uniform1i(picture, 1);
  EXPECT_EQ(draw_and_read(), (pixel{0, 0, 255, 255}));

  gl().Uniform1i(gl().GetUniformLocation(program, "use_image"), 1);
  // The sampler was moved to unit 1 above, but the image uniform has a unit of its own and still
  // reads red from image unit 0.
  EXPECT_EQ(draw_and_read(), (pixel{255, 0, 0, 255}));
  gl().Uniform1i(image, 1);
  EXPECT_EQ(draw_and_read(), (pixel{0, 0, 255, 255}));
  // A level the texture lacks leaves the unit unusable: the load reads zeros.
  gl().BindImageTexture(1, textures[1], 1, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
  EXPECT_EQ(draw_and_read(), (pixel{0, 0, 0, 0}));
  // The uniform still names image unit 1; what changes is the texture behind that unit, so the
  // draw turns red without a uniform being set.
  gl().BindImageTexture(1, textures[0], 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
  EXPECT_EQ(draw_and_read(), (pixel{255, 0, 0, 255}));
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// Deleting the bound pipeline object would unbind it, which is refused while transform feedback is
// recording. The object then has to outlive its name: deleted_bound_pipeline keeps it until
// another one is bound or the context goes.
TEST_F(program_use, a_pipeline_deleted_while_feedback_records_stays_bound_without_its_name) {
  GLuint pipelines[2] = {};
  gl().GenProgramPipelines(2, pipelines);
  gl().BindProgramPipeline(pipelines[0]);
  program_pipeline* bound = ctx.shader.bound_pipeline;
  // Set directly in the record, which spares the test the program and buffer that
  // glBeginTransformFeedback would demand.
  ctx.transform_feedback.current->active = true;
  gl().DeleteProgramPipelines(1, &pipelines[0]);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION) << "the unbinding is refused";
  EXPECT_FALSE(gl().IsProgramPipeline(pipelines[0])) << "the name goes all the same";
  EXPECT_EQ(ctx.shader.bound_pipeline, bound);
  EXPECT_EQ(ctx.shader.current_pipeline, bound);

  // Feedback has to be off before the next bind, or that bind would be refused like the unbinding
  // above.
  ctx.transform_feedback.current->active = false;
  gl().BindProgramPipeline(pipelines[1]);
  EXPECT_EQ(ctx.shader.current_pipeline, lookup_pipeline(ctx, pipelines[1]));
  EXPECT_FALSE(ctx.shader.deleted_bound_pipeline) << "released once another is bound";
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  // One that is still bound when the context goes is released with it.
  ctx.transform_feedback.current->active = true;
  gl().DeleteProgramPipelines(1, &pipelines[1]);
  EXPECT_TRUE(ctx.shader.deleted_bound_pipeline);
  // Ends the pretended recording before the context is torn down; the object is still kept, so its
  // release falls to the teardown.
  ctx.transform_feedback.current->active = false;
  // Takes the error that the refused unbinding raised.
  context.take_error();
}

TEST_F(program_use, pipelines_validate_their_stages) {
  const auto separable = [&](GLenum type, const std::string& source) {
    const char* text = source.c_str();
    return gl().CreateShaderProgramv(type, 1, &text);
  };
  const GLuint vertex = separable(GL_VERTEX_SHADER, passthrough_vertex);
  const GLuint fragment = separable(GL_FRAGMENT_SHADER, uniform_colour_fragment);
  ASSERT_TRUE(linked(vertex) && linked(fragment)) << info_log(vertex, true) << info_log(fragment, true);
  GLuint pipeline = 0;
  // Unlike glGenProgramPipelines, this creates the object at once, so it can be given stages and
  // validated before any bind.
  gl().CreateProgramPipelines(1, &pipeline);
  const auto validate = [&] {
    gl().ValidateProgramPipeline(pipeline);
    GLint status = 0;
    gl().GetProgramPipelineiv(pipeline, GL_VALIDATE_STATUS, &status);
    return status;
  };
  gl().UseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, fragment);
  EXPECT_TRUE(validate()) << "a fragment stage alone is enough";
  gl().UseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, vertex);
  EXPECT_TRUE(validate());
  GLint name = 0;
  gl().GetProgramPipelineiv(pipeline, GL_VERTEX_SHADER, &name);
  EXPECT_EQ(GLuint(name), vertex);

  const GLuint whole = make();
  gl().UseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, whole);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION) << "not separable";
  // The vertex program is fine, but 0x100 names no stage, and one unknown bit makes the whole mask
  // invalid.
  gl().UseProgramStages(pipeline, GL_TESS_CONTROL_SHADER_BIT | 0x100, vertex);
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);

  // glUniform needs a target when no program is in use: it writes to the active program of the
  // bound pipeline object, which is made the fragment program here.
  gl().ActiveShaderProgram(pipeline, fragment);
  gl().BindProgramPipeline(pipeline);
  gl().Uniform4f(gl().GetUniformLocation(fragment, "colour"), 0.0f, 0.0f, 1.0f, 1.0f);
  // The vertex stage is still the separable one, as the two refused calls above changed nothing.
  EXPECT_EQ(draw_and_read(), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// Transform feedback ties itself to the program it began with. That program can't be linked again
// until the feedback ends, paused or not, while glUseProgram is refused just as long as the
// feedback is running unpaused.
TEST_F(program_use, a_program_that_feedback_records_with_cannot_be_relinked) {
  const GLuint program = gl().CreateProgram();
  const GLuint vertex = compile(GL_VERTEX_SHADER, R"(#version 450
layout(location = 0) in vec4 position;
out vec4 captured;
void main() { captured = position; gl_Position = position; }
)");
  gl().AttachShader(program, vertex);
  const char* varyings[] = {"captured"};
  // The varyings to record take effect at the next link, so they are named before it.
  gl().TransformFeedbackVaryings(program, 1, varyings, GL_INTERLEAVED_ATTRIBS);
  gl().LinkProgram(program);
  ASSERT_TRUE(linked(program)) << info_log(program, true);
  GLuint buffer = 0;
  gl().GenBuffers(1, &buffer);
  // This also binds the buffer to the plain target, which is how the glBufferData that follows
  // reaches it. Feedback can't begin without a buffer at the index that the varyings are written
  // to.
  gl().BindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
  gl().BufferData(GL_TRANSFORM_FEEDBACK_BUFFER, 256, nullptr, GL_STATIC_DRAW);
  gl().UseProgram(program);
  gl().BeginTransformFeedback(GL_POINTS);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);

  gl().PauseTransformFeedback();
  gl().LinkProgram(program);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION) << "paused, the feedback still holds the program";
  gl().UseProgram(0);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR) << "a paused feedback lets another program be used";
  // Feedback may resume only with the program it began with in use, so it is put back first.
  gl().UseProgram(program);
  gl().ResumeTransformFeedback();
  gl().UseProgram(0);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  gl().EndTransformFeedback();
  gl().LinkProgram(program);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_TRUE(linked(program));
}

// Walks one pipeline object through the reasons for a failed validation by taking stages away, and
// compares the info log each time. Later steps depend on the stages that earlier ones left in
// place.
TEST_F(program_use, a_stage_from_another_program_may_not_come_between_two_of_one) {
  const GLuint both = gl().CreateProgram();
  // Separability is taken up at link time, so the parameter is set before the link.
  gl().ProgramParameteri(both, GL_PROGRAM_SEPARABLE, GL_TRUE);
  const std::string vertex = R"(#version 450
layout(location = 0) in vec4 position;
out gl_PerVertex { vec4 gl_Position; };
void main() { gl_Position = position; }
)";
  for (const auto& [type, source] :
       {std::pair{GLenum(GL_VERTEX_SHADER), vertex}, std::pair{GLenum(GL_FRAGMENT_SHADER), uniform_colour_fragment}})
    gl().AttachShader(both, compile(type, source));
  gl().LinkProgram(both);
  const char* geometry_source = R"(#version 450
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in gl_PerVertex { vec4 gl_Position; } gl_in[];
out gl_PerVertex { vec4 gl_Position; };
void main() { for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; EmitVertex(); } }
)";
  const GLuint geometry = gl().CreateShaderProgramv(GL_GEOMETRY_SHADER, 1, &geometry_source);
  ASSERT_TRUE(linked(both) && linked(geometry)) << info_log(both, true) << info_log(geometry, true);

  GLuint pipeline = 0;
  gl().CreateProgramPipelines(1, &pipeline);
  gl().UseProgramStages(pipeline, GL_VERTEX_SHADER_BIT | GL_FRAGMENT_SHADER_BIT, both);
  // The stages now run vertex from `both`, geometry from another program, fragment from `both`, so
  // one program sits on either side of a foreign stage.
  gl().UseProgramStages(pipeline, GL_GEOMETRY_SHADER_BIT, geometry);
  gl().ValidateProgramPipeline(pipeline);
  char log[256] = {};
  gl().GetProgramPipelineInfoLog(pipeline, sizeof log, nullptr, log);
  EXPECT_STREQ(log,
               "Program is active for multiple shader stages with an intervening stage provided by another program");

  // Without its fragment stage `both` serves the vertex stage alone, although it was linked with
  // two. That partial use is an error of its own, with a different message.
  gl().UseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, 0);
  gl().ValidateProgramPipeline(pipeline);
  gl().GetProgramPipelineInfoLog(pipeline, sizeof log, nullptr, log);
  EXPECT_EQ(std::string(log), "Program " + std::to_string(both) + " is not active for all shaders that was linked");

  // Just the geometry stage is left, and it can't run without a vertex stage before it.
  gl().UseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, 0);
  gl().ValidateProgramPipeline(pipeline);
  gl().GetProgramPipelineInfoLog(pipeline, sizeof log, nullptr, log);
  EXPECT_STREQ(log, "Program lacks a vertex shader");

  // A program in the pipeline that is linked again, no longer separable, stays in it, and fails its validation.
  const GLuint relinked = gl().CreateProgram();
  gl().ProgramParameteri(relinked, GL_PROGRAM_SEPARABLE, GL_TRUE);
  gl().AttachShader(relinked, compile(GL_VERTEX_SHADER, vertex));
  gl().LinkProgram(relinked);
  // Together with the geometry program still in place this makes a valid pipeline, so the failure
  // further down comes from the relink alone.
  gl().UseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, relinked);
  gl().ValidateProgramPipeline(pipeline);
  GLint status = 0;
  gl().GetProgramPipelineiv(pipeline, GL_VALIDATE_STATUS, &status);
  EXPECT_TRUE(status);
  // Takes effect at the link below. The pipeline object keeps the program, so the loss of
  // separability shows up at the next validation and not as an error of the link.
  gl().ProgramParameteri(relinked, GL_PROGRAM_SEPARABLE, GL_FALSE);
  gl().LinkProgram(relinked);
  ASSERT_TRUE(linked(relinked)) << info_log(relinked, true);
  gl().ValidateProgramPipeline(pipeline);
  gl().GetProgramPipelineiv(pipeline, GL_VALIDATE_STATUS, &status);
  EXPECT_FALSE(status);
  gl().GetProgramPipelineInfoLog(pipeline, sizeof log, nullptr, log);
  EXPECT_EQ(std::string(log), "Program " + std::to_string(relinked) + " was relinked without PROGRAM_SEPARABLE state");
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// Builds two separable programs from source, joined by one interface block, and validates a
// pipeline object made of both.
struct es_pipeline_interfaces : program_test {
  es_pipeline_interfaces() : program_test(gl_api::es2) {}

  // A vertex and a fragment program that pass one block between them, with these arrays of instances.
  GLint validate(const char* vertex_instances, const char* fragment_instances) {
    // The suffix is pasted after the block's instance name, and an access needs an index if there
    // is one: "[2]" gives `block[2];` and `block[0].value`, while an empty suffix gives `block;`
    // and `block.value`.
    const std::string vertex = std::string(R"(#version 320 es
in vec4 position;
out Block { mediump float value; } block)") +
                               vertex_instances + R"(;
void main() { block)" + (*vertex_instances ? "[0]" : "") +
                               R"(.value = 1.0; gl_Position = position; }
)";
    const std::string fragment = std::string(R"(#version 320 es
in Block { mediump float value; } block)") +
                                 fragment_instances + R"(;
layout(location = 0) out mediump vec4 colour;
void main() { colour = vec4(block)" +
                                 (*fragment_instances ? "[0]" : "") + R"(.value); }
)";
    GLuint pipeline = 0;
    gl().GenProgramPipelines(1, &pipeline);
    for (const auto& [type, bit, source] : {std::tuple{GLenum(GL_VERTEX_SHADER), GL_VERTEX_SHADER_BIT, vertex},
                                            std::tuple{GLenum(GL_FRAGMENT_SHADER), GL_FRAGMENT_SHADER_BIT, fragment}}) {
      const char* text = source.c_str();
      const GLuint program = gl().CreateShaderProgramv(type, 1, &text);
      EXPECT_TRUE(linked(program)) << info_log(program, true);
      // The pipeline name was generated but not bound; naming it here for the first time creates
      // its object.
      gl().UseProgramStages(pipeline, bit, program);
    }
    gl().ValidateProgramPipeline(pipeline);
    GLint status = 0;
    gl().GetProgramPipelineiv(pipeline, GL_VALIDATE_STATUS, &status);
    return status;
  }
};

TEST_F(es_pipeline_interfaces, arrays_of_block_instances_must_match) {
  // The counts must be equal, and an array of one instance does not match a block that is no
  // array, even though both carry a single float.
  const struct {
    const char *vertex, *fragment;
    bool valid;
  } cases[] = {{"", "", true}, {"[2]", "[2]", true}, {"[2]", "[1]", false}, {"[1]", "", false}};
  for (const auto& each : cases)
    EXPECT_EQ(bool(validate(each.vertex, each.fragment)), each.valid) << each.vertex << " to " << each.fragment;
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// What a vertex stage records into transform feedback comes back with its binary, as from the link.
TEST_F(program_use, a_binary_keeps_what_the_program_records_into_transform_feedback) {
  ctx.consts.num_program_binary_formats = 1;
  const GLuint program = gl().CreateProgram();
  const GLuint vertex = compile(GL_VERTEX_SHADER, R"(#version 450
layout(location = 0) in vec4 position;
out vec2 doubled;
out float sum;
void main() { doubled = position.xy * 2.0; sum = position.x + position.y; gl_Position = position; }
)");
  gl().AttachShader(program, vertex);
  // The recording order differs from the order of declaration in the shader, so a binary that lost
  // the order would give other numbers.
  const char* varyings[] = {"sum", "doubled"};
  gl().TransformFeedbackVaryings(program, 2, varyings, GL_INTERLEAVED_ATTRIBS);
  gl().LinkProgram(program);
  ASSERT_TRUE(linked(program)) << info_log(program, true);
  GLint size = 0;
  gl().GetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &size);
  std::vector<uint8_t> binary(size);
  GLenum format = 0;
  gl().GetProgramBinary(program, size, nullptr, &format, binary.data());
  const GLuint restored = gl().CreateProgram();
  gl().ProgramBinary(restored, format, binary.data(), size);
  ASSERT_TRUE(linked(restored));
  GLint recorded = 0;
  // No varyings were named on this program, so the count can come only from the binary.
  gl().GetProgramiv(restored, GL_TRANSFORM_FEEDBACK_VARYINGS, &recorded);
  EXPECT_EQ(recorded, 2);

  // The test context skips the state tracker's set-up, which installs this.
  ctx.draw.hook = st_draw_through_cso;
  constexpr std::array<float, 8> positions = {1, 2, 0, 1, -3, 5, 0, 1};
  GLuint array, buffers[2];
  gl().GenVertexArrays(1, &array);
  gl().BindVertexArray(array);
  gl().GenBuffers(2, buffers);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  gl().BufferData(GL_ARRAY_BUFFER, sizeof positions, positions.data(), GL_STATIC_DRAW);
  gl().VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  gl().EnableVertexAttribArray(0);
  // The buffer also becomes the one on the plain target, which the glBufferData and
  // glGetBufferSubData calls in the loop use.
  gl().BindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffers[1]);
  // Drops the primitives after they are recorded, so programs without a fragment stage are enough
  // here.
  gl().Enable(GL_RASTERIZER_DISCARD);
  for (const GLuint used : {program, restored}) {
    // The store is set up anew for each program; two points of three floats fill 24 of its 64
    // bytes.
    gl().BufferData(GL_TRANSFORM_FEEDBACK_BUFFER, 64, nullptr, GL_STATIC_DRAW);
    gl().UseProgram(used);
    gl().BeginTransformFeedback(GL_POINTS);
    gl().DrawArrays(GL_POINTS, 0, 2);
    gl().EndTransformFeedback();
    std::array<float, 6> captured{};
    gl().GetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, sizeof captured, captured.data());
    // Each vertex records its sum and then its doubled pair: (1, 2) gives 3, 2, 4 and (-3, 5)
    // gives 2, -6, 10, packed without gaps because the varyings are interleaved.
    EXPECT_EQ(captured, (std::array<float, 6>{3, 2, 4, 2, -6, 10})) << (used == restored ? "restored" : "linked");
  }
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind
