// glXUseXFont: one display list for each glyph of an X font, holding its bitmap.

#include <algorithm>
#include <vector>

#include "khronos/gl_commands.h"
#include "khronos/glx.h"

namespace {

// Sets the unpack state to plain rows of bytes from client memory for as long as it lives.
class plain_unpacking {
 public:
  plain_unpacking() {
    // Pushing first lets the destructor's pop restore the caller's values, the buffer binding
    // included.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // With a buffer bound, glBitmap would take its pointer as an offset into that buffer.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    for (GLenum name : {GL_UNPACK_LSB_FIRST, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS})
      glPixelStorei(name, 0);
    // Rows end on whole bytes; the default alignment of 4 would misread a 2-byte row.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  }
  ~plain_unpacking() { glPopClientAttrib(); }
};

// The glyph's rows from the bottom up, as glBitmap takes them.
std::vector<GLubyte> rasterize(Display* display, Font font, XChar2b glyph, const XCharStruct& box, int width,
                               int height) {
  // X refuses a pixmap without area. The empty result still lets the glyph's list advance the
  // raster position.
  if (width <= 0 || height <= 0) return {};
  const Pixmap pixmap = XCreatePixmap(display, DefaultRootWindow(display), width, height, 1);
  // A new pixmap has undefined contents, so it is cleared with 0 before the glyph is drawn with 1.
  XGCValues values = {.foreground = 0, .font = font};
  const GC gc = XCreateGC(display, pixmap, GCForeground | GCFont, &values);
  XFillRectangle(display, pixmap, gc, 0, 0, width, height);
  XSetForeground(display, gc, 1);
  // Puts the box's top left corner at (0, 0): with an lbearing of -2 the origin moves to x = 2.
  XDrawString16(display, pixmap, gc, -box.lbearing, box.ascent, &glyph, 1);

  const int stride = (width + 7) / 8;
  std::vector<GLubyte> bits(stride * height);
  if (XImage* image = XGetImage(display, pixmap, 0, 0, width, height, 1, XYPixmap)) {
    // X counts rows from the top, hence the flip. The leftmost pixel is the highest bit: x = 10
    // sets 0x20 in byte 1.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (XGetPixel(image, x, height - 1 - y)) bits[y * stride + x / 8] |= 0x80 >> x % 8;
    XDestroyImage(image);
  }
  XFreeGC(display, gc);
  XFreePixmap(display, pixmap);
  return bits;
}

}  // namespace

void glXUseXFont(Font font, int first, int count, int list_base) {
  Display* display = glXGetCurrentDisplay();
  XFontStruct* metrics = display ? XQueryFont(display, font) : nullptr;
  if (!metrics) return;
  const plain_unpacking unpacking;
  for (int i = 0; i < count; ++i) {
    // High byte first: character 300 (0x012C) becomes {1, 0x2C}.
    const XChar2b glyph = {static_cast<unsigned char>((first + i) >> 8), static_cast<unsigned char>(first + i)};
    int direction, font_ascent, font_descent;
    XCharStruct box;
    XTextExtents16(metrics, &glyph, 1, &direction, &font_ascent, &font_descent, &box);
    const int width = std::max(box.rbearing - box.lbearing, 0), height = std::max(box.ascent + box.descent, 0);
    const std::vector<GLubyte> bits = rasterize(display, font, glyph, box, width, height);
    glNewList(list_base + i, GL_COMPILE);
    // The bitmap is read while the list is compiled, so `bits` may go afterwards.
    glBitmap(width, height, -box.lbearing, box.descent, box.width, 0, bits.data());
    glEndList();
  }
  // Frees the metrics only; XFreeFont would also unload the caller's font.
  XFreeFontInfo(nullptr, metrics, 1);
}
