// Converts vertices whose attributes lie in several buffers, each in its own format, into packed output vertices.
// A translator keeps its source bindings, so one thread uses it at a time.
#pragma once

#include <compare>
#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "util/format/access.h"
#include "util/format/description.h"

namespace brelind {

struct vertex_translator_element {
  bool is_instance_id = false;  // The instance number itself, read from no buffer.
  pipe_format in_format = PIPE_FORMAT_NONE;
  pipe_format out_format = PIPE_FORMAT_NONE;
  uint32_t in_buffer = 0;
  uint32_t in_offset = 0;
  uint32_t divisor = 0;  // 0: one source element for each vertex; n: one for every n instances.
  uint32_t out_offset = 0;

  auto operator<=>(const vertex_translator_element&) const = default;
};

struct vertex_translator_key {
  uint32_t vertex_stride = 0;
  std::vector<vertex_translator_element> elements;

  auto operator<=>(const vertex_translator_key&) const = default;
};

class codegen_translator;

enum class vertex_translator_kind {
  fastest,  // generated code where it gives the same bytes, else the generic loops
  generic,
};

class vertex_translator {
 public:
  vertex_translator();
  ~vertex_translator();

  // The size of client memory, which is not known.
  static constexpr size_t unbounded = size_t{1} << 56;

  // Null when an input cannot be read, an output cannot be written, or an integer would lose bits or change sign
  // (integers may become floats).
  static std::unique_ptr<vertex_translator> create(const vertex_translator_key& key,
                                                   vertex_translator_kind kind = vertex_translator_kind::fastest);

  // Whether the runs use generated code.
  bool is_generated() const { return generated_ != nullptr; }

  // Nothing beyond `size` bytes is read: a larger index gives the last element that fits, or zeros if none does.
  void bind_source(uint32_t buffer, const void* data, size_t size, uint32_t stride);

  void run_linear(uint32_t start, uint32_t count, uint32_t start_instance, uint32_t instance, void* output) const;
  // Index is uint8_t, uint16_t or uint32_t.
  template <class Index>
  void run_indexed(std::span<const Index> indices, uint32_t start_instance, uint32_t instance, void* output) const;

 private:
  struct slot {
    vertex_translator_element element;
    unsigned copy_size = 0;  // Not 0 when the attribute needs no conversion.
    pixel_row_function unpack = nullptr;
    bool to_float = false;   // pure integers unpacked, stored as numbers
    bool is_signed = false;  // of those integers
    const std::byte* source = nullptr;
    size_t stride = 0;
    uint32_t last_index = 0;
  };

  template <class IndexOf>
  void run(uint32_t count, IndexOf index_of, uint32_t start_instance, uint32_t instance, std::byte* output) const;

  uint32_t vertex_stride_ = 0;
  std::vector<slot> slots_;
  std::unique_ptr<codegen_translator> generated_;
};

// Keeps the translators that one user has asked for.
class translate_cache {
 public:
  // Null when there is no translator for the key.
  vertex_translator* find(const vertex_translator_key& key);

 private:
  std::map<vertex_translator_key, std::unique_ptr<vertex_translator>> translators_;
};

}  // namespace brelind
