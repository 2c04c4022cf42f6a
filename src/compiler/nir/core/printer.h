// The state and the pieces that the shader printer (print.cpp) and the instruction printer (print_instr.cpp) share.
#pragma once

#include <string>
#include <unordered_set>

#include "compiler/nir/core/alu_types.h"
#include "util/containers/hash_table.h"

namespace brelind {

struct nir_printer {
  std::string text;
  const nir_shader* shader = nullptr;  // null for an instruction outside any function
  bool whole_shader = false;

  // Of the body being printed; empty and zero for a single instruction.
  nir_value_types value_types;
  unsigned largest_value_index = 0;
  unsigned no_result_padding = 0;  // lines instructions without a result up with the others of the block

  [[gnu::format(printf, 2, 3)]] void print(const char* format, ...);

  // Calls `write` for 0 to count - 1, with a separator between the calls.
  template <typename Write>
  void join(size_t count, const char* separator, Write&& write) {
    for (size_t i = 0; i < count; i++) {
      if (i) text += separator;
      write(i);
    }
  }

  // Unique within the shader.
  std::string variable_name(const nir_variable* var);
  std::string location_name(int location, nir_variable_mode mode) const;
  const char* divergence_mark(bool divergent) const;

  void write_access(gl_access_qualifier access, const char* separator);
  // A constant also shows its value: as `type`, or as what it is used as.
  void write_src(const nir_src& src, nir_alu_type type = nir_type_invalid);
  void write_instr(const nir_instr& instr);

 private:
  hash_table<const nir_variable*, std::string> variable_names_;
  std::unordered_set<std::string> used_names_;
  unsigned name_counter_ = 0;
};

const char* nir_printer_mode_name(nir_variable_mode mode, bool name_temporaries);

// The format's full name ("PIPE_FORMAT_R8G8B8A8_UNORM"), or "???" for a number that names none.
const char* nir_printer_format_name(pipe_format format);

// The letters of the components of a vector of that size.
inline std::string_view nir_component_letters(unsigned count) { return count <= 4 ? "xyzw" : "abcdefghijklmnop"; }

inline int nir_decimal_digits(unsigned number) { return int(std::to_string(number).size()); }

}  // namespace brelind
