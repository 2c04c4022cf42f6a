#include "gl/records/pixels/pixel_transfer.h"

#include <cmath>
#include <limits>

#include "gl/glapi/commands.h"
#include "gl/main/context/state_groups.h"
#include "gl/pixels/pixel_buffer.h"
#include "gl/pixels/transfer_operations.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"

namespace brelind {
namespace {

bool holds_indices(GLenum map) { return map == GL_PIXEL_MAP_I_TO_I || map == GL_PIXEL_MAP_S_TO_S; }

template <class T>
constexpr GLenum gl_type = std::is_same_v<T, GLfloat> ? GL_FLOAT
                           : sizeof(T) == 4           ? GL_UNSIGNED_INT
                                                      : GL_UNSIGNED_SHORT;

// What stands for 1.0 in a map of colours.
template <class T>
constexpr double unit = std::is_same_v<T, GLfloat> ? 1.0 : std::numeric_limits<T>::max();

// Of the pixel store, only the buffer applies to a map. The bounds are reported in words that name every command.
bool check_map_access(gl_context& ctx, const pixelstore_attrib& store, GLsizei size, GLenum type, GLsizei buf_size,
                      const void* values, const char* caller) {
  if (!validate_pbo_access(1, {.alignment = 1, .buffer = store.buffer}, {size, 1, 1}, GL_RED, type, buf_size, values))
    return store.buffer ? refuse(ctx, GL_INVALID_OPERATION, "gl[Get]PixelMap*v(out of bounds PBO access)")
                        : refuse(ctx, GL_INVALID_OPERATION,
                                 "glGetnPixelMap*vARB(out of bounds access: bufSize (%d) is too small)", buf_size);
  return check_pbo_not_mapped(ctx, store, caller);
}

// A buffer that the driver cannot map stands as one that is mapped.
bool check_mapped(gl_context& ctx, const pixelstore_attrib& store, const pbo_mapping& mapping, const char* caller) {
  return mapping || (store.buffer && refuse(ctx, GL_INVALID_OPERATION, "%s(PBO is mapped)", caller));
}

// Null for what is no GL_PIXEL_MAP_*.
pixel_map* get_pixelmap(gl_context& ctx, GLenum map) {
  pixel_map_state& maps = ctx.pixel_maps;
  switch (map) {
    case GL_PIXEL_MAP_I_TO_I: return &maps.index_to_index;
    case GL_PIXEL_MAP_S_TO_S: return &maps.stencil_to_stencil;
    case GL_PIXEL_MAP_I_TO_R ... GL_PIXEL_MAP_I_TO_A: return &maps.index_to_color[map - GL_PIXEL_MAP_I_TO_R];
    case GL_PIXEL_MAP_R_TO_R ... GL_PIXEL_MAP_A_TO_A: return &maps.color_to_color[map - GL_PIXEL_MAP_R_TO_R];
    default: return nullptr;
  }
}

template <class T>
void set_map(GLenum name, GLsizei size, const T* values, const char* caller) {
  gl_context& ctx = current_context();
  const bool takes_index = name >= GL_PIXEL_MAP_S_TO_S && name <= GL_PIXEL_MAP_I_TO_A;
  if (size < 1 || size > MAX_PIXEL_MAP_TABLE || (takes_index && !std::has_single_bit(unsigned(size))))
    return gl_record_error(ctx, GL_INVALID_VALUE, "%s(mapsize)", caller);
  if (!check_map_access(ctx, ctx.unpack, size, gl_type<T>, UNKNOWN_BUF_SIZE, values, caller)) return;
  pixel_map* map = get_pixelmap(ctx, name);
  if (!map) return gl_record_error(ctx, GL_INVALID_ENUM, "glPixelMap(map)");

  begin_state_change(ctx, 0, STATE_PIXEL);
  const pbo_mapping source = map_pbo_source(ctx, ctx.unpack, values);
  if (!check_mapped(ctx, ctx.unpack, source, caller)) return;
  map->size = size;
  for (GLsizei i = 0; i < size; ++i) {
    const T value = load_unaligned<T>(source.data() + i * sizeof(T));
    map->entries[i] = name == GL_PIXEL_MAP_I_TO_I   ? float(value)
                      : name == GL_PIXEL_MAP_S_TO_S ? std::round(float(value))
                                                    : clamp_unit(value / unit<T>);
  }
}

template <class T>
void get_map(GLenum name, GLsizei buf_size, T* values, const char* caller) {
  gl_context& ctx = current_context();
  const pixel_map* map = get_pixelmap(ctx, name);
  if (!map) return gl_record_error(ctx, GL_INVALID_ENUM, "%s(map)", caller);
  if (!check_map_access(ctx, ctx.pack, map->size, gl_type<T>, buf_size, values, caller)) return;

  note_pack_buffer_use(ctx.pack);
  const pbo_mapping dst = map_pbo_dest(ctx, ctx.pack, values);
  if (!check_mapped(ctx, ctx.pack, dst, caller)) return;
  for (GLsizei i = 0; i < map->size; ++i) {
    const float entry = map->entries[i];
    if constexpr (std::is_same_v<T, GLfloat>)
      store_unaligned(dst.data() + i * sizeof(T), entry);
    else if (holds_indices(name))
      store_unaligned(dst.data() + i * sizeof(T), truncate_to<T>(entry));
    else if constexpr (sizeof(T) == 4)
      store_unaligned(dst.data() + i * sizeof(T), truncate_to<T>(entry * unit<T>));
    else  // rounded in single precision, ties to even
      store_unaligned(dst.data() + i * sizeof(T), truncate_to<T>(std::rint(entry * float(unit<T>))));
  }
}

template <class T>
void set(gl_context& ctx, T& field, T value) {
  if (field == value) return;
  begin_state_change(ctx, GL_PIXEL_MODE_BIT, STATE_PIXEL);
  field = value;
}

}  // namespace

void init_pixel_state(gl_context& ctx) { ctx.pixel.read_buffer = ctx.visual.double_buffered ? GL_BACK : GL_FRONT; }

void glPixelMapfv(GLenum map, GLsizei size, const GLfloat* values) { set_map(map, size, values, __func__); }
void glPixelMapuiv(GLenum map, GLsizei size, const GLuint* values) { set_map(map, size, values, __func__); }
void glPixelMapusv(GLenum map, GLsizei size, const GLushort* values) { set_map(map, size, values, __func__); }

void glGetPixelMapfv(GLenum map, GLfloat* values) { get_map(map, UNKNOWN_BUF_SIZE, values, __func__); }
void glGetPixelMapuiv(GLenum map, GLuint* values) { get_map(map, UNKNOWN_BUF_SIZE, values, __func__); }
void glGetPixelMapusv(GLenum map, GLushort* values) { get_map(map, UNKNOWN_BUF_SIZE, values, __func__); }
// These report under the names of the forms without a size.
void glGetnPixelMapfvARB(GLenum map, GLsizei size, GLfloat* values) { get_map(map, size, values, "glGetPixelMapfv"); }
void glGetnPixelMapuivARB(GLenum map, GLsizei size, GLuint* values) { get_map(map, size, values, "glGetPixelMapuiv"); }
void glGetnPixelMapusvARB(GLenum map, GLsizei size, GLushort* values) {
  get_map(map, size, values, "glGetPixelMapusv");
}

void glPixelTransferf(GLenum pname, GLfloat param) {
  gl_context& ctx = current_context();
  pixel_state& pixel = ctx.pixel;
  switch (pname) {
    case GL_MAP_COLOR: return set(ctx, pixel.map_color, param != 0);
    case GL_MAP_STENCIL: return set(ctx, pixel.map_stencil, param != 0);
    case GL_INDEX_SHIFT: return set(ctx, pixel.index_shift, truncate_to<GLint>(param));
    case GL_INDEX_OFFSET: return set(ctx, pixel.index_offset, truncate_to<GLint>(param));
    case GL_RED_SCALE: return set(ctx, pixel.scale[0], param);
    case GL_GREEN_SCALE: return set(ctx, pixel.scale[1], param);
    case GL_BLUE_SCALE: return set(ctx, pixel.scale[2], param);
    case GL_ALPHA_SCALE: return set(ctx, pixel.scale[3], param);
    case GL_RED_BIAS: return set(ctx, pixel.bias[0], param);
    case GL_GREEN_BIAS: return set(ctx, pixel.bias[1], param);
    case GL_BLUE_BIAS: return set(ctx, pixel.bias[2], param);
    case GL_ALPHA_BIAS: return set(ctx, pixel.bias[3], param);
    case GL_DEPTH_SCALE: return set(ctx, pixel.depth_scale, param);
    case GL_DEPTH_BIAS: return set(ctx, pixel.depth_bias, param);
    default: return gl_record_error(ctx, GL_INVALID_ENUM, "glPixelTransfer(pname)");
  }
}

void glPixelTransferi(GLenum pname, GLint param) { glPixelTransferf(pname, param); }

void glPixelZoom(GLfloat xfactor, GLfloat yfactor) {
  gl_context& ctx = current_context();
  set(ctx, ctx.pixel.zoom_x, xfactor);
  set(ctx, ctx.pixel.zoom_y, yfactor);
}

}  // namespace brelind
