// The compute shaders that turn ASTC blocks into BC3 blocks on the device (Khronos Data Format Specification: ASTC,
// BC1, BC4 and BC3). The texts are formatted before they are compiled, so they hold no other '%' than their
// placeholders.
#include "gl/state_tracker/textures/astc_transcode.h"

namespace brelind {

// Block width and height. Each workgroup decodes 2 x 2 blocks, one texel per invocation.
const char* const astc_decoder_text = R"(#version 320 es
precision highp int;
precision highp float;
layout(local_size_x = %u, local_size_y = %u, local_size_z = 4) in;

layout(binding = 0) uniform highp usamplerBuffer color_range_selection;
layout(binding = 1) uniform highp usamplerBuffer color_values;
layout(binding = 2) uniform highp usamplerBuffer weight_ranges;
layout(binding = 3) uniform highp usamplerBuffer weight_values;
layout(binding = 4) uniform highp usamplerBuffer packed_digits;
layout(binding = 5) uniform highp usampler2D partition_table;
layout(binding = 6) uniform highp usampler2D payload;
layout(binding = 7, rgba8ui) writeonly uniform highp uimage2D decoded;

const uvec4 error_color = uvec4(255u, 0u, 255u, 255u);
const uint void_extent_mode = 0x1fcu;
const uint quint_digits = 256u;  // where the quint table follows the trit table
const uint small_range_offset = 0xffffu;  // the six-value colour range, whose values are computed

uvec4 block;
uvec4 reversed;  // the block with its bits in reverse order, for the weights stored from the top down

uint bits_of(uvec4 words, uint start, uint count) {
  if (count == 0u) return 0u;
  uint word = start >> 5u, offset = start & 31u;
  uint value = words[word] >> offset;
  if (offset + count > 32u && word < 3u) value |= words[word + 1u] << (32u - offset);
  return count >= 32u ? value : value & ((1u << count) - 1u);
}

// A range is (plain bits, trit, quint, offset of its unquantised values).
uint sequence_bits(uvec4 range, uint count) {
  return count * range.x + (8u * count * range.y + 4u) / 5u + (7u * count * range.z + 2u) / 3u;
}

uint unquantised(bool weights, uvec4 range, uint value) {
  if (weights) return texelFetch(weight_values, int(range.w + value)).r;
  if (range.w != small_range_offset) return texelFetch(color_values, int(range.w + value)).r;
  uint inverted = (value & 1u) != 0u ? 0x1ffu : 0u;
  return (inverted & 0x80u) | (((value >> 1u) * 204u) ^ inverted) >> 2u;
}

uint sequence_value(uvec4 words, uint start, uvec4 range, uint count, uint index, bool weights) {
  uint bits = range.x, digit = 0u, low = 0u;
  if (range.y != 0u || range.z != 0u) {
    bool trit = range.y != 0u;
    uint group_size = trit ? 5u : 3u;
    uint group = index / group_size, member = index - group * group_size;
    uint in_group = min(group_size, count - group * group_size);
    uint position = start + group * (trit ? 5u * bits + 8u : 3u * bits + 7u);
    uint packed_bits = 0u, filled = 0u;
    for (uint i = 0u; i < in_group; ++i) {
      uint share = trit ? (i == 2u || i == 4u ? 1u : 2u) : (i == 0u ? 3u : 2u);
      if (i == member) low = bits_of(words, position, bits);
      position += bits;
      packed_bits |= bits_of(words, position, share) << filled;
      position += share;
      filled += share;
    }
    uint digits = texelFetch(packed_digits, int(packed_bits + (trit ? 0u : quint_digits))).r;
    digit = (digits >> (3u * member)) & 7u;
  } else {
    low = bits_of(words, start + index * bits, bits);
  }
  return unquantised(weights, range, digit << bits | low);
}

// (grid width, grid height, planes, range code), all zero for a reserved mode.
uvec4 weight_grid(uint mode) {
  if ((mode & 15u) == 0u) return uvec4(0u);
  uint a = (mode >> 5u) & 3u, b = (mode >> 7u) & 3u, low = mode & 3u;
  uint range = (low != 0u ? low : (mode >> 2u) & 3u) << 1u | ((mode >> 4u) & 1u);
  uint planes = 1u + ((mode >> 10u) & 1u);
  uint code = ((mode >> 9u) & 1u) << 3u | range;
  if (low != 0u) {
    uint kind = (mode >> 2u) & 3u;
    if (kind == 0u) return uvec4(b + 4u, a + 2u, planes, code);
    if (kind == 1u) return uvec4(b + 8u, a + 2u, planes, code);
    if (kind == 2u) return uvec4(a + 2u, b + 8u, planes, code);
    return b >= 2u ? uvec4(b, a + 2u, planes, code) : uvec4(a + 2u, b + 6u, planes, code);
  }
  if (b == 0u) return uvec4(12u, a + 2u, planes, code);
  if (b == 1u) return uvec4(a + 2u, 12u, planes, code);
  if (b == 2u) return uvec4(a + 6u, ((mode >> 9u) & 3u) + 6u, 1u, range);
  if (a == 0u) return uvec4(6u, 10u, planes, code);
  if (a == 1u) return uvec4(10u, 6u, planes, code);
  return uvec4(0u);
}

uvec4 void_extent_color() {
  uint b0 = bits_of(block, 12u, 13u), b1 = bits_of(block, 25u, 13u);
  uint b2 = bits_of(block, 38u, 13u), b3 = bits_of(block, 51u, 13u);
  bool unbounded = (b0 & b1 & b2 & b3) == 0x1fffu;
  if (bits_of(block, 9u, 1u) != 0u || !(unbounded || (b0 < b1 && b2 < b3))) return error_color;
  return uvec4(bits_of(block, 72u, 8u), bits_of(block, 88u, 8u), bits_of(block, 104u, 8u), bits_of(block, 120u, 8u));
}

int sign_extend6(int value) { return ((value & 63) ^ 32) - 32; }

ivec4 contract_blue(ivec4 c) { return ivec4((c.r + c.b) >> 1, (c.g + c.b) >> 1, c.b, c.a); }

uvec4 color_range;
uint color_start, color_count;

// The endpoints of one partition, before clamping; false for modes outside the LDR profile.
bool endpoints(uint mode, uint first, out ivec4 e0, out ivec4 e1) {
  int v[8];
  uint count = 2u * (mode / 4u + 1u);
  for (uint i = 0u; i < 8u; ++i)
    v[i] = i < count ? int(sequence_value(block, color_start, color_range, color_count, first + i, false)) : 255;
  if (mode == 5u || mode == 9u || mode == 13u) {
    for (uint i = 0u; i < count; i += 2u) {
      int offset = v[i + 1u];
      v[i] = v[i] >> 1 | (offset & 0x80);
      v[i + 1u] = sign_extend6(offset >> 1) + v[i];
    }
  }
  if (mode == 1u) {
    int base = v[0] >> 2 | (v[1] & 0xc0);
    v[1] = base + (v[1] & 0x3f);
    v[0] = base;
  }
  if (mode == 0u || mode == 1u || mode == 4u || mode == 5u) {
    e0 = ivec4(v[0], v[0], v[0], v[2]);
    e1 = ivec4(v[1], v[1], v[1], v[3]);
    return true;
  }
  if (mode == 6u || mode == 10u) {
    e0 = ivec4(v[0] * v[3] >> 8, v[1] * v[3] >> 8, v[2] * v[3] >> 8, v[4]);
    e1 = ivec4(v[0], v[1], v[2], v[5]);
    return true;
  }
  if (mode == 8u || mode == 9u || mode == 12u || mode == 13u) {
    ivec4 first_end = ivec4(v[0], v[2], v[4], v[6]), second_end = ivec4(v[1], v[3], v[5], v[7]);
    if (second_end.r + second_end.g + second_end.b >= first_end.r + first_end.g + first_end.b) {
      e0 = first_end;
      e1 = second_end;
    } else {
      e0 = contract_blue(second_end);
      e1 = contract_blue(first_end);
    }
    return true;
  }
  e0 = e1 = ivec4(error_color);
  return false;
}

uvec4 weight_range;
uvec4 grid;
uint weight_count;

uint stored_weight(uint column, uint row, uint plane) {
  return sequence_value(reversed, 0u, weight_range, weight_count, (row * grid.x + column) * grid.z + plane, true);
}

// In sixteenths of a grid cell.
uint grid_position(uint texel, uint extent, uint grid_extent) {
  return ((1024u + extent / 2u) / (extent - 1u) * texel * (grid_extent - 1u) + 32u) >> 6u;
}

int infilled_weight(uint s, uint t, uint plane) {
  int fs = int(s & 15u), ft = int(t & 15u), both = (fs * ft + 8) >> 4;
  uint column = s >> 4u, row = t >> 4u;
  uint right = min(column + 1u, grid.x - 1u), down = min(row + 1u, grid.y - 1u);
  return (int(stored_weight(column, row, plane)) * (16 - fs - ft + both) +
          int(stored_weight(right, row, plane)) * (fs - both) + int(stored_weight(column, down, plane)) * (ft - both) +
          int(stored_weight(right, down, plane)) * both + 8) >> 4;
}

uvec4 decode(uvec2 texel) {
  uint width = gl_WorkGroupSize.x, height = gl_WorkGroupSize.y;
  if (bits_of(block, 0u, 9u) == void_extent_mode) return void_extent_color();
  grid = weight_grid(bits_of(block, 0u, 11u));
  weight_count = grid.x * grid.y * grid.z;
  if (grid.x == 0u || grid.x > width || grid.y > height || weight_count > 64u) return error_color;
  weight_range = texelFetch(weight_ranges, int(grid.w));
  uint weight_bits = sequence_bits(weight_range, weight_count);
  if (weight_bits < 24u || weight_bits > 96u) return error_color;
  uint data_end = 128u - weight_bits;

  uint partitions = bits_of(block, 11u, 2u) + 1u;
  if (partitions == 4u && grid.z == 2u) return error_color;
  uint position = 13u, seed = 0u, class_selector = 0u;
  if (partitions > 1u) {
    seed = bits_of(block, 13u, 10u);
    class_selector = bits_of(block, 23u, 2u);
    position = 25u;
  }
  uint first_mode = bits_of(block, position, 4u);
  position += 4u;
  uint modes[4] = uint[4](first_mode, first_mode, first_mode, first_mode);
  if (class_selector != 0u) {
    // One bit for each partition raises its class, and then two bits for each choose within the class.
    uint extra = 3u * partitions - 4u;
    data_end -= extra;
    uint packed_modes = first_mode | bits_of(block, data_end, extra) << 4u;
    for (uint p = 0u; p < partitions; ++p)
      modes[p] = (class_selector - 1u + ((packed_modes >> p) & 1u)) << 2u | ((packed_modes >> (partitions + 2u * p)) & 3u);
  }
  uint plane_channel = 4u;
  if (grid.z == 2u) {
    data_end -= 2u;
    plane_channel = bits_of(block, data_end, 2u);
  }

  color_count = 0u;
  for (uint p = 0u; p < partitions; ++p) color_count += 2u * (modes[p] / 4u + 1u);
  if (color_count > 18u || data_end < position) return error_color;
  uint available = min(data_end - position, 127u);
  color_range = texelFetch(color_range_selection, int((color_count / 2u - 1u) * 128u + available));
  if (color_range.x == 0u) {
    color_range = uvec4(1u, 1u, 0u, small_range_offset);
    if (sequence_bits(color_range, color_count) > available) return error_color;
  }
  color_start = position;

  uint own = 0u;
  if (partitions > 1u) {
    ivec2 at = ivec2((seed & 31u) * width + texel.x, (seed >> 5u) * height + texel.y);
    own = (texelFetch(partition_table, at, 0).r >> (2u * (partitions - 2u))) & 3u;
  }
  uint first = 0u;
  for (uint p = 0u; p < own; ++p) first += 2u * (modes[p] / 4u + 1u);
  ivec4 e0, e1;
  if (!endpoints(modes[own], first, e0, e1)) return error_color;
  e0 = clamp(e0, 0, 255);
  e1 = clamp(e1, 0, 255);
  e0 = e0 << 8 | e0;
  e1 = e1 << 8 | e1;

  uint s = grid_position(texel.x, width, grid.x), t = grid_position(texel.y, height, grid.y);
  ivec4 weights = ivec4(infilled_weight(s, t, 0u));
  if (grid.z == 2u) weights[plane_channel] = infilled_weight(s, t, 1u);
  return uvec4((e0 * (64 - weights) + e1 * weights + 32) >> 14);
}

void main() {
  uint z = gl_LocalInvocationID.z;
  uvec2 block_position = gl_WorkGroupID.xy * 2u + uvec2(z & 1u, z >> 1u);
  if (any(greaterThanEqual(block_position, uvec2(textureSize(payload, 0))))) return;
  ivec2 texel = ivec2(block_position * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
  if (any(greaterThanEqual(texel, imageSize(decoded)))) return;
  block = texelFetch(payload, ivec2(block_position), 0);
  reversed = uvec4(bitfieldReverse(block.w), bitfieldReverse(block.z), bitfieldReverse(block.y),
                   bitfieldReverse(block.x));
  imageStore(decoded, texel, decode(gl_LocalInvocationID.xy));
}
)";

// What the block encoders share.
const char* const bc_shared_header = R"(precision highp int;
precision highp float;

// The texels of the 4 x 4 block at `block`, repeating the last row and column of the image past its edge.
vec4 block_texel(highp sampler2D source, ivec2 block, uint index) {
  ivec2 at = block * 4 + ivec2(int(index & 3u), int(index >> 2u));
  return texelFetch(source, min(at, textureSize(source, 0) - 1), 0);
}
)";

