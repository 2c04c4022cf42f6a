// Arrays that interleave in one buffer, or in the application's memory, become one vertex buffer for the driver.

#include <algorithm>

#include "gl/records/context/context_profile.h"
#include "gl/records/draw/vertex_array_object.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// Arrays that are fetched through one binding, and the addresses that they span.
struct array_group {
  uint32_t attribs;
  int64_t low, high;
};

const vao_binding_record& binding_of(const gl_vertex_array_object& vao, unsigned attrib) {
  return vao.bindings[vao.attribs[attrib].binding_index];
}

int64_t start_of(const gl_vertex_array_object& vao, unsigned attrib) {
  return binding_of(vao, attrib).offset + vao.attribs[attrib].relative_offset;
}

// The enabled arrays of one binding. In a buffer, only their starts have to be within reach of each other.
// Client memory is uploaded by the group, so there whole elements must fit in one stride.
array_group smallest_group(const gl_vertex_array_object& vao, unsigned attrib) {
  const vao_binding_record& binding = binding_of(vao, attrib);
  const int64_t start = start_of(vao, attrib);
  const uint32_t attribs = binding.bound_attribs & vao.enabled;
  array_group group{attribs, start, start};
  for (unsigned member : set_bits(attribs)) {
    group.low = std::min(group.low, start_of(vao, member));
    group.high =
        std::max(group.high, start_of(vao, member) + (binding.buffer ? 0 : vao.attribs[member].format.element_size));
  }
  return group;
}

array_group largest_group(const gl_vertex_array_object& vao, uint32_t candidates, int64_t max_relative_offset) {
  const unsigned first = std::countr_zero(candidates);
  const vao_binding_record& binding = binding_of(vao, first);
  const int64_t max_span = binding.buffer ? max_relative_offset : std::min<int64_t>(binding.stride, UINT16_MAX);
  array_group group = smallest_group(vao, first);
  for (candidates &= ~group.attribs; candidates;) {
    const unsigned attrib = std::countr_zero(candidates);
    const vao_binding_record& other = binding_of(vao, attrib);
    candidates &= ~other.bound_attribs;
    if (other.buffer != binding.buffer || other.stride != binding.stride ||
        other.instance_divisor != binding.instance_divisor)
      continue;
    const array_group next = smallest_group(vao, attrib);
    const array_group merged{group.attribs | next.attribs, std::min(group.low, next.low),
                             std::max(group.high, next.high)};
    if (merged.high - merged.low <= max_span) group = merged;
  }
  return group;
}

}  // namespace

void update_vao_derived_state(const context_profile& ctx, gl_vertex_array_object& vao) {
  for (uint32_t remaining = vao.enabled; remaining;) {
    const uint8_t index = vao.attribs[std::countr_zero(remaining)].binding_index;
    const array_group group = largest_group(vao, remaining, ctx.consts.max_vertex_attrib_relative_offset);
    for (unsigned attrib : set_bits(group.attribs)) {
      vao.attribs[attrib].eff_binding_index = index;
      vao.attribs[attrib].eff_relative_offset = uint16_t(start_of(vao, attrib) - group.low);
    }
    vao.bindings[index].eff_offset = group.low;
    vao.bindings[index].eff_bound_attribs = apply_attrib_map_mode(vao.map_mode, group.attribs);
    remaining &= ~group.attribs;
  }
}

}  // namespace brelind
