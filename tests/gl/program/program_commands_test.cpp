/*
 * Drives the entry points for assembly programs and ATI fragment shaders on a context made for the
 * test, then compares the recorded error, the message text and the state left in the context. The
 * first fixture loads and queries programs through GL calls and looks straight into the context's
 * program state for what GL does not report. The second records a shader between GL calls, clears
 * the compiling flag by hand and, in its run helper, translates the recording to NIR and
 * interprets it to get a colour. Taking the error also clears it, so each check has to follow the
 * call it is about. Settings that are read once a process are checked in a fresh process.
 */
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "compiler/glsl/parse/context.h"
#include "ff_shader_rig.h"
#include "gl/program/arb/parser.h"
#include "gl/program/arb/print.h"
#include "gl/program/ati/translate.h"
#include "gl/records/context/shared_state.h"
#include "support/main/fresh_process.h"
#include "support/main/scoped_environment.h"
#include "support/main/temporary_folder.h"
#include "util/hash/digest.h"
#include "util/memory/tree_alloc.h"

namespace brelind {
namespace {

// A context that keeps the text of the last error recorded.
struct messages_context : test_context {
  // Registers the address of last_message as the callback's user pointer, so the object has to
  // stay where it was built for as long as its context can report. GL hands that pointer back as
  // const, hence the const_cast.
  messages_context() {
    gl().Enable(GL_DEBUG_OUTPUT);
    gl().DebugMessageCallback([](GLenum, GLenum, GLuint, GLenum, GLsizei, const GLchar* text,
                                 const void* data) { *static_cast<std::string*>(const_cast<void*>(data)) = text; },
                              &last_message);
  }
  // A call that succeeds leaves the earlier text in place, so this means something only next to an
  // error that was just taken.
  std::string last_message;
};

class arb_commands : public testing::Test {
 protected:
  // Declared before ctx, which is bound to a member of it.
  messages_context context;
  gl_context& ctx = context.ctx;
};

TEST_F(arb_commands, reserved_names_become_programs_of_the_first_target_bound) {
  GLuint name = 0;
  gl().GenProgramsARB(1, &name);
  // Generating reserves the name without making an object. The first bind makes it and fixes its
  // target, which is why the later bind to the vertex target is refused.
  EXPECT_FALSE(gl().IsProgramARB(name));
  gl().BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, name);
  EXPECT_TRUE(gl().IsProgramARB(name));
  EXPECT_EQ(ctx.program.current_fragment_program->name, name);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  gl().BindProgramARB(GL_VERTEX_PROGRAM_ARB, name);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  EXPECT_EQ(context.last_message, "GL_INVALID_OPERATION in glBindProgram(target mismatch)");

