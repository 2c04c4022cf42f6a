// Builds SPIR-V modules word by word, for the cases that glslang cannot make, and has glslang make the others.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/spirv/grammar.h"
#include "compiler/spirv/module/state.h"

namespace brelind {

// An enumerant, count or other value as one word of a module.
constexpr uint32_t word(auto value) { return uint32_t(value); }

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

  // The usual start: Shader and the further capabilities, Logical GLSL450, and an entry point "main" of the model on
  // function `main`.
  void shader_preamble(spv_execution_model model = spv_execution_model::GLCompute,
                       std::initializer_list<spv_capability> capabilities = {}) {
    op(spv_op::OpCapability, {uint32_t(spv_capability::Shader)});
    for (spv_capability capability : capabilities) op(spv_op::OpCapability, {uint32_t(capability)});
    op(spv_op::OpMemoryModel, {uint32_t(spv_addressing_model::Logical), uint32_t(spv_memory_model::GLSL450)});
    main = id();
    op_string(spv_op::OpEntryPoint, {uint32_t(model), main}, "main");
  }

  // The types of a function that takes nothing and returns nothing.
  struct void_function {
    uint32_t void_type, function_type;
  };
  // `main` declared with those types and given a label and a return, but not yet ended.
  void_function begin_empty_main() {
    const void_function types{id(), id()};
    op(spv_op::OpTypeVoid, {types.void_type});
    op(spv_op::OpTypeFunction, {types.function_type, types.void_type});
    op(spv_op::OpFunction, {types.void_type, main, 0, types.function_type});
    op(spv_op::OpLabel, {id()});
    op(spv_op::OpReturn, {});
    return types;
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

// The module that `glslangValidator -G` makes of the source, for OpenGL, with locations and bindings assigned
// automatically; empty, after a test failure, when it cannot compile it.
// `options` go on glslangValidator's command line, as "--target-env spirv1.3".
std::vector<uint32_t> glslang_module(std::string_view stage, std::string_view source, std::string_view options = {});

// What spirv-val finds wrong with the module for the target environment; empty when it accepts it.
std::string spirv_validation_errors(const std::vector<uint32_t>& words, std::string_view target_env = "opengl4.5");
// The module disassembled with its numeric ids and assembled again for `target_env` (as "spv1.3"); empty, after
// a test failure, when either step fails.
std::vector<uint32_t> spirv_reassembled(const std::vector<uint32_t>& words, std::string_view target_env);
// The module after `spirv-opt` with the passes given as on its command line (`-O` by default, or as
// "--strip-debug"); empty, after a test failure, when that fails.
std::vector<uint32_t> spirv_optimized(const std::vector<uint32_t>& words, std::string_view passes = "-O");

}  // namespace brelind
