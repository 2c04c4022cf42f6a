// What the tests of damaged program binaries share: where a binary's header keeps its payload's size and checksum,
// the checksum that anyone who changes a payload can compute again, and an OpenGL ES 2 program whose uniforms take
// each kind of setter.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace brelind {

inline constexpr size_t binary_payload_size_offset = 24, binary_payload_crc_offset = 28, binary_header_size = 32;

// Gives the binary the checksum of the payload that its header says it has, or of as much of it as there is.
inline void seal_program_binary(std::vector<uint8_t>& binary) {
  if (binary.size() < binary_header_size) return;
  uint32_t size;
  std::memcpy(&size, &binary[binary_payload_size_offset], sizeof size);
  const size_t present = std::min<size_t>(size, binary.size() - binary_header_size);
  // The header holds the complement of zlib's CRC-32.
  const uint32_t crc = ~uint32_t(crc32_z(0, &binary[binary_header_size], present));
  std::memcpy(&binary[binary_payload_crc_offset], &crc, sizeof crc);
}

inline constexpr const char* es2_binary_vertex = R"(attribute vec4 position;
attribute vec4 shade;
uniform mat4 transform;
uniform mat3 turns[2];
uniform vec2 offsets[3];
varying vec4 colour;
void main() {
  gl_Position = transform * position + vec4(offsets[2], turns[1][0].x, 0.0);
  colour = shade;
}
)";

inline constexpr const char* es2_binary_fragment = R"(precision mediump float;
varying vec4 colour;
uniform sampler2D image;
uniform samplerCube faces[2];
uniform vec4 tint[2];
uniform ivec2 choice;
void main() {
  gl_FragColor = texture2D(image, colour.xy) * tint[1] + textureCube(faces[1], colour.xyz) + float(choice.y);
}
)";

}  // namespace brelind
