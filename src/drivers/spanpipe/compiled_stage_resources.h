// What compiled vertex and geometry shaders read: the records of the bound samplers, views, images and buffers that
// the draw module's generated code takes, in spanpipe's layout. Interpreted shaders reach the same resources through
// the stage's interface objects instead.
#pragma once

#include <vector>

#include "drivers/spanpipe/context.h"
#include "pipe/brelvm/core/jit_records.h"
#include "pipe/interface/soft_winsys.h"

namespace brelind {

// The textures that one draw's generated code reads, held and mapped from before the draw until after it.
class spanpipe_compiled_stage_resources {
 public:
  spanpipe_compiled_stage_resources() = default;
  spanpipe_compiled_stage_resources(const spanpipe_compiled_stage_resources&) = delete;
  ~spanpipe_compiled_stage_resources() { release(); }

  // Hands the draw module what is bound to a vertex or geometry stage.
  void hand_over(spanpipe_context& context, gl_shader_stage which);
  // After the draw: unmaps the display targets, drops the textures, and marks the bound images written.
  void release();

 private:
  brelvm_jit_texture texture_record(spanpipe_context& context, const pipe_sampler_view* view);

  std::vector<ref<pipe_resource>> textures_;
  std::vector<display_target*> mapped_targets_;
  std::vector<ref<pipe_resource>> images_;
};

}  // namespace brelind
