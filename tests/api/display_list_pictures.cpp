// Scenes drawn in immediate mode and again from display lists, compiled alone or compiled and executed: the lists
// must draw the same pixels and leave the same current values.
#include <array>
#include <functional>
#include <vector>

#include "egl_fixture.h"

namespace brelind {
namespace {

constexpr int SIZE = 16;

// `setup` runs before a list is opened and `draw` inside it, so state set in `setup` is never
// compiled; only what `draw` calls is under test.
struct scene {
  const char* name;
  std::function<void()> setup;
  std::function<void()> draw;
};

// Two triangles over the surface, or one polygon, with `before_vertex` called ahead of each vertex.
void two_triangles_with(const std::function<void(int)>& before_vertex, GLenum mode = GL_TRIANGLES) {
  // As GL_TRIANGLES, points 0 to 2 cover the lower right half and 3 to 5 the upper left, both
  // counter-clockwise. As GL_POLYGON the same six points are one outline.
  const float xy[][2] = {{-0.9f, -0.9f}, {0.9f, -0.9f}, {0.9f, 0.9f}, {-0.9f, 0.9f}, {-0.9f, -0.9f}, {0.9f, 0.9f}};
  glBegin(mode);
  for (int i = 0; i < 6; ++i) {
    // This runs between glBegin and glEnd, so the callback may call only what GL allows there:
    // attributes, materials and evaluator coordinates.
    before_vertex(i);
    glVertex2fv(xy[i]);
  }
  glEnd();
}

// Each draws over most of the surface, through what the vertices of a list keep: attributes that appear, widen or
// narrow between vertices, materials and an evaluator call that cut the vertices short, a strip long enough to be
// split, array draws and rectangles.
const scene scenes[] = {
    {"colour per vertex", [] {}, [] { two_triangles_with([](int i) { glColor3f(i * 0.15f, 1 - i * 0.15f, 0.5f); }); }},
    {"colour first given after a vertex", [] {},
     [] {
       two_triangles_with([](int i) {
         // Vertices 0 and 1 take the colour current when the list is called, white in a new
         // context, and 2 to 5 are red. A list cannot know the first two colours while it is
         // compiled.
         if (i == 2) glColor3f(1, 0, 0);
       });
     }},
    {"alpha given then dropped",
     [] {
       glEnable(GL_BLEND);
       glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
     },
     [] {
       two_triangles_with([](int i) {
         // Alpha 0.25 holds for vertices 0 to 2. glColor3f sets alpha back to 1, so the second
         // triangle is opaque; a list that kept the old alpha would blend it.
         if (i == 0) glColor4f(1, 0, 0, 0.25f);
         if (i == 3) glColor3f(0, 1, 0);
       });
     }},
    {"materials between vertices",
     [] {
       glEnable(GL_LIGHTING);
       glEnable(GL_LIGHT0);
       const GLfloat white[] = {1, 1, 1, 1};
       glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
     },
     [] {
       two_triangles_with([](int i) {
         const GLfloat diffuse[] = {i * 0.2f, 0.5f, 1 - i * 0.15f, 1};
         // The last vertex leaves a diffuse colour of {1, 0.5, 0.25, 1}, which `draw` of the
         // fixture reads back for the back face.
         glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
         glNormal3f(0, 0, 1);
       });
     }},
    {"edge flags", [] { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); },
     [] { two_triangles_with([](int i) { glEdgeFlag(i % 2 ? GL_FALSE : GL_TRUE); }, GL_POLYGON); }},
    {"texture coordinates that widen",
     [] {
       GLuint texture = 0;
       glGenTextures(1, &texture);
       glBindTexture(GL_TEXTURE_2D, texture);
       const GLubyte texels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
       glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
       // The default minifying filter needs mipmaps, and with level 0 alone the texture would be
       // incomplete and not applied.
       glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
       glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
       glEnable(GL_TEXTURE_2D);
     },
     [] {
       two_triangles_with([](int i) {
         // The two-component form implies r = 0 and q = 1. From vertex 3 on q is 2 and divides the
         // others: vertex 5 gives s = 1.0 / 2 = 0.5 and t = 0.8 / 2 = 0.4.
         if (i < 3)
           glTexCoord2f(i * 0.4f, 0.2f);
         else
           glTexCoord4f(i * 0.2f, 0.8f, 0, 2);
       });
     }},
    {"an evaluator coordinate inside", [] {},
     [] {
       two_triangles_with([](int i) {
         glColor3f(0, i * 0.2f, 1);
         // No evaluator map is enabled, so this adds no vertex, and the triangles must come out as
         // if it were absent.
         if (i == 2) glEvalCoord1f(0.5f);
       });
     }},
    {"a long strip", [] {},
     [] {
       glBegin(GL_TRIANGLE_STRIP);
       for (int i = 0; i < 80000; ++i) {
         glColor4f(float(i % 7) / 7, float(i % 5) / 5, float(i % 3) / 3, 1);
         glTexCoord4f(0, 0, 0, 1);
         glNormal3f(0, 0, 1);
         glSecondaryColor3f(0, 0, 0);
         // Pairs of vertices share an x: i / 2 runs from 0 to 39999, taking x from -0.9 to just
         // under 0.9. Wherever the strip is split, the pieces must repeat the shared vertices, or
         // a gap would show.
         const float x = -0.9f + 1.8f * float(i / 2) / 40000;
         glVertex2f(x, i % 2 ? 0.9f : -0.9f);
       }
       glEnd();
     }},
    {"secondary colour with colour sum", [] { glEnable(GL_COLOR_SUM); },
     [] {
       two_triangles_with([](int i) {
         glColor3f(0.2f, 0.2f, 0.2f);
         glSecondaryColor3ub(GLubyte(i * 40), 0, 100);
       });
     }},
    {"fog coordinates",
     [] {
       glEnable(GL_FOG);
       // Fog then depends on the coordinate given with a vertex and not on depth. The factor is (6
       // - c) / 6, so at vertex 3 blue and red mix half and half.
       glFogi(GL_FOG_COORDINATE_SOURCE, GL_FOG_COORDINATE);
       glFogi(GL_FOG_MODE, GL_LINEAR);
       glFogf(GL_FOG_START, 0);
       glFogf(GL_FOG_END, 6);
       const GLfloat red[] = {1, 0, 0, 1};
       glFogfv(GL_FOG_COLOR, red);
     },
     [] {
       two_triangles_with([](int i) {
         glColor3f(0, 0, 1);
         glFogCoordf(float(i));
       });
     }},
    {"array draws", [] {},
     [] {
       static const GLfloat xy[] = {-0.9f, -0.9f, 0.9f, -0.9f, 0, 0.9f, -0.5f, 0.5f, 0.5f, 0.5f, 0, -0.5f};
       static const GLubyte rgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 255};
       // Client state commands are not compiled: they take effect at once, even under GL_COMPILE.
       // The draws below copy the array elements into the list, so it can be called after the
       // arrays are disabled.
       glEnableClientState(GL_VERTEX_ARRAY);
       glEnableClientState(GL_COLOR_ARRAY);
       glVertexPointer(2, GL_FLOAT, 0, xy);
       glColorPointer(3, GL_UNSIGNED_BYTE, 0, rgb);
       glDrawArrays(GL_TRIANGLES, 0, 3);
       const GLushort indices[] = {3, 4, 5};
       glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, indices);
       glDisableClientState(GL_VERTEX_ARRAY);
       glDisableClientState(GL_COLOR_ARRAY);
     }},
    {"rectangles", [] {},
     [] {
       glColor3f(0.3f, 0.6f, 0.9f);
       glRectf(-0.5f, -0.5f, 0.7f, 0.2f);
       glRecti(0, 0, 1, 1);
     }},
};

