/*
 * Tests the driver's screen: the limits, formats and shader capabilities it reports, the debug
 * switches it takes from the environment, and how it works with the window system's back end. Most
 * tests talk to a bare screen over a recording back end, which notes what it was asked and shown;
 * those that need pixels draw through a driver_rig instead. Switch tests run in a child process,
 * where the environment is set before the screen is made and the verdict comes back as an exit
 * code or as text on standard error. The last tests follow texels through mappings, both those of
 * display targets and those that wait for the tile caches.
 */
#include "drivers/spanpipe/spanpipe.h"

#include "compiler/nir/core/builder.h"
#include "drivers/spanpipe/resource.h"
#include "pipe/auxiliary/simple_shaders.h"
#include "pipe/draw/context.h"
#include "support/tgsi/assembled.h"
#include "util/format/queries.h"

#include <atomic>
#include <cstdlib>
#include <vector>

#include "support/driver_suite/suite.h"

namespace brelind {

// Stands outside the unnamed namespace so that the other test files can hand it to their rigs as
// the way to make a screen.
pipe_screen* create_tested_screen(soft_winsys& winsys) { return spanpipe_create_screen(winsys); }

namespace {

TEST(spanpipe, a_texture_beyond_one_gibibyte_is_refused) {
  const driver_rig rig(spanpipe_create_screen);
  // 16384 × 16384 texels of 16 bytes are 4 GiB, well over the limit.
  EXPECT_FALSE(rig.texture(PIPE_FORMAT_R32G32B32A32_FLOAT, 16384, 16384));
  // The first level takes 4096 × 4096 × 16 bytes, or 256 MiB, and the full chain of 13 levels down
  // to 1 × 1 adds about a third, which stays below the limit.
  EXPECT_TRUE(rig.texture(PIPE_FORMAT_R32G32B32A32_FLOAT, 4096, 4096, 1, 13));
}

// Display targets in memory that keep what they were asked, and a back end that takes only one format.
class recording_winsys final : public soft_winsys {
 public:
  // Each target has the same storage whatever size was asked for: 64 × 4 × 65 = 16640 bytes,
  // enough for the 64 by 64 and 4 by 4 textures of four-byte texels made here. It refers to its
  // owner, so it must not outlive the back end.
  struct target final : display_target {
    explicit target(recording_winsys& owner) : display_target(64 * 4), owner(owner), pixels(64 * 4 * 65) {}
    void* map(uint32_t) override {
      ++owner.maps;
      return pixels.data();
    }
    // Every unmap takes back one map, so the owner's count is zero only when all mappings of all
    // its targets are closed.
    void unmap() override { --owner.maps; }
    void display(void* drawable, std::span<const pipe_box> damage) override {
      owner.shown_in = drawable;
      // The boxes are copied because a span only views the caller's array. Assigning also drops
      // the boxes of the call before, so an empty span leaves an empty list.
      owner.damage.assign(damage.begin(), damage.end());
    }
    bool get_handle(winsys_handle&) override { return false; }
    recording_winsys& owner;
    std::vector<std::byte> pixels;
  };

  bool is_displaytarget_format_supported(uint32_t bind, pipe_format format) const override {
    // Only the latest question is kept. The method is const, which is why the field is mutable.
    asked_bindings = bind;
    return format == PIPE_FORMAT_B8G8R8A8_UNORM;
  }
  std::unique_ptr<display_target> create_target(pipe_format, uint32_t, uint32_t, uint32_t, const void*) override {
    return std::make_unique<target>(*this);
  }
  std::unique_ptr<display_target> import_target(const pipe_resource&, const winsys_handle&) override { return nullptr; }

  mutable uint32_t asked_bindings = 0;
  int maps = 0;  // open now
  void* shown_in = nullptr;
  std::vector<pipe_box> damage;
};

struct screen_over_recorder : testing::Test {
  // The screen is destroyed in the destructor's body, while winsys is still alive, because members
  // go only after the body has run.
  ~screen_over_recorder() override { screen->destroy(screen); }
  recording_winsys winsys;
  // The initializer uses winsys, so winsys has to stay declared above the screen.
  pipe_screen* screen = spanpipe_create_screen(winsys);
};

// Only the bindings that make a resource shown or shared ask the back end.
TEST_F(screen_over_recorder, window_system_bindings_need_the_back_ends_format) {
  // The last row names a format that the recorder refuses, yet it is supported, because none of
  // its bindings has to do with the window system.
  const window_binding_case cases[] = {
      {PIPE_FORMAT_B8G8R8A8_UNORM, PIPE_BIND_RENDER_TARGET | PIPE_BIND_DISPLAY_TARGET, true, true},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_BIND_RENDER_TARGET | PIPE_BIND_DISPLAY_TARGET, false, true},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_SCANOUT, false, true},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_SHARED, false, true},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW, true, false},
  };
  expect_window_system_bindings(*screen, winsys.asked_bindings, cases);
}

