// Compiled stages put into a program as the link driver leaves them, for tests of the steps that describe a program's
// interfaces. Each test runs those steps itself.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "compiler/glsl/builtins/builtin_functions.h"
#include "compiler/glsl/compile_shader.h"
#include "compiler/nir/core/shader.h"
#include "compiler/program/shader_program.h"
#include "support/glsl/test_context.h"

namespace brelind {

struct interface_fixture {
  explicit interface_fixture(gl_api api = gl_api::core) : context(api) {
    clear_shader_program_data(program);
    program.data->link_status = program_link_status::linked;
  }

  // Compiles the stage and places it in the program; false, with the log, when it does not compile.
  ::testing::AssertionResult add(gl_shader_stage stage, const std::string& source) {
    shader_object shader;
    shader.stage = stage;
    shader.source = source;
    glsl_compile_shader(context.ctx, shader);
    tree_ptr<nir_shader> nir = glsl_compiled_nir(context.ctx, shader);
    if (!nir) return ::testing::AssertionFailure() << shader.info_log;
    auto linked = std::make_unique<linked_shader>();
    linked->stage = stage;
    linked->program = make_ref<gl_program>(stage, 1, false);
    linked->program->nir = std::move(nir);
    linked->program->shader_program = &program;
    program.linked_shaders[stage] = std::move(linked);
    program.data->linked_stages |= shader_stage_bit(stage);
    program.glsl_version = shader.version;
    program.is_es = shader.is_es;
    return ::testing::AssertionSuccess();
  }

  gl_program& stage(gl_shader_stage stage) { return *program.linked_shaders[stage]->program; }
  nir_shader& nir(gl_shader_stage stage) { return *this->stage(stage).nir; }
  shader_program_data& data() { return *program.data; }
  bool linked() const { return program.data->is_linked(); }

  const uniform_storage* uniform(std::string_view name) const {
    for (const uniform_storage& uniform : program.data->uniforms)
      if (uniform.name.string == name) return &uniform;
    return nullptr;
  }

  glsl_test_context context;
  builtin_functions_reference builtins;
  shader_program program;
};

}  // namespace brelind