  // This extra reference keeps the object alive through the delete so that its count can still be
  // read. A count of 1 afterwards is this reference alone.
  const ref<gl_program> program = ctx.program.current_fragment_program;
  gl().DeleteProgramsARB(1, &name);
  // Deleting the bound program puts the default program, name 0, back in the binding.
  EXPECT_EQ(ctx.program.current_fragment_program->name, 0u);
  EXPECT_FALSE(gl().IsProgramARB(name));
  EXPECT_EQ(program->reference.count(), 1);  // neither the name nor the binding holds it
}

// A named call with a target that is no program target makes no program: one of that target could never be bound,
// and would stop glDeleteProgramsARB.
TEST_F(arb_commands, named_forms_refuse_a_target_that_is_no_program_target) {
  GLuint names[2] = {};
  gl().GenProgramsARB(2, names);
  // The odd starting values here and in read show whether a refused query wrote anything.
  GLint value = -7;
  GLfloat read[4] = {9, 9, 9, 9};
  const GLfloat values[4] = {1, 2, 3, 4};
  char text[4] = {};
  // Each case pairs a call with the caller named in its message. The first one differs: the vector
  // form reports the name of the scalar form, without the v.
  const struct {
    std::function<void(GLuint)> call;
    std::string caller;
  } cases[] = {
      {[&](GLuint name) { gl().NamedProgramLocalParameter4fvEXT(name, GL_TEXTURE_2D, 0, values); },
       "glNamedProgramLocalParameter4fEXT"},
      {[&](GLuint name) { gl().NamedProgramLocalParameters4fvEXT(name, GL_TEXTURE_2D, 0, 1, values); },
       "glNamedProgramLocalParameters4fvEXT"},
      {[&](GLuint name) { gl().GetNamedProgramLocalParameterfvEXT(name, GL_TEXTURE_2D, 0, read); },
       "glGetNamedProgramLocalParameterfvEXT"},
      {[&](GLuint name) { gl().GetNamedProgramivEXT(name, GL_TEXTURE_2D, GL_PROGRAM_LENGTH_ARB, &value); },
       "glGetNamedProgramivEXT"},
      {[&](GLuint name) { gl().GetNamedProgramStringEXT(name, GL_TEXTURE_2D, GL_PROGRAM_STRING_ARB, text); },
       "glGetNamedProgramStringEXT"},
  };
  // The target check has to come first for both a reserved name and name 0, so neither kind of
  // name changes the error.
  for (const auto& c : cases)
    for (GLuint name : {names[0], 0u}) {
      c.call(name);
      EXPECT_EQ(context.take_error(), GL_INVALID_ENUM) << c.caller << " " << name;
      EXPECT_EQ(context.last_message, "GL_INVALID_ENUM in " + c.caller + "(target)");
    }
  EXPECT_FALSE(gl().IsProgramARB(names[0]));
  EXPECT_EQ(value, -7);
  EXPECT_EQ(read[0], 9);

  // Both names are deleted in one call.
  gl().NamedProgramLocalParameter4fvEXT(names[0], GL_VERTEX_PROGRAM_ARB, 0, values);
  // With a valid target, a named call makes the program without any bind. The two names get
  // different targets, so the single delete below has to handle both kinds.
  gl().NamedProgramLocalParameter4fvEXT(names[1], GL_FRAGMENT_PROGRAM_ARB, 0, values);
  EXPECT_TRUE(gl().IsProgramARB(names[0]) && gl().IsProgramARB(names[1]));
  gl().DeleteProgramsARB(2, names);
  EXPECT_FALSE(gl().IsProgramARB(names[0]) || gl().IsProgramARB(names[1]));
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST_F(arb_commands, a_bad_program_string_keeps_the_old_program) {
  // Refers to the bound object itself, so the checks after the failed load show that its contents
  // were kept and not just that something is still bound.
  gl_program& program = *ctx.program.current_vertex_program;
  const std::string good = "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND\n";
  ASSERT_TRUE(parse_arb_program(ctx, GL_VERTEX_PROGRAM_ARB, good, program));
  const std::string bad = "!!ARBvp1.0\nMOV result.position, vertex.position\nEND\n";
  gl().ProgramStringARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(bad.size()), bad.data());
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  EXPECT_EQ(ctx.program.error_position, 48);  // the byte offset of END, the token after the missing semicolon
  EXPECT_EQ(program.arb.source, good);
  // The MOV and the END, which counts as an instruction.
  EXPECT_EQ(program.arb.instructions.size(), 2u);

  // The text is still the bad one in the next three calls. An error other than
  // GL_INVALID_OPERATION therefore shows that the format, the target and the length are each
  // checked before the text is parsed.
  gl().ProgramStringARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB + 1, GLsizei(bad.size()), bad.data());
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
  gl().ProgramStringARB(GL_TEXTURE_2D, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(bad.size()), bad.data());
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
  gl().ProgramStringARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, -1, bad.data());
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);

  // The string comes back with its length and no terminator.
  std::string copy(good.size() + 1, 'x');
  // The buffer has one byte more than the string, filled with 'x'. A terminator written after the
  // text would replace it.
  gl().GetProgramStringARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_STRING_ARB, copy.data());
  EXPECT_EQ(copy, good + 'x');
  GLint length = 0;
  gl().GetProgramivARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_LENGTH_ARB, &length);
  EXPECT_EQ(length, GLint(good.size()));
}

