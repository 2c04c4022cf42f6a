// The driver's handles for the bindless uniforms of one stage that the application bound to units, as it does
// ordinary ones. They are resident while they are held here.
#pragma once

#include <cstdint>
#include <vector>

namespace brelind {

struct pipe_context;

class st_bound_handles {
 public:
  st_bound_handles() = default;
  st_bound_handles(const st_bound_handles&) = delete;
  st_bound_handles& operator=(const st_bound_handles&) = delete;
  ~st_bound_handles() { release(); }

  // Each makes the handle resident and keeps it.
  void add_texture(pipe_context& pipe, uint64_t handle);
  void add_image(pipe_context& pipe, uint64_t handle);
  // Makes the handles not resident and deletes them.
  void release();

 private:
  pipe_context* pipe_ = nullptr;  // that made them
  std::vector<uint64_t> textures_, images_;
};

}  // namespace brelind
