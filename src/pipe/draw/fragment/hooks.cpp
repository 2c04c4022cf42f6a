/*
 * Swaps the context's create, bind and delete of fragment shaders for its own, which call on to
 * the saved originals and keep a copy of each shader's source under its handle. From the copy of
 * the bound shader, `variant` builds a rewritten one at the first request and remembers the
 * outcome, failure included. Variants are made and deleted through the saved functions, so they
 * get no entry of their own. The static hooks reach their object through `pipe->draw`, which the
 * constructor sets.
 */
#include "pipe/draw/fragment/hooks.h"

#include <utility>

#include "compiler/nir/core/clone.h"
#include "compiler/tgsi/scan.h"
#include "compiler/tgsi/stream.h"
#include "pipe/draw/module_state.h"
#include "pipe/interface/screen.h"
#include "util/memory/tree_alloc.h"

namespace brelind {
namespace {

draw_module_state& draw_of(pipe_context* pipe) { return *static_cast<draw_module_state*>(pipe->draw); }

}  // namespace

draw_fragment_hooks::draw_fragment_hooks(draw_module_state& draw)
    : pipe_(draw.pipe),
      create_(std::exchange(pipe_.create_fs_state, on_create)),
      bind_(std::exchange(pipe_.bind_fs_state, on_bind)),
      delete_(std::exchange(pipe_.delete_fs_state, on_delete)) {
  pipe_.draw = &draw;
}

// Puts the saved functions back whatever the context holds by then, so a hook installed over these
// has to be gone first.
draw_fragment_hooks::~draw_fragment_hooks() {
  pipe_.create_fs_state = create_;
  pipe_.bind_fs_state = bind_;
  pipe_.delete_fs_state = delete_;
}

fs_handle draw_fragment_hooks::on_create(pipe_context* pipe, pipe_shader_state state) {
  draw_fragment_hooks& hooks = draw_of(pipe).pipeline.fragment_hooks();
  // Taken before the driver's create, which is handed the state and the NIR that it owns.
  shader copy;
  if (state.type == PIPE_SHADER_IR_NIR)
    copy.nir.reset(nir_shader_clone(nullptr, state.ir.get()));
  else
    copy.tokens = tgsi_tokens_duplicate(state.tokens);
  const fs_handle handle = hooks.create_(pipe, std::move(state));
  if (!handle) return nullptr;
  // If the copy cannot be stored, the caller gets no handle, so the driver's shader is deleted
  // here.
  try {
    const std::lock_guard lock(hooks.mutex_);
    hooks.shaders_.insert_or_assign(handle, std::move(copy));
  } catch (...) {
    hooks.delete_(pipe, handle);
    throw;
  }
  return handle;
}

void draw_fragment_hooks::on_bind(pipe_context* pipe, fs_handle handle) {
  draw_fragment_hooks& hooks = draw_of(pipe).pipeline.fragment_hooks();
  // What is still queued belongs to the old shader, so it is drawn before `bound_` changes.
  draw_of(pipe).flush();
  hooks.bound_ = handle;
  hooks.restore();
}

void draw_fragment_hooks::on_delete(pipe_context* pipe, fs_handle handle) {
  draw_fragment_hooks& hooks = draw_of(pipe).pipeline.fragment_hooks();
  draw_of(pipe).flush();
  // The entry goes before the driver deletes the handle: the driver may then give the same value
  // to a new shader, whose copy must not be the one removed.
  std::unique_lock lock(hooks.mutex_);
  const auto known = hooks.shaders_.extract(handle);
  lock.unlock();
  if (known)
    for (const std::optional<draw_fragment_variant>& variant : known.mapped().variants)
      if (variant && variant->handle) hooks.delete_(pipe, variant->handle);
  if (hooks.bound_ == handle) hooks.bound_ = nullptr;
  hooks.delete_(pipe, handle);
}

// A failed rewrite is stored with a null handle and not tried again. The result points into the
// map, where it stays until its shader is deleted. The lock is held throughout, so the variant
// must come from `create_`, as `on_create` would take the same mutex.
const draw_fragment_variant* draw_fragment_hooks::variant(draw_fragment_rewrite rewrite) {
  const std::lock_guard lock(mutex_);
  const auto known = shaders_.find(bound_);
  if (known == shaders_.end()) return nullptr;
  std::optional<draw_fragment_variant>& variant = known->second.variants[rewrite];
  if (!variant) variant = create_variant(known->second, rewrite);
  return variant->handle ? &*variant : nullptr;
}

// A driver that offers both origins gives the window position from the one that the shader asks for.
bool draw_fragment_hooks::counts_rows_upward(const shader& original) const {
  if (!pipe_.screen->caps.fs_coord_origin_lower_left) return false;
  if (original.nir) return !original.nir->info.fs.origin_upper_left;
  tgsi_scan_result info;
  return tgsi_scan_tokens(original.tokens.data(), &info) &&
         info.properties[TGSI_PROPERTY_FS_COORD_ORIGIN] == TGSI_FS_COORD_ORIGIN_LOWER_LEFT;
}

draw_fragment_variant draw_fragment_hooks::create_variant(const shader& original, draw_fragment_rewrite rewrite) {
  const bool system_position = pipe_.screen->caps.position_is_system_value;
  const bool rows_upward = rewrite == DRAW_REWRITE_PSTIPPLE && counts_rows_upward(original);
  if (original.nir) {
    // A clone again, since the kept copy has to serve the other rewrites.
    tree_ptr<nir_shader> nir(nir_shader_clone(nullptr, original.nir.get()));
    const std::optional<unsigned> index = rewrite == DRAW_REWRITE_AALINE ? lower_aaline_fs(nir.get())
                                          : rewrite == DRAW_REWRITE_AAPOINT
                                              ? lower_aapoint_fs(nir.get())
                                              : lower_pstipple_fs(nir.get(), system_position, rows_upward);
    // Only the stipple rewrite comes back empty, when it finds no free sampler unit.
    if (!index) return {};
    return {create_(&pipe_, {.type = PIPE_SHADER_IR_NIR, .ir = std::move(nir)}), *index, rows_upward};
  }
  const tgsi_token* source = original.tokens.data();
  const auto [tokens, index] = rewrite == DRAW_REWRITE_AALINE ? aaline_create_fragment_shader(source)
                               : rewrite == DRAW_REWRITE_AAPOINT
                                   ? aapoint_create_fragment_shader(source)
                                   : pstipple_create_fragment_shader(source, system_position, rows_upward);
  if (tokens.empty()) return {};
  return {create_(&pipe_, {.type = PIPE_SHADER_IR_TGSI, .tokens = tokens.data()}), index, rows_upward};
}

}  // namespace brelind
