// Evaluates the planes of a primitive at the pixels of a group. An input is evaluated where the shader reads it, so
// that it takes up no register before.
#pragma once

#include "drivers/lanepipe/codegen/fragment_variant.h"
#include "drivers/lanepipe/codegen/pixel_group.h"
#include "pipe/brelvm/shader/stage_interfaces.h"

namespace brelind {

class lp_interpolator {
 public:
  // `coverage` has a bit for each sample of a lane's pixel. `sample` exists if samples are shaded one by one.
  lp_interpolator(const lp_fs_shader_state& shader, const lp_fs_state_key& key, const lp_thread_ptr& thread,
                  const lp_pixel_group& group, const jit_value& coverage, const jit_value& sample);

  jit_value input(const brelvm_io_address& at, unsigned first_slot, const brelvm_interp_point& where) const;
  // With the polygon offset.
  jit_value depth(const jit_value& sample) const;
  // Within the pixel. Without multisampling every sample lies at the centre.
  std::array<jit_value, 2> sample_position(const jit_value& sample) const;

 private:
  struct point {
    jit_value x, y;  // as the planes count them
    jit_value w;     // the clip w there
  };

  point point_at(const std::array<jit_value, 2>& within_pixel) const;
  jit_value w_at(const point& at) const;
  point locate(lp_interp_location declared, const brelvm_interp_point& where) const;
  jit_value first_covered_sample() const;
  jit_value coefficient(const lp_vec4* lp_rast_thread_data::* array, const jit_value& index) const;
  jit_value evaluate(const jit_value& index, const point& at) const;
  jit_value depth_at(const point& at) const;
  jit_value frag_coord(unsigned channel) const;

  const lp_fs_shader_state& shader_;
  const lp_fs_state_key& key_;
  jit_module_state& state_;
  const lp_thread_ptr thread_;
  const jit_value coverage_, sample_;
  const jit_value x_, y_;  // of each lane's pixel
  point center_;
};

}  // namespace brelind