// The shader debug option's dump prints the source and the parsed listing on standard error, whatever the log's
// file; without it nothing is printed. The log's file is chosen once a process.
TEST_F(arb_commands, the_dump_option_prints_each_program_string) {
  // The outcome leaves the callback as one bool, so the conditions are joined into a single return
  // value.
  expect_in_fresh_process({{"VORL_LOG_FILE", "/dev/null"}}, [&] {
    const std::string text = "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND\n";
    // Loads the same text with the given flags and returns what reached standard error during that
    // load. The flags are assigned and not merged, so 0 turns off an option set earlier.
    const auto printed = [&](uint32_t flags) {
      ctx.shader.current_pipeline->flags = flags;
      testing::internal::CaptureStderr();
      gl().ProgramStringARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(text.size()), text.data());
      return testing::internal::GetCapturedStderr();
    };
    const bool quiet = printed(0).empty();
    const std::string dump = printed(GLSL_DEBUG_DUMP);
    ctx.shader.current_pipeline->flags = 0;
    const gl_program& program = *ctx.program.current_vertex_program;
    const std::string name = std::to_string(program.name);
    // The expected text is built from the program as it stands after the second load: first the
    // source under its heading, then the debug listing with line numbers.
    return quiet && context.take_error() == GL_NO_ERROR &&
           dump == "ARB_vertex_program source for program " + name + ":\n" + text +
                       "\nVorl IR for ARB_vertex_program " + name + ":\n" +
                       print_program(program, program_print_mode::debug, true) + "\n";
  });
}

TEST_F(arb_commands, program_strings_are_captured_with_their_length) {
  temporary_folder folder;
  scoped_environment environment;
  // Set after the fixture has made its context, so a lookup done while the context is being made
  // would miss it.
  environment.set("VORL_SHADER_CAPTURE_PATH", folder.path());
  // A name that was never generated can be bound and becomes a program. It also gives the captured
  // file its name, fp-7.
  gl().BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, 7);
  // The length ends the text before the second line, whatever follows it in memory.
  const std::string text = "!!ARBfp1.0 bad\nEND\n";
  // The 14 bytes are "!!ARBfp1.0 bad", 10 + 1 + 3, without the newline and END. The load fails,
  // yet the capture is still expected, so it must not depend on a successful parse.
  gl().ProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, 14, text.data());
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  std::ifstream file(folder.path() + "/fp-7.shader_test");
  const std::string captured((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(captured, "[require]\nGL_ARB_fragment_program\n\n[fragment program]\n!!ARBfp1.0 bad\n");
}

// Places a replacement under the name the loader will look for, loads the given program and checks
// both folders' effects. Returns a bool because it runs in a fresh process.
bool dump_and_replace_program(const std::string& dumps, const std::string& replacements) {
  // The length leaves out what follows the program in memory.
  const std::string given = "!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n", text = given + "junk";
  const std::string replacement = "!!ARBfp1.0\nMOV result.color, program.env[0];\nEND\n";
  // The digest covers just the bytes within the given length. If the loader also hashed the
  // trailing "junk", it would look for another name and find no replacement.
  const std::string name = "FS_" + blake3_format_hex(blake3_compute(given.data(), given.size())) + ".arb";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the load reads it.
  std::ofstream(replacements + "/" + name) << replacement;
  test_context context;
  gl().ProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(given.size()), text.data());
  std::ifstream dumped(dumps + "/" + name);
  // The program must hold the replacement while the dump holds the text the caller passed, so the
  // dump may not be taken from the replaced source.
  return context.take_error() == GL_NO_ERROR &&
         context.ctx.program.current_fragment_program->arb.source == replacement &&
         std::string(std::istreambuf_iterator<char>(dumped), {}) == given;
}

// The folders are read once for the whole process.
TEST(arb_program_files, program_strings_are_dumped_and_replaced_by_their_digest) {
  // A dump and a replacement for the same program share one file name, so they need separate
  // folders; in a single one the dump and the replacement would collide.
  temporary_folder dumps, replacements;
  expect_in_fresh_process({{"VORL_SHADER_DUMP_PATH", dumps.path()}, {"VORL_SHADER_READ_PATH", replacements.path()}},
                          [&] { return dump_and_replace_program(dumps.path(), replacements.path()); });
}

