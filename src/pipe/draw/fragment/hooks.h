// Intercepts the driver's fragment-shader operations to keep a copy of each shader, from which the stages have their
// variants made on first use. The handles that pass through stay the driver's own.
#pragma once

#include <mutex>
#include <optional>
#include <unordered_map>

#include "pipe/draw/context.h"
#include "pipe/draw/fragment/rewrites.h"
#include "pipe/interface/context.h"
#include "util/memory/tree_alloc.h"

namespace brelind {

enum draw_fragment_rewrite { DRAW_REWRITE_AALINE, DRAW_REWRITE_AAPOINT, DRAW_REWRITE_PSTIPPLE, DRAW_REWRITE_COUNT };

struct draw_fragment_variant {
  fs_handle handle;          // the driver's
  unsigned index = 0;        // what the rewrite gave
  bool rows_upward = false;  // the driver counts the rows of its window position from the bottom of the target
};

class draw_fragment_hooks {
 public:
  explicit draw_fragment_hooks(draw_module_state& draw);
  draw_fragment_hooks(const draw_fragment_hooks&) = delete;
  ~draw_fragment_hooks();

  // Of the shader that the application has bound. Null if there is none, or it cannot be made.
  const draw_fragment_variant* variant(draw_fragment_rewrite rewrite);
  void bind(const draw_fragment_variant& variant) { bind_(&pipe_, variant.handle); }
  void restore() { bind_(&pipe_, bound_); }

 private:
  struct shader {
    tgsi_tokens tokens;
    tree_ptr<nir_shader> nir;
    std::optional<draw_fragment_variant> variants[DRAW_REWRITE_COUNT];  // empty: not tried yet
  };

  static fs_handle on_create(pipe_context* pipe, pipe_shader_state state);
  static void on_bind(pipe_context* pipe, fs_handle handle);
  static void on_delete(pipe_context* pipe, fs_handle handle);
  bool counts_rows_upward(const shader& original) const;
  draw_fragment_variant create_variant(const shader& original, draw_fragment_rewrite rewrite);

  pipe_context& pipe_;
  const decltype(pipe_context::create_fs_state) create_;
  const decltype(pipe_context::bind_fs_state) bind_;
  const decltype(pipe_context::delete_fs_state) delete_;
  // A threaded context creates shaders on the application's thread while its own binds, deletes and draws with them,
  // so the copies are guarded; `bound_` is only the driver's thread's.
  std::mutex mutex_;
  std::unordered_map<fs_handle, shader> shaders_;
  fs_handle bound_;
};

}  // namespace brelind
