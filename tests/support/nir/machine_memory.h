// The storage that an interpreted shader can reach, and the places in it that derefs and offsets name.
#pragma once

#include "support/nir/interpreter.h"

namespace brelind {

uint64_t nir_test_mix(uint64_t a, uint64_t b);
// A small integer, or a float that is a multiple of a quarter, picked by `key`.
nir_const_value nir_test_value(uint64_t key, bool is_float, unsigned bit_size);

// Bytes that read as seeded words, or as zero, until they are written.
struct nir_byte_store {
  nir_buffer_words initial;
  nir_buffer_words written;
  uint64_t seed = 0;  // 0 for zeros

  uint32_t word(uint64_t offset) const;
  nir_const_value read(uint64_t offset, unsigned bit_size) const;
  void write(uint64_t offset, unsigned bit_size, nir_const_value value);
};

// The components of a variable that has no byte layout.
struct nir_variable_store {
  std::vector<nir_const_value> components;
};

struct nir_place {
  enum storage : uint8_t { nowhere, variable, bytes, input, output };

  storage in = nowhere;
  const glsl_type* type = nullptr;
  const nir_variable* var = nullptr;
  nir_variable_store* components = nullptr;
  nir_byte_store* buffer = nullptr;
  uint64_t offset = 0;  // in components or bytes
  nir_io_key io;
  bool high_16bits = false;    // a 16-bit value in the upper half of its component's word
  bool awaits_vertex = false;  // the next index is that of arrayed IO
  unsigned block = 0;          // within an array of blocks
  uint64_t identity = 0;       // the same for the same element of the same variable
};

class nir_machine_memory {
 public:
  nir_machine_memory(const nir_shader& shader, const nir_run_inputs& inputs) : shader_(shader), inputs_(inputs) {}

  nir_place place_of(const nir_variable& var);
  nir_place element(nir_place parent, uint64_t index);
  nir_place member(nir_place parent, unsigned index);
  // Gives a body's locals their initial values, on entry.
  void reset_locals(const nir_function_impl& impl);

  // One component of a vector or scalar.
  nir_const_value read(const nir_place& place, unsigned component, unsigned bit_size);
  void write(const nir_place& place, unsigned component, unsigned bit_size, nir_const_value value);
  void copy(const nir_place& to, const nir_place& from);

  // The mode is that of a buffer, shared, global or constant memory, uniforms, or temporaries for scratch.
  nir_byte_store& buffer(nir_variable_mode mode, unsigned index = 0);
  void emit_vertex() { emitted_vertices_++; }
  void collect(nir_run_result& result) const;

 private:
  void initialize(const nir_place& place, const nir_constant& constant);
  void fill_uniform(const nir_place& place);
  nir_place child(const nir_place& parent, unsigned index);
  nir_io_key io_key(const nir_place& place, unsigned component, unsigned bit_size) const;

  const nir_shader& shader_;
  const nir_run_inputs& inputs_;
  std::map<const nir_variable*, nir_variable_store> variables_;
  std::map<std::pair<nir_variable_mode, unsigned>, nir_byte_store> buffers_;
  std::map<nir_io_key, uint64_t> outputs_;
  unsigned emitted_vertices_ = 0;
};

// A key for nir_test_value that survives cloning. The name may be null.
uint64_t nir_test_name_key(const char* name);

}  // namespace brelind
