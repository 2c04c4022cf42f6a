// Runs the translator's declaration walk on modules, with the messages collected.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/spirv/preamble.h"
#include "compiler/spirv/spirv_to_nir.h"
#include "compiler/spirv/state.h"
#include "compiler/spirv/types.h"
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
struct spirv_translated {
  // The shader's types outlive the translation only while the cache is held.
  std::unique_ptr<glsl_type_cache_reference> types = std::make_unique<glsl_type_cache_reference>();
  tree_ptr<nir_shader> shader;
  std::string messages;

  explicit spirv_translated(const std::vector<uint32_t>& words, gl_shader_stage stage = VORL_SHADER_COMPUTE) {
    spirv_translation_options options;
    options.environment = spirv_environment::opengl;
    options.message_data = &messages;
    options.message_callback = [](void* data, spirv_message_level, size_t, const char* text) {
      *static_cast<std::string*>(data) += std::string(text) + "\n";
    };
    if (!words.empty()) shader.reset(spirv_module_to_nir(words, {}, stage, "main", options, nullptr));
  }
};

}  // namespace brelind