// The shared header. One invocation encodes the colour of one 4 x 4 block.
const char* const bc1_encoder_text = R"(#version 310 es
%s
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(location = 0) uniform uint refinements;
layout(binding = 0) uniform highp sampler2D source;
// For each 8-bit value, the pair of 5-bit endpoints and then the pair of 6-bit endpoints that give it at index 2.
layout(std430, binding = 1) readonly buffer endpoint_tables { vec2 single_color[512]; };
layout(binding = 0, rgba16ui) writeonly uniform highp uimage2D blocks;

const vec3 quantised_levels = vec3(31.0, 63.0, 31.0);

vec3 texels[16];

uvec3 quantise(vec3 color) { return uvec3(clamp(round(color * quantised_levels / 255.0), vec3(0.0), quantised_levels)); }

vec3 expand(uvec3 q) { return vec3(q.r << 3u | q.r >> 2u, q.g << 2u | q.g >> 4u, q.b << 3u | q.b >> 2u); }

uint pack565(uvec3 q) { return q.r << 11u | q.g << 5u | q.b; }

// The palette index of each texel, two bits apiece, for endpoints that decode to c0 and c1.
uint choose_indices(vec3 c0, vec3 c1) {
  vec3 palette[4] = vec3[4](c0, c1, floor((2.0 * c0 + c1) / 3.0), floor((c0 + 2.0 * c1) / 3.0));
  uint indices = 0u;
  for (uint i = 0u; i < 16u; ++i) {
    uint best = 0u;
    float best_gap = 1e30;
    for (uint k = 0u; k < 4u; ++k) {
      vec3 d = texels[i] - palette[k];
      float gap = dot(d, d);
      if (gap < best_gap) {
        best_gap = gap;
        best = k;
      }
    }
    indices |= best << (2u * i);
  }
  return indices;
}

