#include "gl/records/pixels/pixel_store.h"

#include <cmath>

#include "gl/glapi/commands.h"
#include "gl/main/context/state_groups.h"
#include "gl/main/pixels/pixel_store_commands.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"

namespace brelind {
namespace {

enum class offered_in : uint8_t { all, desktop_and_es3, desktop };

struct store_parameter {
  GLenum pack_name, unpack_name;
  offered_in offered;
  GLint pixelstore_attrib::* count;
  bool pixelstore_attrib::* flag;
};

using enum offered_in;
using attrib = pixelstore_attrib;

constexpr store_parameter parameters[] = {
    {GL_PACK_ALIGNMENT, GL_UNPACK_ALIGNMENT, all, &attrib::alignment},
    {GL_PACK_ROW_LENGTH, GL_UNPACK_ROW_LENGTH, all, &attrib::row_length},
    {GL_PACK_SKIP_PIXELS, GL_UNPACK_SKIP_PIXELS, all, &attrib::skip_pixels},
    {GL_PACK_SKIP_ROWS, GL_UNPACK_SKIP_ROWS, all, &attrib::skip_rows},
    {GL_PACK_SKIP_IMAGES, GL_UNPACK_SKIP_IMAGES, desktop_and_es3, &attrib::skip_images},
    {GL_PACK_IMAGE_HEIGHT, GL_UNPACK_IMAGE_HEIGHT, desktop_and_es3, &attrib::image_height},
    {GL_PACK_SWAP_BYTES, GL_UNPACK_SWAP_BYTES, desktop, nullptr, &attrib::swap_bytes},
    {GL_PACK_LSB_FIRST, GL_UNPACK_LSB_FIRST, desktop, nullptr, &attrib::lsb_first},
    {GL_PACK_COMPRESSED_BLOCK_WIDTH, GL_UNPACK_COMPRESSED_BLOCK_WIDTH, desktop, &attrib::compressed_block_width},
    {GL_PACK_COMPRESSED_BLOCK_HEIGHT, GL_UNPACK_COMPRESSED_BLOCK_HEIGHT, desktop, &attrib::compressed_block_height},
    {GL_PACK_COMPRESSED_BLOCK_DEPTH, GL_UNPACK_COMPRESSED_BLOCK_DEPTH, desktop, &attrib::compressed_block_depth},
    {GL_PACK_COMPRESSED_BLOCK_SIZE, GL_UNPACK_COMPRESSED_BLOCK_SIZE, desktop, &attrib::compressed_block_size},
};

const store_parameter* find_parameter(const gl_context& ctx, GLenum pname) {
  for (const store_parameter& row : parameters)
    if (row.pack_name == pname || row.unpack_name == pname)
      return row.offered == all || ctx.is_desktop() || (row.offered == desktop_and_es3 && ctx.is_es(30)) ? &row
                                                                                                         : nullptr;
  return nullptr;
}

// `flag` is the value as a boolean, which need not be that of the rounded one.
void set_parameter(GLenum pname, GLint value, bool flag) {
  gl_context& ctx = current_context();
  if ((pname == GL_PACK_INVERT_VORL && ctx.has(gl_extension::VORL_pack_invert)) ||
      (pname == GL_PACK_REVERSE_ROW_ORDER_ANGLE && ctx.has(gl_extension::ANGLE_pack_reverse_row_order))) {
    ctx.pack.invert = flag;
    return;
  }
  const store_parameter* row = find_parameter(ctx, pname);
  if (!row) return gl_record_error(ctx, GL_INVALID_ENUM, "glPixelStore");

  pixelstore_attrib& store = pname == row->pack_name ? ctx.pack : ctx.unpack;
  if (row->flag)
    store.*row->flag = flag;
  else if (value < 0 || (row->count == &attrib::alignment && (value > 8 || !std::has_single_bit(unsigned(value)))))
    gl_record_error(ctx, GL_INVALID_VALUE, "glPixelStore(param)");
  else
    store.*row->count = value;
}

}  // namespace

void reset_pixelstore_attrib(gl_context& ctx, pixelstore_attrib& store) { store = {}; }

void free_pixel_store_state(gl_context& ctx) {
  reset_pixelstore_attrib(ctx, ctx.pack);
  reset_pixelstore_attrib(ctx, ctx.unpack);
}

bool compressed_pixelstore_check(gl_context& ctx, unsigned dims, const pixelstore_attrib& store, const char* caller) {
  if (!store.compressed_block_size) return true;
  const auto splits_block = [](GLint skip, GLint block) { return block && skip % block; };
  if (splits_block(store.skip_pixels, store.compressed_block_width))
    return refuse(ctx, GL_INVALID_OPERATION, "%s(skip-pixels %% block-width)", caller);
  if (dims > 1 && splits_block(store.skip_rows, store.compressed_block_height))
    return refuse(ctx, GL_INVALID_OPERATION, "%s(skip-rows %% block-height)", caller);
  if (dims > 2 && splits_block(store.skip_images, store.compressed_block_depth))
    return refuse(ctx, GL_INVALID_OPERATION, "%s(skip-images %% block-depth)", caller);
  return true;
}

template <validation V>
void glPixelStorei(GLenum pname, GLint param) {
  set_parameter(pname, param, param != 0);
}

template <validation V>
void glPixelStoref(GLenum pname, GLfloat param) {
  set_parameter(pname, param > -1 ? GLint(std::min<double>(std::round(param), INT32_MAX)) : -1, param != 0);
}

}  // namespace brelind
