// A GLX program in the style of OpenGL 1.1: a ring of lit, textured cubes, kept in a display list.
//
// Usage: brelind-fixed-function [FRAMES [PICTURE.png]]

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "examples/common/headless_context.h"
#include "examples/common/picture.h"
#include "khronos/glx.h"

namespace {

constexpr int width = 480, height = 360;

Window open_window(Display* display, const XVisualInfo& visual) {
  const Window root = RootWindow(display, visual.screen);
  // A window whose visual differs from its parent's needs its own colormap and a border pixel,
  // here 0; inheriting them can make X reject the window.
  XSetWindowAttributes attributes = {.colormap = XCreateColormap(display, root, visual.visual, AllocNone)};
  const Window window = XCreateWindow(display, root, 0, 0, width, height, 0, visual.depth, InputOutput, visual.visual,
                                      CWColormap | CWBorderPixel, &attributes);
  XStoreName(display, window, "Brelind");
  XMapWindow(display, window);
  return window;
}

void set_up_state() {
  const GLubyte checks[2][2] = {{255, 140}, {140, 255}};
  // Each row is 2 bytes long. Under the default alignment of 4, GL would look for the second row
  // at byte 4, past the end of the array.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, 2, 2, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, checks);
  // The default minifying filter needs mipmaps, and with only level 0 the texture would be
  // incomplete and not applied.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

  const GLfloat light_direction[] = {-0.4f, 0.7f, 1, 0};
  // GL transforms the position by the modelview matrix of this moment, still the identity, so the
  // light stays fixed to the eye. The w of 0 makes it a direction.
  glLightfv(GL_LIGHT0, GL_POSITION, light_direction);
  for (GLenum feature : {GL_DEPTH_TEST, GL_CULL_FACE, GL_TEXTURE_2D, GL_LIGHTING, GL_LIGHT0, GL_COLOR_MATERIAL})
    glEnable(feature);
  glClearColor(0.07f, 0.09f, 0.14f, 1);

  glMatrixMode(GL_PROJECTION);
  // The frustum is 0.8 by 0.6 at the near plane, the same 4:3 as the 480 by 360 window, so cubes
  // are not stretched. A change to one needs the other.
  glFrustum(-0.4, 0.4, -0.3, 0.3, 1, 40);
  glMatrixMode(GL_MODELVIEW);
}

GLuint compile_cube() {
  const GLuint list = glGenLists(1);
  // The commands are recorded without being run; draw_frame replays them under whatever matrix and
  // colour are then current.
  glNewList(list, GL_COMPILE);
  // The rotation that brings the front face to each side: degrees, and the x and y of its axis.
  constexpr GLfloat sides[][3] = {{0, 0, 1}, {90, 0, 1}, {180, 0, 1}, {270, 0, 1}, {90, 1, 0}, {270, 1, 0}};
  for (const auto& [degrees, axis_x, axis_y] : sides) {
    glPushMatrix();
    glRotatef(degrees, axis_x, axis_y, 0);
    glBegin(GL_QUADS);
    glNormal3f(0, 0, 1);
    // The corners run counterclockwise seen from outside, and rotation keeps that, so culling
    // drops the inner faces. Coordinates from -1 to 1 repeat the 2 by 2 texture twice, giving 4 by
    // 4 checks on a side.
    for (const auto [x, y] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
      glTexCoord2i(x, y);
      glVertex3i(x, y, 1);
    }
    glEnd();
    glPopMatrix();
  }
  glEndList();
  return list;
}

void draw_frame(GLuint cube, float degrees) {
  constexpr GLfloat colors[][3] = {{1, 0.3f, 0.2f},    {1, 0.8f, 0.2f}, {0.3f, 0.9f, 0.3f},
                                   {0.2f, 0.8f, 0.9f}, {0.3f, 0.4f, 1}, {0.9f, 0.3f, 0.9f}};
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glLoadIdentity();
  glTranslatef(0, 0.5f, -17);
  glRotatef(35, 1, 0, 0);
  glRotatef(degrees, 0, 1, 0);
  for (const GLfloat* color : colors) {
    // This turn is outside the push and pop, so it adds up: six steps of 60 degrees space the
    // cubes around the ring. The moves inside the pair affect one cube alone.
    glRotatef(360.0f / std::size(colors), 0, 1, 0);
    glPushMatrix();
    glTranslatef(4, 0, 0);
    glRotatef(2 * degrees, 1, 1, 0);
    glColor3fv(color);
    glCallList(cube);
    glPopMatrix();
  }
}

}  // namespace

int main(int argc, char** argv) try {
  Display* display = XOpenDisplay(nullptr);
  if (!display) throw std::runtime_error("cannot open the X display");
  int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 16, None};
  XVisualInfo* visual = glXChooseVisual(display, DefaultScreen(display), attributes);
  if (!visual) throw std::runtime_error("no suitable visual");
  const Window window = open_window(display, *visual);
  const GLXContext context = glXCreateContext(display, visual, nullptr, True);
  // The window and the context have both been made from the visual by now, so it can be freed.
  XFree(visual);
  if (!glXMakeCurrent(display, window, context)) throw std::runtime_error("cannot make a context current");
  brelind::require_brelind();

  set_up_state();
  const GLuint cube = compile_cube();
  // Text that is not a number gives 0, and then no frame is drawn and no picture written. The
  // default 3600 frames at 0.2 degrees make two turns of the ring.
  const int frames = argc > 1 ? std::atoi(argv[1]) : 3600;
  for (int frame = 1; frame <= frames; ++frame) {
    draw_frame(cube, 0.2f * frame);
    // The picture is read before the swap, which leaves the back buffer's content undefined.
    if (frame == frames && argc > 2) brelind::write_png(brelind::read_picture(width, height), argv[2]);
    glXSwapBuffers(display, window);
  }

  // GL keeps an error until it is asked for, so one query covers the whole run. It needs the
  // context, and so comes before its destruction.
  const GLenum error = glGetError();
  glXDestroyContext(display, context);
  XCloseDisplay(display);
  return error == GL_NO_ERROR ? 0 : 1;
} catch (const std::exception& error) {
  std::fprintf(stderr, "brelind-fixed-function: %s\n", error.what());
  return 1;
}