// The endpoints that fit the chosen indices best in the least-squares sense.
bool refit(uint indices, inout vec3 c0, inout vec3 c1) {
  const float first_share[4] = float[4](1.0, 0.0, 2.0 / 3.0, 1.0 / 3.0);
  float aa = 0.0, ab = 0.0, bb = 0.0;
  vec3 ax = vec3(0.0), bx = vec3(0.0);
  for (uint i = 0u; i < 16u; ++i) {
    float a = first_share[(indices >> (2u * i)) & 3u], b = 1.0 - a;
    aa += a * a;
    ab += a * b;
    bb += b * b;
    ax += a * texels[i];
    bx += b * texels[i];
  }
  float det = aa * bb - ab * ab;
  if (abs(det) < 1e-6) return false;
  c0 = clamp((ax * bb - bx * ab) / det, vec3(0.0), vec3(255.0));
  c1 = clamp((bx * aa - ax * ab) / det, vec3(0.0), vec3(255.0));
  return true;
}

uvec4 single_color_block(vec3 color) {
  uvec3 v = uvec3(color);
  vec2 r = single_color[v.r], g = single_color[256u + v.g], b = single_color[v.b];
  uint c0 = pack565(uvec3(r.x, g.x, b.x)), c1 = pack565(uvec3(r.y, g.y, b.y));
  if (c0 == c1) return uvec4(c0, c1, 0u, 0u);
  // Index 2 is two thirds of the first endpoint; index 3 two thirds of the second.
  return c0 > c1 ? uvec4(c0, c1, 0xaaaau, 0xaaaau) : uvec4(c1, c0, 0xffffu, 0xffffu);
}

