// Builds SPIR-V modules word by word, for the cases that glslang cannot make, and runs the translator's declaration
// walk on them with the messages collected.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/spirv/preamble.h"
#include "compiler/spirv/state.h"
#include "compiler/spirv/types.h"
#include "util/tree_alloc.h"

namespace brelind {

class spirv_module_builder {
 public:
  uint32_t id() { return next_id_++; }

  // An instruction: the opcode and its operand words.
  void op(spv_op opcode, std::initializer_list<uint32_t> operands) { op(opcode, std::vector<uint32_t>(operands)); }
  void op(spv_op opcode, const std::vector<uint32_t>& operands) {
    words_.push_back(uint32_t(operands.size() + 1) << 16 | uint32_t(opcode));
    words_.insert(words_.end(), operands.begin(), operands.end());
  }
  // An instruction whose operands are `before`, a string, then `after`.
  void op_string(spv_op opcode, std::initializer_list<uint32_t> before, std::string_view text,
                 std::initializer_list<uint32_t> after = {}) {
    std::vector<uint32_t> operands(before);
    const std::vector<uint32_t> packed = string_words(text);
    operands.insert(operands.end(), packed.begin(), packed.end());
    operands.insert(operands.end(), after.begin(), after.end());
    op(opcode, operands);
  }
  void raw(uint32_t word) { words_.push_back(word); }

  static std::vector<uint32_t> string_words(std::string_view text) {
    std::vector<uint32_t> packed(text.size() / 4 + 1, 0);
    std::memcpy(packed.data(), text.data(), text.size());
    return packed;
  }

  // The usual start: Shader, Logical GLSL450, and an entry point "main" of the model on function `main`.
  void shader_preamble(spv_execution_model model = spv_execution_model::GLCompute) {
    op(spv_op::OpCapability, {uint32_t(spv_capability::Shader)});
    op(spv_op::OpMemoryModel, {uint32_t(spv_addressing_model::Logical), uint32_t(spv_memory_model::GLSL450)});
    main = id();
    op_string(spv_op::OpEntryPoint, {uint32_t(model), main}, "main");
  }

  std::vector<uint32_t> finish(uint32_t version = spirv_version_1_0, uint32_t generator = 0) const {
    std::vector<uint32_t> module = {spirv_magic_number, version, generator, next_id_, 0};
    module.insert(module.end(), words_.begin(), words_.end());
    return module;
  }

  uint32_t main = 0;

 private:
  uint32_t next_id_ = 1;
  std::vector<uint32_t> words_;
};

// The translation state for a module, with every message kept.
struct spirv_test_state {
  std::vector<std::string> messages;
  spirv_translation_options options;
  tree_ptr<spirv_translation_state> state;

  static void collect(void* data, spirv_message_level, size_t, const char* message) {
    static_cast<spirv_test_state*>(data)->messages.emplace_back(message);
  }

  spirv_test_state() {
    options.environment = spirv_environment::opengl;
    options.message_callback = collect;
    options.message_data = this;
  }

  // Creates the state; false when the header is refused.
  bool create(const std::vector<uint32_t>& words, gl_shader_stage stage = VORL_SHADER_COMPUTE,
              const char* entry = "main") {
    module = words;
    state.reset(vtn_builder_create(module, stage, entry, options));
    return bool(state);
  }

  // Runs the declarations; false when the translation failed.
  bool declare(const std::vector<uint32_t>& words, gl_shader_stage stage = VORL_SHADER_COMPUTE,
               std::span<const spirv_specialization> specializations = {}) {
    if (!create(words, stage)) return false;
    try {
      vtn_translate_declarations(*state, specializations, nullptr);
      return true;
    } catch (const vtn_translation_failure&) {
      return false;
    }
  }

  // Whether some message contains the text.
  bool said(std::string_view text) const {
    for (const std::string& message : messages)
      if (message.find(text) != std::string::npos) return true;
    return false;
  }
  std::string all_messages() const {
    std::string text;
    for (const std::string& message : messages) text += message + "\n";
    return text;
  }

  vtn_value& value(uint32_t id) { return state->values[id]; }
  vtn_type& type(uint32_t id) { return *state->values[id].type; }

  std::vector<uint32_t> module;
};

}  // namespace brelind
