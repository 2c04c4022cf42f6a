// spirv_builder: one SPIR-V module while zarn's translator writes it. Each logical section of the module is a
// growable word array of its own, so that declarations, decorations, types and function code can be emitted in
// any order; the sections are joined once, in the order of SPIR-V's logical layout, by spirv_builder_get_words.
// Shared types and constants are written once. A builder belongs to one translation and takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "compiler/spirv/grammar.h"

namespace brelind {

// One section. Its room grows by half, to at least 64 words, so appends are amortised constant time.
struct spirv_buffer {
  std::unique_ptr<uint32_t[]> words;
  size_t num_words = 0;
  size_t room = 0;
};

inline constexpr size_t spirv_key_max_args = 8;

// A de-duplicated type: its opcode and the operands after its result id.
struct spirv_type_key {
  spv_op op{};
  uint32_t args[spirv_key_max_args] = {};
  size_t num_args = 0;
  bool operator==(const spirv_type_key& other) const;
};

// A de-duplicated constant: opcode, result type and the operands after the result id.
struct spirv_const_key {
  spv_op op{};
  uint32_t type = 0;
  uint32_t args[spirv_key_max_args] = {};
  size_t num_args = 0;
  bool operator==(const spirv_const_key& other) const;
};

struct spirv_type_hash {
  size_t operator()(const spirv_type_key& key) const;
};
struct spirv_const_hash {
  size_t operator()(const spirv_const_key& key) const;
};

struct spirv_builder {
  std::set<spv_capability> capabilities;
  // In module order.
  spirv_buffer extensions;
  spirv_buffer imports;
  spirv_buffer memory_model;
  spirv_buffer entry_points;
  spirv_buffer execution_modes;
  spirv_buffer debug;
  spirv_buffer decorations;
  spirv_buffer types_consts_globals;
  // The Function-storage variables, spliced into `instructions` at `local_vars_start`.
  spirv_buffer local_vars;
  std::unordered_map<spirv_type_key, uint32_t, spirv_type_hash> type_table;
  std::unordered_map<spirv_const_key, uint32_t, spirv_const_hash> const_table;
  spirv_buffer instructions;
  uint32_t last_id = 0;
  size_t local_vars_start = 0;
  // Set when a section could not grow or a shared type or constant could not be recorded: the words since are
  // lost, so the builder yields no module.
  bool failed = false;
};

// The finished module. `patch_word` is the module index of the one literal that may be rewritten in place later
// (a tessellation control shader's output vertex count), 0 when there is none.
struct spirv_shader {
  std::vector<uint32_t> words;
  uint32_t patch_word = 0;
};

uint32_t spirv_builder_new_id(spirv_builder& b);

// Appends `words` to `section`; drops them and marks the builder failed when the section cannot grow.
void spirv_buffer_append(spirv_builder& b, spirv_buffer& section, std::span<const uint32_t> words);
// Appends one instruction: its first word (word count and opcode), then the operands.
void spirv_buffer_emit(spirv_builder& b, spirv_buffer& section, spv_op op, std::span<const uint32_t> operands);
inline void spirv_buffer_emit(spirv_builder& b, spirv_buffer& section, spv_op op,
                              std::initializer_list<uint32_t> operands) {
  spirv_buffer_emit(b, section, op, std::span(operands.begin(), operands.size()));
}

// The id of the shared type or constant with these operands, made on first use; 0 when it cannot be recorded.
uint32_t spirv_builder_get_type(spirv_builder& b, spv_op op, std::span<const uint32_t> args);
uint32_t spirv_builder_get_const(spirv_builder& b, spv_op op, uint32_t type, std::span<const uint32_t> args);

// Matrix is implied by Shader and never added.
void spirv_builder_emit_cap(spirv_builder& b, spv_capability capability);

// Called right after the label of the entry function's first block, where the local variables must stand.
void spirv_builder_begin_local_vars(spirv_builder& b);

size_t spirv_builder_get_num_words(const spirv_builder& b);
// Writes the module into `words`, which must hold spirv_builder_get_num_words words, and returns the count.
// `version` is the SPIR-V version word of the header. `patch_word` comes in as an index into `execution_modes`
// (from spirv_builder_emit_exec_mode_literal) or 0 and goes out as an index into the module.
size_t spirv_builder_get_words(const spirv_builder& b, std::span<uint32_t> words, uint32_t version,
                               uint32_t* patch_word);

// The whole module with one allocation and one copy of each section; null when the builder failed.
std::unique_ptr<spirv_shader> spirv_builder_finish(const spirv_builder& b, uint32_t version, uint32_t patch_word);

}  // namespace brelind
