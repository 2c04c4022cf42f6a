// Every module that is refused says why, whether glSpecializeShader's check or the translation refuses it.
#include <gtest/gtest.h>

#include "spirv_fixture.h"

namespace brelind {
namespace {

constexpr const char* fragment_source = R"(#version 450
layout(constant_id = 2) const float scale = 2.0;
layout(location = 0) in vec4 tint;
layout(location = 0) out vec4 color;
void main() { color = tint * scale; }
)";

// The word of the first instruction with the opcode.
size_t find_instruction(const std::vector<uint32_t>& words, spv_op opcode) {
  for (size_t at = spirv_header_words; at < words.size(); at += std::max(1u, words[at] >> 16))
    if (spv_op(words[at] & 0xffff) == opcode) return at;
  ADD_FAILURE() << spirv_name_op(opcode) << " not found";
  return spirv_header_words;
}

// The module with the opcode of its first `victim` changed, its length kept, as a damaged file or a fuzzer has it.
std::vector<uint32_t> with_opcode(std::vector<uint32_t> words, spv_op victim, uint32_t opcode) {
  uint32_t& head = words[find_instruction(words, victim)];
  head = (head & 0xffff0000) | opcode;
  return words;
}

constexpr uint32_t unknown_opcode = 389;

// The module with an instruction of one word and the opcode before its first `before`.
std::vector<uint32_t> with_inserted(std::vector<uint32_t> words, spv_op before, uint32_t opcode) {
  words.insert(words.begin() + ptrdiff_t(find_instruction(words, before)), 1u << 16 | opcode);
  return words;
}

TEST(spirv_refusals, every_refused_module_says_why) {
  const std::vector<uint32_t> module = glslang_module("frag", fragment_source);
  ASSERT_FALSE(module.empty());
  struct row {
    const char* what;
    std::vector<uint32_t> words;
    const char* entry;
    uint32_t spec_id;  // of the constant that glSpecializeShader is given, if not 0
    gl_spirv_result result;
    const char* said;  // by the check, or by the translation of a module that the check accepts; empty: nothing
  } const rows[] = {
      {"an unknown instruction before the entry point", with_opcode(module, spv_op::OpCapability, unknown_opcode),
       "main", 2, gl_spirv_result::entry_point_not_found, "Entry point not found for fragment shader \"main\"\n"},
      {"an OpTypeInt of two words before the entry point",
       with_opcode(module, spv_op::OpCapability, uint32_t(spv_op::OpTypeInt)), "main", 2,
       gl_spirv_result::parse_failure, "SpvOpTypeInt takes exactly 4 words, not 2"},
      {"an OpLabel before the entry point", with_opcode(module, spv_op::OpCapability, uint32_t(spv_op::OpLabel)),
       "main", 2, gl_spirv_result::entry_point_not_found, "Entry point not found for fragment shader \"main\"\n"},
      {"a vector whose operands are not types",
       with_opcode(module, spv_op::OpMemoryModel, uint32_t(spv_op::OpTypeVector)), "main", 2,
       gl_spirv_result::parse_failure, "SpvOpTypeVector takes exactly 4 words, not 3"},
      {"another entry point", module, "other", 2, gl_spirv_result::entry_point_not_found,
       "Entry point not found for fragment shader \"other\""},
      {"a SpecId that no constant has", module, "main", 7, gl_spirv_result::unknown_specialization,
       "No specialization constant of the module has SpecId 7"},
      {"an unknown instruction among the decorations", with_opcode(module, spv_op::OpDecorate, unknown_opcode), "main",
       0, gl_spirv_result::accepted, "unknown (opcode 389) outside a function"},
      {"an OpLabel among the types", with_opcode(module, spv_op::OpVariable, uint32_t(spv_op::OpLabel)), "main", 0,
       gl_spirv_result::parse_failure, "SpvOpLabel takes exactly 2 words, not 4"},
      // A null constant of an OpVariable's length would be taken for a null pointer, which every access then follows.
      {"an OpConstantNull of an OpVariable's length",
       with_opcode(module, spv_op::OpVariable, uint32_t(spv_op::OpConstantNull)), "main", 0,
       gl_spirv_result::parse_failure, "SpvOpConstantNull takes exactly 3 words, not 4"},
      {"an unknown instruction before the first function", with_inserted(module, spv_op::OpFunction, unknown_opcode),
       "main", 0, gl_spirv_result::accepted, "unknown (opcode 389) outside a function"},
      {"an unknown instruction before the first block of a function",
       with_inserted(module, spv_op::OpLabel, unknown_opcode), "main", 0, gl_spirv_result::accepted,
       "unknown (opcode 389) outside a block of a function"},
      {"a return before the first block of a function",
       with_inserted(module, spv_op::OpLabel, uint32_t(spv_op::OpReturn)), "main", 0, gl_spirv_result::accepted,
       "SpvOpReturn (opcode 253) outside a block of a function"},
      {"a bare header", std::vector(module.begin(), module.begin() + spirv_header_words), "main", 2,
       gl_spirv_result::parse_failure, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<spirv_specialization> entries;
    if (r.spec_id) entries.push_back({.id = r.spec_id});
    std::string log;
    EXPECT_EQ(gl_spirv_validate(r.words, entries, VORL_SHADER_FRAGMENT, r.entry, &log), r.result);
    spirv_translation_options options = opengl_translation_options();
    std::string messages;
    options.message_data = &messages;
    options.message_callback = [](void* data, spirv_message_level, size_t, const char* text) {
      *static_cast<std::string*>(data) += std::string(text) + "\n";
    };
    const glsl_type_cache_reference types;
    tree_ptr<nir_shader> shader(spirv_module_to_nir(r.words, {}, VORL_SHADER_FRAGMENT, r.entry, options, nullptr));
    if (r.result == gl_spirv_result::accepted) {
      EXPECT_EQ(shader, nullptr);
      EXPECT_NE(messages.find(r.said), std::string::npos) << messages;
    } else if (!*r.said) {
      EXPECT_EQ(log, "");  // refused without a word
    } else {
      EXPECT_NE(log.find(r.said), std::string::npos) << log;
      if (!shader) EXPECT_NE(messages, "");
    }
  }
}

}  // namespace
}  // namespace brelind
