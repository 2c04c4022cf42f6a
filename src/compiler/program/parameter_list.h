// The values that a program reads from outside its registers: constants, uniforms and GL state. They lie in one
// array, which becomes the program's constant buffer 0. A list belongs to one program and has no lock.
#pragma once

#include <climits>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/program/instruction.h"
#include "compiler/program/state_tokens.h"
#include "khronos/gl.h"

namespace brelind {

// One 32-bit value, or half of a 64-bit one.
union constant_value {
  uint32_t u;
  int32_t i;
  float f;
};

struct program_parameter {
  std::string name;
  register_file type;  // state, constant or uniform
  bool padded;         // starts on a vec4 and owns the rest of its last one
  GLenum16 data_type;  // 0 for state, and for the constants of assembly programs
  uint16_t size;       // in values
  state_tokens state;  // all zero unless it is state
  uint32_t value_offset;

  // Indices into shader_program_data::uniforms: of this uniform, and of the first one of its variable.
  uint32_t uniform_storage_index, main_uniform_storage_index;
};

struct parameter_list {
  // The values in use.
  std::span<constant_value> values() { return {storage.data(), num_values}; }
  std::span<const constant_value> values() const { return {storage.data(), num_values}; }
  std::span<constant_value> values_of(const program_parameter& entry) {
    return values().subspan(entry.value_offset, entry.size);
  }

  std::vector<program_parameter> entries;
  std::vector<constant_value> storage;  // 16-byte aligned, whole vec4s, and zero after the values in use
  uint32_t num_values = 0;
  bool realloc_disallowed = false;

  uint32_t state_flags = 0;    // the state_change flags of all state entries
  uint32_t uniform_bytes = 0;  // up to the end of the last constant or uniform
  int first_state_entry = INT_MAX, last_state_entry = 0;
};

// Makes room for that many more entries and vec4s. Aborts if the values would have to move and may not.
void reserve_parameter_storage(parameter_list& list, unsigned extra_entries, unsigned extra_vec4s);

// For when pointers to the values have been handed out.
inline void disallow_parameter_storage_realloc(parameter_list& list) { list.realloc_disallowed = true; }

// The functions that add return the index of the entry.

// `values` is null for zeros, or holds `size` of them.
int add_parameter(parameter_list& list, register_file type, std::string_view name, unsigned size, GLenum data_type,
                  const constant_value* values, const state_tokens& state, bool pad_and_align);

// Adds one to four values. Given a `swizzle`, it may reuse or share an entry, and says there how to read them.
int add_unnamed_constant(parameter_list& list, std::span<const constant_value> values, GLenum data_type,
                         program_swizzle* swizzle);

// An entry with the same tokens is reused.
int add_sized_state_reference(parameter_list& list, const state_tokens& state, unsigned size, bool pad_and_align);
int add_state_reference(parameter_list& list, const state_tokens& state);

// Recomputes `uniform_bytes` and the range of the state entries, after entries have been edited.
void recompute_parameter_list_limits(parameter_list& list);

}  // namespace brelind
