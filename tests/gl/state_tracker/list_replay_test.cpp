// Display lists draw what their commands draw when given directly: each scene is drawn at once, called from a list
// compiled with GL_COMPILE, and compiled with GL_COMPILE_AND_EXECUTE, each in a context of its own, and the three
// pictures must be the same. The scenes are those where what a list keeps of a command could go wrong: the state
// that the saves remember in order to leave out repeats, images read through the unpack state, and values that the
// list must keep whole. A scene that needs an extension is skipped on a driver without it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "driver_context.h"

namespace brelind {
namespace {

// Each scene is a set of callbacks that picture() runs in a new context under a projection
// spanning 0 to 16 both ways. Its setup comes first; then its commands are either issued directly
// or recorded into list 1, with before and after placed around the moment they take effect. The
// test takes the direct picture as the reference, requires that it is not blank, and compares both
// list pictures with it pixel by pixel. Because a context lasts for one picture, a scene may leave
// any state behind.
constexpr unsigned size = 16;

// The normal points along +z, towards the default direction of light 0, so the diffuse term has
// full strength and the triangle shows the current diffuse material unchanged.
void lit_triangle() {
  gl().Begin(GL_TRIANGLES);
  gl().Normal3f(0, 0, 1);
  gl().Vertex2f(1, 1);
  gl().Vertex2f(15, 1);
  gl().Vertex2f(8, 15);
  gl().End();
}

// Without the zeroed ambient, the default global ambient of 0.2 would add a tint to the diffuse
// colour that the scenes are about.
void lighting_on() {
  const GLfloat none[] = {0, 0, 0, 1};
  gl().LightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
  gl().Enable(GL_LIGHTING);
  gl().Enable(GL_LIGHT0);
}

constexpr GLfloat red[] = {1, 0, 0, 1}, blue[] = {0, 0, 1, 1};

// Scenes are written as aggregates, so members left out at the end keep these defaults, while one
// that needs a later member must spell out the earlier ones. That is why some entries pass empty
// lambdas.
struct scene {
  const char* name;
  std::function<void()> commands;
  std::function<void()> setup = [] {};  // run at once in every context, before the commands
  // Run at once just before the commands take effect: before they are given, or before the list is called.
  std::function<void()> before = [] {};
  // Run at once just after the commands have taken effect.
  std::function<void()> after = [] {};
  const char* extension = nullptr;  // that the driver must have for the scene to be drawn
};

// Needs a current context. Whole names are compared, so an extension whose name merely starts with
// the wanted one does not match.
bool has_extension(const char* name) {
  GLint count = 0;
  gl().GetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i)
    if (std::string_view(reinterpret_cast<const char*>(gl().GetStringi(GL_EXTENSIONS, GLuint(i)))) == name) return true;
  return false;
}

// Cuts open primitives of a list after a few vertices, as a full vertex store would.
void small_vertex_store() { current_context().consts.list_vertex_store_size = 96; }

// The pairs tie shade to attribute 3 and steps to attribute 5, the indices that the scenes pass to
// the VertexAttrib calls.
GLuint program_of(const char* vertex, const char* fragment) {
  return link_program(vertex, fragment, {{3, "shade"}, {5, "steps"}});
}

// Colours from a float and an integer generic attribute, the position from generic attribute 0.
void attribute_program() {
  // The first two steps become blue and alpha divided by 4, so integers 0, 2 and 4 show as 0, 0.5
  // and 1.
  gl().UseProgram(
      program_of("#version 130\n"
                 "in vec4 shade;\n"
                 "in ivec4 steps;\n"
                 "out vec4 colour;\n"
                 "void main() {\n"
                 "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
                 "  colour = vec4(shade.rg, vec2(steps.xy) / 4.0);\n"
                 "}\n",
                 "#version 130\n"
                 "in vec4 colour;\n"
                 "void main() { gl_FragColor = colour; }\n"));
}

// Two-component float positions and three-component unsigned byte colours.
void position_and_colour_arrays(const GLfloat* positions, const GLubyte* colours) {
  // Client array state is not compiled into lists: these calls take effect at once even under
  // GL_COMPILE, so the arrays are in place when the draw that reads them is recorded.
  gl().EnableClientState(GL_VERTEX_ARRAY);
  gl().EnableClientState(GL_COLOR_ARRAY);
  gl().VertexPointer(2, GL_FLOAT, 0, positions);
  gl().ColorPointer(3, GL_UNSIGNED_BYTE, 0, colours);
}

// Zigzags between y 0 and 16 while x goes from 0 to 16 in whole steps: with 13 vertices, vertex 3
// lies at x = 3 * 16 / 12 = 4. Needs at least two vertices, or the division is by zero. The
// callback runs before its vertex, so what it sets applies to that vertex.
void strip_of(unsigned vertices, const std::function<void(unsigned)>& attributes) {
  gl().Begin(GL_TRIANGLE_STRIP);
  for (unsigned i = 0; i < vertices; ++i) {
    attributes(i);
    gl().Vertex2f(float(i * 16 / (vertices - 1)), float(i % 2 * 16));
  }
  gl().End();
}

// Names turn into test names, so they must stay distinct once punctuation and spaces become
// underscores. Lists that scenes make for themselves are numbered from 9, since picture() records
// into list 1.
const scene scenes[] = {
    {"a material that glPopAttrib restored is set again",
     [] {
       lighting_on();
       gl().Materialfv(GL_FRONT, GL_DIFFUSE, red);
       gl().PushAttrib(GL_LIGHTING_BIT);
       gl().Materialfv(GL_FRONT, GL_DIFFUSE, blue);
       gl().PopAttrib();
       // Blue was the last value given, but the pop has put red back. If this call were dropped as
       // a repeat, the triangle would be red.
       gl().Materialfv(GL_FRONT, GL_DIFFUSE, blue);
       lit_triangle();
     }},
    {"a material that GL_COLOR_MATERIAL changed is set again",
     [] {
       lighting_on();
       gl().Materialfv(GL_FRONT, GL_DIFFUSE, red);
       gl().ColorMaterial(GL_FRONT, GL_DIFFUSE);
       gl().Enable(GL_COLOR_MATERIAL);
       gl().Color3f(0, 1, 0);
       gl().Disable(GL_COLOR_MATERIAL);
       // The colour call wrote green into the diffuse material, and disabling the tracking leaves
       // it there. Red equals the last value given through Materialfv, yet it must be sent again.
       gl().Materialfv(GL_FRONT, GL_DIFFUSE, red);
       lit_triangle();
     }},
    {"a material that enabling GL_COLOR_MATERIAL changed is set again",
     [] {
       lighting_on();
       gl().Color3f(0, 1, 0);
       gl().Materialfv(GL_FRONT, GL_DIFFUSE, red);
       gl().ColorMaterial(GL_FRONT, GL_DIFFUSE);
       // Enabling copies the current colour, green, into the material straight away, without any
       // colour call in between.
       gl().Enable(GL_COLOR_MATERIAL);
       gl().Disable(GL_COLOR_MATERIAL);
       gl().Materialfv(GL_FRONT, GL_DIFFUSE, red);
       lit_triangle();
     }},
    {"a material that a primitive changed is set again",
     [] {
       lighting_on();
       gl().Materialfv(GL_FRONT, GL_DIFFUSE, red);
       gl().Begin(GL_POINTS);
       gl().Materialfv(GL_FRONT, GL_DIFFUSE, blue);
       // Lies outside the projection, so nothing is drawn; the primitive matters only for the
       // material change inside it.
       gl().Vertex2f(-5, -5);
       gl().End();
       gl().Materialfv(GL_FRONT, GL_DIFFUSE, red);
       lit_triangle();
     }},
    {"a shade model that glPopAttrib restored is set again",
     [] {
       gl().ShadeModel(GL_SMOOTH);
       gl().PushAttrib(GL_LIGHTING_BIT);
       gl().ShadeModel(GL_FLAT);
       gl().PopAttrib();
       // The pop brought back smooth shading, so this call must survive, whereas the next one is a
       // true repeat. Flat shading gives the whole triangle the colour of its last vertex, blue;
       // smooth shading would blend all three.
       gl().ShadeModel(GL_FLAT);
       gl().ShadeModel(GL_FLAT);
       gl().Begin(GL_TRIANGLES);
       gl().Color3f(1, 0, 0);
       gl().Vertex2f(1, 1);
       gl().Color3f(0, 1, 0);
       gl().Vertex2f(15, 1);
       gl().Color3f(0, 0, 1);
       gl().Vertex2f(8, 15);
       gl().End();
     }},
    {"pixels drawn through a row length, skips, an alignment and swapped bytes",
     [] {
       std::array<uint16_t, 8 * 6> pixels{};
       // The two bytes of the factor differ, so swapping them changes the value: element 1 is
       // 0x0901 in memory and is read as 0x0109. Products beyond 16 bits wrap.
       for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint16_t(i * 0x0901);
       gl().PixelStorei(GL_UNPACK_ROW_LENGTH, 8);
       gl().PixelStorei(GL_UNPACK_SKIP_PIXELS, 1);
       gl().PixelStorei(GL_UNPACK_SKIP_ROWS, 1);
       gl().PixelStorei(GL_UNPACK_ALIGNMENT, 8);
       gl().PixelStorei(GL_UNPACK_SWAP_BYTES, GL_TRUE);
       gl().RasterPos2i(2, 3);
       // The image starts at element 1 * 8 + 1 = 9, which holds 0x5109 and is read as 0x0951. The
       // last element used is 4 * 8 + 5 = 37, within the 48.
       gl().DrawPixels(5, 4, GL_LUMINANCE, GL_UNSIGNED_SHORT, pixels.data());
       // What was captured does not change with the application's memory.
       pixels.fill(0);
     }},
    {"a bitmap and the raster position that it moves",
     [] {
       // Rows of two bytes.
       const GLubyte rows[] = {0xA5, 0x00, 0xFF, 0x00, 0x3C, 0x00};
       gl().PixelStorei(GL_UNPACK_ALIGNMENT, 2);
       // Must come before RasterPos2i, which latches the current colour for the bitmaps.
       gl().Color3f(1, 1, 0);
       gl().RasterPos2i(2, 2);
       // The last two offsets move the raster position from (2, 2) to (6, 7), where the second
       // bitmap appears. A replay that drew the bits but lost the move would put both in one
       // place.
       gl().Bitmap(8, 3, 0, 0, 4, 5, rows);
       gl().Bitmap(8, 3, 0, 0, 0, 0, rows);
     }},
    {"a stipple read from an unpack buffer",
     [] {
       std::array<GLubyte, 32 * 4> stipple;
       for (size_t i = 0; i < stipple.size(); ++i) stipple[i] = GLubyte(i & 1 ? 0x0F : 0xF0);
       GLuint buffer = 0;
       gl().GenBuffers(1, &buffer);
       gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
       // Four bytes longer than the pattern, which is stored from offset 4, so that an ignored
       // offset would read different bytes.
       gl().BufferData(GL_PIXEL_UNPACK_BUFFER, stipple.size() + 4, nullptr, GL_STATIC_DRAW);
       gl().BufferSubData(GL_PIXEL_UNPACK_BUFFER, 4, stipple.size(), stipple.data());
       // With an unpack buffer bound, the pointer is a byte offset into it.
       gl().PolygonStipple(reinterpret_cast<const GLubyte*>(uintptr_t{4}));
       // Buffer binding is not compiled into lists, so nothing is bound when the list is called:
       // the pattern has to be fetched from the buffer while recording.
       gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
       gl().Enable(GL_POLYGON_STIPPLE);
       gl().Color3f(0, 1, 1);
       gl().Rectf(0, 0, 16, 16);
     }},
    {"a texture image read through skips, then a sub-image",
     [] {
       std::array<GLubyte, 6 * 5 * 4> texels;
       for (size_t i = 0; i < texels.size(); ++i) texels[i] = GLubyte(i * 37);
       GLuint texture = 0;
       // Runs at once even during compilation, so the bind below records a real name.
       gl().GenTextures(1, &texture);
       gl().BindTexture(GL_TEXTURE_2D, texture);
       // The default minifying filter expects mipmaps, and with level 0 alone the texture would be
       // incomplete.
       gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
       gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
       gl().PixelStorei(GL_UNPACK_ROW_LENGTH, 6);
       gl().PixelStorei(GL_UNPACK_SKIP_PIXELS, 2);
       gl().PixelStorei(GL_UNPACK_SKIP_ROWS, 1);
       // Reads columns 2 to 5 of rows 1 to 4, the far corner of the 6 by 5 source, starting at
       // byte (6 + 2) * 4 = 32.
       gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
       // Row length and skipped rows stay in force, so the sub-image starts at byte 24. Each of
       // the two uploads must therefore be captured with the unpack state of its own moment.
       gl().PixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
       gl().TexSubImage2D(GL_TEXTURE_2D, 0, 1, 1, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
       gl().Enable(GL_TEXTURE_2D);
       gl().TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
       gl().Begin(GL_QUADS);
       gl().TexCoord2f(0, 0);
       gl().Vertex2f(0, 0);
       gl().TexCoord2f(1, 0);
       gl().Vertex2f(16, 0);
       gl().TexCoord2f(1, 1);
       gl().Vertex2f(16, 16);
       gl().TexCoord2f(0, 1);
       gl().Vertex2f(0, 16);
       gl().End();
     }},
    {"rectangles of every argument type, and the state after them",
     [] {
       gl().Color3f(1, 0, 0);
       gl().Rectd(1, 1, 5, 5);
       gl().Color3f(0, 1, 0);
       gl().Recti(6, 1, 10, 5);
       const GLshort corners[] = {11, 1, 15, 5};
       // Takes the two opposite corners as separate pointers, here (11, 1) and (15, 5).
       gl().Rectsv(corners, corners + 2);
       gl().Color3f(0, 0, 1);
       gl().Rectf(1, 8, 15, 15);
     }},
    {"array elements between glBegin and glEnd",
     [] {
       static const GLfloat positions[] = {1, 1, 15, 1, 8, 15};
       static const GLubyte colours[] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
       position_and_colour_arrays(positions, colours);
       gl().Begin(GL_TRIANGLES);
       // Each call stands for the colour and position of element i, so element 0 gives red at (1,
       // 1).
       for (GLint i = 0; i < 3; ++i) gl().ArrayElement(i);
       gl().End();
     }},
    {"a list called between glBegin and glEnd, with vertices on both sides",
     [] {
       gl().Begin(GL_TRIANGLES);
       gl().Color3f(1, 0, 0);
       gl().Vertex2f(1, 1);
       gl().Vertex2f(15, 1);
       // Supplies the third corner, (8, 12), and leaves green current. The next vertex gives no
       // colour of its own, so it must come out green, which cannot be known from this list's own
       // commands.
       gl().CallList(9);
       gl().Vertex2f(1, 15);
       gl().Color3f(0, 0, 1);
       gl().Vertex2f(15, 15);
       gl().Vertex2f(15, 8);
       gl().End();
     },
     [] {
       gl().NewList(9, GL_COMPILE);
       gl().Color3f(0, 1, 0);
       gl().Vertex2f(8, 12);
       gl().EndList();
     }},
    {"generic attribute 0 in a list called between glBegin and glEnd",
     [] {
       gl().Begin(GL_TRIANGLES);
       gl().Color3f(1, 0, 0);
       gl().VertexAttrib2f(0, 1, 1);
       gl().CallList(9);
       gl().VertexAttrib2f(0, 8, 15);
       gl().Color3f(0, 0, 1);
       gl().VertexAttrib2f(0, 15, 15);
       gl().VertexAttrib3f(0, 1, 8, 0);
       gl().VertexAttrib4f(0, 15, 1, 0, 1);
       gl().End();
     },
     [] {
       gl().NewList(9, GL_COMPILE);
       // Attribute 0 makes a vertex only inside a primitive, and this list contains no glBegin, so
       // its meaning depends on the caller. Here it becomes (15, 1), the second corner of the
       // first triangle.
       gl().VertexAttrib2f(0, 15, 1);
       gl().EndList();
     }},
    {"a list that ends the primitive that its caller began",
     [] {
       gl().Begin(GL_TRIANGLES);
       gl().Color3f(1, 0, 0);
       gl().Vertex2f(1, 1);
       gl().Vertex2f(15, 1);
       gl().CallList(9);
       // Allowed here only because list 9 has ended the primitive. It is drawn in the green which
       // that list left current.
       gl().Rectf(1, 12, 4, 15);
     },
     [] {
       gl().NewList(9, GL_COMPILE);
       gl().Color3f(0, 1, 0);
       gl().Vertex2f(8, 12);
       gl().End();
       gl().EndList();
     }},
    {"evaluator coordinates between the vertices of a primitive",
     [] {
       gl().Begin(GL_TRIANGLES);
       gl().Color3f(1, 0, 0);
       gl().Vertex2f(1, 1);
       gl().Vertex2f(15, 1);
       // Emits the midpoint of the line set up below, (11.5, 9.5), as the third corner of the
       // first triangle; the later coordinate 1 emits its end, (15, 15).
       gl().EvalCoord1d(0.5);
       gl().Vertex2f(1, 15);
       gl().Color3f(0, 0, 1);
       gl().EvalCoord1f(1);
       gl().Vertex2f(15, 8);
       gl().End();
       gl().Rectf(1, 12, 4, 15);
     },
     [] {
       const GLfloat line[] = {8, 4, 0, 15, 15, 0};
       // Order 2 makes the map a straight line from (8, 4) to (15, 15), with three floats from one
       // control point to the next.
       gl().Map1f(GL_MAP1_VERTEX_3, 0, 1, 3, 2, line);
       gl().Enable(GL_MAP1_VERTEX_3);
     }},
    {"primitives that a list begins and its caller or another list ends",
     [] {
       gl().CallList(9);
       // Completes the triangle whose first two corners list 9 gave, in that list's red.
       gl().Vertex2f(8, 15);
       gl().End();
       gl().CallList(10);
       // Adds the last point and the end to the loop begun by list 10, so the closing edge joins
       // vertices from two lists.
       gl().CallList(11);
     },
     [] {
       gl().NewList(9, GL_COMPILE);
       gl().Begin(GL_TRIANGLES);
       gl().Color3f(1, 0, 0);
       gl().Vertex2f(1, 1);
       gl().Vertex2f(15, 1);
       gl().EndList();
       gl().NewList(10, GL_COMPILE);
       gl().Begin(GL_LINE_LOOP);
       gl().Color3f(0, 1, 0);
       gl().Vertex2f(2, 10);
       gl().Vertex2f(14, 10);
       gl().EndList();
       gl().NewList(11, GL_COMPILE);
       gl().Vertex2f(8, 14);
       gl().End();
       gl().EndList();
     }},
    {"blending, a colour mask and a copy of pixels",
     [] {
       gl().Color4f(1, 0.5f, 0, 0.5f);
       gl().Rectf(0, 0, 8, 16);
       gl().Enable(GL_BLEND);
       gl().BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
       gl().ColorMask(GL_TRUE, GL_TRUE, GL_FALSE, GL_TRUE);
       // Where this overlaps the first rectangle, red becomes 0.5 and green 0.5 * 1 + 0.5 * 0.5 =
       // 0.75, while blue is kept by the mask.
       gl().Color4f(0, 1, 1, 0.5f);
       gl().Rectf(4, 4, 12, 12);
       gl().Disable(GL_BLEND);
       // The mask applies to copied pixels as well, so it is opened again before the copy.
       gl().ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
       gl().RasterPos2i(9, 0);
       gl().CopyPixels(0, 0, 7, 7, GL_COLOR);
     }},
    {"vertices given before a colour first appears take the colour current at the call",
     [] {
       gl().Begin(GL_TRIANGLES);
       // This vertex and the next have no colour in the list. They must take the green that
       // before() sets, not the colour that was current while the list was compiled.
       gl().Vertex2f(1, 1);
       gl().Vertex2f(15, 1);
       gl().Color3f(1, 0, 0);
       gl().Vertex2f(8, 15);
       gl().Vertex2f(1, 15);
       gl().Color3f(0, 0, 1);
       gl().Vertex2f(1, 8);
       gl().Vertex2f(8, 8);
       gl().End();
     },
     [] {}, [] { gl().Color3f(0, 1, 0); }},
    {"a colour given in other types and sizes inside one primitive",
     [] {
       gl().Begin(GL_QUADS);
       gl().Color3f(1, 0, 0);
       gl().Vertex2f(1, 1);
       // The colour goes from three floats to four bytes, then to three bytes and four shorts.
       // Vertices already stored must keep their values, and the three-component forms mean an
       // alpha of 1.
       gl().Color4ub(0, 255, 0, 128);
       gl().Vertex2f(15, 1);
       gl().Color3ub(0, 0, 255);
       gl().Vertex2f(15, 15);
       gl().Color4s(32767, 16384, 0, 32767);
       gl().Vertex2f(1, 15);
       gl().End();
     }},
    {"a strip cut by a full vertex store, with colours that change type",
     [] {
       // Every third vertex gives its colour as bytes, the rest as floats. The largest byte, 12 *
       // 20 = 240, still fits. Each piece after a cut needs the last two vertices of the piece
       // before, or triangles go missing.
       strip_of(13, [](unsigned i) {
         if (i % 3)
           gl().Color3f(float(i) / 12, 0, 1);
         else
           gl().Color4ub(GLubyte(i * 20), 255, 0, 255);
       });
     },
     small_vertex_store},
    {"a strip cut before its colour first appears",
     [] {
       strip_of(11, [](unsigned i) {
         // Vertices 0 to 5 take the blue of before(), even those that were stored ahead of a cut;
         // vertex 6 is the first with its own colour, (1, 0.6, 0).
         if (i >= 6) gl().Color3f(1, float(i) / 10, 0);
       });
     },
     small_vertex_store, [] { gl().Color3f(0, 0, 1); }},
    {"a line loop and a fan cut by a full vertex store",
     [] {
       gl().Begin(GL_LINE_LOOP);
       for (int i = 0; i < 9; ++i) {
         gl().Color3f(float(i) / 8, 1, 0);
         // Walks a 3 by 3 grid with points at 1, 7 and 13; vertex 5, for instance, is at (13, 7).
         gl().Vertex2f(float(1 + i % 3 * 6), float(1 + i / 3 * 6));
       }
       // The closing edge runs from (13, 13) back to (1, 1), so the first vertex has to outlive
       // every cut.
       gl().End();
       gl().Begin(GL_TRIANGLE_FAN);
       gl().Color3f(0, 0, 1);
       gl().Vertex2f(8, 8);
       // All triangles share the centre (8, 8), which each piece of a cut fan must therefore
       // repeat.
       for (int i = 0; i < 9; ++i) gl().Vertex2f(float(i % 2 ? 14 : 2), float(2 + i));
       gl().End();
     },
     small_vertex_store},
    {"a primitive restarted between glBegin and glEnd",
     [] {
       gl().Begin(GL_TRIANGLE_FAN);
       gl().Color3f(1, 0, 0);
       for (const auto [x, y] : {std::pair{1, 1}, {7, 1}, {7, 7}, {1, 7}}) gl().Vertex2i(x, y);
       // Starts a new fan of the same mode, with (9, 9) as its centre. Without it, the second
       // square would hang on to the corner (1, 1).
       gl().PrimitiveRestartNV();
       gl().Color3f(0, 1, 0);
       for (const auto [x, y] : {std::pair{9, 9}, {15, 9}, {15, 15}, {9, 15}}) gl().Vertex2i(x, y);
       gl().End();
     }},
    {"the list's last values stay current after it",
     [] {
       gl().Begin(GL_TRIANGLES);
       gl().Color3f(1, 0, 0);
       gl().Vertex2f(1, 1);
       gl().Vertex2f(8, 1);
       gl().Vertex2f(4, 8);
       // No vertex follows, so this colour reaches no vertex of the list, yet it must be current
       // afterwards: after() draws its quad with it, and blue there would mean that it was lost.
       gl().Color4f(0, 1, 0.5f, 1);
       gl().End();
     },
     [] {}, [] { gl().Color3f(0, 0, 1); },
     [] {
       gl().Begin(GL_QUADS);
       gl().Vertex2f(9, 9);
       gl().Vertex2f(15, 9);
       gl().Vertex2f(15, 15);
       gl().Vertex2f(9, 15);
       gl().End();
     }},
    {"attributes outside glBegin/glEnd in every form",
     [] {
       gl().Color4ub(255, 0, 0, 255);
       gl().Rectf(1, 1, 5, 5);
       // Red takes the low ten bits, 1023, and so is 1; green is 0, blue is 1020 / 1023 and alpha
       // is 1.
       gl().ColorP4ui(GL_UNSIGNED_INT_2_10_10_10_REV, 0xFFC003FFu);
       gl().Rectf(6, 1, 10, 5);
       // Half floats: 0.5, 1, 0.25 and 1.
       gl().Color4hNV(0x3800, 0x3C00, 0x3400, 0x3C00);
       gl().Rectf(11, 1, 15, 5);
       const GLfloat colour[] = {0, 0, 1, 1};
       gl().VertexAttribs4fvNV(VERT_ATTRIB_COLOR0, 1, colour);
       gl().Rectf(1, 6, 5, 10);
       // Signed bytes are normalised: 127 gives 1, -128 is negative and shows as 0, and 64 gives
       // about 0.5.
       gl().Color3b(127, -128, 64);
       gl().Rectf(6, 6, 10, 10);
       gl().Color4i(2147483647, 0, 1073741824, 2147483647);
       gl().Rectf(11, 6, 15, 10);
       const GLushort shades[] = {65535, 32768, 0, 65535};
       gl().Color4usv(shades);
       gl().Rectf(1, 11, 15, 15);
     }},
    {"secondary colours and fog coordinates",
     [] {
       gl().Begin(GL_TRIANGLES);
       gl().Color3f(0.25f, 0, 0);
       gl().SecondaryColor3ub(0, 128, 0);
       gl().FogCoordf(0);
       gl().Vertex2f(1, 1);
       gl().SecondaryColor3f(0, 0, 0.5f);
       // Linear fog from 0 to 10 keeps (10 - 8) / 10 = 0.2 of the colour here, 0.6 at coordinate 4
       // and all of it at 0.
       gl().FogCoordd(8);
       gl().Vertex2f(15, 1);
       gl().FogCoordf(4);
       gl().Vertex2f(8, 15);
       gl().End();
     },
     [] {
       gl().Enable(GL_COLOR_SUM);
       gl().Enable(GL_FOG);
       gl().Fogi(GL_FOG_MODE, GL_LINEAR);
       gl().Fogf(GL_FOG_START, 0);
       gl().Fogf(GL_FOG_END, 10);
       // Without this, fog would follow the depth of the fragments, and the coordinates would have
       // no effect.
       gl().Fogi(GL_FOG_COORD_SRC, GL_FOG_COORD);
       const GLfloat fog[] = {1, 1, 1, 1};
       gl().Fogfv(GL_FOG_COLOR, fog);
     }},
    {"array draws leave the current values alone",
     [] {
       static const GLfloat positions[] = {1, 1, 7, 1, 4, 7, 9, 1, 15, 1, 12, 7};
       static const GLubyte colours[] = {255, 0, 0, 0, 255, 0, 255, 0, 0};
       position_and_colour_arrays(positions, colours);
       gl().DrawArrays(GL_TRIANGLES, 0, 3);
       gl().DisableClientState(GL_COLOR_ARRAY);
       // With the colour array off, the triangle takes the blue of before(). Had the first draw
       // leaked its last element into the current colour, this would be red.
       gl().DrawArrays(GL_TRIANGLES, 3, 3);
       gl().Begin(GL_TRIANGLES);
       gl().Vertex2f(1, 9);
       gl().Vertex2f(7, 9);
       gl().Vertex2f(4, 15);
       gl().End();
     },
     [] {}, [] { gl().Color3f(0, 0, 1); }, [] { gl().Rectf(9, 12, 15, 15); }},
    {"array draws in a list whose vertices are re-issued leave the current values alone",
     [] {
       gl().Begin(GL_TRIANGLES);
       gl().Vertex2f(1, 9);
       gl().Color3f(0, 1, 0);
       gl().Vertex2f(7, 9);
       gl().Vertex2f(4, 15);
       gl().End();
       static const GLfloat positions[] = {1, 1, 7, 1, 4, 7};
       static const GLubyte colours[] = {255, 0, 0, 255, 0, 0, 255, 0, 0};
       position_and_colour_arrays(positions, colours);
       // The array is all red, while the current colour must remain the green given in the
       // primitive above; after() draws its rectangle with it.
       gl().DrawArrays(GL_TRIANGLES, 0, 3);
       gl().DisableClientState(GL_COLOR_ARRAY);
     },
     [] {}, [] { gl().Color3f(0, 0, 1); }, [] { gl().Rectf(9, 12, 15, 15); }},
    {"edge flags of polygons drawn as lines",
     [] {
       gl().Begin(GL_TRIANGLES);
       gl().Vertex2f(1, 1);
       // A flag belongs to the edge that starts at its vertex, so only the edge from (15, 1) to
       // (8, 15) is left out.
       gl().EdgeFlag(GL_FALSE);
       gl().Vertex2f(15, 1);
       gl().EdgeFlag(GL_TRUE);
       gl().Vertex2f(8, 15);
       gl().End();
       gl().EdgeFlag(GL_FALSE);
       gl().Rectf(3, 3, 6, 6);
     },
     [] { gl().PolygonMode(GL_FRONT_AND_BACK, GL_LINE); }},
    {"materials given between the vertices of a lit primitive",
     [] {
       lighting_on();
       gl().Begin(GL_TRIANGLES);
       gl().Normal3f(0, 0, 1);
       gl().Materialfv(GL_FRONT, GL_DIFFUSE, red);
       gl().Vertex2f(1, 1);
       // The same direction as before, given as bytes. The first corner is lit red and the other
       // two blue, so the material has to be kept per vertex.
       gl().Normal3b(0, 0, 127);
       gl().Materialfv(GL_FRONT, GL_DIFFUSE, blue);
       gl().Vertex2f(15, 1);
       gl().Vertex2f(8, 15);
       gl().End();
     }},
    // The fraction below the half is beyond a float's precision.
    {"a double uniform that a float would round",
     [] {
       const GLuint program = program_of(
           "#version 400 compatibility\n"
           "void main() { gl_Position = ftransform(); }\n",
           "#version 400 compatibility\n"
           "uniform double fine;\n"
           "void main() { gl_FragColor = vec4(float((fine - 0.5) * 1073741824.0), 0, 0, 1); }\n");
       gl().UseProgram(program);
       // Adds 2 to the power -30, where floats just above 0.5 are 2 to the power -24 apart. Kept
       // whole, the shader scales the difference to a red of 1; rounded to float, it gives 0.
       gl().Uniform1d(gl().GetUniformLocation(program, "fine"), 0.5 + 1.0 / 1073741824);
       gl().Rectf(1, 1, 15, 15);
     },
     [] {}, [] {}, [] {}, "GL_ARB_gpu_shader_fp64"},
    {"generic attributes of every type read by a program",
     [] {
       attribute_program();
       gl().VertexAttrib4Nub(3, 255, 0, 0, 255);
       // Gives blue 0 and alpha 1; with the normalised bytes above, the rectangle is opaque red.
       gl().VertexAttribI4i(5, 0, 4, 0, 0);
       gl().Rectf(1, 1, 5, 5);
       gl().Begin(GL_TRIANGLES);
       gl().VertexAttribP4ui(3, GL_UNSIGNED_INT_2_10_10_10_REV, GL_TRUE, 0x3FFu);
       gl().VertexAttrib2f(0, 6, 1);
       // Switches the integer attribute from signed to unsigned inside the primitive: the first
       // corner keeps steps 0 and 4, the others get 4 and 2.
       gl().VertexAttribI4ui(5, 4, 2, 0, 0);
       gl().VertexAttrib2f(0, 15, 1);
       gl().VertexAttrib2hNV(3, 0x3800, 0x3C00);
       gl().VertexAttrib2f(0, 15, 15);
       gl().End();
       gl().VertexAttribI2i(5, 2, 2);
       // Unlike the bytes above, these shorts are not normalised, so 1 means 1.0 and the quad has
       // red 0 and green 1.
       gl().VertexAttrib4s(3, 0, 1, 0, 1);
       gl().Begin(GL_QUADS);
       const GLfloat corners[] = {1, 8, 5, 8, 5, 15, 1, 15};
       for (int i = 0; i < 4; ++i) gl().VertexAttrib2fv(0, corners + 2 * i);
       gl().End();
     },
     [] {}, [] { gl().VertexAttribI4i(5, 4, 4, 0, 0); }},
};

using picture_t = std::vector<std::array<uint8_t, 4>>;

// The pixels that differ, as "x,y: got/wanted", red and green only, so that a failure shows where.
std::string differences(const picture_t& got, const picture_t& wanted) {
  std::string text;
  // Pixel 35 is reported as 3,2. A pixel that differs only in blue or alpha is listed too, with
  // equal numbers on both sides of the slash.
  for (unsigned i = 0; i < got.size() && i < wanted.size(); ++i)
    if (got[i] != wanted[i])
      text += std::to_string(i % size) + "," + std::to_string(i / size) + ": " + std::to_string(got[i][0]) + " " +
              std::to_string(got[i][1]) + "/" + std::to_string(wanted[i][0]) + " " + std::to_string(wanted[i][1]) +
              "; ";
  return text;
}

enum class run { at_once, compiled, compiled_and_executed };

// The parameter pairs a driver with a scene. No state is kept in the fixture, so the pictures of
// one test cannot influence each other.
class list_replay : public testing::TestWithParam<std::tuple<driver_kind, scene>> {
 protected:
  // The context is created before the first GL call and lives until the pixels have been read.
  // Setup runs outside list 1, as a list cannot be defined while another is being compiled.
  std::vector<std::array<uint8_t, 4>> picture(run how) {
    driver_context context(std::get<0>(GetParam()));
    context.bind_framebuffer(size, size);
    gl().MatrixMode(GL_PROJECTION);
    gl().Ortho(0, size, 0, size, -1, 1);
    gl().MatrixMode(GL_MODELVIEW);
    const scene& s = std::get<1>(GetParam());
    s.setup();
    if (how == run::at_once) {
      s.before();
      s.commands();
    } else {
      // Here the commands take effect while they are recorded, so before() has to precede NewList;
      // inside it, its own calls would become part of the list.
      if (how == run::compiled_and_executed) s.before();
      gl().NewList(1, how == run::compiled ? GL_COMPILE : GL_COMPILE_AND_EXECUTE);
      s.commands();
      gl().EndList();
      // Nothing of it may linger in the unpack state, which replay must not need.
      gl().PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      gl().PixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
      gl().PixelStorei(GL_UNPACK_SKIP_ROWS, 0);
      gl().PixelStorei(GL_UNPACK_ALIGNMENT, 4);
      gl().PixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
      if (how == run::compiled) {
        // Runs only after compilation, so the state at the call differs from the state during
        // recording, and a list that baked in the latter shows up in the picture.
        s.before();
        gl().CallList(1);
      }
    }
    s.after();
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
    return context.read_colors();
  }
};

TEST_P(list_replay, draws_what_the_commands_draw) {
  // The query needs a context, which is gone again at the end of this block, before picture()
  // creates its own. The skip leaves the test body.
  if (const char* extension = std::get<1>(GetParam()).extension) {
    const driver_context context(std::get<0>(GetParam()));
    if (!has_extension(extension)) GTEST_SKIP() << "the driver lacks " << extension;
  }
  const auto direct = picture(run::at_once);
  // A scene that draws nothing would match in all three runs and prove nothing.
  EXPECT_TRUE(std::ranges::any_of(direct, [](const auto& pixel) { return pixel != std::array<uint8_t, 4>{}; }));
  EXPECT_EQ(differences(picture(run::compiled), direct), "") << "GL_COMPILE";
  EXPECT_EQ(differences(picture(run::compiled_and_executed), direct), "") << "GL_COMPILE_AND_EXECUTE";
}

INSTANTIATE_TEST_SUITE_P(drivers, list_replay,
                         testing::Combine(testing::Values(driver_kind::spanpipe, driver_kind::lanepipe),
                                          testing::ValuesIn(scenes)),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so other
                           // characters are replaced, as in
                           // spanpipe_edge_flags_of_polygons_drawn_as_lines.
                           std::string name =
                               std::get<0>(info.param) == driver_kind::spanpipe ? "spanpipe_" : "lanepipe_";
                           for (const char* letter = std::get<1>(info.param).name; *letter; ++letter)
                             name += isalnum(*letter) ? *letter : '_';
                           return name;
                         });

}  // namespace
}  // namespace brelind
