// A shader taken through the front end, to IR that is not yet lowered.
#pragma once

#include "compiler/glsl/builtins/builtin_functions.h"
#include "compiler/glsl/compile_shader.h"
#include "compiler/glsl/ir/validate.h"
#include "compiler/glsl/parse/parse.h"
#include "compiler/glsl/parse/parse_state.h"
#include "compiler/glsl/parse/shader_layout.h"
#include "support/glsl/test_context.h"

namespace brelind {

// Runs a shader through preprocessing, translation, layout collection and IR validation while it
// is constructed. The error flag is tested again before validation, since collecting the layout
// may set it too. After an error `violation` stays empty, so callers must check `state->error` as
// well.
struct translated_shader {
  translated_shader(const glsl_context& ctx, gl_shader_stage stage, std::string_view source)
      : state(glsl_parse_state_create(ctx, stage)) {
    glsl_translate(*state, glsl_preprocess(*state, source), instructions);
    if (!state->error) glsl_collect_shader_layout(*state);
    if (!state->error) violation = ir_find_violation(instructions);
  }

  builtin_functions_reference builtins;
  tree_ptr<glsl_parse_state> state;
  ir_list instructions;
  std::string violation;
};

}  // namespace brelind