TEST_F(screen_over_recorder, sample_counts_of_zero_count_as_one) {
  const auto supported = [&](unsigned samples, unsigned storage_samples) {
    return screen->is_format_supported(screen, PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_TEXTURE_2D, samples, storage_samples,
                                       PIPE_BIND_RENDER_TARGET);
  };
  EXPECT_TRUE(supported(0, 1));
  EXPECT_TRUE(supported(1, 0));
  EXPECT_FALSE(supported(4, 4));
  // One sample with four storage samples is refused too, so the storage count is checked in its
  // own right.
  EXPECT_FALSE(supported(1, 4));
}

TEST_F(screen_over_recorder, a_front_buffer_flush_passes_its_damage_to_the_display_target) {
  const pipe_resource templ{.target = PIPE_TEXTURE_2D,
                            .format = PIPE_FORMAT_B8G8R8A8_UNORM,
                            .width0 = 64,
                            .height0 = 64,
                            .depth0 = 1,
                            .array_size = 1,
                            .bind = PIPE_BIND_RENDER_TARGET | PIPE_BIND_DISPLAY_TARGET};
  // The texture is released at the end of the test's body, before the fixture destroys the screen
  // it came from.
  const auto texture = ref<pipe_resource>::adopt(screen->resource_create(screen, templ));
  ASSERT_TRUE(texture);
  int window = 0;
  const pipe_box damage[] = {box_2d(1, 2, 3, 4), box_2d(10, 20, 5, 6)};
  // The address of a local integer stands for the window. The recorder only stores the pointer and
  // the test only compares it, so nothing reads through it.
  screen->flush_frontbuffer(screen, nullptr, texture.get(), 0, 0, &window, damage);
  EXPECT_EQ(winsys.shown_in, &window);
  EXPECT_EQ(winsys.damage, std::vector<pipe_box>(std::begin(damage), std::end(damage)));
  // Had this second flush not reached the target, the two boxes of the first would still be there.
  screen->flush_frontbuffer(screen, nullptr, texture.get(), 0, 0, &window, {});
  EXPECT_TRUE(winsys.damage.empty());
}

