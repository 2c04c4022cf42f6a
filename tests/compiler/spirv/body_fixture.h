// Translates the one function of a module whose body is a single block, instruction by instruction through the body
// dispatch, so that the handlers of function bodies can be tested before the control-flow translation takes whole
// functions. The result runs on the NIR interpreter.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/nir/core/print.h"
#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/validate.h"
#include "compiler/spirv/module/dispatch.h"
#include "compiler/spirv/module/spirv_to_nir.h"
#include "compiler/spirv/module/ssa_value.h"
#include "spirv_fixture.h"
#include "support/nir/interpreter.h"

namespace brelind {

// Structure and returns carry nothing in a body of one block.
inline bool skipped_in_straight_line_body(spv_op opcode) {
  return opcode == spv_op::OpFunction || opcode == spv_op::OpFunctionEnd || opcode == spv_op::OpLabel ||
         opcode == spv_op::OpReturn;
}

struct spirv_body_test : spirv_test_state {
  // Translates the module; false when the translation failed, with the reason among the messages.
  bool translate(const std::vector<uint32_t>& words, gl_shader_stage stage = VORL_SHADER_COMPUTE) {
    if (!create(words, stage)) return false;
    spirv_translation_state& b = *state;
    try {
      const uint32_t* position = vtn_translate_declarations(b, {}, nullptr);
      const uint32_t* end = b.words.data() + b.words.size();
      vtn_walk_instructions(b, position, end, vtn_record_result_type);
      nir_function* function = nir_function_create(b.shader, "main");
      function->is_entrypoint = true;
      b.nb = nir_builder(nir_function_impl_create(function));
      vtn_walk_instructions(b, position, end, [](spirv_translation_state& b, spv_op opcode, vtn_words w) {
        if (!skipped_in_straight_line_body(opcode)) vtn_dispatch_body_op(b, opcode, w);
        return true;
      });
      return true;
    } catch (const vtn_translation_failure&) {
      return false;
    }
  }

  nir_shader* shader() const { return state->shader; }
  std::string nir() const { return nir_shader_to_string(state->shader); }
  std::string validation_errors() const { return nir_validation_errors(state->shader); }

  // Stores the value of each id, widened to 32-bit words, to an output of its own at location i, and runs the
  // shader.
  nir_run_result run_with_outputs(std::span<const uint32_t> ids) {
    nir_builder& nb = state->nb;
    for (size_t i = 0; i < ids.size(); ++i) {
      nir_def* value = vtn_def_of_id(*state, ids[i]);
      if (value->bit_size != 32) value = nb.u2u(value, 32);
      nir_variable* out = nir_variable_create(shader(), nir_var_shader_out,
                                              glsl_simple_type_get(GLSL_TYPE_UINT, value->num_components, 1), "result");
      out->data.location = int(i);
      nb.store(nb.deref_var(out), value);
    }
    return nir_interpret(shader());
  }

  // How many instructions of the shader print with the text, as in "fdot4" or "@load_deref".
  unsigned count(std::string_view text) const {
    const std::string printed = nir();
    unsigned n = 0;
    for (size_t at = printed.find(text); at != std::string::npos; at = printed.find(text, at + 1)) ++n;
    return n;
  }
};

// A module through the whole translation. A failure to translate, when the module must translate, and NIR that the
// validator refuses are test failures. The record keeps the shader's types alive, since they outlive the translation.
struct spirv_translated_module {
  explicit spirv_translated_module(const std::vector<uint32_t>& words, gl_shader_stage stage = VORL_SHADER_COMPUTE,
                                   bool must_translate = true)
      : shader(spirv_module_to_nir(words, {}, stage, "main", messages.options, nullptr)) {
    if (!shader) {
      if (must_translate) ADD_FAILURE() << messages.all_messages();
      return;
    }
    const std::string errors = nir_validation_errors(shader.get());
    if (!errors.empty()) ADD_FAILURE() << errors << nir_shader_to_string(shader.get());
  }

  nir_shader* get() const { return shader.get(); }
  std::string nir() const { return nir_shader_to_string(shader.get()); }

  glsl_type_cache_reference types;
  spirv_test_state messages;
  tree_ptr<nir_shader> shader;
};

}  // namespace brelind