uvec4 encode() {
  vec3 low = texels[0], high = texels[0], mean = vec3(0.0);
  for (uint i = 0u; i < 16u; ++i) {
    low = min(low, texels[i]);
    high = max(high, texels[i]);
    mean += texels[i];
  }
  if (low == high) return single_color_block(low);
  mean /= 16.0;

  // The principal axis of the colours, by power iteration on their covariance.
  mat3 covariance = mat3(0.0);
  for (uint i = 0u; i < 16u; ++i) {
    vec3 d = texels[i] - mean;
    covariance += outerProduct(d, d);
  }
  vec3 axis = high - low;
  for (int iteration = 0; iteration < 8; ++iteration) {
    vec3 next = covariance * axis;
    float size = length(next);
    if (size < 1e-6) break;
    axis = next / size;
  }
  axis = normalize(axis);
  float least = 1e30, most = -1e30;
  for (uint i = 0u; i < 16u; ++i) {
    float t = dot(texels[i] - mean, axis);
    least = min(least, t);
    most = max(most, t);
  }
  vec3 c0 = clamp(mean + axis * most, vec3(0.0), vec3(255.0));
  vec3 c1 = clamp(mean + axis * least, vec3(0.0), vec3(255.0));

  uvec3 q0 = quantise(c0), q1 = quantise(c1);
  uint indices = choose_indices(expand(q0), expand(q1));
  for (uint iteration = 0u; iteration < refinements; ++iteration) {
    if (!refit(indices, c0, c1)) break;
    q0 = quantise(c0);
    q1 = quantise(c1);
    indices = choose_indices(expand(q0), expand(q1));
  }

  uint p0 = pack565(q0), p1 = pack565(q1);
  if (p0 == p1) return uvec4(p0, p1, 0u, 0u);
  if (p0 < p1) {
    // Swapping the endpoints swaps indices 0 with 1 and 2 with 3.
    uint t = p0;
    p0 = p1;
    p1 = t;
    indices ^= 0x55555555u;
  }
  return uvec4(p0, p1, indices & 0xffffu, indices >> 16u);
}

