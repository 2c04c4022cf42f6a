// GLSL programs taken the whole way that zarn takes them: compiled and linked by the front end, prepared as the
// state tracker prepares NIR for a driver, completed as zarn shaders, linked stage to stage, compiled as variants and
// translated to SPIR-V. No Vulkan device is needed; the screen holds only the facts the compiler reads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "compiler/program/shader_program.h"
#include "drivers/zarn/shader/shader.h"
#include "drivers/zarn/shader/shader_key.h"
#include "support/glsl/test_context.h"

namespace brelind {

// A zarn screen without a device, with the device facts that shader compilation reads.
struct compiler_screen {
  explicit compiler_screen(uint32_t spirv_version = zarn_spirv_version(1, 6), bool int64 = true, bool float64 = true);

  zarn_screen* get() { return screen.get(); }
  zarn_screen* operator->() { return screen.get(); }

  std::unique_ptr<zarn_screen> screen;
};

// One stage's module and what went wrong on the way, if anything.
struct stage_module {
  gl_shader_stage stage;
  std::vector<uint32_t> words;  // empty when the translation refused
  std::string error;            // the validator's complaint
};

struct program_result {
  bool linked = false;
  std::string log;
  std::vector<stage_module> stages;
};

// How the front end links the program: a separable one is not linked stage to stage by zarn either, and each stage
// keeps the interface that it declares; `captured` names the varyings that transform feedback captures.
struct program_options {
  bool separable = false;
  std::vector<std::string> captured;
  bool separate_buffers = false;  // each captured varying to a buffer of its own
};

// The stages of one program. `key` applies to every stage; null compiles without a key. Without a target the
// modules are not validated.
program_result compile_glsl_program(compiler_screen& screen, const glsl_test_context& context,
                                    const std::vector<std::pair<gl_shader_stage, std::string>>& sources,
                                    const char* target_env, const zarn_shader_key* key = nullptr,
                                    const program_options& options = {});

// The validator's complaint about a module for a target, with the layout rules that zarn's devices have.
std::string zarn_validation_errors(const std::vector<uint32_t>& words, const char* target_env);

// The NIR of each linked stage after zarn_shader_create, for tests that look at the lowering.
struct created_program {
  ~created_program();
  bool linked = false;
  std::string log;
  zarn_screen* screen = nullptr;
  std::vector<zarn_shader*> shaders;
};
void create_glsl_program(compiler_screen& screen, const glsl_test_context& context,
                         const std::vector<std::pair<gl_shader_stage, std::string>>& sources, created_program& out,
                         const program_options& options = {});

bool have_spirv_validator();

}  // namespace brelind
