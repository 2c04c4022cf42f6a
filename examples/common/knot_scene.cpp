/*
 * Builds a knotted tube and a floor once, on the CPU, and draws them with one program and one
 * texture. The constructor uploads both surfaces into one pair of buffers, the knot's indices
 * before the floor's, and draw relies on that order to give each its own tint. The grid sizes come
 * from the class constants, from which draw also works out its index counts. Both the constructor
 * and draw act on the current context.
 */
#include "examples/common/knot_scene.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "examples/common/picture.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

// The shaders in GLSL 3.30, or in GLSL 1.20 where the context has no later one: the texts differ only in their
// declarations, which these preambles give.
constexpr char preamble_330[] = R"(#version 330 core
#define ATTRIBUTE(index) layout(location = index) in
#define VARYING_OUT out
#define VARYING_IN in
#define COLOR_OUTPUT out vec4 color;
)";
constexpr char preamble_120[] = R"(#version 120
#define ATTRIBUTE(index) attribute
#define VARYING_OUT varying
#define VARYING_IN varying
#define COLOR_OUTPUT
#define color gl_FragColor
#define texture texture2D
)";

// The last lines are a perspective projection written out, with w as the distance ahead of the
// eye. An eye z of -1 gives z/w = -79/79 = -1, the near plane, and -80 gives 80/80 = 1, the far
// one.
constexpr char vertex_shader[] = R"(
ATTRIBUTE(0) vec3 position;
ATTRIBUTE(1) vec3 normal;
ATTRIBUTE(2) vec2 coordinate;
uniform mat3 rotation;
uniform float aspect;
VARYING_OUT vec3 eye_position, eye_normal;
VARYING_OUT vec2 uv;

void main() {
  const float near = 1.0, far = 80.0, zoom = 2.6;
  eye_position = rotation * position - vec3(0, -0.2, 9.5);
  eye_normal = rotation * normal;
  uv = coordinate;
  gl_Position = vec4(eye_position.xy * vec2(zoom / aspect, zoom),
                     (eye_position.z * (far + near) + 2.0 * far * near) / (near - far), -eye_position.z);
})";

// The light is fixed in eye space, so it stays with the viewer while the scene turns. Distant
// points fade into sky, which must equal the clear colour in draw or the floor's far edge would
// show.
constexpr char fragment_shader[] = R"(
VARYING_IN vec3 eye_position, eye_normal;
VARYING_IN vec2 uv;
uniform sampler2D tiles;
uniform vec3 tint;
COLOR_OUTPUT

void main() {
  const vec3 light = normalize(vec3(-0.4, 0.8, 0.6)), sky = vec3(0.07, 0.09, 0.14);
  vec3 normal = normalize(eye_normal);
  float diffuse = max(dot(normal, light), 0.0);
  float specular = pow(max(dot(normal, normalize(light - normalize(eye_position))), 0.0), 60.0);
  vec3 lit = texture(tiles, uv).rgb * tint * (0.2 + 0.8 * diffuse) + 0.6 * specular;
  color = vec4(mix(lit, sky, smoothstep(9.0, 28.0, -eye_position.z)), 1);
})";

// The attributes' indices, which GLSL 1.20 cannot give in the text.
constexpr const char* attribute_names[] = {"position", "normal", "coordinate"};

GLuint make_program() {
  const char* version = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
  int major = 0, minor = 0;
  if (version) std::sscanf(version, "%d.%d", &major, &minor);
  // A version string of "4.60" gives 460 and takes the 3.30 preamble; "1.20" gives 120. A missing
  // string leaves 0 and takes the older one.
  const std::string preamble = major * 100 + minor >= 330 ? preamble_330 : preamble_120;
  const GLuint program = glCreateProgram();
  for (const auto& [stage, text] :
       {std::pair{GLenum(GL_VERTEX_SHADER), vertex_shader}, std::pair{GLenum(GL_FRAGMENT_SHADER), fragment_shader}}) {
    // The joined string is a temporary that lasts until the call returns, which is enough because
    // GL copies the source.
    const GLuint shader = compile_shader({stage, preamble + text});
    glAttachShader(program, shader);
    glDeleteShader(shader);  // it goes with the program
  }
  // Locations bound by name take effect at the next link, so this must come before it.
  for (GLuint index = 0; index < std::size(attribute_names); ++index)
    glBindAttribLocation(program, index, attribute_names[index]);
  glLinkProgram(program);
  return program;
}

struct vec3 {
  float x, y, z;

  vec3 operator+(vec3 v) const { return {x + v.x, y + v.y, z + v.z}; }
  vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
};

