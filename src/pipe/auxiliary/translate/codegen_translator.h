// The fast form of a vertex translator: x86-64 code generated for one key, one function for the linear run and one
// for each index size, with every format, offset and swizzle decided while generating. It takes only the conversions
// whose bytes it reproduces exactly, and copies channels between formats of one channel description bit for bit,
// where the generic translator rounds some through a float; for any other key, creation fails and the generic
// translator does the work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "pipe/auxiliary/translate/vertex_translator.h"
#include "pipe/auxiliary/translate/x86_emitter.h"
#include "util/os/jit_entry.h"

namespace brelind {

// The record that the generated code reads through its first argument; offsets are taken with offsetof.
struct codegen_source {
  const std::byte* base;  // the element's first byte in the buffer, or a block of zeros
  uint64_t stride;
  uint64_t last_index;  // indices above it read this element
  uint32_t divisor;
  uint32_t unused;
  const std::byte* cursor;  // an instanced element's address for the current run
};

// Vectors of four floats, of four 32-bit patterns, or of two doubles.
enum codegen_constant : uint8_t {
  CODEGEN_ONE_OVER_127,
  CODEGEN_ONE_OVER_255,
  CODEGEN_ONE_OVER_32767,
  CODEGEN_ONE_OVER_65535,
  CODEGEN_MINUS_ONE,
  CODEGEN_TWO_TO_16,
  CODEGEN_255,
  CODEGEN_32767,
  CODEGEN_SIGN_BITS,
  CODEGEN_DOUBLE_TWO_TO_31,
  CODEGEN_DOUBLE_ONE_OVER_UINT32_MAX,
  CODEGEN_DOUBLE_ONE_OVER_INT32_MAX,
  CODEGEN_CONSTANT_COUNT,
};

inline constexpr unsigned codegen_max_elements = 38;

struct alignas(16) codegen_record {
  uint32_t const_vectors[CODEGEN_CONSTANT_COUNT][4];  // the bits of each lane, loaded with aligned moves
  uint32_t cur_instance, first_instance;              // stored by each run
  codegen_source sources[codegen_max_elements];       // by key element
};

class codegen_translator {
 public:
  // Null when the processor lacks SSE2, memory runs out, or an element needs a conversion it does not generate.
  static std::unique_ptr<codegen_translator> create(const vertex_translator_key& key);

  // The same values as the generic translator's for this element.
  void bind_source(unsigned element, const std::byte* base, size_t stride, uint32_t last_index);

  void run_linear(uint32_t start, uint32_t count, uint32_t start_instance, uint32_t instance, void* output);
  template <class Index>
  void run_indexed(std::span<const Index> indices, uint32_t start_instance, uint32_t instance, void* output);

 private:
  using run_function = jit_entry<void(codegen_record* record, uintptr_t start_or_indices, uint32_t count,
                                      uint32_t start_instance, uint32_t instance, void* output)>;

  // By index size in bytes; 0 for the linear run.
  static constexpr unsigned index_sizes[] = {0, 1, 2, 4};

  std::unique_ptr<codegen_record> record_;
  code_buffer code_[std::size(index_sizes)];
  run_function run_[std::size(index_sizes)];
};

}  // namespace brelind