// The pixels that a scene leaves, and the values current after it.
struct outcome {
  std::vector<uint8_t> pixels;
  std::array<GLfloat, 4> colour, texcoord, secondary, normal, back_diffuse;
  GLfloat fog;
  GLboolean edge;
  // Floats and bytes are compared exactly, without a tolerance.
  bool operator==(const outcome&) const = default;
};

enum class drawn { immediately, from_a_compiled_list, while_compiling };

class display_list_pictures : public each_driver {
 protected:
  // Each way of drawing starts from a new context, so that nothing that one leaves current reaches the next.
  outcome draw(const scene& scene, drawn how) {
    // This must come first, since make_current_on_pbuffer overwrites the surface and context
    // handles. Before the first scene there is nothing to release.
    release_pbuffer_context();
    make_current_on_pbuffer(SIZE);
    glViewport(0, 0, SIZE, SIZE);
    glClearColor(0.1f, 0.1f, 0.1f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    scene.setup();
    if (how == drawn::immediately) {
      scene.draw();
    } else {
      // A new context has no lists, so the name 1 is free. GL_COMPILE_AND_EXECUTE has already
      // drawn by glEndList; calling that list as well would blend the blended scene twice.
      glNewList(1, how == drawn::from_a_compiled_list ? GL_COMPILE : GL_COMPILE_AND_EXECUTE);
      scene.draw();
      glEndList();
      if (how == drawn::from_a_compiled_list) glCallList(1);
    }
    outcome result{};
    result.pixels.resize(SIZE * SIZE * 4);
    glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, result.pixels.data());
    glGetFloatv(GL_CURRENT_COLOR, result.colour.data());
    glGetFloatv(GL_CURRENT_TEXTURE_COORDS, result.texcoord.data());
    glGetFloatv(GL_CURRENT_SECONDARY_COLOR, result.secondary.data());
    glGetFloatv(GL_CURRENT_NORMAL, result.normal.data());
    // The query takes a single face, not GL_FRONT_AND_BACK.
    glGetMaterialfv(GL_BACK, GL_DIFFUSE, result.back_diffuse.data());
    glGetFloatv(GL_CURRENT_FOG_COORD, &result.fog);
    glGetBooleanv(GL_EDGE_FLAG, &result.edge);
    // GL keeps an error until it is read, so this also catches one raised by the setup, the
    // drawing or the list.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    return result;
  }
};

TEST_P(display_list_pictures, match_immediate_mode) {
  for (const scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    const outcome direct = draw(scene, drawn::immediately);
    EXPECT_TRUE(draw(scene, drawn::from_a_compiled_list) == direct) << "called after GL_COMPILE";
    EXPECT_TRUE(draw(scene, drawn::while_compiling) == direct) << "in GL_COMPILE_AND_EXECUTE";
  }
}

INSTANTIATE_TEST_SUITE_P(drivers, display_list_pictures, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
