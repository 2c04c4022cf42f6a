// The driver's handles for the bindless uniforms of one stage that the application bound to units, as it does
// ordinary ones. They are resident while they are held here. Making them again at every constants upload would make
// and delete handles at every draw, and a driver may wait for its queued drawing when one is deleted, so a handle is
// kept while its unit still holds what it was made from.
#pragma once

#include <cstdint>
#include <vector>

#include "pipe/interface/resource.h"
#include "pipe/interface/state.h"
#include "util/memory/ref.h"

namespace brelind {

struct pipe_context;

class st_bound_handles {
 public:
  st_bound_handles() = default;
  st_bound_handles(const st_bound_handles&) = delete;
  st_bound_handles& operator=(const st_bound_handles&) = delete;
  ~st_bound_handles() { release(); }

  // Starts a new set of handles; those of the last set that `texture` or `image` does not ask for again are released
  // by `finish`.
  void begin();
  // The resident handle of the view and sampler state: the last set's, when it had one, else a new one (0 when the
  // driver made none).
  uint64_t texture(pipe_context& pipe, const ref<pipe_sampler_view>& view, const pipe_sampler_state& state);
  uint64_t image(pipe_context& pipe, const pipe_image_view& view);
  void finish();
  // Makes every handle not resident and deletes it.
  void release();
  // Between sets, whether none is held.
  bool empty() const { return textures_.empty() && images_.empty(); }

 private:
  struct texture_handle {
    uint64_t handle;
    ref<pipe_sampler_view> view;  // held, so that an equal pointer is the same view
    pipe_sampler_state state;
  };
  struct image_handle {
    uint64_t handle;
    pipe_image_view view;  // holds the resource
  };

  void release(std::vector<texture_handle>& textures, std::vector<image_handle>& images);

  pipe_context* pipe_ = nullptr;  // that made them
  std::vector<texture_handle> textures_, old_textures_;
  std::vector<image_handle> images_, old_images_;
};

}  // namespace brelind
