/*
 * Drives the SPIR-V path of the GL front end through real GL calls and checks the error, the debug
 * message and the stored shader state after each step. Modules come either from a small builder,
 * which gives an entry point and one specialization constant but no code, or from glslang where a
 * module has to translate. A shader passes through glShaderBinary, then glSpecializeShader, then
 * attach and link, and the tests stop at each of these steps to see what is refused and what stays
 * unchanged. The fixture reads the context's own objects beside the GL queries, so both must refer
 * to the same current context. The final test fills a capability table from plain structs and
 * needs no context.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "compiler/program/shader_object.h"
#include "gl/main/shaders/shader_lookup.h"
#include "gl/state_tracker/shaders/spirv_capabilities.h"
#include "support/gl/test_context.h"
#include "support/spirv/module_builder.h"

namespace brelind {
namespace {

// A module with an entry point "main" of the model and a specialization constant with SpecId 5.
std::vector<uint32_t> module_for(spv_execution_model model) {
  spirv_module_builder m;
  m.shader_preamble(model);
  // Both ids are reserved up front because the decoration, which SPIR-V places before types and
  // constants, already names the constant.
  const uint32_t u32 = m.id(), constant = m.id();
  m.op(spv_op::OpDecorate, {constant, word(spv_decoration::SpecId), 5});
  // 32 bits wide with signedness 0, so an unsigned integer.
  m.op(spv_op::OpTypeInt, {u32, 32, 0});
  // The operands are the result type, the result id and the default value 1, which stays in force
  // unless a specialization gives a value for SpecId 5.
  m.op(spv_op::OpSpecConstant, {u32, constant, 1});
  // No function is ever emitted. That is enough for loading and specializing the module, but its
  // translation at link is refused, which the link test relies on.
  return m.finish();
}

// Keeps one context and the last error text for a test. The debug callback holds a pointer to
// last_message, so the string must stay at the same address while GL calls are made.
struct spirv_shaders : testing::Test {
  spirv_shaders() {
    // The constructor body runs after the members are initialized, so the context already exists
    // and is current when these calls are made.
    gl().Enable(GL_DEBUG_OUTPUT);
    // A lambda without captures is needed to convert to the C callback type, so the string travels
    // through the user pointer. GL passes that pointer back as const, and casting this away is
    // valid because last_message itself is not const.
    gl().DebugMessageCallback(
        [](GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message, const void* last) {
          // Other kinds of debug message are ignored, so they cannot overwrite the error text
          // before a test looks at it.
          if (type == GL_DEBUG_TYPE_ERROR) *static_cast<std::string*>(const_cast<void*>(last)) = message;
        },
        &last_message);
  }

  // Creates a shader and loads the words into it, without specializing it. The check is an EXPECT
  // because the fatal ASSERT macros cannot be used in a function that returns a value; a failure
  // is recorded and the name is still returned.
  GLuint shader_with(GLenum type, const std::vector<uint32_t>& words) {
    const GLuint shader = gl().CreateShader(type);
    // GL takes the length in bytes, four for each word.
    gl().ShaderBinary(1, &shader, GL_SHADER_BINARY_FORMAT_SPIR_V, words.data(), GLsizei(words.size() * 4));
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
    return shader;
  }
  GLint shader_value(GLuint shader, GLenum pname) {
    // -1 is neither GL_TRUE nor GL_FALSE, so a query that writes nothing fails the comparison in
    // the test.
    GLint value = -1;
    gl().GetShaderiv(shader, pname, &value);
    return value;
  }
  // The error and whether the message that the command left has the text.
  std::pair<GLenum, bool> outcome(std::string_view text) {
    return {context.take_error(), last_message.find(text) != std::string::npos};
  }

  // Must stay declared before ctx: members are initialized in order of declaration, and ctx is
  // bound to whichever context is current at that moment.
  test_context context{gl_api::core};
  gl_context& ctx = current_context();
  std::string last_message;
};

// After each refused call the shader is asked for GL_SPIR_V_BINARY again, which shows that the
// arguments are checked in full before a shader is touched.
TEST_F(spirv_shaders, binaries_are_checked_before_anything_changes) {
  const std::vector<uint32_t> words = module_for(spv_execution_model::Vertex);
  const GLuint shader = gl().CreateShader(GL_VERTEX_SHADER);
  // Each row breaks one argument and keeps the others valid, so the error can have only one cause.
  // Length 6 is not a multiple of four, for example, while the format row uses 8, which is two
  // whole words.
  struct row {
    const char* what;
    GLsizei count;
    GLenum format;
    GLsizei length;
    GLenum error;
  } const rows[] = {
      {"negative count", -1, GL_SHADER_BINARY_FORMAT_SPIR_V, 8, GL_INVALID_VALUE},
      {"negative length", 1, GL_SHADER_BINARY_FORMAT_SPIR_V, -4, GL_INVALID_VALUE},
      {"length not of words", 1, GL_SHADER_BINARY_FORMAT_SPIR_V, 6, GL_INVALID_VALUE},
      {"no binary", 1, GL_SHADER_BINARY_FORMAT_SPIR_V, 0, GL_INVALID_VALUE},
      {"format", 1, GL_RGBA, 8, GL_INVALID_ENUM},
  };
  for (const row& r : rows) {
    gl().ShaderBinary(r.count, &shader, r.format, words.data(), r.length);
    EXPECT_EQ(context.take_error(), r.error) << r.what;
    EXPECT_EQ(shader_value(shader, GL_SPIR_V_BINARY), GL_FALSE) << r.what;
  }
  // The valid name comes first and the unknown one second. If shaders were updated while the list
  // is walked, the first would already hold the binary when the second fails.
  const GLuint names[] = {shader, 12345};
  gl().ShaderBinary(2, names, GL_SHADER_BINARY_FORMAT_SPIR_V, words.data(), GLsizei(words.size() * 4));
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);
  EXPECT_EQ(shader_value(shader, GL_SPIR_V_BINARY), GL_FALSE);

  // One binary holds at most one shader of each stage; the same shader twice is two of its stage.
  const GLuint second_vertex = gl().CreateShader(GL_VERTEX_SHADER), fragment = gl().CreateShader(GL_FRAGMENT_SHADER);
  for (const auto& pair : {std::array{shader, second_vertex}, std::array{shader, shader}}) {
    gl().ShaderBinary(2, pair.data(), GL_SHADER_BINARY_FORMAT_SPIR_V, words.data(), GLsizei(words.size() * 4));
    EXPECT_EQ(outcome("glShaderBinary(more than one shader of a stage)"),
              std::make_pair(GLenum(GL_INVALID_OPERATION), true));
    EXPECT_EQ(shader_value(shader, GL_SPIR_V_BINARY), GL_FALSE);
  }
  // The module has only a Vertex entry point, yet the fragment shader accepts it: loading does not
  // compare entry points with the stage, which is left to specialization.
  const GLuint two_stages[] = {shader, fragment};
  gl().ShaderBinary(2, two_stages, GL_SHADER_BINARY_FORMAT_SPIR_V, words.data(), GLsizei(words.size() * 4));
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(shader_value(fragment, GL_SPIR_V_BINARY), GL_TRUE);

  // Switched off directly in the context and not restored, so this must stay at the end of the
  // test. Both commands are then refused, though the shader already holds a binary from the call
  // above.
  ctx.extensions[gl_extension::ARB_gl_spirv] = false;
  gl().ShaderBinary(1, &shader, GL_SHADER_BINARY_FORMAT_SPIR_V, words.data(), GLsizei(words.size() * 4));
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  gl().SpecializeShader(shader, "main", 0, nullptr, nullptr);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
}

// Follows the ownership of one module: three shaders refer to it, two are deleted, and the third
// must still be able to read it.
TEST_F(spirv_shaders, one_binary_is_shared_and_outlives_the_shaders_that_drop_it) {
  const std::vector<uint32_t> words = module_for(spv_execution_model::Vertex);
  // One shader of each of three stages, as one binary may hold.
  const GLuint shaders[3] = {gl().CreateShader(GL_VERTEX_SHADER), gl().CreateShader(GL_FRAGMENT_SHADER),
                             gl().CreateShader(GL_GEOMETRY_SHADER)};
  const char* source = "void main() {}";
  // Gives the first shader a source string beforehand, so that the loop below can see that loading
  // a binary drops it.
  gl().ShaderSource(shaders[0], 1, &source, nullptr);
  gl().ShaderBinary(3, shaders, GL_SHADER_BINARY_FORMAT_SPIR_V, words.data(), GLsizei(words.size() * 4));
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);

  // Taken from the last shader because that one survives the deletions. Comparing addresses, not
  // contents, is what tells one shared module from three equal copies.
  const spirv_module* module = lookup_shader(ctx, shaders[2])->spirv_data->module.get();
  for (GLuint shader : shaders) {
    const shader_object& object = *lookup_shader(ctx, shader);
    EXPECT_EQ(object.spirv_data->module.get(), module);
    EXPECT_FALSE(object.source);
    EXPECT_EQ(shader_value(shader, GL_SPIR_V_BINARY), GL_TRUE);
    // Loading a binary does not count as compiling; the status turns true only after a successful
    // specialization.
    EXPECT_EQ(shader_value(shader, GL_COMPILE_STATUS), GL_FALSE);
  }
  gl().DeleteShader(shaders[0]);
  gl().DeleteShader(shaders[1]);
  // Compares the whole word list, so a module released along with either deleted shader would show
  // up here.
  EXPECT_EQ(lookup_shader(ctx, shaders[2])->spirv_data->module->words, words);

  // A shader that holds a binary cannot be compiled as GLSL. Giving it source again, as below,
  // drops the binary and makes it an ordinary shader.
  gl().CompileShader(shaders[2]);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  gl().ShaderSource(shaders[2], 1, &source, nullptr);
  EXPECT_EQ(shader_value(shaders[2], GL_SPIR_V_BINARY), GL_FALSE);
}

TEST_F(spirv_shaders, specialization_reports_what_the_module_lacks) {
  const std::vector<uint32_t> words = module_for(spv_execution_model::Fragment);
  std::vector<uint32_t> broken = words;
  // The first word is the SPIR-V magic number. Clearing it makes the module unreadable while its
  // length and the remaining words stay as they were.
  broken[0] = 0;
  // Id 5 exists in the module and 7 does not. With a count of 2 the valid pair comes first, so the
  // message must name the one that is missing and not simply the first. Rows with count 0 do not
  // use these arrays.
  const GLuint ids[] = {5, 7}, values[] = {42, 1};
  struct row {
    const char* what;
    const std::vector<uint32_t>* module;
    const char* entry;
    GLuint count;
    const char* message;
  } const rows[] = {
      {"parse", &broken, "main", 0, "glSpecializeShaderARB(failed to parse entry point \"main\" for shader)"},
      {"entry point", &words, "other", 0, "glSpecializeShaderARB(could not find entry point \"other\" for shader)"},
      {"constant", &words, "main", 2, "glSpecializeShaderARB(constant \"7\" does not exist in shader)"},
  };
  // Each row gets a new shader, so one failure cannot influence the next. A failed specialization
  // must also leave the compile status false.
  for (const row& r : rows) {
    const GLuint shader = shader_with(GL_FRAGMENT_SHADER, *r.module);
    gl().SpecializeShader(shader, r.entry, r.count, ids, values);
    EXPECT_EQ(outcome(r.message), std::make_pair(GLenum(GL_INVALID_VALUE), true)) << r.what << ": " << last_message;
    EXPECT_EQ(shader_value(shader, GL_COMPILE_STATUS), GL_FALSE) << r.what;
  }

  // A module that cannot be read says why in the shader's info log.
  std::vector<uint32_t> cut = words;
  // The high half of an instruction's first word is its length and the low half its opcode. If
  // words has n entries, this instruction starts at n and the module ends at n + 1, but it claims
  // to reach n + 5, so the reader's bound check fails.
  cut.push_back(0x00050000 | uint32_t(spv_op::OpFunction));  // claims five words, has one
  for (const std::vector<uint32_t>* module : {&broken, &cut}) {
    const GLuint shader = shader_with(GL_FRAGMENT_SHADER, *module);
    gl().SpecializeShader(shader, "main", 0, nullptr, nullptr);
    EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);
    char log[512] = {};
    gl().GetShaderInfoLog(shader, sizeof log, nullptr, log);
    // The log quotes the check that failed, so the expected text differs: the length check for the
    // cut module, the first word for the broken one.
    EXPECT_NE(std::string(log).find(module == &cut ? "count >= 1 && w + count <= end" : "words[0] was 0x0"),
              std::string::npos)
        << log;
  }

  // This shader never received a binary, so the state is wrong rather than an argument, and the
  // error is GL_INVALID_OPERATION.
  const GLuint glsl = gl().CreateShader(GL_FRAGMENT_SHADER);
  gl().SpecializeShader(glsl, "main", 0, nullptr, nullptr);
  EXPECT_EQ(outcome("glSpecializeShaderARB(not SPIR-V)"), std::make_pair(GLenum(GL_INVALID_OPERATION), true));
}

TEST_F(spirv_shaders, specialization_stores_the_entry_point_and_values_once) {
  const GLuint shader = shader_with(GL_FRAGMENT_SHADER, module_for(spv_execution_model::Fragment));
  // Id 5 is the SpecId that module_for decorates, and 42 differs from the module's default of 1,
  // so the stored value can only come from this call.
  const GLuint ids[] = {5}, values[] = {42};
  gl().SpecializeShader(shader, "main", 1, ids, values);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(shader_value(shader, GL_COMPILE_STATUS), GL_TRUE);
  const spirv_shader_data& data = *lookup_shader(ctx, shader)->spirv_data;
  EXPECT_EQ(data.entry_point, "main");
  // Fatal, because the next lines index element 0.
  ASSERT_EQ(data.spec_constants.size(), 1u);
  EXPECT_EQ(data.spec_constants[0].id, 5u);
  EXPECT_EQ(data.spec_constants[0].value, 42u);

  // The same arguments would be accepted on a freshly loaded shader, so the refusal comes from the
  // earlier specialization alone.
  gl().SpecializeShader(shader, "main", 0, nullptr, nullptr);
  EXPECT_EQ(outcome("glSpecializeShaderARB(already specialized)"), std::make_pair(GLenum(GL_INVALID_OPERATION), true));
}

TEST_F(spirv_shaders, the_link_takes_one_module_per_stage_and_pairs_stages) {
  // Builds a program from stage and model pairs, each with a module of its own, links it and
  // returns the info log. The cases below are judged by that log only.
  const auto program_of = [&](std::initializer_list<std::pair<GLenum, spv_execution_model>> stages) {
    const GLuint program = gl().CreateProgram();
    for (const auto& [type, model] : stages) {
      const GLuint shader = shader_with(type, module_for(model));
      gl().SpecializeShader(shader, "main", 0, nullptr, nullptr);
      gl().AttachShader(program, shader);
    }
    gl().LinkProgram(program);
    char log[1024] = {};
    gl().GetProgramInfoLog(program, sizeof log, nullptr, log);
    return std::string(log);
  };
  EXPECT_NE(
      program_of({{GL_VERTEX_SHADER, spv_execution_model::Vertex}, {GL_VERTEX_SHADER, spv_execution_model::Vertex}})
          .find("Error trying to link more than one SPIR-V shader per stage."),
      std::string::npos);
  EXPECT_NE(program_of({{GL_GEOMETRY_SHADER, spv_execution_model::Geometry},
                        {GL_FRAGMENT_SHADER, spv_execution_model::Fragment}})
                .find("geometry shader must be linked with vertex shader"),
            std::string::npos);
  EXPECT_NE(program_of({{GL_COMPUTE_SHADER, spv_execution_model::GLCompute},
                        {GL_FRAGMENT_SHADER, spv_execution_model::Fragment}})
                .find("Compute shaders may not be linked with any other type of shader"),
            std::string::npos);
  // A lone fragment stage passes the stage checks and reaches the translation of its module, whose reason for
  // refusing the module (it has no function) follows in the log.
  const std::string refused = program_of({{GL_FRAGMENT_SHADER, spv_execution_model::Fragment}});
  EXPECT_NE(refused.find("The SPIR-V module of the fragment shader cannot be translated\nSPIR-V parsing FAILED:"),
            std::string::npos)
      << refused;
}

TEST_F(spirv_shaders, modules_from_glslang_translate_at_link) {
  const auto link_log = [&](std::initializer_list<std::pair<GLenum, std::vector<uint32_t>>> stages) {
    const GLuint program = gl().CreateProgram();
    for (const auto& [type, words] : stages) {
      const GLuint shader = shader_with(type, words);
      gl().SpecializeShader(shader, "main", 0, nullptr, nullptr);
      // Checked for each shader, so that a module refused at specialization is not mistaken for a
      // problem at link.
      EXPECT_EQ(context.take_error(), GL_NO_ERROR);
      gl().AttachShader(program, shader);
    }
    gl().LinkProgram(program);
    char log[1024] = {};
    gl().GetProgramInfoLog(program, sizeof log, nullptr, log);
    return std::string(log);
  };
  // The vertex output and the fragment input are both called coord and both use location 0, so the
  // interface matches at link.
  const std::vector<uint32_t> vertex = glslang_module("vert", R"(#version 450
layout(location = 0) in vec4 position;
layout(location = 0) out vec2 coord;
void main() { gl_Position = position; coord = position.xy * 0.5 + 0.5; }
)");
  const std::vector<uint32_t> fragment = glslang_module("frag", R"(#version 450
layout(location = 0) in vec2 coord;
layout(location = 0) out vec4 color;
void main() { color = coord.x > 0.5 ? vec4(coord, 0.0, 1.0) : vec4(1.0); }
)");
  // An empty word list from the glslang helper ends the test here, before it is handed to GL.
  ASSERT_FALSE(vertex.empty() || fragment.empty());
  // Both stages translate and link without a word in the log.
  const std::string log = link_log({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
  EXPECT_EQ(log, "");
}

TEST_F(spirv_shaders, extensions_are_listed_in_table_order) {
  // Cleared first so that the list holds just the two entries set below, whatever the context was
  // created with.
  ctx.consts.spirv_extensions = {};
  ctx.consts.spirv_extensions[SPV_KHR_multiview] = true;
  ctx.consts.spirv_extensions[SPV_KHR_variable_pointers] = true;
  const auto name = [&](GLuint index) {
    const GLubyte* text = gl().GetStringi(GL_SPIR_V_EXTENSIONS, index);
    // Building a std::string from a null pointer is undefined, so the null result is given a text
    // of its own.
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string("(null)");
  };
  EXPECT_EQ(name(0), "SPV_KHR_multiview");
  EXPECT_EQ(name(1), "SPV_KHR_variable_pointers");
  // The index counts enabled extensions only: two are on, so 0 and 1 are valid and 2 is the first
  // past the end. That call returns null and leaves the error taken next.
  EXPECT_EQ(name(2), "(null)");
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);
  GLint count = 0;
  gl().GetIntegerv(GL_NUM_SPIR_V_EXTENSIONS, &count);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(spirv_extension_name(8), "SPV_AMD_gcn_shader");
  // A number without a name gives a fallback text, not null.
  EXPECT_STREQ(spirv_extension_name(9), "unknown");
}

TEST(spirv_capabilities, follow_the_extensions_and_limits) {
  context_extensions extensions;
  context_constants constants;
  extensions.flags.fill(true);
  constants.max_image_samples = 4;
  // This mask turns GroupNonUniformVote on and leaves GroupNonUniformArithmetic off below, though
  // each extension flag is set: the subgroup capabilities follow the mask and not the extensions.
  constants.subgroup_supported_features = 0x3;
  constants.spirv_extensions.fill(true);
  spirv_capability_flags all;
  fill_spirv_capabilities(all, constants, extensions);
  for (spv_capability capability :
       {spv_capability::Shader, spv_capability::Float64, spv_capability::Tessellation,
        spv_capability::StorageImageMultisample, spv_capability::GroupNonUniformVote, spv_capability::SubgroupBallotKHR,
        spv_capability::VariablePointers, spv_capability::ComputeDerivativeGroupLinearKHR})
    EXPECT_TRUE(all.get(capability)) << spirv_name_capability(capability);
  for (spv_capability capability : {spv_capability::GroupNonUniformArithmetic, spv_capability::Kernel,
                                    spv_capability::VariablePointersStorageBuffer, spv_capability::Int8})
    EXPECT_FALSE(all.get(capability)) << spirv_name_capability(capability);

  // Takes away one input of each kind: an extension flag, a limit and a SPIR-V extension. The
  // capability that depends on each must go, while StorageImageExtendedFormats stays because it
  // needs none of the three.
  extensions[gl_extension::ARB_gpu_shader_fp64] = false;
  constants.max_image_samples = 1;
  constants.spirv_extensions[SPV_KHR_shader_ballot] = false;
  spirv_capability_flags fewer;
  fill_spirv_capabilities(fewer, constants, extensions);
  EXPECT_FALSE(fewer.get(spv_capability::Float64));
  EXPECT_FALSE(fewer.get(spv_capability::StorageImageMultisample));
  EXPECT_TRUE(fewer.get(spv_capability::StorageImageExtendedFormats));
  EXPECT_FALSE(fewer.get(spv_capability::SubgroupBallotKHR));
}

}  // namespace
}  // namespace brelind
