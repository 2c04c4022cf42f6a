// Compiles the functions behind handles, each in a module of its own that the disk cache keeps. Every function of one
// kind has the same signature, which brelvm's handle calls expect.
#pragma once

#include <memory>
#include <vector>

#include "drivers/lanepipe/handles/sample_matrix.h"
#include "util/function_ref.h"
#include "util/hash/digest.h"

namespace brelind {

// Not thread-safe: the matrix's lock guards it. Its code lives as long as it does.
class lp_handle_compiler {
 public:
  lp_handle_compiler(pipe_screen& screen, const draw_disk_cache& disk_cache);
  ~lp_handle_compiler();

  // Null for a planar format. What the sampling cannot do gives zeros.
  void* sample_function(const static_texture_key& texture, const static_sampler_key& sampler, sample_key key);
  void* size_function(const static_texture_key& texture, bool samples_only);
  // By brelvm_image_function_index(). Null for a format that shaders cannot load, or store if the operation writes.
  void* image_function(const static_texture_key& image, unsigned index);
  // Finds the specialised function through the matrix and calls it.
  void* trampoline(sample_key key);

 private:
  void* compile(const sha1_digest& digest, const char* module, const char* function,
                function_ref<void(jit_module_state&)> generate);

  pipe_screen& screen_;
  const draw_disk_cache disk_cache_;
  std::vector<std::unique_ptr<jit_module_state>> modules_;
};

}  // namespace brelind