// A driver that makes no shader for a program that parsed rejects it, with the error of each extension.
TEST_F(arb_commands, programs_that_the_driver_cannot_take_are_refused) {
  // Like a driver's, it takes over the NIR even when it fails.
  const auto refused = [&]<class Handle>(Handle (*pipe_context::*create)(pipe_context*, pipe_shader_state),
                                         const std::function<void()>& load) {
    // Swaps the driver's create function for one that returns null and keeps the real one. The
    // handle type is deduced from the member pointer, so one helper serves both the vertex and the
    // fragment function.
    const auto saved =
        std::exchange(context.pipe.*create, [](pipe_context*, pipe_shader_state) -> Handle { return nullptr; });
    load();
    // Put back before returning, since the loads that follow need the real function.
    context.pipe.*create = saved;
    // Anything but GL_INVALID_OPERATION comes back as a text that matches neither expectation.
    return context.take_error() == GL_INVALID_OPERATION ? context.last_message : "no error";
  };
  const std::string vertex = "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND\n";
  EXPECT_EQ(refused(&pipe_context::create_vs_state,
                    [&] {
                      gl().ProgramStringARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(vertex.size()),
                                            vertex.data());
                    }),
            "GL_INVALID_OPERATION in glProgramStringARB(rejected by driver");
  EXPECT_EQ(refused(&pipe_context::create_fs_state,
                    [] {
                      // The recording goes into the bound shader, so a newly generated one is
                      // bound before it begins.
                      gl().BindFragmentShaderATI(gl().GenFragmentShadersATI(1));
                      gl().BeginFragmentShaderATI();
                      gl().ColorFragmentOp1ATI(GL_MOV_ATI, GL_REG_0_ATI, GL_NONE, GL_NONE, GL_PRIMARY_COLOR_ARB,
                                               GL_NONE, GL_NONE);
                      gl().EndFragmentShaderATI();
                    }),
            "GL_INVALID_OPERATION in glEndFragmentShaderATI(driver rejected shader)");
  // The refused shader stays bound and is marked as not valid.
  EXPECT_FALSE(ctx.program.current_ati_shader->valid);

  // The same programs load once the driver takes them.
  gl().ProgramStringARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(vertex.size()), vertex.data());
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  // A successful load leaves -1, meaning that there is no error position.
  EXPECT_EQ(ctx.program.error_position, -1);
}

TEST_F(arb_commands, environment_parameters_are_checked_after_the_constants_are_marked) {
  const unsigned limit = ctx.consts.stage[VORL_SHADER_FRAGMENT].max_env_params;
  // Clears the marks left by setting up the context, so the bit checked below has to come from the
  // failing call.
  context.forget_changes();
  // The limit itself is the first index out of range. The call is refused, yet the constants are
  // marked as changed, because marking comes before the check.
  gl().ProgramEnvParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, limit, 1, 2, 3, 4);
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);
  EXPECT_TRUE(ctx.new_driver_state & DIRTY_CONSTANTS[VORL_SHADER_FRAGMENT]);

  const GLfloat values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The first slot fits, but the range ends at limit + 1, so a check of the index alone would let
  // the second one through.
  gl().ProgramEnvParameters4fvEXT(GL_FRAGMENT_PROGRAM_ARB, limit - 1, 2, values);
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);
  // An index and count whose sum wraps is no way around the check.
  gl().ProgramEnvParameters4fvEXT(GL_FRAGMENT_PROGRAM_ARB, ~0u, 2, values);
  // In 32 bits ~0u + 2 wraps to 1, which would pass a plain comparison of the sum with the limit.
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);
  // The largest range that fits: it ends exactly at the limit. Values 5 to 8 go to slot limit - 1,
  // which is why the last component read back is 8.
  gl().ProgramEnvParameters4fvEXT(GL_FRAGMENT_PROGRAM_ARB, limit - 2, 2, values);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  GLdouble read[4];
  gl().GetProgramEnvParameterdvARB(GL_FRAGMENT_PROGRAM_ARB, limit - 1, read);
  EXPECT_EQ(read[3], 8);
}

TEST_F(arb_commands, local_parameters_are_made_on_first_use) {
  GLfloat read[4] = {9, 9, 9, 9};
  // A query is enough to create the storage. It is sized to the stage's full limit rather than to
  // the index asked for, and it starts at zero, so the 9s in read are overwritten.
  gl().GetProgramLocalParameterfvARB(GL_VERTEX_PROGRAM_ARB, 3, read);
  EXPECT_EQ(read[0], 0);
  EXPECT_EQ(ctx.program.current_vertex_program->arb.local_params.size(),
            ctx.consts.stage[VORL_SHADER_VERTEX].max_local_params);

  const GLfloat values[4] = {1, 2, 3, 4};
  // A count of 0 is refused even though the index is in range.
  gl().ProgramLocalParameters4fvEXT(GL_VERTEX_PROGRAM_ARB, 0, 0, values);
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);
  gl().ProgramLocalParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 2, values);
  gl().GetProgramLocalParameterfvARB(GL_VERTEX_PROGRAM_ARB, 2, read);
  EXPECT_EQ(read[3], 4);
  // The index equals the limit, one past the last slot.
  gl().ProgramLocalParameter4fARB(GL_VERTEX_PROGRAM_ARB, ctx.consts.stage[VORL_SHADER_VERTEX].max_local_params, 0, 0, 0,
                                  0);
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);
}

