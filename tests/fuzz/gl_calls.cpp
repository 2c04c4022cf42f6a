// A stream of buffer, texture, pixel and draw calls with sizes, offsets and names from the input. Client memory is
// exactly as large as each call may touch, so that a read or write past it is the library's fault. Every call ends
// in a result or a GL error, never a fault.

#include <vector>

#include "fuzz_context.h"

using namespace brelind;

namespace {

struct pixel_type {
  GLenum format, type;
  unsigned bytes;
};

constexpr pixel_type pixel_types[] = {
    {GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {GL_RGB, GL_UNSIGNED_BYTE, 3},
    {GL_RED, GL_FLOAT, 4},
    {GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2},
    {GL_RGBA_INTEGER, GL_UNSIGNED_INT, 16},
    {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2},
    {GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4},
    {GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4},
    {GL_LUMINANCE_ALPHA, GL_HALF_FLOAT, 4},
    {GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, 1},
};

constexpr GLenum internal_formats[] = {GL_RGBA8,
                                       GL_R32F,
                                       GL_DEPTH_COMPONENT24,
                                       GL_RGBA32UI,
                                       GL_RGB565,
                                       GL_RGB9_E5,
                                       GL_DEPTH24_STENCIL8,
                                       GL_SRGB8_ALPHA8,
                                       GL_COMPRESSED_RGBA_S3TC_DXT1_EXT,
                                       GL_RG16_SNORM,
                                       GL_LUMINANCE8,
                                       GL_STENCIL_INDEX8};

constexpr GLenum buffer_targets[] = {GL_ARRAY_BUFFER,      GL_ELEMENT_ARRAY_BUFFER, GL_PIXEL_UNPACK_BUFFER,
                                     GL_PIXEL_PACK_BUFFER, GL_UNIFORM_BUFFER,       GL_COPY_READ_BUFFER,
                                     GL_COPY_WRITE_BUFFER, GL_TEXTURE_BUFFER,       GL_DRAW_INDIRECT_BUFFER};

constexpr GLenum texture_targets[] = {GL_TEXTURE_2D,       GL_TEXTURE_2D_ARRAY,  GL_TEXTURE_3D,
                                      GL_TEXTURE_CUBE_MAP, GL_TEXTURE_RECTANGLE, GL_TEXTURE_1D_ARRAY};

constexpr GLenum primitives[] = {GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_QUADS};

constexpr GLenum index_types[] = {GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT, GL_UNSIGNED_INT};

constexpr GLenum attribute_types[] = {GL_FLOAT,      GL_UNSIGNED_BYTE,      GL_SHORT,
                                      GL_HALF_FLOAT, GL_INT_2_10_10_10_REV, GL_DOUBLE};

// Small enough that client memory stays small, large enough to cross every boundary that matters. A draw reaches past
// any buffer with this many vertices at the longest stride, and stays quick enough to leave time for the other calls.
constexpr unsigned max_extent = 64, max_client_bytes = 1 << 16, max_draw_count = 1024;

// A name the input chooses: usually one of a few, sometimes anything at all. Binding one makes it.
GLuint name_from(fuzz_input& input) {
  const uint8_t choice = input.take<uint8_t>();
  return choice < 250 ? choice % 4 : input.take<uint32_t>();
}

// Client pixels of exactly the size that an image of `width` by `height` by `depth` takes, with rows of any length
// packed tightly, as the pixel-store state that every call of this stream resets to says.
std::vector<uint8_t> client_pixels(const pixel_type& pixels, GLsizei width, GLsizei height, GLsizei depth) {
  return std::vector<uint8_t>(size_t(width) * height * depth * pixels.bytes, 0x5a);
}

void reset_pixel_store() {
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl().PixelStorei(GL_PACK_ALIGNMENT, 1);
  for (GLenum parameter : {GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS, GL_UNPACK_IMAGE_HEIGHT,
                           GL_UNPACK_SKIP_IMAGES, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS})
    gl().PixelStorei(parameter, 0);
}

// With a pixel buffer bound, the pointer is an offset into it, which the library must check; otherwise it is
// exactly sized client memory.
bool has_pixel_buffer(GLenum binding) {
  GLint bound = 0;
  gl().GetIntegerv(binding, &bound);
  return bound != 0;
}

void call_one(fuzz_input& input) {
  switch (input.take<uint8_t>() % 16) {
    case 0: {
      const GLenum target = input.pick(buffer_targets);
      gl().BindBuffer(target, name_from(input));
      break;
    }
    case 1: {
      const GLenum target = input.pick(buffer_targets);
      const uint32_t size = input.take<uint32_t>();
      if (size <= max_client_bytes) {
        std::vector<uint8_t> bytes(size, 0x33);
        gl().BufferData(target, GLsizeiptr(size), bytes.data(), GL_STATIC_DRAW);
      } else {
        gl().BufferData(target, GLsizeiptr(int32_t(size)), nullptr, GL_DYNAMIC_DRAW);
      }
      break;
    }
    case 2: {
      const GLenum target = input.pick(buffer_targets);
      const GLintptr offset = input.take<int32_t>();
      std::vector<uint8_t> bytes(input.take<uint16_t>() % max_client_bytes, 0x44);
      if (input.take<uint8_t>() & 1)
        gl().BufferSubData(target, offset, GLsizeiptr(bytes.size()), bytes.data());
      else
        gl().GetBufferSubData(target, offset, GLsizeiptr(bytes.size()), bytes.data());
      break;
    }
    case 3: {
      const GLenum target = input.pick(buffer_targets);
      const GLintptr offset = input.take<int32_t>();
      const GLsizeiptr length = input.take<int32_t>();
      const GLbitfield access = input.take<uint8_t>() & 0x3f;
      if (auto* bytes = static_cast<uint8_t*>(gl().MapBufferRange(target, offset, length, access))) {
        if (access & GL_MAP_WRITE_BIT) std::fill_n(bytes, length, 0x66);
        if (access & GL_MAP_FLUSH_EXPLICIT_BIT) gl().FlushMappedBufferRange(target, 0, length);
        gl().UnmapBuffer(target);
      }
      break;
    }
    case 4: {
      const GLintptr read = input.take<int32_t>(), write = input.take<int32_t>();
      gl().CopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, read, write, input.take<int32_t>());
      break;
    }
    case 5: {
      const GLenum target = input.pick(texture_targets);
      gl().BindTexture(target, name_from(input));
      break;
    }
    case 6: {
      reset_pixel_store();
      const GLenum target = input.pick(texture_targets);
      const GLint level = input.take<int8_t>();
      const GLenum internal_format = input.pick(internal_formats);
      const pixel_type& pixels = input.pick(pixel_types);
      const GLsizei width = input.take<uint8_t>() % max_extent, height = input.take<uint8_t>() % max_extent;
      const GLsizei depth = input.take<uint8_t>() % 4 + 1;
      const GLenum face = target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : target;
      if (has_pixel_buffer(GL_PIXEL_UNPACK_BUFFER_BINDING)) {
        const auto offset = reinterpret_cast<const void*>(uintptr_t(input.take<uint32_t>()));
        gl().TexImage2D(face, level, GLint(internal_format), width, height, 0, pixels.format, pixels.type, offset);
        break;
      }
      const std::vector<uint8_t> bytes = client_pixels(pixels, width, height, depth);
      if (target == GL_TEXTURE_2D_ARRAY || target == GL_TEXTURE_3D)
        gl().TexImage3D(target, level, GLint(internal_format), width, height, depth, 0, pixels.format, pixels.type,
                        bytes.data());
      else
        gl().TexImage2D(face, level, GLint(internal_format), width, height, 0, pixels.format, pixels.type,
                        bytes.data());
      break;
    }
    case 7: {
      reset_pixel_store();
      const GLenum target = input.pick(texture_targets);
      const GLenum face = target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_NEGATIVE_Z : target;
      const GLint level = input.take<int8_t>();
      const GLint x = input.take<int16_t>(), y = input.take<int16_t>();
      const pixel_type& pixels = input.pick(pixel_types);
      const GLsizei width = input.take<uint8_t>() % max_extent, height = input.take<uint8_t>() % max_extent;
      if (target == GL_TEXTURE_2D_ARRAY || target == GL_TEXTURE_3D) break;
      if (has_pixel_buffer(GL_PIXEL_UNPACK_BUFFER_BINDING)) {
        const auto offset = reinterpret_cast<const void*>(uintptr_t(input.take<uint32_t>()));
        gl().TexSubImage2D(face, level, x, y, width, height, pixels.format, pixels.type, offset);
      } else {
        const std::vector<uint8_t> bytes = client_pixels(pixels, width, height, 1);
        gl().TexSubImage2D(face, level, x, y, width, height, pixels.format, pixels.type, bytes.data());
      }
      break;
    }
    case 8: {
      reset_pixel_store();
      const GLint x = input.take<int16_t>(), y = input.take<int16_t>();
      const pixel_type& pixels = input.pick(pixel_types);
      const GLsizei width = input.take<uint8_t>() % max_extent, height = input.take<uint8_t>() % max_extent;
      if (has_pixel_buffer(GL_PIXEL_PACK_BUFFER_BINDING)) {
        const auto offset = reinterpret_cast<void*>(uintptr_t(input.take<uint32_t>()));
        gl().ReadPixels(x, y, width, height, pixels.format, pixels.type, offset);
      } else {
        // The size that the call is told may be less than the image: the library must stop there.
        std::vector<uint8_t> bytes = client_pixels(pixels, width, height, 1);
        bytes.resize(bytes.size() - std::min<size_t>(bytes.size(), input.take<uint8_t>()));
        gl().ReadnPixels(x, y, width, height, pixels.format, pixels.type, GLsizei(bytes.size()), bytes.data());
      }
      break;
    }
    case 9: {
      reset_pixel_store();
      const GLint level = input.take<int8_t>();
      const pixel_type& pixels = input.pick(pixel_types);
      std::vector<uint8_t> bytes(input.take<uint16_t>() % max_client_bytes);
      gl().GetnTexImageARB(GL_TEXTURE_2D, level, pixels.format, pixels.type, GLsizei(bytes.size()), bytes.data());
      break;
    }
    case 10: {
      const GLuint index = input.take<uint8_t>() % 20;
      const GLint components = input.take<uint8_t>() % 6;
      const GLenum type = input.pick(attribute_types);
      const GLsizei stride = input.take<uint8_t>();
      const auto offset = reinterpret_cast<const void*>(uintptr_t(input.take<uint32_t>()));
      // Without a bound array buffer this is refused in a core context, and a client array in this one: none is
      // given, as the draws below would read it past any size that the input could not know.
      GLint array_buffer = 0;
      gl().GetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer);
      if (!array_buffer) break;
      gl().VertexAttribPointer(index, components, type, GL_FALSE, stride, offset);
      gl().EnableVertexAttribArray(index);
      gl().VertexAttribDivisor(index, input.take<uint8_t>() % 3);
      break;
    }
    case 11: {
      const GLenum mode = input.pick(primitives);
      const GLint first = input.take<int32_t>();
      const GLsizei count = input.take<uint16_t>() % max_draw_count;
      gl().DrawArraysInstanced(mode, first, count, input.take<uint8_t>() % 4);
      break;
    }
    case 12: {
      GLint element_buffer = 0;
      gl().GetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &element_buffer);
      if (!element_buffer) break;
      const GLenum mode = input.pick(primitives);
      const GLsizei count = input.take<uint16_t>() % max_draw_count;
      const GLenum type = input.pick(index_types);
      const auto offset = reinterpret_cast<const void*>(uintptr_t(input.take<uint32_t>()));
      gl().DrawElementsBaseVertex(mode, count, type, offset, input.take<int32_t>());
      break;
    }
    case 13: {
      const GLuint index = input.take<uint8_t>();
      const GLuint buffer = name_from(input);
      const GLintptr offset = input.take<int32_t>();
      gl().BindBufferRange(GL_UNIFORM_BUFFER, index, buffer, offset, input.take<int32_t>());
      break;
    }
    case 14: {
      const GLenum target = input.pick(texture_targets);
      const GLsizei levels = input.take<uint8_t>() % 16;
      const GLenum internal_format = input.pick(internal_formats);
      const GLsizei width = input.take<uint16_t>(), height = input.take<uint16_t>();
      gl().TexStorage2D(target, levels, internal_format, width, height);
      break;
    }
    case 15: {
      const GLenum internal_format = input.pick(internal_formats);
      const GLintptr offset = input.take<int32_t>();
      gl().TexBufferRange(GL_TEXTURE_BUFFER, internal_format, name_from(input), offset, input.take<int32_t>());
      break;
    }
  }
}

}  // namespace

// A context of its own for each input: what one stream leaves bound, enabled or mapped must not reach the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz_gl_context context;
  reset_pixel_store();
  fuzz_input input({data, size});
  for (unsigned calls = 0; calls < 64 && !input.empty(); ++calls) call_one(input);
  gl().Finish();
  return 0;
}