vec3 cross(vec3 a, vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// The vector must not be zero, as its length is a divisor.
vec3 normalize(vec3 v) { return v * (1 / std::hypot(v.x, v.y, v.z)); }

struct vertex {
  vec3 position, normal;
  float u, v;
};

struct mesh {
  std::vector<vertex> vertices;
  std::vector<GLuint> indices;

  // Adds a surface of `columns` by `rows` quads; `at` gives the vertex for two parameters from 0 to 1.
  void add_grid(int columns, int rows, vertex (*at)(float, float)) {
    // Indices count from the start of the shared vertex array, so a later grid is offset by the
    // vertices already there: the floor starts at 1001 * 51 = 51051. One column of vertices is
    // `pitch` long.
    const GLuint first = vertices.size(), pitch = rows + 1;
    for (int column = 0; column <= columns; ++column)
      for (int row = 0; row <= rows; ++row) vertices.push_back(at(float(column) / columns, float(row) / rows));
    for (int column = 0; column < columns; ++column)
      for (int row = 0; row < rows; ++row) {
        const GLuint corner = first + column * pitch + row;
        // Two triangles share the edge from corner + 1 to corner + pitch. Their winding is
        // counterclockwise seen from the side the normals point to, which back-face culling in
        // draw depends on.
        indices.insert(indices.end(),
                       {corner, corner + 1, corner + pitch, corner + pitch, corner + 1, corner + pitch + 1});
      }
  }
};

constexpr float turn = 2 * std::numbers::pi_v<float>;

// As t goes from 0 to 1 the curve circles the z axis twice while its radius and height swing three
// times, and ends where it began. The radius stays between 1.0 and 2.6.
vec3 knot_curve(float t) {
  const float radius = 1.8f + 0.8f * std::cos(3 * turn * t);
  return {radius * std::cos(2 * turn * t), radius * std::sin(2 * turn * t), 0.9f * std::sin(3 * turn * t)};
}

vertex knot_vertex(float along, float around) {
  const vec3 centre = knot_curve(along);
  // The tangent is the direction to a point slightly further along; multiplying by -1 stands in
  // for subtraction.
  const vec3 tangent = normalize(knot_curve(along + 0.001f) + centre * -1);
  // The curve always moves around the z axis, so its tangent is never parallel to z and this
  // product is never zero.
  const vec3 side = normalize(cross(tangent, {0, 0, 1}));
  const vec3 normal = side * std::cos(turn * around) + cross(tangent, side) * std::sin(turn * around);
  // The texture repeats a whole number of times, 40 along and 4 around, so the pattern meets
  // itself at both seams.
  return {centre + normal * 0.5f, normal, along * 40, around * 4};
}

// The tube reaches at most 2.6 + 0.5 = 3.1 from the z axis, so a floor at -3.3 stays clear of it.
vertex floor_vertex(float x, float z) { return {{80 * x - 40, -3.3f, 80 * z - 40}, {0, 1, 0}, 24 * x, 24 * z}; }

GLuint make_vertex_array() {
  mesh scene;
  scene.add_grid(knot_scene::knot_segments, knot_scene::knot_sides, knot_vertex);
  scene.add_grid(1, 1, floor_vertex);

  GLuint array, buffers[2];
  glGenVertexArrays(1, &array);
  // The vertex array records the index buffer and the attribute pointers set while it is bound, so
  // draw needs to bind only the array.
  glBindVertexArray(array);
  glGenBuffers(2, buffers);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, scene.vertices.size() * sizeof(vertex), scene.vertices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, scene.indices.size() * sizeof(GLuint), scene.indices.data(), GL_STATIC_DRAW);

  const auto attribute = [](GLuint index, int size, size_t offset) {
    glVertexAttribPointer(index, size, GL_FLOAT, GL_FALSE, sizeof(vertex), reinterpret_cast<void*>(offset));
    glEnableVertexAttribArray(index);
  };
  attribute(0, 3, offsetof(vertex, position));
  attribute(1, 3, offsetof(vertex, normal));
  attribute(2, 2, offsetof(vertex, u));
  return array;
}

GLuint make_tile_texture() {
  constexpr int size = 256, tile = size / 2, grout = 4;
  std::vector<rgba8> texels;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // Dark grout runs along the low edges of each tile, and the tiles alternate: texel (130, 10)
      // is 60, (200, 10) is 255 and (10, 10) is 170.
      const uint8_t shade = x % tile < grout || y % tile < grout ? 60 : (x / tile + y / tile) % 2 ? 255 : 170;
      texels.push_back({shade, shade, shade, 255});
    }

  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  // Mipmaps are made from level 0, so this follows the upload. The minifying filter below cannot
  // work without them.
  glGenerateMipmap(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  return texture;
}

}  // namespace

knot_scene::knot_scene()
    : program_(make_program()), vertex_array_(make_vertex_array()), texture_(make_tile_texture()) {}

void knot_scene::draw(int width, int height, float seconds) const {
  glViewport(0, 0, width, height);
  glClearColor(0.07f, 0.09f, 0.14f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  // Uniforms go to the program in use, so it is selected before they are set.
  glUseProgram(program_);
  glBindVertexArray(vertex_array_);
  glBindTexture(GL_TEXTURE_2D, texture_);

  // The scene turns about its vertical axis and is seen from a little above.
  const float c = std::cos(0.5f * seconds), s = std::sin(0.5f * seconds), tilt_c = std::cos(0.3f),
              tilt_s = std::sin(0.3f);
  // Each inner array is one column, as GL expects without transposition. The turn is applied first
  // and then the tilt; at 0.5 radians a second a full turn takes about 12.6 seconds.
  const float rotation[3][3] = {{c, s * tilt_s, -s * tilt_c}, {0, tilt_c, tilt_s}, {s, -c * tilt_s, c * tilt_c}};
  glUniformMatrix3fv(glGetUniformLocation(program_, "rotation"), 1, GL_FALSE, rotation[0]);
  glUniform1f(glGetUniformLocation(program_, "aspect"), float(width) / height);

  // With 100002 triangles there are 300006 indices: 300000 for the knot, then 6 for the floor,
  // starting at byte 1200000.
  constexpr int floor_indices = 6, knot_indices = 3 * triangle_count - floor_indices;
  const GLint tint = glGetUniformLocation(program_, "tint");
  glUniform3f(tint, 1.0f, 0.55f, 0.2f);
  glDrawElements(GL_TRIANGLES, knot_indices, GL_UNSIGNED_INT, nullptr);
  glUniform3f(tint, 0.35f, 0.5f, 0.65f);
  glDrawElements(GL_TRIANGLES, floor_indices, GL_UNSIGNED_INT, reinterpret_cast<void*>(knot_indices * sizeof(GLuint)));
}

}  // namespace brelind
