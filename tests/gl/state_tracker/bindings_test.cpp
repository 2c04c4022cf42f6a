/*
 * Checks what GL bindings become on their way to the pipe driver: buffer ranges, image views,
 * sampler states, the planes of external textures and the inputs of draws. Many tests set state
 * through gl() and call the conversion themselves, without a draw. The others draw first and then
 * look at the context, at pixels read back, or at calls noted by a function put in the driver's
 * place. Tests that alter a screen option, a resource's format or a driver entry point put the old
 * value back when they are done.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "compiler/program/gl_program.h"
#include "driver_context.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/records/objects/object_hooks.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/atoms/atoms.h"
#include "gl/state_tracker/atoms/external_textures.h"
#include "gl/state_tracker/shaders/variant.h"
#include "pipe/interface/resource.h"

namespace brelind {
namespace {

// What the driver is given for buffers that were bound with an offset and then shrank, grew or moved.
class bindings : public testing::TestWithParam<driver_kind> {
 protected:
  // A core context has no default vertex array object, so the tests that draw bind one of their
  // own.
  bindings() : context(GetParam(), gl_api::core) {}

  // Leaves the new buffer bound to the target, so that a later BufferData on that target resizes
  // this same buffer. Its contents are undefined.
  static GLuint buffer_of(GLenum target, GLsizeiptr size) {
    GLuint buffer = 0;
    gl().GenBuffers(1, &buffer);
    gl().BindBuffer(target, buffer);
    gl().BufferData(target, size, nullptr, GL_DYNAMIC_DRAW);
    return buffer;
  }

  driver_context context;
};

struct resize_case {
  GLsizeiptr new_size;
  uint32_t expected_size;  // 0: nothing is bound
};
// The bound range is bytes 256 to 319 of a buffer of 512. A resize leaves the smaller of 64 and
// new_size - 256, so 288 bytes leave 32, and 256 or fewer leave nothing.
constexpr GLintptr bound_offset = 256;
constexpr GLsizeiptr bound_size = 64;
constexpr resize_case resizes[] = {
    {512, 64},  // the whole range
    {288, 32},  // the part that is left
    {256, 0},   // ends where the range begins
    {16, 0},    // ends before it
};

// A 4x4 single-channel texture that shaders sample, as a plane of an external image.
ref<pipe_resource> small_sampled_plane(pipe_screen& screen) {
  return ref<pipe_resource>::adopt(screen.resource_create(&screen, {.target = PIPE_TEXTURE_2D,
                                                                    .format = PIPE_FORMAT_R8_UNORM,
                                                                    .width0 = 4,
                                                                    .height0 = 4,
                                                                    .depth0 = 1,
                                                                    .array_size = 1,
                                                                    .bind = PIPE_BIND_SAMPLER_VIEW}));
}

TEST_P(bindings, a_uniform_range_covers_only_what_is_left_of_its_buffer) {
  const GLuint buffer = buffer_of(GL_UNIFORM_BUFFER, 512);
  gl().BindBufferRange(GL_UNIFORM_BUFFER, 0, buffer, bound_offset, bound_size);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  for (const resize_case& resize : resizes) {
    // The buffer gets new storage while the binding stays as it was made, so the range has to be
    // worked out from the current size at each use. Binding again here would hide a stale size.
    gl().BufferData(GL_UNIFORM_BUFFER, resize.new_size, nullptr, GL_DYNAMIC_DRAW);
    const pipe_shader_buffer range = st_bound_range(context.ctx().buffers.uniform_bindings[0]);
    EXPECT_EQ(range.buffer_size, resize.expected_size) << resize.new_size;
    // The offset means something only while part of the range is left.
    if (resize.expected_size) EXPECT_EQ(range.buffer_offset, bound_offset);
  }
}

TEST_P(bindings, an_image_of_a_buffer_covers_only_what_is_left_of_it) {
  const GLuint buffer = buffer_of(GL_TEXTURE_BUFFER, 512);
  GLuint texture = 0;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_BUFFER, texture);
  // The range belongs to the texture here, and the image unit names only the texture, so a resize
  // has to be noticed through two steps: from unit to texture and from texture to buffer.
  gl().TexBufferRange(GL_TEXTURE_BUFFER, GL_R32F, buffer, bound_offset, bound_size);
  gl().BindImageTexture(0, texture, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32F);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  for (const resize_case& resize : resizes) {
    gl().BufferData(GL_TEXTURE_BUFFER, resize.new_size, nullptr, GL_DYNAMIC_DRAW);
    const pipe_image_view view = st_convert_image_from_unit(context.st(), 0, 0);
    // An empty range is expected as a view without a resource, not as a view of size zero.
    if (!resize.expected_size) {
      EXPECT_EQ(view.resource, nullptr) << resize.new_size;
      continue;
    }
    ASSERT_NE(view.resource, nullptr) << resize.new_size;
    EXPECT_EQ(view.u.buf.offset, bound_offset);
    EXPECT_EQ(view.u.buf.size, resize.expected_size) << resize.new_size;
  }
}

// What a texture's own sampler becomes in the driver, by the kind of texture.
TEST_P(bindings, samplers_follow_what_their_texture_can_be_sampled_as) {
  // Each row gives the texture and its parameters, then the two switches, and last the driver
  // state expected of them. Neighbouring rows mostly differ in the one property that their text
  // names, such as the filter asked for being linear in both of the first two and kept only for
  // the colour format.
  const struct {
    const char* what;
    GLenum target, internal_format, format, type;
    GLenum wrap, filter, compare;
    bool seamless, lower_rect_tex;
    pipe_tex_wrap wrap_s;
    pipe_tex_filter mag_filter;
    bool compares, unnormalized;
  } cases[] = {
      {"integers are not filtered", GL_TEXTURE_2D, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, GL_REPEAT, GL_LINEAR,
       GL_NONE, false, false, PIPE_TEX_WRAP_REPEAT, PIPE_TEX_FILTER_NEAREST, false, false},
      {"colours are", GL_TEXTURE_2D, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_REPEAT, GL_LINEAR, GL_NONE, false, false,
       PIPE_TEX_WRAP_REPEAT, PIPE_TEX_FILTER_LINEAR, false, false},
      {"rectangles in texels", GL_TEXTURE_RECTANGLE, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_NEAREST,
       GL_NONE, false, false, PIPE_TEX_WRAP_CLAMP_TO_EDGE, PIPE_TEX_FILTER_NEAREST, false, true},
      {"rectangles lowered", GL_TEXTURE_RECTANGLE, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_NEAREST,
       GL_NONE, false, true, PIPE_TEX_WRAP_CLAMP_TO_EDGE, PIPE_TEX_FILTER_NEAREST, false, false},
      {"seamless cubes clamp", GL_TEXTURE_CUBE_MAP, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_REPEAT, GL_NEAREST, GL_NONE,
       true, false, PIPE_TEX_WRAP_CLAMP_TO_EDGE, PIPE_TEX_FILTER_NEAREST, false, false},
      {"other cubes wrap", GL_TEXTURE_CUBE_MAP, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_REPEAT, GL_NEAREST, GL_NONE,
       false, false, PIPE_TEX_WRAP_REPEAT, PIPE_TEX_FILTER_NEAREST, false, false},
      {"depth compares", GL_TEXTURE_2D, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, GL_REPEAT,
       GL_NEAREST, GL_COMPARE_REF_TO_TEXTURE, false, false, PIPE_TEX_WRAP_REPEAT, PIPE_TEX_FILTER_NEAREST, true, false},
      {"colours do not", GL_TEXTURE_2D, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_REPEAT, GL_NEAREST,
       GL_COMPARE_REF_TO_TEXTURE, false, false, PIPE_TEX_WRAP_REPEAT, PIPE_TEX_FILTER_NEAREST, false, false},
  };
  // A reference into the context, so each row's assignment below is what the conversion sees.
  bool& lower_rect_tex = context.st().lower_rect_tex;
  const bool had_lower_rect_tex = lower_rect_tex;
  for (const auto& c : cases) {
    GLuint name = 0;
    gl().GenTextures(1, &name);
    gl().BindTexture(c.target, name);
    // TexImage2D takes one face of a cube map and not the cube itself.
    const GLenum image_target = c.target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : c.target;
    gl().TexImage2D(image_target, 0, GLint(c.internal_format), 4, 4, 0, c.format, c.type, nullptr);
    gl().TexParameteri(c.target, GL_TEXTURE_WRAP_S, GLint(c.wrap));
    gl().TexParameteri(c.target, GL_TEXTURE_MAG_FILTER, GLint(c.filter));
    // Both filters are set alike, which lets a row's single expected filter serve for minification
    // and magnification.
    gl().TexParameteri(c.target, GL_TEXTURE_MIN_FILTER, GLint(c.filter));
    // GL_NONE is zero, so such rows keep the default mode, which compares nothing.
    if (c.compare) gl().TexParameteri(c.target, GL_TEXTURE_COMPARE_MODE, GLint(c.compare));
    ASSERT_EQ(context.take_error(), GL_NO_ERROR) << c.what;
    // Has to be set before the conversion: the two rectangle rows differ only in this, and with it
    // the coordinates no longer count as unnormalized.
    lower_rect_tex = c.lower_rect_tex;
    gl_texture_object& texture = *lookup_texture(context.ctx(), name);
    // As validation does before a draw.
    installed_object_hooks._vorl_test_texobj_completeness(context.ctx(), texture);
    const pipe_sampler_state state =
        st_convert_sampler(context.st(), texture, texture.sampler, {.seamless_cube_map = c.seamless});
    EXPECT_EQ(state.wrap_s, c.wrap_s) << c.what;
    EXPECT_EQ(state.mag_img_filter, c.mag_filter) << c.what;
    EXPECT_EQ(state.min_img_filter, c.mag_filter) << c.what;
    EXPECT_EQ(bool(state.compare_mode), c.compares) << c.what;
    EXPECT_EQ(bool(state.unnormalized_coords), c.unnormalized) << c.what;
    gl().DeleteTextures(1, &name);
  }
  lower_rect_tex = had_lower_rect_tex;
}

// A single layer of a 3-D texture is an image without layers; a layered unit covers the depth of its level.
TEST_P(bindings, images_of_3d_textures_cover_one_slice_or_all) {
  GLuint texture = 0;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_3D, texture);
  // Level 0 has 8 slices and level 1 has 4, hence the last layers 7 and 3 of the layered cases.
  gl().TexStorage3D(GL_TEXTURE_3D, 2, GL_RGBA8, 8, 8, 8);
  // The second row passes layer 5 along with GL_TRUE: a layered binding ignores the layer and
  // starts at 0.
  const struct {
    GLint level;
    GLboolean layered;
    GLint layer;
    unsigned first, last;
  } cases[] = {{0, GL_FALSE, 5, 5, 5}, {0, GL_TRUE, 5, 0, 7}, {1, GL_TRUE, 0, 0, 3}, {1, GL_FALSE, 2, 2, 2}};
  for (const auto& c : cases) {
    gl().BindImageTexture(0, texture, c.level, c.layered, c.layer, GL_READ_WRITE, GL_RGBA8);
    ASSERT_EQ(context.take_error(), GL_NO_ERROR);
    const pipe_image_view view = st_convert_image_from_unit(context.st(), 0, 0);
    ASSERT_NE(view.resource, nullptr);
    EXPECT_EQ(view.u.tex.level, unsigned(c.level));
    EXPECT_EQ(view.u.tex.first_layer, c.first) << c.level << " " << c.layer;
    EXPECT_EQ(view.u.tex.last_layer, c.last) << c.level << " " << c.layer;
    EXPECT_EQ(view.u.tex.single_layer_view, !c.layered);
    EXPECT_EQ(view.access, PIPE_IMAGE_ACCESS_READ_WRITE);
  }
}

// A buffer texture is sampled without a sampler state, and its sampler still counts among the program's.
TEST_P(bindings, buffer_textures_take_no_sampler_state_and_keep_their_place) {
  context.bind_framebuffer(1, 1);
  // Vertices 0, 1 and 2 land on (-1, -1), (3, -1) and (-1, 3), a triangle that covers the
  // framebuffer without any vertex attribute.
  const GLuint program = link_program(
      "#version 330\nvoid main() { gl_Position = vec4(vec2(gl_VertexID % 2, gl_VertexID / 2) * 4.0 - 1.0, 0.0, "
      "1.0); }\n",
      "#version 330\nuniform sampler2D a;\nuniform samplerBuffer b;\nuniform sampler2D c;\nout vec4 color;\n"
      "void main() { color = texture(a, vec2(0.5)) + texelFetch(b, 0) + texture(c, vec2(0.5)); }\n");
  gl().UseProgram(program);
  // The buffer texture sits between the two others, so that dropping its place would show both in
  // the count and in the sampler after it.
  constexpr GLint buffer_unit = 1;
  for (const auto [name, unit] : {std::pair{"a", 0}, {"b", buffer_unit}, {"c", 2}})
    gl().Uniform1i(gl().GetUniformLocation(program, name), unit);
  std::array<GLuint, 3> textures{};
  gl().GenTextures(GLsizei(textures.size()), textures.data());
  for (const GLint unit : {0, 2}) {
    gl().ActiveTexture(GLenum(GL_TEXTURE0 + unit));
    gl().BindTexture(GL_TEXTURE_2D, textures[unit]);
    gl().TexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 1, 1);
  }
  gl().ActiveTexture(GL_TEXTURE0 + buffer_unit);
  gl().BindTexture(GL_TEXTURE_BUFFER, textures[buffer_unit]);
  // 16 bytes are four RGBA8 texels, which keeps the shader's fetch of texel 0 inside the buffer.
  gl().TexBuffer(GL_TEXTURE_BUFFER, GL_RGBA8, buffer_of(GL_TEXTURE_BUFFER, 16));
  GLuint vao = 0;
  gl().GenVertexArrays(1, &vao);
  gl().BindVertexArray(vao);
  // The draw validates the state, so that the fragment program and the units' textures read below
  // are the current ones.
  gl().DrawArrays(GL_TRIANGLES, 0, 3);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);

  const gl_program& fragment = *context.ctx().program.drawing_program[VORL_SHADER_FRAGMENT];
  const program_samplers samplers(context.st(), fragment);
  EXPECT_EQ(samplers.count, 3u);
  // A sampler's unit is looked up in the program, so the check does not depend on the order in
  // which the linker numbered the samplers.
  for (unsigned sampler = 0; sampler < samplers.count; ++sampler)
    EXPECT_EQ(samplers.states[sampler] == nullptr, fragment.sampler_units[sampler] == buffer_unit) << sampler;
}

// An external texture whose planes the driver does not sample as one resource takes a sampler for each further
// plane, copied from its own, at the lowest indices that the program leaves free.
TEST_P(bindings, external_planes_take_the_lowest_free_samplers) {
  // NV12 keeps its two chroma channels in one further plane, IYUV in two, and the RGBA format has
  // no further plane.
  const struct {
    pipe_format surface;
    unsigned extra_planes;
  } cases[] = {{PIPE_FORMAT_NV12, 1}, {PIPE_FORMAT_IYUV, 2}, {PIPE_FORMAT_R8G8B8A8_UNORM, 0}};
  pipe_screen& screen = *context.st().screen;
  const auto plane = [&] { return small_sampled_plane(screen); };
  std::array<GLuint, 2> textures{};
  gl().GenTextures(GLsizei(textures.size()), textures.data());
  for (unsigned unit = 0; unit < textures.size(); ++unit) {
    gl().ActiveTexture(GLenum(GL_TEXTURE0 + unit));
    gl().BindTexture(GL_TEXTURE_2D, textures[unit]);
    gl().TexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4);
    // As a draw with such a program would choose them.
    context.ctx().texture.units[unit].current = ref(lookup_texture(context.ctx(), textures[unit]));
  }
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  gl_texture_object& external = *lookup_texture(context.ctx(), textures[0]);
  // Turns the first texture into an external one by hand: a chain of three single-channel
  // resources, linked through next, is enough for the largest case, and a case with fewer planes
  // leaves the end of the chain unused.
  external.surface_based = true;
  external.driver_resource = plane();
  external.driver_resource->next = plane();
  external.driver_resource->next->next = plane();

  // Samplers 0 and 2 of units 0 and 1; sampler 0 is the external one.
  gl_program program(VORL_SHADER_FRAGMENT, 0, false);
  // Samplers 0 and 2 are in use, 0b101 together, so the lowest free indices are 1 and 3. Only
  // sampler 0 is marked external, and so only its texture can ask for more.
  program.samplers_used = program.external_samplers_used = 0b001;
  program.samplers_used |= 0b100;
  program.sampler_units[2] = 1;
  for (const auto& c : cases) {
    external.surface_format = c.surface;
    // A surface format that has no planes to convert is said once as the fragment shader's key is built, and not as
    // the samplers are.
    testing::internal::CaptureStdout();
    const program_samplers samplers(context.st(), program);
    // Called for what it prints; the key itself is not needed.
    st_current_fp_variant_key(context.st(), program);
    const std::string unhandled =
        "vorl: st_get_external_sampler_key: unhandled pipe format " + std::to_string(unsigned(c.surface)) + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.extra_planes ? "" : unhandled) << c.surface;
    constexpr std::array<unsigned, 2> free_slots{1, 3};
    // The count is one past the highest index in use. With NV12 the extra plane fits into the gap
    // at 1 and the count stays 3, while IYUV also takes index 3 and makes it 4.
    EXPECT_EQ(samplers.count, c.extra_planes == free_slots.size() ? free_slots.back() + 1 : 3) << c.surface;
    // Were this null, the comparison with the planes' states below could hold without anything
    // having been copied.
    ASSERT_NE(samplers.states[0], nullptr);
    ASSERT_NE(samplers.states[2], nullptr);
    for (unsigned i = 0; i < free_slots.size(); ++i)
      EXPECT_EQ(samplers.states[free_slots[i]], i < c.extra_planes ? samplers.states[0] : nullptr) << c.surface;
  }
}

// The surface format decides how an external texture is sampled; the resource's format only says whether the driver
// already keeps the planes or the pixel pairs, so that only the colour is left to convert. A surface of a plain format
// is sampled as it is, whatever the resource holds.
TEST_P(bindings, external_textures_are_sampled_as_their_surface_format_says) {
  using enum yuv_layout;
  // No layout means that the texture is sampled directly. NV12 shows the choice: over a plain R8
  // resource it needs a second plane, over the matching two-plane resource only the colour
  // conversion, and over an NV12 resource nothing. NV21 on that two-plane resource has its chroma
  // the other way round and falls back to separate planes.
  const struct {
    pipe_format surface, resource;
    std::optional<yuv_layout> layout;
    unsigned extra_planes = 0;
  } cases[] = {
      {PIPE_FORMAT_NV12, PIPE_FORMAT_R8_UNORM, y_uv, 1},
      {PIPE_FORMAT_NV12, PIPE_FORMAT_R8_G8B8_420_UNORM, yuv},
      {PIPE_FORMAT_NV16, PIPE_FORMAT_R8_G8B8_420_UNORM, yuv},
      {PIPE_FORMAT_NV21, PIPE_FORMAT_R8_G8B8_420_UNORM, y_vu, 1},
      {PIPE_FORMAT_IYUV, PIPE_FORMAT_R8_B8_G8_420_UNORM, yuv},
      {PIPE_FORMAT_IYUV, PIPE_FORMAT_R8_UNORM, y_u_v, 2},
      {PIPE_FORMAT_UYVY, PIPE_FORMAT_G8R8_B8R8_UNORM, yu_yv},
      {PIPE_FORMAT_YVYU, PIPE_FORMAT_R8B8_R8G8_UNORM, yv_yu},
      {PIPE_FORMAT_YUYV, PIPE_FORMAT_R8G8_UNORM, yx_xuxv, 1},
      {PIPE_FORMAT_YUYV, PIPE_FORMAT_G8R8_B8R8_UNORM, yx_xuxv, 1},
      {PIPE_FORMAT_Y410, PIPE_FORMAT_R10G10B10A2_UNORM, y41x},
      {PIPE_FORMAT_R8_UNORM, PIPE_FORMAT_R8_G8B8_420_UNORM, std::nullopt},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_FORMAT_G8R8_B8R8_UNORM, std::nullopt},
      {PIPE_FORMAT_NV12, PIPE_FORMAT_NV12, std::nullopt},
  };
  pipe_screen& screen = *context.st().screen;
  const auto resource = small_sampled_plane(screen);
  ASSERT_TRUE(resource);
  GLuint name = 0;
  gl().GenTextures(1, &name);
  gl().BindTexture(GL_TEXTURE_2D, name);
  gl_texture_object& texture = *lookup_texture(context.ctx(), name);
  texture.surface_based = true;
  texture.driver_resource = resource;
  // Kept because the loop writes other formats over the resource's own without creating it anew.
  const pipe_format created = resource->format;
  for (const auto& c : cases) {
    // Only the format is read.
    resource->format = c.resource;
    texture.surface_format = c.surface;
    const std::optional<yuv_sampling> sampling = yuv_sampling_of(texture);
    EXPECT_EQ(sampling.has_value(), c.layout.has_value()) << c.surface << " on " << c.resource;
    // A disagreement has been reported by now, and an empty optional must not be dereferenced.
    if (!sampling || !c.layout) continue;
    EXPECT_EQ(sampling->layout, *c.layout) << c.surface << " on " << c.resource;
    EXPECT_EQ(sampling->extra_planes, c.extra_planes) << c.surface << " on " << c.resource;
  }
  // Put back while the local reference still holds the resource, so that the driver releases it
  // under the format it was created with.
  resource->format = created;
  texture.driver_resource = nullptr;
}

// What the fragment stage was last given of images: how many, and how many slots after them it was told to unbind.
struct image_binding {
  unsigned count, unbound;
  // Lets the recorded calls be compared as whole vectors.
  bool operator==(const image_binding&) const = default;
};
// Global, as is the saved entry point below, because a plain function pointer can carry no state
// of its own.
std::vector<image_binding> fragment_images;
decltype(pipe_context::set_shader_images) driver_set_shader_images = nullptr;

// Stands in for the driver's function: notes the calls for the fragment stage and passes every
// call on unchanged, so that the draws still get their images.
void note_shader_images(pipe_context* pipe, gl_shader_stage stage, unsigned start,
                        std::span<const pipe_image_view> images, unsigned unbind_trailing) {
  if (stage == VORL_SHADER_FRAGMENT) fragment_images.push_back({unsigned(images.size()), unbind_trailing});
  driver_set_shader_images(pipe, stage, start, images, unbind_trailing);
}

// A program of fewer images than the one before it unbinds the slots that only the earlier one used.
TEST_P(bindings, fewer_images_unbind_the_slots_after_them) {
  if (context.ctx().version < 45) GTEST_SKIP() << "no GLSL 4.50";
  context.bind_framebuffer(1, 1);
  // Builds a program whose fragment shader stores to each of its images, at bindings 0 to images -
  // 1. A declared image that is never used could be dropped by the compiler and would not be
  // counted.
  const auto program_of = [](unsigned images) {
    std::string fragment = "#version 450\n";
    for (unsigned i = 0; i < images; ++i)
      fragment +=
          "layout(binding = " + std::to_string(i) + ", rgba8) uniform writeonly image2D i" + std::to_string(i) + ";\n";
    fragment += "void main() {\n";
    for (unsigned i = 0; i < images; ++i) fragment += "  imageStore(i" + std::to_string(i) + ", ivec2(0), vec4(1));\n";
    fragment += "}\n";
    return link_program(
        "#version 450\nvoid main() { gl_Position = vec4(vec2(gl_VertexID % 2, gl_VertexID / 2) * "
        "4.0 - 1.0, 0.0, 1.0); }\n",
        fragment.c_str());
  };
  constexpr unsigned many = 5, few = 2;
  std::array<GLuint, many> textures{};
  gl().GenTextures(GLsizei(many), textures.data());
  // All five units stay bound for both draws, so only the change of program can cause the
  // unbinding.
  for (unsigned i = 0; i < many; ++i) {
    gl().BindTexture(GL_TEXTURE_2D, textures[i]);
    gl().TexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 1, 1);
    gl().BindImageTexture(i, textures[i], 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
  }
  GLuint vao = 0;
  gl().GenVertexArrays(1, &vao);
  gl().BindVertexArray(vao);
  pipe_context& pipe = *context.ctx().pipe;
  driver_set_shader_images = std::exchange(pipe.set_shader_images, note_shader_images);
  // The record outlives a test, and this test runs once for each driver.
  fragment_images.clear();
  for (const unsigned images : {many, few}) {
    gl().UseProgram(program_of(images));
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
  }
  // Comes before the checks, since a failed ASSERT leaves the function at once.
  pipe.set_shader_images = driver_set_shader_images;
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  // Exactly two calls are expected: five images with nothing after them, then two images and the 5
  // - 2 = 3 slots that the first program had used.
  EXPECT_EQ(fragment_images, (std::vector<image_binding>{{many, 0}, {few, many - few}}));
}

// Indirect draws of one triangle over the whole framebuffer, with a parameter buffer bound that holds a draw count.
class indirect_draws : public testing::TestWithParam<driver_kind> {
 protected:
  // Uses fixed-function arrays and colour, which is why the context is not a core one.
  indirect_draws() : context(GetParam()) {
    context.bind_framebuffer(size, size);
    const float corners[] = {-1, -1, 3, -1, -1, 3};
    GLuint buffers[3] = {};
    gl().GenBuffers(3, buffers);
    gl().BindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    gl().BufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    gl().VertexPointer(2, GL_FLOAT, 0, nullptr);
    gl().EnableClientState(GL_VERTEX_ARRAY);
    // Three vertices, one instance, first vertex 0, base instance 0.
    const GLuint command[4] = {3, 1, 0, 0};
    gl().BindBuffer(GL_DRAW_INDIRECT_BUFFER, buffers[1]);
    gl().BufferData(GL_DRAW_INDIRECT_BUFFER, sizeof command, command, GL_STATIC_DRAW);
    parameters = buffers[2];
    gl().Color4ub(10, 200, 30, 255);
  }

  // Leaves the buffer bound, also for the draw without a count, which has to ignore it.
  void set_draw_count(GLuint count) const {
    gl().BindBuffer(GL_PARAMETER_BUFFER, parameters);
    gl().BufferData(GL_PARAMETER_BUFFER, sizeof count, &count, GL_STATIC_DRAW);
  }

  // One pixel stands for all, because the triangle covers the framebuffer. The colour is the one
  // set in the constructor.
  bool drew() const { return context.read_colors()[size * size / 2] == std::array<uint8_t, 4>{10, 200, 30, 255}; }

  static constexpr unsigned size = 4;
  driver_context context;
  GLuint parameters = 0;
};

TEST_P(indirect_draws, only_the_count_calls_read_the_parameter_buffer) {
  if (!context.ctx().has(gl_extension::ARB_indirect_parameters)) GTEST_SKIP() << "no GL_ARB_indirect_parameters";
  // A count of 0 stops only the call that reads it. A count of 5 is cut to the call's maximum of
  // one draw, so the command after the only one in the buffer is not read.
  struct {
    bool with_count;
    GLuint parameter;
    bool draws;
  } const cases[] = {{false, 0, true}, {true, 0, false}, {true, 1, true}, {true, 5, true}};
  for (const auto& c : cases) {
    set_draw_count(c.parameter);
    // Removes the triangle of the case before; otherwise a draw that did nothing would still find
    // the colour.
    gl().Clear(GL_COLOR_BUFFER_BIT);
    if (c.with_count)
      gl().MultiDrawArraysIndirectCount(GL_TRIANGLES, nullptr, 0, 1, 0);
    else
      gl().MultiDrawArraysIndirect(GL_TRIANGLES, nullptr, 1, 0);
    ASSERT_EQ(context.take_error(), GL_NO_ERROR);
    EXPECT_EQ(drew(), c.draws) << c.with_count << " " << c.parameter;
  }
}

// Indexed draws are given the range of their indices exactly when a shader input comes per vertex from client memory.
TEST(vertex_arrays, indexed_draws_need_index_bounds_only_for_per_vertex_client_arrays) {
  driver_context context(driver_kind::spanpipe);
  context.bind_framebuffer(4, 4);
  // The locations are fixed so that the pointers set below reach the intended inputs: p at 0
  // always comes from the buffer, and only the source of q at 1 varies.
  gl().UseProgram(link_program("#version 130\nin vec2 p, q; void main() { gl_Position = vec4(p + q, 0, 1); }",
                               "#version 130\nvoid main() { gl_FragColor = vec4(1); }", {{0, "p"}, {1, "q"}}));
  static const float vertices[] = {-1, -1, 3, -1, -1, 3};
  GLuint buffer = 0;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
  gl().BufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STATIC_DRAW);
  gl().VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  gl().EnableVertexAttribArray(0);
  gl().EnableVertexAttribArray(1);
  // With a divisor the array advances per instance, so the indices say nothing about how much of
  // it is read. The last row repeats the first to show that the flag is set again after two draws
  // that cleared it.
  struct {
    bool client_memory;
    GLuint divisor;
    bool needs_bounds;
  } const cases[] = {{true, 0, true}, {true, 1, false}, {false, 0, false}, {true, 0, true}};
  static const GLushort indices[] = {0, 1, 2};
  for (const auto& c : cases) {
    // Has to come before the pointer call, which takes the binding of that moment: with no buffer
    // bound the pointer is a client address, otherwise an offset.
    gl().BindBuffer(GL_ARRAY_BUFFER, c.client_memory ? 0 : buffer);
    gl().VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, c.client_memory ? vertices : nullptr);
    gl().VertexAttribDivisor(1, c.divisor);
    gl().DrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, indices);
    ASSERT_EQ(context.take_error(), GL_NO_ERROR);
    EXPECT_EQ(context.ctx().draw.needs_index_bounds, c.needs_bounds) << c.client_memory << " " << c.divisor;
  }
}

// Runs each test of the two fixtures once per driver; the vertex_arrays test is a plain one and
// names its driver itself.
INSTANTIATE_TEST_SUITE_P(drivers, bindings, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));
INSTANTIATE_TEST_SUITE_P(drivers, indirect_draws, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
