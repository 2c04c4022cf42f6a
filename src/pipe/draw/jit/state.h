// What a draw context keeps for generated code: the resources that it reads, and the variants of all shaders.
#pragma once

#include "pipe/brelvm/shader/prepare.h"
#include "pipe/draw/jit/variant.h"
#include "pipe/draw/module_state.h"

namespace brelind {

// Of one stage.
struct draw_jit_bindings {
  draw_jit_bindings();

  void set_constants(unsigned slot, std::span<const std::byte> bytes, unsigned stride);
  void set_storage(unsigned slot, std::span<const std::byte> bytes);
  // These say whether a key has changed.
  bool set_samplers(std::span<const pipe_sampler_state* const> states);
  bool set_views(std::span<pipe_sampler_view* const> views);
  bool set_images(std::span<const pipe_image_view> views);

  brelvm_jit_resources resources = {};
  // Up to the last one that is not zero.
  std::vector<static_sampler_key> samplers;
  std::vector<static_texture_key> textures, images;
};

struct draw_jit_state {
  static constexpr unsigned max_variants = 512, evicted_at_once = 16;  // of each stage

  // Sets up the code generator, which reads its switches then, before any shader is compiled.
  draw_jit_state();

  // Makes the variant for the bound state the shader's current one. False if it cannot be compiled; std::bad_alloc,
  // with no variant kept, if memory runs out.
  bool select_variant(draw_shader& shader);

  // At least `bytes` of scratch for the call of a variant, kept for the next; null for none. Throws std::bad_alloc
  // without the memory.
  uint8_t* scratch(uint64_t bytes);

  draw_jit_bindings bindings[DRAW_SHADER_STAGES];
  unsigned constant_buffer_stride = sizeof(uint32_t);
  draw_disk_cache disk_cache;

  struct variant_list {
    intrusive_list<draw_variant> by_last_use;  // the latest first
    unsigned count = 0;
  } variants[DRAW_SHADER_STAGES];

 private:
  draw_variant& create_variant(draw_shader& shader);

  draw_variant_key wanted_;  // kept for its memory
  brelvm_scratch_area scratch_;
  uint64_t scratch_bytes_ = 0;
};

}  // namespace brelind
