// Reading back what the builder wrote: a section's words and the instructions in it.
#pragma once

#include <vector>

#include "drivers/zarn/spirv/builder.h"

namespace brelind {

inline std::vector<uint32_t> section_words(const spirv_buffer& section) {
  return {section.words.get(), section.words.get() + section.num_words};
}

// The section split into instructions by the word counts of their first words.
inline std::vector<std::vector<uint32_t>> section_instructions(const spirv_buffer& section) {
  std::vector<std::vector<uint32_t>> instructions;
  for (size_t at = 0; at < section.num_words;) {
    const size_t count = section.words[at] >> 16;
    if (count == 0 || at + count > section.num_words) {
      instructions.push_back({section.words.get() + at, section.words.get() + section.num_words});
      break;
    }
    instructions.push_back({section.words.get() + at, section.words.get() + at + count});
    at += count;
  }
  return instructions;
}

inline uint32_t first_word(spv_op op, size_t count) { return uint32_t(count) << 16 | uint32_t(op); }

inline std::vector<uint32_t> finished_words(const spirv_builder& b, uint32_t version = 0x00010000) {
  const std::unique_ptr<spirv_shader> shader = spirv_builder_finish(b, version, 0);
  return shader ? shader->words : std::vector<uint32_t>{};
}

}  // namespace brelind
