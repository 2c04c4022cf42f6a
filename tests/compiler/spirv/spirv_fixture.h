// Runs the translator's declaration walk on modules, with the messages collected.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/nir/core/validate.h"
#include "compiler/spirv/module/preamble.h"
#include "compiler/spirv/module/spirv_to_nir.h"
#include "compiler/spirv/module/state.h"
#include "compiler/spirv/types/types.h"
#include "support/spirv/module_builder.h"
#include "util/memory/tree_alloc.h"

namespace brelind {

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

// A whole translation through spirv_module_to_nir for OpenGL, with its messages.
inline spirv_translation_options opengl_translation_options() {
  spirv_translation_options options;
  options.environment = spirv_environment::opengl;
  return options;
}

struct spirv_translated {
  // The shader's types outlive the translation only while the cache is held.
  std::unique_ptr<glsl_type_cache_reference> types = std::make_unique<glsl_type_cache_reference>();
  tree_ptr<nir_shader> shader;
  std::string messages;

  explicit spirv_translated(const std::vector<uint32_t>& words, gl_shader_stage stage = VORL_SHADER_COMPUTE,
                            spirv_translation_options options = opengl_translation_options()) {
    options.message_data = &messages;
    options.message_callback = [](void* data, spirv_message_level, size_t, const char* text) {
      *static_cast<std::string*>(data) += std::string(text) + "\n";
    };
    if (!words.empty()) shader.reset(spirv_module_to_nir(words, {}, stage, "main", options, nullptr));
  }
};

// The part of a module whose words a mutation test changes.
enum class spirv_section { declarations, functions };

// Changes words of the module's section at random, or cuts the module off there, `rounds` times: each result must
// translate to valid NIR or be refused, with a message unless it was cut to its header, and neither crash nor hang. A
// changed opcode keeps its instruction's length and lies below `opcode_limit`.
inline void expect_mutated_modules_translate_or_fail(
    const std::vector<uint32_t>& module, gl_shader_stage stage, uint32_t seed, unsigned rounds, uint32_t opcode_limit,
    spirv_section section = spirv_section::functions,
    const spirv_translation_options& options = opengl_translation_options()) {
  ASSERT_FALSE(module.empty());
  size_t functions = spirv_header_words;
  while (functions < module.size() && spv_op(module[functions] & 0xffff) != spv_op::OpFunction)
    functions += std::max(1u, module[functions] >> 16);
  ASSERT_LT(functions, module.size());
  const size_t first = section == spirv_section::functions ? functions : spirv_header_words;
  const size_t end = section == spirv_section::functions ? module.size() : functions;
  uint32_t state = seed;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  for (unsigned round = 0; round < rounds; ++round) {
    std::vector<uint32_t> words = module;
    const size_t at = first + next() % (end - first);
    switch (round % 4) {
      case 0: words[at] = next() % 64; break;                                         // a small id or literal
      case 1: words[at] ^= 1u << (next() % 32); break;                                // one bit
      case 2: words[at] = (words[at] & 0xffff0000) | (next() % opcode_limit); break;  // another opcode
      case 3: words.resize(at); break;                                                // cut off
    }
    SCOPED_TRACE(round);
    spirv_translated t(words, stage, options);
    if (t.shader)
      EXPECT_EQ(nir_validation_errors(t.shader.get()), "");
    else if (words.size() > spirv_header_words)
      EXPECT_NE(t.messages, "");
  }
}

}  // namespace brelind
