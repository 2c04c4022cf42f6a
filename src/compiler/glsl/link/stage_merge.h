// Turns the compiled shaders that a program has for one stage into one linked stage.
#pragma once

#include <memory>
#include <span>

#include "compiler/glsl/parse/context.h"

namespace brelind {

struct linked_shader;
struct shader_object;
struct shader_program;

// Null, with the link failed, after an error.
std::unique_ptr<linked_shader> link_stage_shaders(const glsl_context& ctx, shader_program& program,
                                                  std::span<shader_object* const> shaders);

}  // namespace brelind