void main() {
  ivec2 block = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(block, imageSize(blocks)))) return;
  for (uint i = 0u; i < 16u; ++i) texels[i] = round(block_texel(source, block, i).rgb * 255.0);
  imageStore(blocks, block, encode());
}
)";

// The shared header. Four invocations serve a block, of which one encodes it.
const char* const bc4_encoder_text = R"(#version 310 es
%s
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(location = 0) uniform uvec2 mode;  // the channel, and whether it is signed
layout(binding = 0) uniform highp sampler2D source;
layout(binding = 0, rgba16ui) writeonly uniform highp uimage2D blocks;

void main() {
  ivec2 block = ivec2(gl_GlobalInvocationID.yz);
  if (gl_LocalInvocationID.x != 0u || any(greaterThanEqual(block, imageSize(blocks)))) return;
  bool is_signed = mode.y != 0u;
  float scale = is_signed ? 127.0 : 255.0, lowest = is_signed ? -127.0 : 0.0;
  float values[16];
  float low = 1e30, high = -1e30;
  for (uint i = 0u; i < 16u; ++i) {
    values[i] = clamp(round(block_texel(source, block, i)[mode.x] * scale), lowest, scale);
    low = min(low, values[i]);
    high = max(high, values[i]);
  }
  // With the first endpoint above the second, indices 2 to 7 step from the first to the second in sevenths.
  uint indices_low = 0u, indices_high = 0u;
  if (high > low) {
    for (uint i = 0u; i < 16u; ++i) {
      uint sevenths = uint(clamp(round((high - values[i]) / (high - low) * 7.0), 0.0, 7.0));
      uint index = sevenths == 0u ? 0u : sevenths == 7u ? 1u : sevenths + 1u;
      uint at = 3u * i;
      if (at < 32u) indices_low |= index << at;
      if (at >= 32u)
        indices_high |= index << (at - 32u);
      else if (at + 3u > 32u)
        indices_high |= index >> (32u - at);
    }
  }
  uint e0 = uint(int(high)) & 0xffu, e1 = uint(int(low)) & 0xffu;
  // The 64-bit block: the two endpoints, then 48 bits of indices.
  uint word0 = e0 | e1 << 8u | (indices_low & 0xffffu) << 16u;
  uint word1 = indices_low >> 16u | indices_high << 16u;
  imageStore(blocks, block, uvec4(word0 & 0xffffu, word0 >> 16u, word1 & 0xffffu, word1 >> 16u));
}
)";

// The shared header. Each invocation writes one BC3 block: the alpha block, then the colour block.
const char* const bc3_stitcher_text = R"(#version 310 es
%s
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(binding = 0) uniform highp usampler2D color_blocks;
layout(binding = 1) uniform highp usampler2D alpha_blocks;
layout(binding = 0, rgba32ui) writeonly uniform highp uimage2D result;

void main() {
  ivec2 block = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(block, imageSize(result)))) return;
  uvec2 color = texelFetch(color_blocks, block, 0).xy, alpha = texelFetch(alpha_blocks, block, 0).xy;
  imageStore(result, block, uvec4(alpha, color));
}
)";

}  // namespace brelind
