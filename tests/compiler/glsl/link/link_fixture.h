// Compiles GLSL sources and links them into a program, without a GL context.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "compiler/glsl/builtins/builtin_functions.h"
#include "compiler/glsl/compile_shader.h"
#include "compiler/glsl/link/link_program.h"
#include "compiler/nir/core/shader.h"
#include "compiler/program/shader_program.h"
#include "support/glsl/test_context.h"

namespace brelind {

struct test_source {
  gl_shader_stage stage;
  std::string text;
};

struct test_program {
  explicit test_program(const glsl_test_context& context, std::vector<test_source> sources, GLuint name = 1)
      : program(name) {
    for (const test_source& source : sources) {
      shader_object& shader = *program.shaders.emplace_back(make_ref<shader_object>());
      shader.stage = source.stage;
      shader.source = source.text;
      glsl_compile_shader(context.ctx, shader);
      compiled &= shader.compile_status == shader_compile_status::compiled;
      compile_log += shader.info_log;
    }
  }

  // True when the program linked.
  bool link(const glsl_context& ctx) {
    if (!compiled) return false;
    // The cross-stage varying optimisation is a NIR pass with tests of its own; a test that follows values
    // through the stages turns it on.
    if (optimise_varyings)
      unsetenv("VORL_GLSL_DISABLE_IO_OPT");
    else
      setenv("VORL_GLSL_DISABLE_IO_OPT", "1", 1);
    clear_shader_program_data(program);
    link_no_shaders_error(ctx, program);
    return program.data->is_linked() && link_glsl_program(ctx, program);
  }

  const std::string& log() const { return program.data->info_log; }

  bool optimise_varyings = false;
  builtin_functions_reference builtins;
  shader_program program;
  bool compiled = true;
  std::string compile_log;
};

// A program that links or fails with a message, in a context of its API with the limits that the case sets.
struct link_case {
  const char* name;
  std::vector<test_source> sources;
  const char* log;  // a part of the info log; empty for a program that links without a message
  gl_api api = gl_api::core;
  std::function<void(context_constants&)> limits = {};
  bool separable = false;
};

// A case whose log starts with "warning" links with that warning.
inline void expect_link_results(std::span<const link_case> cases) {
  for (const link_case& each : cases) {
    glsl_test_context context(each.api);
    if (each.limits) each.limits(context.constants);
    test_program program(context, each.sources);
    program.program.separable = each.separable;
    ASSERT_TRUE(program.compiled) << each.name << ": " << program.compile_log;
    const bool linked = program.link(context.ctx);
    const std::string_view expected = each.log;
    if (expected.empty()) {
      EXPECT_TRUE(linked) << each.name << ": " << program.log();
    } else {
      EXPECT_EQ(linked, expected.starts_with("warning")) << each.name << ": " << program.log();
      EXPECT_NE(program.log().find(expected), std::string::npos) << each.name << ": " << program.log();
    }
  }
}

// The global variable of that name, or null.
inline const nir_variable* variable_named(const nir_shader* shader, std::string_view name) {
  for (const nir_variable& var : shader->variables)
    if (var.name && name == var.name) return &var;
  return nullptr;
}

}  // namespace brelind