TEST_F(arb_commands, program_queries_answer_counts_and_limits) {
  gl_program& program = *ctx.program.current_fragment_program;
  ASSERT_TRUE(parse_arb_program(ctx, GL_FRAGMENT_PROGRAM_ARB,
                                "!!ARBfp1.0\nTEMP t;\nTEX t, fragment.texcoord[0], texture[0], 2D;\n"
                                "MUL result.color, t, fragment.color;\nEND\n",
                                program));
  // Returns -7 when the query writes nothing, and leaves any error for the caller to take.
  const auto query = [&](GLenum target, GLenum pname) {
    GLint value = -7;
    gl().GetProgramivARB(target, pname, &value);
    return value;
  };
  // TEX, MUL and END. The two counts by kind below leave END out, so they add up to 2 and not 3.
  EXPECT_EQ(query(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_INSTRUCTIONS_ARB), 3);
  EXPECT_EQ(query(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_NATIVE_TEMPORARIES_ARB), 1);
  EXPECT_EQ(query(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_TEX_INSTRUCTIONS_ARB), 1);
  EXPECT_EQ(query(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_ALU_INSTRUCTIONS_ARB), 1);
  // The texture coordinate and the colour.
  EXPECT_EQ(query(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_ATTRIBS_ARB), 2);
  EXPECT_EQ(query(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_UNDER_NATIVE_LIMITS_ARB), 0);  // the default program
  // Changed after the context was made, so an answer of 77 has to come from the context's limits
  // at the time of the query.
  ctx.consts.stage[VORL_SHADER_VERTEX].max_local_params = 77;
  EXPECT_EQ(query(GL_VERTEX_PROGRAM_ARB, GL_MAX_PROGRAM_LOCAL_PARAMETERS_ARB), 77);
  // This count belongs to fragment programs. For the vertex target the query is refused and the
  // value stays at -7.
  EXPECT_EQ(query(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_ALU_INSTRUCTIONS_ARB), -7);
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
  EXPECT_EQ(context.last_message, "GL_INVALID_ENUM in glGetProgramivARB(pname)");
  EXPECT_EQ(query(GL_VERTEX_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_TEMPORARIES_ARB),
            query(GL_VERTEX_PROGRAM_ARB, GL_MAX_PROGRAM_TEMPORARIES_ARB));
  EXPECT_EQ(query(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_LENGTH_ARB), 0);  // no string yet

  // A named program answers with its own counts, but the binding is the bound program's.
  GLuint name = 0;
  gl().GenProgramsARB(1, &name);
  const std::string two_fetches =
      "!!ARBfp1.0\nTEMP a, b;\nTEX a, fragment.texcoord[0], texture[0], 2D;\n"
      "TEX b, a, texture[1], 2D;\nADD result.color, a, b;\nEND\n";
  // Turns the reserved name into a program without binding it, so the default fragment program
  // stays bound and the binding query below answers 0.
  gl().NamedProgramStringEXT(name, GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(two_fetches.size()),
                             two_fetches.data());
  ASSERT_EQ(context.take_error(), GL_NO_ERROR) << context.last_message;
  const auto named = [&](GLenum pname) {
    GLint value = -7;
    gl().GetNamedProgramivEXT(name, GL_FRAGMENT_PROGRAM_ARB, pname, &value);
    return value;
  };
  // Two TEX against one in the bound program, so an answer taken from the binding would show.
  EXPECT_EQ(named(GL_PROGRAM_TEX_INSTRUCTIONS_ARB), 2);
  EXPECT_EQ(named(GL_PROGRAM_ALU_INSTRUCTIONS_ARB), 1);
  EXPECT_EQ(named(GL_PROGRAM_UNDER_NATIVE_LIMITS_ARB), 1);
  EXPECT_EQ(named(GL_PROGRAM_BINDING_ARB), 0);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

class ati_commands : public testing::Test {
 protected:
  ati_fragment_shader& shader() { return *ctx.program.current_ati_shader; }

  // What the recorded shader computes, on a primary colour and a texture of these values.
  dvec4 run(const dvec4& primary, const dvec4& texel) {
    // Completes the recording by hand, as the tests stop it without glEndFragmentShaderATI. A
    // stage beyond the first arithmetic stage means that two passes were recorded.
    ati_fragment_shader& s = shader();
    s.num_passes = s.stage > ati_compile_stage::arith_pass1 ? 2 : 1;
    program = make_ref<gl_program>(VORL_SHADER_FRAGMENT, 1, true);
    // Adds one four-component uniform for each constant to a program that starts empty, so
    // parameter i is constant i.
    for (unsigned i = 0; i < ATI_NUM_CONSTANTS; ++i)
      add_parameter(program->parameters, register_file::uniform, {}, 4, GL_FLOAT, nullptr, {}, true);
    shader_nir.reset(ati_fragment_shader_to_nir(s, *program, &options));
    // EXPECT and not ASSERT, because a fatal assertion can be used only in a function that returns
    // void.
    EXPECT_TRUE(is_valid(shader_nir.get()));
    nir_run_inputs inputs;
    set_input(inputs, VARYING_SLOT_COL0, primary);
    set_input(inputs, VARYING_SLOT_TEX0, {0.5, 0.5, 0.5, 1});
    // The constants lie one after another, four floats each, in index order. They are the
    // context's global ones; a value set during a recording belongs to the shader and is not among
    // them.
    std::vector<nir_const_value>& constants = inputs.uniforms["gl_ATI_fragment_shader_constants"];
    for (const program_vec4& c : ctx.program.ati_global_constants)
      for (float x : c) constants.push_back(nir_const_value_for_float(x, 32));
    // Answers a texture instruction with the given texel whatever its coordinates are. Returning
    // false leaves the instruction to the interpreter.
    auto intercept = [&](const nir_instr& instr, nir_run_inputs::value_reader, nir_const_value* result) {
      if (!instr.as<nir_tex_instr>()) return false;
      for (unsigned i = 0; i < 4; ++i) result[i] = nir_const_value_for_float(texel[i], 32);
      return true;
    };
    inputs.intercept = intercept;
    return output_vec4(nir_interpret(shader_nir.get(), inputs), FRAG_RESULT_COLOR);
  }

  // Members are destroyed in reverse order, so the NIR goes before the program, the options, the
  // type reference and the context it was made with.
  messages_context context;
  gl_context& ctx = context.ctx;
  glsl_type_cache_reference types;
  nir_shader_compiler_options options;
  ref<gl_program> program;
  tree_ptr<nir_shader> shader_nir;
};

TEST_F(ati_commands, the_recording_enforces_the_structure_of_a_shader) {
  struct error_case {
    const char* name;
    std::function<void()> calls;
    GLenum error;
    const char* message;
  } cases[] = {
      {"ninth",
       [] {
         // Each colour operation starts a new instruction and a pass holds eight, so the ninth is
         // refused.
         for (int i = 0; i < 9; ++i)
           gl().ColorFragmentOp1ATI(GL_MOV_ATI, GL_REG_0_ATI, GL_NONE, GL_NONE, GL_ONE, GL_NONE, GL_NONE);
       },
       GL_INVALID_OPERATION, "C/AFragmentOpATI(instrCount)"},
      {"alpha_dot3",
       [] {
         // An alpha DOT3 must be paired with a colour DOT3. Here the colour half is a MUL; the
         // valid pair follows after the loop.
         gl().ColorFragmentOp2ATI(GL_MUL_ATI, GL_REG_0_ATI, GL_NONE, GL_NONE, GL_ONE, GL_NONE, GL_NONE, GL_ONE, GL_NONE,
                                  GL_NONE);
         gl().AlphaFragmentOp2ATI(GL_DOT3_ATI, GL_REG_0_ATI, GL_NONE, GL_ONE, GL_NONE, GL_NONE, GL_ONE, GL_NONE,
                                  GL_NONE);
       },
       GL_INVALID_OPERATION, "AFragmentOpATI(op)"},
      {"register_in_first_pass", [] { gl().PassTexCoordATI(GL_REG_1_ATI, GL_REG_0_ATI, GL_SWIZZLE_STR_ATI); },
       GL_INVALID_OPERATION, "glPassTexCoordATI(coord)"},
      {"mixed_swizzles",
       [] {
         // The same texture coordinate is read with r as its third component and then with q,
         // which a shader may not mix.
         gl().PassTexCoordATI(GL_REG_0_ATI, GL_TEXTURE0, GL_SWIZZLE_STR_ATI);
         gl().PassTexCoordATI(GL_REG_1_ATI, GL_TEXTURE0, GL_SWIZZLE_STQ_ATI);
       },
       GL_INVALID_OPERATION, "glPassTexCoordATI(swizzle)"},
      {"register_out_of_range", [] { gl().SampleMapATI(GL_REG_0_ATI + 40, GL_TEXTURE0, GL_SWIZZLE_STR_ATI); },
       GL_INVALID_ENUM, "glSampleMapATI(dst)"},
      {"three_constants",
       [] {
         // One operation may read at most two different constants.
         gl().ColorFragmentOp3ATI(GL_MAD_ATI, GL_REG_0_ATI, GL_NONE, GL_NONE, GL_CON_0_ATI, GL_NONE, GL_NONE,
                                  GL_CON_1_ATI, GL_NONE, GL_NONE, GL_CON_2_ATI, GL_NONE, GL_NONE);
       },
       GL_INVALID_OPERATION, "C/AFragmentOpATI(3Consts)"},
      {"constant_out_of_range",
       [] {
         const GLfloat v[4] = {};
         gl().SetFragmentShaderConstantATI(GL_CON_7_ATI + 1, v);
       },
       GL_INVALID_ENUM, "glSetFragmentShaderConstantATI(dst)"},
  };
  for (const error_case& c : cases) {
    gl().BeginFragmentShaderATI();
    c.calls();
    EXPECT_EQ(context.take_error(), c.error) << c.name;
    // Compares the end of the message, because it begins with the name of the error.
    EXPECT_TRUE(context.last_message.ends_with(std::string(" in ") + c.message)) << c.name;
    // The case stopped inside a recording. Without clearing this, the next
    // glBeginFragmentShaderATI would find one still open.
    ctx.program.ati_compiling = false;
  }
  gl().BeginFragmentShaderATI();
  gl().ColorFragmentOp2ATI(GL_DOT3_ATI, GL_REG_0_ATI, GL_NONE, GL_NONE, GL_ONE, GL_NONE, GL_NONE, GL_ONE, GL_NONE,
                           GL_NONE);
  gl().AlphaFragmentOp2ATI(GL_DOT3_ATI, GL_REG_0_ATI, GL_NONE, GL_ONE, GL_NONE, GL_NONE, GL_ONE, GL_NONE, GL_NONE);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  // The alpha operation joins the colour operation just before it, so the pair counts as one
  // instruction.
  EXPECT_EQ(shader().num_arith_instructions[0], 1);
}

TEST_F(ati_commands, a_recorded_shader_computes_the_extension_operations) {
  const GLfloat global[4] = {0.25f, 0.5f, 0.75f, 1};
  // Set outside a recording, so it goes to the context's global constants, which run() passes in.
  // Constant 0 is set inside one and belongs to the shader.
  gl().SetFragmentShaderConstantATI(GL_CON_1_ATI, global);
  gl().BeginFragmentShaderATI();
  const GLfloat local[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  gl().SetFragmentShaderConstantATI(GL_CON_0_ATI, local);
  gl().SampleMapATI(GL_REG_0_ATI, GL_TEXTURE0, GL_SWIZZLE_STR_ATI);
  // reg0.rgb = texel * primary * 2, then saturated; reg0.a = (1 - texel.a)
  gl().ColorFragmentOp2ATI(GL_MUL_ATI, GL_REG_0_ATI, GL_NONE, GL_2X_BIT_ATI | GL_SATURATE_BIT_ATI, GL_REG_0_ATI,
                           GL_NONE, GL_NONE, GL_PRIMARY_COLOR_ARB, GL_NONE, GL_NONE);
  // The complement bit gives 1 - 0.75 = 0.25, which nothing later changes.
  gl().AlphaFragmentOp1ATI(GL_MOV_ATI, GL_REG_0_ATI, GL_NONE, GL_REG_0_ATI, GL_NONE, GL_COMP_BIT_ATI);
  // reg0.r = con0 > 0.5 ? ... : con1 (CND picks the second argument at exactly 0.5)
  gl().ColorFragmentOp3ATI(GL_CND_ATI, GL_REG_0_ATI, GL_RED_BIT_ATI, GL_NONE, GL_ONE, GL_NONE, GL_NONE, GL_CON_1_ATI,
                           GL_NONE, GL_NONE, GL_CON_0_ATI, GL_NONE, GL_NONE);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  ctx.program.ati_compiling = false;

  // Red: constant 0 is exactly 0.5, not above it, so CND takes constant 1's red, 0.25. Its mask
  // writes red alone. Green keeps 1 * 0.25 * 2 = 0.5, blue 0.25 * 1 * 2 = 0.5.
  const dvec4 primary{0.5, 0.25, 1, 1}, texel{0.8, 1, 0.25, 0.75};
  const dvec4 result = run(primary, texel);
  EXPECT_TRUE(near(result, {0.25, std::min(1.0, 2 * 0.25), std::min(1.0, 2 * 0.25), 0.25})) << result[0];
}

TEST_F(ati_commands, samplers_take_the_dimension_of_the_bound_texture) {
  gl().BeginFragmentShaderATI();
  gl().SampleMapATI(GL_REG_0_ATI, GL_TEXTURE0, GL_SWIZZLE_STR_ATI);
  gl().ColorFragmentOp1ATI(GL_MOV_ATI, GL_REG_0_ATI, GL_NONE, GL_NONE, GL_REG_0_ATI, GL_NONE, GL_NONE);
  ctx.program.ati_compiling = false;
  // Called for the NIR it leaves in shader_nir; the colour is not used.
  run({0, 0, 0, 0}, {1, 1, 1, 1});
  std::array<gl_texture_index, 6> targets;
  // One entry for each texture unit, all of them 2D, so a lowered fetch must end up with two
  // coordinates.
  targets.fill(TEXTURE_2D_INDEX);
  ASSERT_TRUE(ati_fragment_shader_lower_samplers(shader_nir.get(), targets));
  EXPECT_TRUE(is_valid(shader_nir.get()));
  for (nir_instr& instr : nir_entrypoint_impl(shader_nir.get())->each<nir_instr>())
    if (const nir_tex_instr* tex = instr.as<nir_tex_instr>()) {
      EXPECT_EQ(tex->sampler_dim, GLSL_SAMPLER_DIM_2D);
      EXPECT_EQ(tex->coord_components, 2);
    }
}

// The name and the binding each hold the shader; a generated name that was never bound holds nothing.
TEST_F(ati_commands, deleting_a_shader_frees_its_name_and_drops_the_binding) {
  // Returns the first of two consecutive names; name + 1 stays reserved and is never bound.
  const GLuint name = gl().GenFragmentShadersATI(2);
  gl().BindFragmentShaderATI(name);
  const ref<ati_fragment_shader> shader = ctx.program.current_ati_shader;
  // The name, the binding and the local reference. The delete drops the first two, leaving 1.
  EXPECT_EQ(shader->reference.count(), 3);
  gl().DeleteFragmentShaderATI(name);
  EXPECT_EQ(ctx.program.current_ati_shader, ctx.shared->default_ati_shader);
  EXPECT_EQ(shader->reference.count(), 1);
  gl().DeleteFragmentShaderATI(name + 1);
  // Getting the same first name again shows that both were freed, since the block needs two free
  // names in a row.
  EXPECT_EQ(gl().GenFragmentShadersATI(2), name);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST(ati_fragment_shader, a_program_that_outlives_its_shader_forgets_it) {
  ref<gl_program> program = make_ref<gl_program>(VORL_SHADER_FRAGMENT, 1, true);
  {
    // The shader holds a counted reference to the program, while the program points back without
    // one. At the end of this block the shader dies and has to clear that pointer, because the
    // local reference keeps the program alive.
    ref<ati_fragment_shader> shader = make_ref<ati_fragment_shader>();
    shader->program = program;
    program->ati_fs = shader.get();
  }
  EXPECT_EQ(program->ati_fs, nullptr);
}

}  // namespace
}  // namespace brelind
