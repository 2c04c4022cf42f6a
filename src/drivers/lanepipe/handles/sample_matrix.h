// Texture and image handles. A handle's value is the address of a descriptor that names a texture-function record:
// the native functions that sample, fetch, query and access one kind of texture. Generated code calls through these
// tables by sample key or image operation, and by the handle's sampler index; it never specialises on a handle.
//
// Functions are built as soon as the keys that shaders use and the kinds of texture that handles name are known. For
// a kind of texture and a sampler state, the table first holds a trampoline per key, which finds or compiles the
// specialised function at run time and keeps it in a cache; a flush with a fence then writes the cached functions into
// the tables.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "pipe/brelvm/core/jit_records.h"
#include "pipe/brelvm/sample/handles.h"
#include "pipe/draw/state.h"
#include "pipe/interface/shader.h"

namespace brelind {

class lp_handle_compiler;
struct fence_handle;
struct lp_sample_fn_matrix;

using lp_sample_fn_array = std::array<void*, sample_key::count>;

// Made once per kind of texture and kept until the context goes. Generated code reads `functions` only.
struct lp_texture_fn_table {
  descriptor_function_table functions = {};  // first: descriptors point here
  static_texture_key state = {};
  bool sampled = false, storage = false;  // named by a texture handle, by an image handle
  lp_sample_fn_matrix* matrix = nullptr;

  // What `functions` points into. Row lists that grew are kept, since code may still read them.
  std::vector<lp_sample_fn_array*> rows;  // by sampler index; without a format, all are the first
  std::vector<std::unique_ptr<lp_sample_fn_array>> arrays;
  std::vector<std::unique_ptr<lp_sample_fn_array*[]>> row_lists;
  lp_sample_fn_array fetch = {};
  std::array<void*, BRELVM_IMAGE_FUNCTION_COUNT> image = {};
};

// What a handle's value points to.
struct lp_handle_rec {
  brelvm_descriptor descriptor = {};  // first; its function table is null for a texture handle without a view
  ref<pipe_resource> resource;        // whose memory the descriptor names
};

// The key of the run-time cache.
struct lp_handle_cache_key {
  lp_texture_fn_table* record;
  uint32_t sampler_index;
  uint32_t key;

  bool operator==(const lp_handle_cache_key&) const = default;
};

struct lp_handle_cache_hash {
  size_t operator()(const lp_handle_cache_key& key) const;
};

using lp_handle_cache = std::unordered_map<lp_handle_cache_key, void*, lp_handle_cache_hash>;

// The trampolines' way back: the function for the record, the sampler descriptor's row and the key.
using lp_handle_lookup_fn = void* (*)(lp_sample_fn_matrix* matrix, lp_texture_fn_table* record,
                                      const brelvm_descriptor* sampler, uint32_t key);

// One for each context, created and destroyed with it. Registration and cache updates hold `mutex`; generated code
// reads the tables and the current cache without it.
struct lp_sample_fn_matrix {
  lp_sample_fn_matrix(pipe_screen& screen, const draw_disk_cache& disk_cache);
  ~lp_sample_fn_matrix();

  lp_handle_lookup_fn lookup;  // trampolines load it from here

  pipe_screen& screen;
  std::mutex mutex;
  std::unique_ptr<lp_handle_compiler> compiler;

  std::vector<std::unique_ptr<lp_texture_fn_table>> records;
  std::vector<static_sampler_key> samplers;  // a state's index is the sampler index of handles
  std::array<std::atomic<uint64_t>, sample_key::count / 64> sample_keys = {};
  std::atomic<uint64_t> image_ops = 0;
  static_assert(BRELVM_IMAGE_FUNCTION_COUNT <= 64, "one bit of image_ops for each image function");
  lp_sample_fn_array trampolines = {};
  std::atomic<const lp_handle_cache*> cache;
  std::vector<std::unique_ptr<const lp_handle_cache>> retired;  // the current one among them
  std::atomic<uint32_t> live_handles = 0;
};

// The four operations of pipe_context.
void lp_install_handle_operations(pipe_context& pipe);

// Registers what the shader may ask through handles. Only NIR is walked. Says whether the shader names any handle.
bool lp_register_shader_sample_functions(lp_sample_fn_matrix& matrix, pipe_shader_ir type, const nir_shader* shader);

// At the end of a flush that made the fence: writes the functions compiled at run time into their tables, once all
// work so far has finished.
void lp_publish_sample_functions(lp_sample_fn_matrix& matrix, fence_handle* const* fence);

}  // namespace brelind