// The switches are read when the screen is made, so that "help" lists them at once.
TEST(spanpipe, debug_help_is_printed_when_the_first_screen_is_made) {
  // The child runs from the start, where no screen has been made yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The variable is set in the child alone, so later tests do not see it. The pattern is matched
  // against the child's standard error, and its brackets are escaped to be taken literally.
  EXPECT_EXIT(
      {
        setenv("SPANPIPE_DEBUG", "help", 1);
        recording_winsys winsys;
        pipe_screen* screen = spanpipe_create_screen(winsys);
        screen->destroy(screen);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "use_llvm \\[0x0000000000000040\\] Use LLVM if available for shaders");
}

// With "no_rast" neither a draw nor a clear reaches a pixel.
TEST(spanpipe, the_no_rast_switch_leaves_every_pixel_alone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pixel is read before anything is drawn, so the test does not depend on what a new target
  // holds. The child exits with 0 only if the same value is there after both the fill and the
  // clear.
  EXPECT_EXIT(
      {
        setenv("SPANPIPE_DEBUG", "no_rast", 1);
        driver_rig rig(spanpipe_create_screen);
        const vec4 before = rig.pixel(3, 3);
        rig.fill({1, 0.5f, 0.25f, 1});
        rig.pipe->clear(rig.pipe, PIPE_CLEAR_COLOR0, nullptr, {.f = {0, 1, 0, 1}}, 1, 0);
        std::exit(rig.pixel(3, 3) == before ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A shader's NIR is shown on standard error as it stands, whatever the log's sinks say.
TEST(spanpipe, the_shader_switches_show_the_nir_on_standard_error) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child and reports whether the shader was created. The three variables come first,
  // since the switches are read as the rig makes its screen; with the log sent nowhere, the text
  // can only reach standard error directly.
  const auto make_a_compute_shader = [] {
    setenv("SPANPIPE_DEBUG", "cs", 1);
    setenv("VORL_LOG", "null", 1);
    setenv("VORL_LOG_FILE", "/dev/null", 1);
    driver_rig rig(spanpipe_create_screen);
    pipe_screen* screen = rig.pipe->screen;
    nir_builder b = nir_builder_init_simple_shader(
        VORL_SHADER_COMPUTE, screen->get_compiler_options(screen, PIPE_SHADER_IR_NIR, VORL_SHADER_COMPUTE));
    b.shader->info.workgroup_size = {1, 1, 1};
    // This is the name that the pattern below looks for in the printed shader.
    b.shader->info.name = tree_strdup(b.shader, "shown");
    const compute_handle shader =
        rig.pipe->create_compute_state(rig.pipe, {.ir_type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(b.shader)});
    if (shader) rig.pipe->delete_compute_state(rig.pipe, shader);
    return bool(shader);
  };
  // Both must hold: the exit code tells that the shader was created, the pattern that its NIR was
  // printed.
  EXPECT_EXIT(std::exit(make_a_compute_shader() ? 0 : 1), testing::ExitedWithCode(0), "name: shown");
}

TEST(spanpipe, the_use_llvm_switch_makes_the_draw_module_compile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The switch is copied out before the screen is destroyed, as the field is gone afterwards.
  EXPECT_EXIT(
      {
        setenv("SPANPIPE_DEBUG", "use_llvm", 1);
        recording_winsys winsys;
        pipe_screen* screen = spanpipe_create_screen(winsys);
        const bool compiles = static_cast<spanpipe_screen*>(screen)->use_llvm;
        screen->destroy(screen);
        std::exit(compiles ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// With "use_llvm" the draw module's code generator reads its own switches as the context is made, so that
// BRELVM_DEBUG=help answers where no shader is ever compiled.
TEST(spanpipe, the_draw_modules_code_generator_reads_its_switches_with_the_context) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The context is made and destroyed without creating a shader, so the help text must come from
  // making it. In the pattern, the group with the newline skips any lines between the heading and
  // the entry for "ir", and 0x0+2 accepts any number of padding zeros.
  EXPECT_EXIT(
      {
        setenv("SPANPIPE_DEBUG", "use_llvm", 1);
        setenv("BRELVM_DEBUG", "help", 1);
        recording_winsys winsys;
        pipe_screen* screen = spanpipe_create_screen(winsys);
        pipe_context* pipe = screen->context_create(screen, nullptr, 0);
        const bool made = pipe;
        if (pipe) pipe->destroy(pipe);
        screen->destroy(screen);
        std::exit(made ? 0 : 1);
      },
      testing::ExitedWithCode(0), "help for BRELVM_DEBUG:\n(.|\n)*\\| +ir \\[0x0+2\\]");
}

// Vertex and geometry stages answer for the draw module's path, but every shader reaches it as TGSI, which has no
// 16-bit values; fragment and compute stages are always interpreted.
TEST_F(screen_over_recorder, compiled_vertex_stages_answer_for_the_draw_modules_code) {
  const auto param = [&](gl_shader_stage stage, pipe_shader_cap cap) {
    return screen->get_shader_param(screen, stage, cap);
  };
  // These are the capabilities whose answers are compared with the draw module's own. The 16-bit
  // ones are listed apart because they must be 0 on either path.
  const pipe_shader_cap caps[] = {PIPE_SHADER_CAP_MAX_INSTRUCTIONS, PIPE_SHADER_CAP_MAX_CONTROL_FLOW_DEPTH,
                                  PIPE_SHADER_CAP_MAX_CONST_BUFFERS, PIPE_SHADER_CAP_MAX_SHADER_IMAGES,
                                  PIPE_SHADER_CAP_INTEGERS};
  constexpr pipe_shader_cap sixteen_bit[] = {PIPE_SHADER_CAP_FP16, PIPE_SHADER_CAP_FP16_DERIVATIVES,
                                             PIPE_SHADER_CAP_INT16, PIPE_SHADER_CAP_GLSL_16BIT_CONSTS};
  for (const bool compiled : {false, true}) {
    // The switch is changed on a screen that already exists, so the answers have to follow its
    // present value and not one noted at creation.
    static_cast<spanpipe_screen*>(screen)->use_llvm = compiled;
    for (gl_shader_stage stage : {VORL_SHADER_VERTEX, VORL_SHADER_GEOMETRY}) {
      for (pipe_shader_cap cap : caps)
        EXPECT_EQ(param(stage, cap),
                  compiled ? draw_get_shader_param(stage, cap) : draw_get_shader_param_no_llvm(stage, cap))
            << compiled << " " << stage << " " << int(cap);
      for (pipe_shader_cap cap : sixteen_bit) EXPECT_EQ(param(stage, cap), 0) << int(cap);
      // The answer is a mask with one bit for each accepted form, so NIR is taken as well as TGSI.
      EXPECT_EQ(param(stage, PIPE_SHADER_CAP_SUPPORTED_IRS), 1 << PIPE_SHADER_IR_TGSI | 1 << PIPE_SHADER_IR_NIR);
    }
    // These stages are held to the interpreter's answers in both rounds, so turning compilation on
    // must not change them.
    for (gl_shader_stage stage : {VORL_SHADER_FRAGMENT, VORL_SHADER_COMPUTE})
      for (pipe_shader_cap cap : caps)
        EXPECT_EQ(param(stage, cap), draw_get_shader_param_no_llvm(VORL_SHADER_VERTEX, cap));
    EXPECT_EQ(param(VORL_SHADER_TESS_CTRL, PIPE_SHADER_CAP_MAX_INSTRUCTIONS), 0);
  }
  // If both paths gave the same answer, the comparisons above could not tell them apart; here is
  // at least one limit that differs.
  EXPECT_NE(draw_get_shader_param(VORL_SHADER_VERTEX, PIPE_SHADER_CAP_MAX_INSTRUCTIONS),
            draw_get_shader_param_no_llvm(VORL_SHADER_VERTEX, PIPE_SHADER_CAP_MAX_INSTRUCTIONS));
}

// Only single-sampled images; no compressed layout but ETC1 and S3TC; no render target of blocks, and no texture of
// three equal channels, which would have no format of their size to be copied as.
TEST_F(screen_over_recorder, formats_follow_the_drivers_limits) {
  // Many rows differ from a neighbour in one respect only, such as the same format as a buffer and
  // as a 2D texture. The last row asks for two bindings at once and fails because of the depth
  // one, since every binding asked for has to be possible.
  const struct {
    pipe_format format;
    pipe_texture_target target;
    uint32_t bind;
    bool supported;
  } cases[] = {
      {PIPE_FORMAT_ETC1_RGB8, PIPE_TEXTURE_2D, PIPE_BIND_SAMPLER_VIEW, true},
      {PIPE_FORMAT_ETC2_RGB8, PIPE_TEXTURE_2D, PIPE_BIND_SAMPLER_VIEW, false},
      {PIPE_FORMAT_ASTC_4x4, PIPE_TEXTURE_2D, PIPE_BIND_SAMPLER_VIEW, false},
      {PIPE_FORMAT_ATC_RGB, PIPE_TEXTURE_2D, PIPE_BIND_SAMPLER_VIEW, false},
      {PIPE_FORMAT_DXT1_RGB, PIPE_TEXTURE_2D, PIPE_BIND_SAMPLER_VIEW, true},
      {PIPE_FORMAT_DXT1_RGB, PIPE_TEXTURE_2D, PIPE_BIND_RENDER_TARGET, false},
      {PIPE_FORMAT_R32G32B32_FLOAT, PIPE_BUFFER, PIPE_BIND_SAMPLER_VIEW, true},
      {PIPE_FORMAT_R32G32B32_FLOAT, PIPE_TEXTURE_2D, PIPE_BIND_SAMPLER_VIEW, false},
      {PIPE_FORMAT_R32G32B32_FLOAT, PIPE_TEXTURE_2D, PIPE_BIND_RENDER_TARGET, false},
      {PIPE_FORMAT_R8G8B8_UNORM, PIPE_TEXTURE_2D, PIPE_BIND_SAMPLER_VIEW, false},
      {PIPE_FORMAT_Z24_UNORM_S8_UINT, PIPE_TEXTURE_2D, PIPE_BIND_DEPTH_STENCIL, true},
      {PIPE_FORMAT_Z24_UNORM_S8_UINT, PIPE_TEXTURE_2D, PIPE_BIND_RENDER_TARGET, false},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_TEXTURE_2D, PIPE_BIND_DEPTH_STENCIL, false},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_TEXTURE_2D, PIPE_BIND_RENDER_TARGET | PIPE_BIND_DEPTH_STENCIL, false},
  };
  for (const auto& [format, target, bind, supported] : cases)
    EXPECT_EQ(screen->is_format_supported(screen, format, target, 1, 1, bind), supported)
        << format_name(format) << " " << target << " " << bind;
}

// The answer's size comes back whether or not there is room for the answer.
TEST_F(screen_over_recorder, compute_limits_give_their_size_and_fill_only_what_is_given) {
  // Sizes are in bytes: three values make 24, one makes 8, and the empty row stands for a limit
  // that has no answer and a size of 0.
  const struct {
    pipe_compute_cap cap;
    std::vector<uint64_t> values;
  } cases[] = {
      {PIPE_COMPUTE_CAP_MAX_GRID_SIZE, {65535, 65535, 65535}},
      {PIPE_COMPUTE_CAP_MAX_BLOCK_SIZE, {1024, 1024, 1024}},
      {PIPE_COMPUTE_CAP_MAX_THREADS_PER_BLOCK, {1024}},
      {PIPE_COMPUTE_CAP_MAX_LOCAL_SIZE, {32768}},
      {PIPE_COMPUTE_CAP_MAX_GLOBAL_SIZE, {}},
  };
  for (const auto& [cap, values] : cases) {
    const int size = int(values.size() * sizeof(uint64_t));
    // A null pointer asks for the size alone.
    EXPECT_EQ(screen->get_compute_param(screen, PIPE_SHADER_IR_NIR, cap, nullptr), size) << int(cap);
    constexpr uint64_t untouched = 7;
    // All three slots start as 7, and the expected values are padded with 7 in the same way. A
    // single 1024 must therefore give 1024, 7, 7, and the empty row 7, 7, 7, which shows a write
    // past the answer's end.
    std::vector<uint64_t> answer(3, untouched), expected = values;
    expected.resize(answer.size(), untouched);
    EXPECT_EQ(screen->get_compute_param(screen, PIPE_SHADER_IR_NIR, cap, answer.data()), size) << int(cap);
    EXPECT_EQ(answer, expected) << int(cap);
  }
}

// Fetches the texel that GENERIC[0] names from the texture of vertex unit 0.
constexpr char fetching_vertex_shader[] = R"(VERT
DCL IN[0]
DCL IN[1]
DCL OUT[0], POSITION
DCL OUT[1], GENERIC[0]
DCL SAMP[0]
DCL SVIEW[0], 2D, UNORM
DCL TEMP[0]
MOV OUT[0], IN[0]
F2I TEMP[0], IN[1]
TXF OUT[1], TEMP[0], SAMP[0], 2D
END
)";

// A texture whose texels live in a display target is read through the back end's mapping, by compiled vertex code as
// by the interpreter, and the mapping is closed when the draw ends.
TEST(spanpipe, vertex_shaders_read_textures_in_display_targets) {
  // The function that makes the screen captures nothing, so the back end and the switch it uses
  // have to be static.
  static recording_winsys winsys;
  constexpr unsigned side = 4;
  std::vector<uint32_t> texels(side * side);
  // Alpha is 255 and each colour channel grows by its own step: 15 for red, 13 for green, 11 for
  // blue. The last index, 15, gives 225, 195 and 165, so no channel carries into the next and all
  // 16 texels differ.
  for (unsigned i = 0; i < texels.size(); ++i) texels[i] = 0xff000000u | i * 0x0f0d0b;
  for (const bool compiled : {false, true}) {
    SCOPED_TRACE(compiled);
    static bool compiles;
    // Assigned apart from the declaration, since a static's initializer would run only in the
    // first round and leave the second one interpreted too.
    compiles = compiled;
    driver_rig rig(
        [](soft_winsys&) {
          pipe_screen* screen = spanpipe_create_screen(winsys);
          // Set before the screen is handed over, so that it already holds when the rig makes its
          // context.
          static_cast<spanpipe_screen*>(screen)->use_llvm = compiles;
          return screen;
        },
        side, side);
    const pipe_resource templ{.target = PIPE_TEXTURE_2D,
                              .format = PIPE_FORMAT_B8G8R8A8_UNORM,
                              .width0 = side,
                              .height0 = side,
                              .depth0 = 1,
                              .array_size = 1,
                              .bind = PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_DISPLAY_TARGET};
    const auto texture = ref<pipe_resource>::adopt(rig.screen->resource_create(rig.screen, templ));
    ASSERT_TRUE(texture);
    rig.write(*texture, texels.data());
    {
      // The test's own reference to the view ends with this block, so the draw relies on the one
      // that the context keeps.
      const auto handed = ref<pipe_sampler_view>::adopt(rig.pipe->create_sampler_view(
          rig.pipe, texture.get(), util_sampler_view_template(*texture, texture->format)));
      rig.pipe->set_sampler_views(rig.pipe, VORL_SHADER_VERTEX, 0, std::array{handed.get()}, 0);
    }
    const pipe_sampler_state sampler = {};
    rig.cso->bind_sampler_states(VORL_SHADER_VERTEX, std::array{&sampler});
    const vs_handle shader =
        create_shader_from_tokens(*rig.pipe, rig.pipe->create_vs_state, tgsi_assembled(fetching_vertex_shader));
    ASSERT_TRUE(shader);
    rig.cso->bind_shader(VORL_SHADER_VERTEX, shader);

    std::vector<rig_vertex> points;
    for (unsigned y = 0; y < side; ++y)
      for (unsigned x = 0; x < side; ++x) points.push_back({{x + 0.5f, y + 0.5f, 0.5f, 1}, {float(x), float(y), 0, 0}});
    // There is one point at the centre of each pixel, carrying that pixel's column and row as the
    // texel to fetch. Point i therefore lands on pixel i, and the picture drawn should equal the
    // texture.
    rig.draw(VORL_PRIM_POINTS, points);
    // Checked straight after the draw, before anything else is read back.
    EXPECT_EQ(winsys.maps, 0);
    const std::vector<vec4> drawn = rig.read(*rig.color);
    for (unsigned i = 0; i < texels.size(); ++i) {
      const uint32_t texel = texels[i];
      // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. Texel 1 is 0xff0f0d0b, so it
      // should be drawn as 15/255, 13/255, 11/255 and 1.
      const vec4 expected = {float(texel >> 16 & 0xff) / 255, float(texel >> 8 & 0xff) / 255, float(texel & 0xff) / 255,
                             1};
      for (unsigned c = 0; c < 4; ++c) EXPECT_NEAR(drawn[i][c], expected[c], 1e-6) << i << " " << c;
    }
    rig.cso->delete_shader(VORL_SHADER_VERTEX, shader);
  }
}

// Rendering waits in the tile caches: a map that may not block refuses until it is written back, and any other map
// writes it back first. Only a write moves the resource's version, which tells texture caches to read it again.
TEST(spanpipe, maps_see_what_was_rendered) {
  driver_rig rig(spanpipe_create_screen);
  rig.fill({0.25f, 0.5f, 0.75f, 1});
  pipe_context& pipe = *rig.pipe;
  pipe_resource& color = *rig.color;
  const pipe_box box = box_2d(0, 0, color.width0, color.height0);
  pipe_transfer* transfer = nullptr;
  EXPECT_EQ(pipe.texture_map(&pipe, &color, 0, PIPE_MAP_READ | PIPE_MAP_DONTBLOCK, box, &transfer), nullptr);

  // This is a reference to the live counter, so each use below reads its present value, while
  // before and rendered are copies taken at one moment.
  const std::atomic<uint32_t>& version = spanpipe_resource_of(&color).version;
  const uint32_t before = version;
  const auto* texels = static_cast<const float*>(pipe.texture_map(&pipe, &color, 0, PIPE_MAP_READ, box, &transfer));
  ASSERT_NE(texels, nullptr);
  // The target holds floats, and these fractions have exact binary forms, so they can be compared
  // without a tolerance.
  EXPECT_EQ(std::vector<float>(texels, texels + 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));
  // Writing the rendering back was a write.
  const uint32_t rendered = version;
  // Only an increase is asked for, as the number of steps that writing back takes is left open.
  EXPECT_GT(rendered, before);
  pipe.texture_unmap(&pipe, transfer);
  // Neither reading through the map nor closing it counts as a write.
  EXPECT_EQ(version, rendered);

  // The same flag that was refused above is accepted now, because the read map has emptied the
  // caches and nothing was drawn since.
  ASSERT_NE(pipe.texture_map(&pipe, &color, 0, PIPE_MAP_WRITE | PIPE_MAP_DONTBLOCK, box, &transfer), nullptr);
  pipe.texture_unmap(&pipe, transfer);
  // A map for writing moves the version by exactly one, even though no texel was changed through
  // it.
  EXPECT_EQ(version, rendered + 1);
}

}  // namespace
}  // namespace brelind
