/*
 * Derives the scale and offset of each window axis from the viewport rectangle, the depth range
 * and the clip control.
 */
#include "gl/records/state/viewport.h"

#include "gl/records/state/transform.h"

namespace brelind {

viewport_transform get_viewport_transform(const viewport_attrib& viewport, const transform_state& clip) {
  viewport_transform transform;
  transform.scale[0] = viewport.width * 0.5f;
  transform.translate[0] = viewport.x + transform.scale[0];
  const float half_height = viewport.height * 0.5f;
  // Only the scale flips: with y 0 and height 100, device y 1 lands at 100, or at 0 for
  // GL_UPPER_LEFT.
  transform.scale[1] = clip.clip_origin == GL_UPPER_LEFT ? -half_height : half_height;
  transform.translate[1] = viewport.y + half_height;
  if (clip.clip_depth_mode == GL_NEGATIVE_ONE_TO_ONE) {
    transform.scale[2] = float((double(viewport.far) - viewport.near) * 0.5);
    transform.translate[2] = float((double(viewport.near) + viewport.far) * 0.5);
  } else {
    transform.scale[2] = viewport.far - viewport.near;
    transform.translate[2] = viewport.near;
  }
  return transform;
}

}  // namespace brelind
