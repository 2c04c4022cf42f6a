/*
 * Compiles GLSL sources with glsl_compile_shader and checks what stays in the shader object:
 * status, log, language flags, layouts and the NIR, which glsl_compiled_nir reads back for
 * validation and printing. Other tests call the stages one by one, from parse state through
 * translation and lowering to NIR, to look at results between them or to compare a direct
 * translation with the stored one. Each test makes its own context and keeps a
 * builtin_functions_reference alive across its compiles. Two tests bound the time and the type
 * cache growth of shaders with thousands of structures, and the last runs over an external set of
 * Khronos cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <sstream>

#include "compiler/glsl/builtins/builtin_functions.h"
#include "compiler/glsl/compile_shader.h"
#include "compiler/glsl/ir/function.h"
#include "compiler/glsl/parse/parse.h"
#include "compiler/glsl/parse/parse_state.h"
#include "compiler/glsl/passes/ir_to_nir.h"
#include "compiler/glsl/passes/pipeline.h"
#include "compiler/nir/core/print.h"
#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/validate.h"
#include "support/glsl/khronos_cases.h"
#include "support/glsl/test_context.h"

namespace brelind {
namespace {

// Ends inside an open "vec4(", so each case supplies constructor arguments and the test closes the
// call and main. The arguments must therefore be one scalar or reach four components, which is why
// some cases are padded with 0: imageSize of a cube gives two, imageSamples one, and the 0 is the
// fourth. The #version has to follow the opening delimiter at once to stay on the first line.
constexpr char resources[] = R"(#version 460
    #extension GL_ARB_bindless_texture : enable
    #extension GL_ARB_shader_clock : enable
    #extension GL_ARB_sparse_texture2 : enable
    #extension GL_KHR_shader_subgroup_ballot : enable
    #extension GL_KHR_shader_subgroup_clustered : enable
    #extension GL_KHR_shader_subgroup_vote : enable
    layout(r32i) uniform iimage2DMS samples;
    layout(rgba8) uniform imageCube cube;
    layout(binding = 0) uniform atomic_uint counter;
    uniform sampler2D plain;
    uniform sampler2DArrayShadow shadow;
    uniform int i;
    uniform uvec2 handle;
    buffer B { coherent uvec4 v; float tail[]; } b;
    subroutine float kind(float x);
    subroutine(kind) float twice(float x) { return 2 * x; }
    subroutine uniform kind chosen[2];
    in vec4 p;
    out vec4 color;
    vec4 fetch(sampler2D s) { return texelFetch(s, ivec2(p), 1); }
    void main() { color = vec4()";

TEST(builtins, become_their_instructions) {
  // The second string is searched for in the printed NIR, so where a case calls several functions
  // only one is checked by name, and the others must merely compile and validate. Signedness shows
  // in the names: the signed image gives imin, the uvec4 in the buffer gives umax.
  const std::pair<const char*, const char*> cases[] = {
      {"imageAtomicCompSwap(samples, ivec2(p), i, 1, 2)", "image_deref_atomic_swap"},
      {"imageAtomicMin(samples, ivec2(p), i, 1)", "imin"},
      {"(imageStore(cube, ivec3(p), p), imageLoad(cube, ivec3(p)))", "image_deref_store"},
      {"imageSize(cube), imageSamples(samples), 0", "image_deref_size"},
      {"sparseImageLoadARB(cube, ivec3(p), color)", "image_deref_sparse_load"},
      {"atomicCounterIncrement(counter), atomicCounterSubtract(counter, 2u), 0, 0", "atomic_counter_add_deref"},
      {"atomicMax(b.v.z, 1u), atomicCompSwap(b.v[i], 1u, 2u), 0, 0", "umax"},
      {"b.tail.length()", "deref_buffer_array_length"},
      {"(memoryBarrierImage(), clock2x32ARB().x)", "barrier"},
      {"subgroupAllEqual(p), subgroupBallot(i > 0).x, subgroupInverseBallot(b.v), 0", "vote_feq"},
      {"subgroupClusteredMax(ivec4(p), 4u)", "imax"},
      {"interpolateAtOffset(p.wz, p.xy), interpolateAtSample(p[i], i), 0", "interp_deref_at_sample"},
      {"textureGatherOffsets(plain, p.xy, ivec2[](ivec2(1), ivec2(2), ivec2(3), ivec2(-4)), 2)", "tg4"},
      {"textureGradOffset(shadow, p, p.xy, p.zw, ivec2(1)), textureSize(shadow, i)", "txd"},
      {"sparseTexelsResidentARB(sparseTextureARB(plain, p.xy, color))", "is_sparse_texels_resident"},
      {"textureQueryLod(plain, p.xy), textureQueryLevels(plain), fetch(plain).x", "txf"},
      {"fetch(sampler2D(handle)).xy, uvec2(plain)", "unpack_64_2x32"},
      {"chosen[i](p.x)", "call"},
  };
  glsl_test_context context;
  // Sets every stage and feature bit, since the subgroup cases run in a fragment shader.
  context.constants.subgroup_supported_stages = context.constants.subgroup_supported_features = ~0u;
  // Never read afterwards; what matters is that it lives until the last compile of the test.
  const builtin_functions_reference builtins;
  for (const auto& [arguments, instruction] : cases) {
    shader_object shader;
    shader.stage = VORL_SHADER_FRAGMENT;
    shader.source = resources + std::string(arguments) + "); }";
    glsl_compile_shader(context.ctx, shader);
    const tree_ptr<nir_shader> nir = glsl_compiled_nir(context.ctx, shader);
    // Stops the whole test, as the checks below would be handed a null shader.
    ASSERT_TRUE(nir) << arguments << "\n" << shader.info_log;
    EXPECT_EQ(nir_validation_errors(nir.get()), "") << arguments;
    EXPECT_NE(nir_shader_to_string(nir.get()).find(instruction), std::string::npos) << arguments;
  }
}

// Every overload of the texture functions, called with plain arguments of its parameter types, compiles to valid NIR
// in a fragment shader that enables the extensions that bring them. External images are those of OpenGL ES.
TEST(builtins, every_texture_overload_compiles) {
  // Both headers come first in the generated source, so their #version must directly follow the
  // opening delimiter, and their closing newline lets the uniform declaration start on a line of
  // its own.
  constexpr char desktop[] = R"(#version 450 compatibility
      #extension GL_ARB_sparse_texture2 : enable
      #extension GL_ARB_sparse_texture_clamp : enable
      #extension GL_ARB_texture_query_lod : enable
      #extension GL_EXT_texture_shadow_lod : enable
      #extension GL_EXT_shader_samples_identical : enable
      #extension GL_ARB_shader_texture_lod : enable
      #extension GL_ARB_texture_rectangle : enable
      #extension GL_EXT_gpu_shader4 : enable
      #extension GL_EXT_texture_array : enable
      #extension GL_AMD_texture_texture4 : enable
      )";
  // GLSL ES gives float no default precision in fragment shaders, so one is set here for the
  // generated declarations.
  constexpr char es[] = R"(#version 320 es
      #extension GL_OES_EGL_image_external_essl3 : enable
      precision highp float;
      )";
  // Writes a constant of the given type as source text. A vec2 gives "vec2(0)", and an array of
  // four ivec2 gives "ivec2[4](ivec2(0), ivec2(0), ivec2(0), ivec2(0))". Constants matter because
  // GLSL wants constant expressions for many offset parameters, and zero is within their range.
  // Only one array dimension is handled, as the element's name is used as it stands.
  const auto argument = [](const glsl_type* type) {
    if (!type->is_array()) return std::string(type->name) + "(0)";
    std::string elements;
    for (unsigned i = 0; i < type->length; ++i)
      elements += std::string(i ? ", " : "") + type->array_element->name + "(0)";
    return std::string(type->array_element->name) + "[" + std::to_string(type->length) + "](" + elements + ")";
  };
  const builtin_functions_reference builtins;
  // The names are split at white space, so each piece of the literal but the last must end with a
  // space, or the names on both sides of the join would run together. Each must be a known
  // builtin, since the loop goes straight to its signatures.
  constexpr char every_function[] =
      "texture textureLod textureOffset textureProj texelFetch texelFetchOffset textureProjOffset "
      "textureLodOffset textureProjLod textureProjLodOffset textureGrad textureGradOffset textureProjGrad "
      "textureProjGradOffset textureSize textureSamples textureQueryLod textureQueryLOD textureQueryLevels "
      "textureSamplesIdenticalEXT textureGather textureGatherOffset textureGatherOffsets sparseTextureARB "
      "sparseTextureLodARB sparseTextureOffsetARB sparseTexelFetchARB sparseTexelFetchOffsetARB "
      "sparseTextureLodOffsetARB sparseTextureGradARB sparseTextureGradOffsetARB sparseTextureGatherARB "
      "sparseTextureGatherOffsetARB sparseTextureGatherOffsetsARB sparseTextureClampARB textureClampARB "
      "sparseTextureOffsetClampARB textureOffsetClampARB sparseTextureGradClampARB textureGradClampARB "
      "sparseTextureGradOffsetClampARB textureGradOffsetClampARB shadow2D shadow1DArrayLod shadow2DProjLod "
      "shadowCube shadowCubeGrad shadow2DRectProjGradOffset texture2DRect texture2DGradARB "
      "texture1DArrayLod texture3DProjLod texelFetch2DArrayOffset textureSize2DRect textureSizeBuffer "
      "texture2DProjOffset texture4";
  const struct {
    gl_api api;
    const char* header;
    const char* functions;
    bool is_external;
  } languages[] = {{gl_api::compat, desktop, every_function, false},
                   {gl_api::es2, es, "texture textureProj texelFetch textureSize", true}};
  for (const auto& [api, header, functions, is_external] : languages) {
    glsl_test_context context(api);
    std::istringstream names(functions);
    for (std::string name; names >> name;) {
      // Builds and compiles one small shader for each overload, with the first parameter, the
      // sampler, as uniform "s".
      for (const ir_function_signature& signature : builtin_find_function(name)->signatures) {
        const glsl_type* sampler = signature.parameters.first()->type;
        // The desktop pass leaves out overloads for external images and the ES pass leaves out all
        // the others, so no overload is compiled in both.
        if ((sampler->sampler_dim == GLSL_SAMPLER_DIM_EXTERNAL) != is_external) continue;
        // The results go to an output, so that no lookup is dropped as unused.
        std::string locals, arguments = "s", used;
        // Turns the remaining parameters into text. An input adds a constant to the call; an
        // output named t of type vec4 adds the local "vec4 t; ", the argument "t" and the term " +
        // float(t.x)", so its value reaches the colour as well.
        for (const ir_variable& parameter : signature.parameters) {
          // The sampler is recognised by address, as it is already the "s" at the head of the
          // arguments.
          if (&parameter == signature.parameters.first()) continue;
          if (parameter.mode != ir_var_function_out) {
            arguments += ", " + argument(parameter.type);
            continue;
          }
          locals += std::string(parameter.type->name) + " " + parameter.name + "; ";
          arguments += std::string(", ") + parameter.name;
          used += std::string(" + float(") + parameter.name + ".x)";
        }
        shader_object shader;
        shader.stage = VORL_SHADER_FRAGMENT;
        // Taking ".x" and converting to float lets one template serve results of float, integer
        // and bool types. It also works on scalar results, such as those of shadow lookups,
        // because desktop GLSL allows swizzles on scalars since 4.20.
        shader.source = std::string(header) + "uniform " + sampler->name + " s;\nout vec4 color;\nvoid main() { " +
                        locals + "color = vec4(float(" + name + "(" + arguments + ").x)" + used + "); }\n";
        glsl_compile_shader(context.ctx, shader);
        const tree_ptr<nir_shader> nir = glsl_compiled_nir(context.ctx, shader);
        ASSERT_TRUE(nir) << *shader.source << "\n" << shader.info_log;
        EXPECT_EQ(nir_validation_errors(nir.get()), "") << *shader.source;
        // A texture instruction reads its texture.
        EXPECT_NE(nir_shader_to_string(nir.get()).find("(texture_deref"), std::string::npos) << *shader.source;
      }
    }
  }
}

// What a compile leaves in the shader: its status and log, NIR only when it compiled, the language facts, and the
// layouts that the source declared even when they break a limit.
TEST(compile_shader, leaves_status_log_and_language_in_the_shader) {
  // One source with the exact log and the language flags it should leave behind. The flags default
  // to false, so a case spells them out only where its version grants them.
  struct compile_case {
    gl_shader_stage stage;
    const char* source;
    const char* log;
    bool implicit_conversions = false, gpu_shader5_features = false;
  };
  // The flags are expected even when the compile fails: the 330 source with a syntax error still
  // allows implicit conversions. The two compute sources share version 420, and only the one that
  // requires GL_ARB_compute_shader compiles. A source without #version is expected to behave as
  // one without implicit conversions, unlike version 120.
  const compile_case cases[] = {
      {VORL_SHADER_VERTEX, "#version 330\nvoid main() { int a = 1 }",
       "0:2(25): error: syntax error, unexpected '}', expecting ',' or ';'\n", true},
      {VORL_SHADER_COMPUTE, "#version 420\nvoid main() {}",
       "0:0(0): error: Compute shaders require GLSL 4.30 or GLSL ES 3.10\n", true, true},
      {VORL_SHADER_COMPUTE,
       "#version 420\n#extension GL_ARB_compute_shader : require\nlayout(local_size_x = 2) in;\nvoid main() {}", "",
       true, true},
      {VORL_SHADER_VERTEX, "void main() { gl_Position = vec4(0.0); }", ""},
      {VORL_SHADER_VERTEX, "#version 120\nvoid main() { gl_Position = vec4(0.0); }", "", true},
      {VORL_SHADER_VERTEX, "#version 300 es\nvoid main() { gl_Position = vec4(0.0); }", ""},
      {VORL_SHADER_GEOMETRY,
       "#version 330\nlayout(points) in;\nlayout(points, max_vertices = 300) out;\nvoid main() {}",
       "0:3(16): error: maximum output vertices (300) exceeds GL_MAX_GEOMETRY_OUTPUT_VERTICES\n", true},
  };
  glsl_test_context context(gl_api::compat);
  const builtin_functions_reference builtins;
  for (const compile_case& c : cases) {
    shader_object shader;
    shader.stage = c.stage;
    shader.source = c.source;
    glsl_compile_shader(context.ctx, shader);
    // In this table an empty log stands for success, so a case that compiles with warnings cannot
    // be expressed here.
    const bool failed = *c.log != 0;
    EXPECT_EQ(shader.info_log, c.log) << c.source;
    EXPECT_EQ(shader.compile_status, failed ? shader_compile_status::failed : shader_compile_status::compiled)
        << c.source;
    EXPECT_EQ(shader.compiled_nir.empty(), failed) << c.source;
    EXPECT_EQ(shader.implicit_conversions_allowed, c.implicit_conversions) << c.source;
    EXPECT_EQ(shader.gpu_shader5_features, c.gpu_shader5_features) << c.source;
  }

  shader_object geometry;
  geometry.stage = VORL_SHADER_GEOMETRY;
  // Picks the max_vertices = 300 case by its position, so a case inserted before it means this
  // index has to move too.
  geometry.source = cases[6].source;
  glsl_compile_shader(context.ctx, geometry);
  EXPECT_EQ(geometry.layout.geometry.vertices_out, 300) << "the declared count is kept";
}

// Subroutines without an index take the lowest that no other subroutine has.
TEST(compile_shader, numbers_subroutines_around_explicit_indices) {
  glsl_test_context context;
  const builtin_functions_reference builtins;
  const tree_ptr<glsl_parse_state> state = glsl_parse_state_create(context.ctx, VORL_SHADER_VERTEX);
  ir_list instructions;
  glsl_translate(*state, glsl_preprocess(*state, R"(#version 430
      subroutine vec4 S();
      subroutine(S) vec4 a() { return vec4(1.0); }
      layout(index = 0) subroutine(S) vec4 b() { return vec4(2.0); }
      subroutine(S) vec4 c() { return vec4(3.0); }
      layout(index = 2) subroutine(S) vec4 d() { return vec4(4.0); }
      subroutine uniform S s;
      void main() { gl_Position = s(); })"),
                 instructions);
  // Checked before the indices are read, because they say nothing if the source did not translate.
  ASSERT_EQ(state->info_log, "");
  glsl_lower_shader(instructions, *state);
  std::map<std::string, int> indices;
  for (const ir_function* function : state->subroutine_functions) indices[function->name] = function->subroutine_index;
  // Declaration order alone would give a = 0. As b holds 0 and d holds 2, a gets 1 and c skips to
  // 3, although d is declared after c: the explicit indices must all be known before the others
  // are handed out.
  EXPECT_EQ(indices, (std::map<std::string, int>{{"a", 1}, {"b", 0}, {"c", 3}, {"d", 2}}));
}

// Structures that differ only by name are interned in constant time each, so that a shader's count of them costs it
// linear time, and so that a context's later shaders do not pay for the earlier ones'. Times are the thread's own,
// so that a loaded machine does not move them much.
TEST(compile_shader, declares_many_structures_in_linear_time) {
  glsl_test_context context{gl_api::es2};
  const builtin_functions_reference builtins;
  // Returns the processor time of one compile of a shader with the given number of structures. The
  // source is put together before the clock starts, so its cost is not counted, and main uses the
  // first structure, so the count must be at least 1.
  const auto compile_seconds = [&](const std::string& prefix, unsigned count) {
    std::string source = "#version 100\nprecision mediump float;\n";
    for (unsigned i = 0; i < count; i++) source += "struct " + prefix + std::to_string(i) + " { float a; };\n";
    source += "void main() { gl_FragColor = vec4(" + prefix + "0(1.0).a); }\n";
    shader_object shader;
    shader.stage = VORL_SHADER_FRAGMENT;
    shader.source = std::move(source);
    timespec start, end;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    glsl_compile_shader(context.ctx, shader);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    EXPECT_EQ(shader.compile_status, shader_compile_status::compiled) << shader.info_log;
    // The nanosecond difference may be negative and the sum is still right: from 1 s 900000000 ns
    // to 2 s 100000000 ns gives 1 - 0.8 = 0.2 seconds.
    return double(end.tv_sec - start.tv_sec) + 1e-9 * double(end.tv_nsec - start.tv_nsec);
  };
  std::vector<double> seconds;
  // Each round has its own prefix, so its 2000 names are new to the context. If interning compared
  // them with earlier ones, the cost would climb from round to round and show most in the last.
  for (unsigned round = 0; round < 10; round++)
    seconds.push_back(compile_seconds("R" + std::to_string(round) + "_", 2000));
  // The fastest round is the yardstick, not the first, so a slow start does not loosen the limit.
  const double fastest = *std::ranges::min_element(seconds);
  // The constant absorbs noise when the times are tiny: a fastest round of 0.01 s allows the last
  // 0.08 s.
  EXPECT_LT(seconds.back(), 3 * fastest + 0.05) << "the tenth shader of 2,000 structures is slower than the first";
  // Comparing each structure with every earlier one took minutes here.
  EXPECT_LT(compile_seconds("S", 100000), 30.0);
}

// A compiled shader keeps its NIR serialised, so that the types made for it go when the compile ends: a program that
// compiles shaders of new structures again and again must not grow without end.
TEST(compile_shader, leaves_none_of_its_structure_types_behind) {
  glsl_test_context context{gl_api::es2};
  const builtin_functions_reference builtins;
  std::vector<size_t> types_after;
  // New names in each round keep a round from reusing the types of an earlier one, so types left
  // behind would raise the count by thousands each time.
  for (unsigned round = 0; round < 8; round++) {
    std::string source = "#version 100\nprecision mediump float;\n";
    const std::string prefix = "S" + std::to_string(round) + "_";
    for (unsigned i = 0; i < 2000; i++) source += "struct " + prefix + std::to_string(i) + " { float a[3]; };\n";
    // Uses the last structure and its array member, so that types made for this shader are really
    // part of the compiled code.
    source += "void main() { " + prefix + "1999 s; s.a[1] = 2.0; ";
    source += "gl_FragColor = vec4(s.a[1]); }\n";
    shader_object shader;
    shader.stage = VORL_SHADER_FRAGMENT;
    shader.source = std::move(source);
    glsl_compile_shader(context.ctx, shader);
    ASSERT_EQ(shader.compile_status, shader_compile_status::compiled) << shader.info_log;
    // The shader object is still alive here, so the count also shows that its stored form holds on
    // to no types.
    types_after.push_back(glsl_type_cache_size());
  }
  // The first compile is the baseline, not the state before it, so types that are made once and
  // then shared do not count as growth.
  EXPECT_EQ(types_after.back(), types_after.front()) << "each compile left types behind";
}

TEST(compile_shader, prints_the_syntax_tree_to_standard_output) {
  glsl_test_context context;
  const builtin_functions_reference builtins;
  shader_object shader;
  shader.source = "#version 330\nint a = 1;\nvoid main() {}";
  // The capture has to start before the compile, and reading it back ends it.
  testing::internal::CaptureStdout();
  glsl_compile_shader(context.ctx, shader, {.dump_syntax_tree = true});
  // The spacing and the closing blank lines are part of the expectation; the #version line does
  // not appear in the printed tree.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "int a = 1 ; void  main (){\n}\n\n\n");
}

// The expansion of named strings is kept, so that a later forced compile sees the strings as they were.
TEST(compile_shader, keeps_the_expansion_of_includes_for_a_forced_compile) {
  // Knows a single path, whose text can be changed between compiles to tell a fresh lookup from
  // the kept expansion.
  struct named_strings final : shader_include_source {
    std::optional<std::string> lookup_include(std::string_view path) override {
      return path == "/body" ? std::optional(text) : std::nullopt;
    }
    unsigned include_cursor() const override { return 0; }
    void set_include_cursor(unsigned) override {}
    std::string text = "void main() { gl_Position = vec4(1.0); }\n";
  } strings;
  glsl_test_context context;
  // The context keeps a plain pointer, so the strings are declared before it and outlive it.
  context.ctx.includes = &strings;
  const builtin_functions_reference builtins;
  shader_object shader;
  shader.source = "#version 330\n#extension GL_ARB_shading_language_include : require\n#include \"/body\"\n";
  glsl_compile_shader(context.ctx, shader);
  ASSERT_EQ(shader.compile_status, shader_compile_status::compiled) << shader.info_log;
  ASSERT_TRUE(shader.fallback_source);
  EXPECT_NE(shader.fallback_source->find("gl_Position = vec4(1.0)"), std::string::npos) << *shader.fallback_source;

  // From here on a new expansion of the include would fail to parse, so success below proves that
  // the kept text was compiled.
  strings.text = "syntax error\n";
  // Set by hand to put the shader in the state of one whose compile was skipped, which the forced
  // compile then has to make good.
  shader.compile_status = shader_compile_status::skipped;
  glsl_compile_shader(context.ctx, shader, {.force_recompile = true});
  EXPECT_EQ(shader.compile_status, shader_compile_status::compiled) << shader.info_log;
  EXPECT_TRUE(shader.fallback_source) << "a forced compile keeps the text it compiled";

  // The kept expansion belongs to the old source, so an ordinary compile of a new one has to drop
  // it, or a later forced compile would use the wrong text.
  shader.source = "#version 330\nvoid main() {}";
  glsl_compile_shader(context.ctx, shader);
  EXPECT_FALSE(shader.fallback_source) << "a source without includes needs no copy";
}

// The translation itself, without the stored form that the compile keeps; values are numbered in order, as they
// are when read back.
std::string translated_nir(const glsl_test_context& context, const shader_object& shader) {
  // The shader needs its stage and source set but need not have been compiled; the copy test
  // passes a fresh one.
  const tree_ptr<glsl_parse_state> state = glsl_parse_state_create(context.ctx, shader.stage);
  ir_list instructions;
  // Preprocessing and translation share one parse state, and the instructions must be lowered
  // before they are turned into NIR.
  glsl_translate(*state, glsl_preprocess(*state, *shader.source), instructions);
  glsl_lower_shader(instructions, *state);
  const tree_ptr<nir_shader> nir(glsl_ir_to_nir(instructions, shader.stage,
                                                context.ctx.constants.compiler_options[shader.stage].nir_options,
                                                &shader.compiled_source_blake3));
  // The printed text contains the value numbers, so without this step two equal shaders could
  // print differently.
  for (nir_function_impl& impl : nir->impls()) nir_impl_index_ssa_defs(&impl);
  return nir_shader_to_string(nir.get());
}

// A whole scalar or vector written from a variable or a constant is copied; a part of one, or a computed value, is
// stored.
TEST(compile_shader, copies_whole_values_of_variables_and_constants) {
  const glsl_test_context context;
  const builtin_functions_reference builtins;
  // The flag says whether a copy is expected. The third source writes all of c, but in two halves,
  // so it must not count as a whole copy.
  const std::pair<const char*, bool> cases[] = {
      {"c = u;", true},
      {"c = vec4(1.0, 2.0, 3.0, 4.0);", true},
      {"c.xy = u.zw; c.zw = u.xy;", false},
      {"c = u * 2.0;", false},
  };
  for (const auto& [body, copies] : cases) {
    shader_object shader;
    shader.stage = VORL_SHADER_FRAGMENT;
    shader.source = std::string("#version 450\nuniform vec4 u;\nout vec4 c;\nvoid main() { ") + body + " }\n";
    const std::string nir = translated_nir(context, shader);
    // Compares in both directions: a missing copy fails the first two sources, and an unwanted one
    // fails the other two.
    EXPECT_EQ(nir.find("copy_deref") != nir.npos, copies) << body << "\n" << nir;
  }
}

// The NIR that a compile keeps for its links reads back valid, and equal to the translation.
TEST(khronos_cases, valid_shaders_give_valid_nir) {
  const std::vector<khronos_case> cases = load_khronos_cases();
  // Without the case files the test is reported as skipped instead of passing with nothing
  // checked.
  if (cases.empty()) GTEST_SKIP() << "no Khronos cases; set BRELIND_GLSL_CASES to their folder";
  // Both contexts are made once and shared by all cases, so many shaders pass through the same
  // context one after another.
  const glsl_test_context es(gl_api::es2), core(gl_api::core);
  const builtin_functions_reference builtins;
  for (const khronos_case& each : cases) {
    // Cases that are allowed to be rejected prove nothing here, because the checks below demand
    // NIR from each shader.
    if (each.may_fail_to_compile()) continue;
    for (const std::vector<khronos_shader>& program : each.programs)
      for (const khronos_shader& source : program) {
        shader_object shader;
        shader.stage = source.stage;
        shader.source = source.source;
        // Binds to one of the two contexts without copying; anything that is not ES 2 uses the
        // core one.
        const glsl_test_context& context = each.api == gl_api::es2 ? es : core;
        glsl_compile_shader(context.ctx, shader);
        const tree_ptr<nir_shader> nir = glsl_compiled_nir(context.ctx, shader);
        ASSERT_TRUE(nir) << each.name << "\n" << shader.info_log;
        EXPECT_EQ(nir_validation_errors(nir.get()), "") << each.name;
        // Compares the form that went through storage with a direct translation of the same
        // source, so anything lost or changed in storing that shows in the printed text fails
        // here.
        EXPECT_EQ(nir_shader_to_string(nir.get()), translated_nir(context, shader)) << each.name;
      }
  }
}

}  // namespace
}  // namespace brelind
