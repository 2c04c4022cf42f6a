// Blend equations and factors, drawn over a known colour and read back.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "conformance_context.h"

namespace brelind {

// Draws one colour over another under many blend states and compares the pixel read back with the
// expected one, within a tolerance where rounding matters. Ordinary equations are checked against
// a table of bytes, the advanced ones against a reference in double precision, `advanced_blend`,
// which is fed with the destination as it was read back before the draw. Other tests let the
// shader fetch the framebuffer's colour and do the sum itself. The usual course is to clear, set
// the blend state, draw with `cover` and read with `centre`; the clear has to be repeated, as each
// draw changes the destination of the next.
std::ostream& operator<<(std::ostream& out, rgba8 pixel) {
  return out << '(' << int(pixel.r) << ", " << int(pixel.g) << ", " << int(pixel.b) << ", " << int(pixel.a) << ')';
}

namespace {

// The source is (1, 0.5, 0, 0.25) and the destination (0, 0.5, 1, 0.75).
struct blend_case {
  const char* what;
  GLenum source_rgb, destination_rgb, source_alpha, destination_alpha;
  GLenum equation;
  rgba8 expected;
};

// In "over" the factors are 0.25 and 0.75: red is 0.25 (64), green 0.125 + 0.375 = 0.5 (128), blue
// 0.75 (191) and alpha 0.0625 + 0.5625 = 0.625 (159). "Saturated" weighs the source colour by
// min(0.25, 1 - 0.75) = 0.25, but alpha by one. The rows for GL_MIN and GL_MAX have zero factors,
// which would turn the result black if they were applied.
const blend_case blend_cases[] = {
    {"source only", GL_ONE, GL_ZERO, GL_ONE, GL_ZERO, GL_FUNC_ADD, {255, 128, 0, 64}},
    {"destination only", GL_ZERO, GL_ONE, GL_ZERO, GL_ONE, GL_FUNC_ADD, {0, 128, 255, 191}},
    {"over",
     GL_SRC_ALPHA,
     GL_ONE_MINUS_SRC_ALPHA,
     GL_SRC_ALPHA,
     GL_ONE_MINUS_SRC_ALPHA,
     GL_FUNC_ADD,
     {64, 128, 191, 159}},
    {"added and clamped", GL_ONE, GL_ONE, GL_ONE, GL_ONE, GL_FUNC_ADD, {255, 255, 255, 255}},
    {"subtracted and clamped", GL_ONE, GL_ONE, GL_ONE, GL_ONE, GL_FUNC_SUBTRACT, {255, 0, 0, 0}},
    {"reversely subtracted", GL_ONE, GL_ONE, GL_ONE, GL_ONE, GL_FUNC_REVERSE_SUBTRACT, {0, 0, 255, 128}},
    {"least, whatever the factors", GL_ZERO, GL_ZERO, GL_ZERO, GL_ZERO, GL_MIN, {0, 128, 0, 64}},
    {"greatest, whatever the factors", GL_ZERO, GL_ZERO, GL_ZERO, GL_ZERO, GL_MAX, {255, 128, 255, 191}},
    {"modulated", GL_DST_COLOR, GL_ZERO, GL_DST_ALPHA, GL_ZERO, GL_FUNC_ADD, {0, 64, 0, 48}},
    {"by the constant colour", GL_CONSTANT_COLOR, GL_ZERO, GL_CONSTANT_ALPHA, GL_ZERO, GL_FUNC_ADD, {128, 64, 0, 32}},
    {"by what the destination lacks",
     GL_ONE_MINUS_DST_ALPHA,
     GL_ONE,
     GL_ONE_MINUS_DST_ALPHA,
     GL_ONE,
     GL_FUNC_ADD,
     {64, 159, 255, 207}},
    {"saturated", GL_SRC_ALPHA_SATURATE, GL_ZERO, GL_ONE, GL_ZERO, GL_FUNC_ADD, {64, 32, 0, 64}},
    {"separately for alpha", GL_ONE, GL_ZERO, GL_ZERO, GL_ONE, GL_FUNC_ADD, {255, 128, 0, 191}},
};

using blending = on_each_context;

TEST_P(blending, combines_source_and_destination_as_each_equation_and_factor_says) {
  const GLuint program = covering_program(R"(
uniform vec4 colour;
out vec4 result;
void main() { result = colour; })");
  glUseProgram(program);
  // Sets the uniform of the program in use, so it must follow glUseProgram.
  glUniform4f(glGetUniformLocation(program, "colour"), 1, 0.5f, 0, 0.25f);
  // Read only by the row with constant factors, where it halves the source: alpha 0.25 becomes
  // 0.125, or 32.
  glBlendColor(0.5f, 0.5f, 0.5f, 0.5f);
  glEnable(GL_BLEND);
  for (const blend_case& row : blend_cases) {
    glClearColor(0, 0.5f, 1, 0.75f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBlendFuncSeparate(row.source_rgb, row.destination_rgb, row.source_alpha, row.destination_alpha);
    // Sets the equation for colour and alpha together; just the factors differ between the two.
    glBlendEquation(row.equation);
    cover();
    const rgba8 pixel = centre();
    EXPECT_TRUE(near(pixel, row.expected)) << row.what << ": " << pixel << ", not " << row.expected;
  }
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteProgram(program);
}

// The colour mask keeps the channels that it leaves out.
TEST_P(blending, leaves_the_channels_out_of_the_color_mask_alone) {
  const GLuint program = covering_program(R"(
out vec4 result;
void main() { result = vec4(1.0); })");
  glUseProgram(program);
  // The colour mask holds for glClear as well, so the clear comes before the mask is set. The
  // comparison below is exact because 0 and 1 are stored without rounding.
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  cover();
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  EXPECT_EQ(centre(), (rgba8{255, 0, 255, 0}));
  glDeleteProgram(program);
}

// The colours of KHR_blend_equation_advanced, as the extension's equations give them: the blend function f of
// straight colours, weighted by the areas where the source and destination overlap and where each stands alone.
struct straight_rgb {
  double r, g, b;
};

// The weights add up to 1, so adding the same amount to all three channels changes the luminosity
// by exactly that amount. `with_luminosity` relies on this.
double luminosity(straight_rgb c) { return 0.3 * c.r + 0.59 * c.g + 0.11 * c.b; }
double lowest(straight_rgb c) { return std::min({c.r, c.g, c.b}); }
double highest(straight_rgb c) { return std::max({c.r, c.g, c.b}); }

// Draws the channels towards the luminosity until the one out of range lies on 0 or 1, which
// leaves the luminosity as it was. For (1.2, 0.4, 0.4) it is 0.64, the scale is 0.36 / 0.56, and
// the result is about (1, 0.486, 0.486). One correction is enough: the colours that reach this
// have channels at most 1 apart, so they cannot leave the range at both ends.
straight_rgb clip_colour(straight_rgb c) {
  const double l = luminosity(c), low = lowest(c), high = highest(c);
  const auto each = [&](auto f) { return straight_rgb{f(c.r), f(c.g), f(c.b)}; };
  if (low < 0) return each([&](double x) { return l + (x - l) * l / (l - low); });
  if (high > 1) return each([&](double x) { return l + (x - l) * (1 - l) / (high - l); });
  return c;
}

straight_rgb with_luminosity(straight_rgb c, straight_rgb of) {
  const double shift = luminosity(of) - luminosity(c);
  return clip_colour({c.r + shift, c.g + shift, c.b + shift});
}

// Stretches `c` so that its lowest channel becomes 0 and its highest the wanted saturation, then
// shifts it to the wanted luminosity. With `c` (0.75, 0.25, 0.5) and a saturation of 0.7, the
// stretch gives (0.7, 0, 0.35). A grey has no spread to divide by; it becomes black and then a
// grey of the wanted luminosity.
straight_rgb with_saturation_and_luminosity(straight_rgb c, straight_rgb saturation_of, straight_rgb luminosity_of) {
  const double low = lowest(c), spread = highest(c) - low, saturation = highest(saturation_of) - lowest(saturation_of);
  const auto scale = [&](double x) { return spread > 0 ? (x - low) * saturation / spread : 0.0; };
  return with_luminosity({scale(c.r), scale(c.g), scale(c.b)}, luminosity_of);
}

using channel_function = double (*)(double, double);

// Exactly one of the two functions is set in each row; `advanced_blend` looks at `whole` first and
// calls `per_channel` only without it.
struct advanced_mode {
  const char* what;
  GLenum equation;
  channel_function per_channel;                       // null for the HSL modes, which mix the channels
  straight_rgb (*whole)(straight_rgb, straight_rgb);  // for those
};

// The pieces meet at their borders: at s = 0.5 both sides give d, and at d = 0.25 the polynomial
// and the square root both add 0.25 times 2s - 1.
double soft_light(double s, double d) {
  if (s <= 0.5) return d - (1 - 2 * s) * d * (1 - d);
  if (d <= 0.25) return d + (2 * s - 1) * d * ((16 * d - 12) * d + 3);
  return d + (2 * s - 1) * (std::sqrt(d) - d);
}

// The order of the tests in dodge and burn matters. Dodge looks at d first, so a black destination
// stays black even under a full source, and then at s, which keeps 1 - s from being a zero
// divisor; burn mirrors this with a white destination and s = 0. Overlay is hard light with the
// roles of s and d exchanged. In the HSL rows the first argument gives the hue, and the last the
// luminosity.
const advanced_mode advanced_modes[] = {
    {"multiply", GL_MULTIPLY_KHR, [](double s, double d) { return s * d; }, nullptr},
    {"screen", GL_SCREEN_KHR, [](double s, double d) { return s + d - s * d; }, nullptr},
    {"overlay", GL_OVERLAY_KHR, [](double s, double d) { return d <= 0.5 ? 2 * s * d : 1 - 2 * (1 - s) * (1 - d); },
     nullptr},
    {"darken", GL_DARKEN_KHR, [](double s, double d) { return std::min(s, d); }, nullptr},
    {"lighten", GL_LIGHTEN_KHR, [](double s, double d) { return std::max(s, d); }, nullptr},
    {"colour dodge", GL_COLORDODGE_KHR,
     [](double s, double d) { return d <= 0   ? 0
                                     : s >= 1 ? 1
                                              : std::min(1.0, d / (1 - s)); }, nullptr},
    {"colour burn", GL_COLORBURN_KHR,
     [](double s, double d) { return d >= 1   ? 1
                                     : s <= 0 ? 0
                                              : 1 - std::min(1.0, (1 - d) / s); }, nullptr},
    {"hard light", GL_HARDLIGHT_KHR,
     [](double s, double d) { return s <= 0.5 ? 2 * s * d : 1 - 2 * (1 - s) * (1 - d); }, nullptr},
    {"soft light", GL_SOFTLIGHT_KHR, soft_light, nullptr},
    {"difference", GL_DIFFERENCE_KHR, [](double s, double d) { return std::abs(d - s); }, nullptr},
    {"exclusion", GL_EXCLUSION_KHR, [](double s, double d) { return s + d - 2 * s * d; }, nullptr},
    {"hue", GL_HSL_HUE_KHR, nullptr,
     [](straight_rgb s, straight_rgb d) { return with_saturation_and_luminosity(s, d, d); }},
    {"saturation", GL_HSL_SATURATION_KHR, nullptr,
     [](straight_rgb s, straight_rgb d) { return with_saturation_and_luminosity(d, s, d); }},
    {"colour", GL_HSL_COLOR_KHR, nullptr, [](straight_rgb s, straight_rgb d) { return with_luminosity(s, d); }},
    {"luminosity", GL_HSL_LUMINOSITY_KHR, nullptr,
     [](straight_rgb s, straight_rgb d) { return with_luminosity(d, s); }},
};

// Source and destination are premultiplied by their alphas.
// Source and destination are premultiplied by their alphas; so is the result.
std::array<double, 4> advanced_blend(const advanced_mode& mode, const std::array<double, 4>& source,
                                     const std::array<double, 4>& destination) {
  const double as = source[3], ad = destination[3];
  const auto straight = [](const std::array<double, 4>& c) {
    // With zero alpha there is nothing to divide by. Black serves as well as any colour, since the
    // weights of its terms below are then zero too.
    return c[3] == 0 ? straight_rgb{} : straight_rgb{c[0] / c[3], c[1] / c[3], c[2] / c[3]};
  };
  const straight_rgb cs = straight(source), cd = straight(destination);
  const straight_rgb f = mode.whole ? mode.whole(cs, cd)
                                    : straight_rgb{mode.per_channel(cs.r, cd.r), mode.per_channel(cs.g, cd.g),
                                                   mode.per_channel(cs.b, cd.b)};
  // The overlap, the source alone and the destination alone. Alphas of 0.8 and 0.5 give 0.4, 0.4
  // and 0.1, hence a result alpha of 0.9. Multiplying straight reds of 0.75 and 0.2 then gives
  // 0.15 * 0.4 + 0.75 * 0.4 + 0.2 * 0.1 = 0.38.
  const double p0 = as * ad, p1 = as * (1 - ad), p2 = ad * (1 - as);
  return {f.r * p0 + cs.r * p1 + cd.r * p2, f.g * p0 + cs.g * p1 + cd.g * p2, f.b * p0 + cs.b * p1 + cd.b * p2,
          p0 + p1 + p2};
}

// This and the next function are inverses of each other, and their thresholds are the same point:
// 0.04045 / 12.92 is about 0.0031308.
double srgb_to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double linear_to_srgb(double l) { return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055; }

// Where the advanced equations blend: the surface, a multisampled renderbuffer, read through a resolve, and an sRGB
// one, whose colours blend in linear space.
struct advanced_target {
  const char* what;
  GLenum format;  // 0 for the surface
  int samples;
  bool srgb;
};

const advanced_target advanced_targets[] = {
    {"surface", 0, 0, false}, {"multisampled", GL_RGBA8, 4, false}, {"sRGB", GL_SRGB8_ALPHA8, 0, true}};

// A fragment shader that may blend by any advanced equation, with its colour from `colour`.
constexpr const char* advanced_fragment = R"(
layout(blend_support_all_equations) out;
uniform vec4 colour;
layout(location = 0) out vec4 result;
void main() { result = colour; })";

// Every advanced equation over one destination, and the ordinary equations again afterwards.
TEST_P(blending, blends_by_each_advanced_equation_as_its_formula_says) {
  if (!has_extension("GL_KHR_blend_equation_advanced")) GTEST_SKIP() << "no advanced blending";
  const GLuint program = covering_program(advanced_fragment, 33, "GL_KHR_blend_equation_advanced");
  ASSERT_NE(program, 0u);
  glUseProgram(program);
  // Must stay equal to the uniform set below, from which the shader draws. No channel exceeds the
  // alpha, as premultiplied colours require; the straight colour is (0.75, 0.25, 0.5).
  const std::array<double, 4> source = {0.6, 0.2, 0.4, 0.8};
  glUniform4f(glGetUniformLocation(program, "colour"), 0.6f, 0.2f, 0.4f, 0.8f);
  const bool coherent = has_extension("GL_KHR_blend_equation_advanced_coherent");
  GLint max_samples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
  GLuint renderbuffers[2] = {}, framebuffers[2] = {};
  glGenRenderbuffers(2, renderbuffers);
  glGenFramebuffers(2, framebuffers);
  for (const advanced_target& where : advanced_targets) {
    if (where.samples > max_samples) continue;
    if (where.format) {
      // The first of the pair is drawn into, with the target's samples; the second has a single
      // sample and receives the resolve. Storage is allocated anew for each target, so the same
      // names serve for all of them.
      for (int i = 0; i < 2; ++i) {
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[i]);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, i ? 0 : where.samples, where.format, surface_size,
                                         surface_size);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[i]);
      }
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
    }
    // OpenGL encodes to sRGB only while this is enabled; OpenGL ES does so without it.
    if (where.srgb && !kind().is_es()) glEnable(GL_FRAMEBUFFER_SRGB);
    // The centre, resolved where there are samples; with the framebuffer of the target bound again.
    const auto read_centre = [&] {
      if (!where.samples) return centre();
      // Only the draw binding changes, so the multisampled framebuffer remains the source of the
      // blit. After the blit both bindings move to the resolved one for reading, and then back for
      // the next draw.
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
      glBlitFramebuffer(0, 0, surface_size, surface_size, 0, 0, surface_size, surface_size, GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[1]);
      const rgba8 pixel = centre();
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
      return pixel;
    };
    const auto colour_of = [&](std::uint8_t byte) { return where.srgb ? srgb_to_linear(byte / 255.0) : byte / 255.0; };
    // Takes a linear value for the sRGB target and encodes it as the framebuffer does. Only
    // colours go through here: alpha is never sRGB encoded, so its byte is computed directly.
    const auto byte_of = [&](double x) {
      const double clamped = std::clamp(x, 0.0, 1.0);
      return std::uint8_t(std::lround((where.srgb ? linear_to_srgb(clamped) : clamped) * 255));
    };
    for (const bool coherence : {false, true}) {
      if (coherence && !coherent) continue;
      // Coherence is on by default where the extension exists, so the first pass has to turn it
      // off to depend on the barrier. Without the extension only that first pass runs, and the
      // switch is not touched, as it would be an error.
      if (coherent) (coherence ? glEnable : glDisable)(GL_BLEND_ADVANCED_COHERENT_KHR);
      glEnable(GL_BLEND);
      for (const advanced_mode& mode : advanced_modes) {
        glClearColor(0.1f, 0.3f, 0.45f, 0.5f);
        glClear(GL_COLOR_BUFFER_BIT);
        // The reference starts from the stored bytes and not from the clear colour, so the
        // rounding of the clear does not count as a blending error.
        const rgba8 cleared = read_centre();
        const std::array<double, 4> destination = {colour_of(cleared.r), colour_of(cleared.g), colour_of(cleared.b),
                                                   cleared.a / 255.0};
        glBlendEquation(mode.equation);
        // Without coherence the blending may read the framebuffer as it was before the clear,
        // unless a barrier stands between the clear and the draw.
        if (!coherence) glBlendBarrierKHR();
        cover();
        const std::array<double, 4> blended = advanced_blend(mode, source, destination);
        const rgba8 expected = {byte_of(blended[0]), byte_of(blended[1]), byte_of(blended[2]),
                                std::uint8_t(std::lround(std::clamp(blended[3], 0.0, 1.0) * 255))};
        const rgba8 pixel = read_centre();
        EXPECT_TRUE(near(pixel, expected, where.srgb ? 4 : 3))
            << where.what << ", " << mode.what << (coherence ? ", coherent" : "") << ": " << pixel << ", not "
            << expected;
      }
      EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << where.what;
    }
    if (where.srgb && !kind().is_es()) glDisable(GL_FRAMEBUFFER_SRGB);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  glDeleteFramebuffers(2, framebuffers);
  glDeleteRenderbuffers(2, renderbuffers);
  // An ordinary equation afterwards blends by factors again.
  glBlendEquation(GL_FUNC_ADD);
  // Blending is still enabled, and these factors replace the destination, so the source appears
  // unchanged: 0.6, 0.2, 0.4 and 0.8 are 153, 51, 102 and 204.
  glBlendFunc(GL_ONE, GL_ZERO);
  cover();
  EXPECT_TRUE(near(centre(), {153, 51, 102, 204})) << centre();
  glDeleteProgram(program);
}

// An advanced equation on any draw buffer in use needs that buffer to be the only one: a draw with two fails,
// whichever of them has it, and one with the second turned off blends the first. Buffers turned off count for nothing.
TEST_P(blending, draw_an_advanced_equation_into_a_single_draw_buffer_only) {
  if (!has_extension("GL_KHR_blend_equation_advanced")) GTEST_SKIP() << "no advanced blending";
  if (kind().is_es() ? kind().version < 32 : kind().version < 40) GTEST_SKIP() << "no equations by draw buffer";
  const GLuint program = covering_program(advanced_fragment, 33, "GL_KHR_blend_equation_advanced");
  ASSERT_NE(program, 0u);
  glUseProgram(program);
  glUniform4f(glGetUniformLocation(program, "colour"), 0.5f, 0.5f, 0.5f, 1);
  GLuint renderbuffers[2] = {}, framebuffer = 0;
  glGenRenderbuffers(2, renderbuffers);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  for (GLuint i = 0; i < 2; ++i) {
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[i]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, surface_size, surface_size);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_RENDERBUFFER, renderbuffers[i]);
  }
  const GLenum both[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1}, first_only[] = {GL_COLOR_ATTACHMENT0, GL_NONE};
  glDrawBuffers(2, both);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendBarrierKHR();
  // Each round also resets the other buffer to an ordinary equation, so exactly one of them has
  // the advanced one. Reading the error clears it for the next round.
  for (GLuint advanced = 0; advanced < 2; ++advanced) {
    glBlendEquationi(advanced, GL_MULTIPLY_KHR);
    glBlendEquationi(1 - advanced, GL_FUNC_ADD);
    cover();
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_INVALID_OPERATION)) << "the advanced equation on buffer " << advanced;
  }
  // Only the first buffer, with the advanced equation, and the second's equation ordinary.
  glDrawBuffers(2, first_only);
  glBlendEquationi(0, GL_MULTIPLY_KHR);
  glBlendEquationi(1, GL_FUNC_ADD);
  glClearColor(0.5f, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glBlendBarrierKHR();
  cover();
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  // Both colours are opaque, so multiplying is all that remains: 0.5 times (0.5, 1, 1) is (0.25,
  // 0.5, 0.5).
  EXPECT_TRUE(near(centre(), {64, 128, 128, 255})) << centre();
  // An advanced equation left on the buffers that are not drawn to counts for nothing: the first blends by its own
  // ordinary equation, given by either command.
  struct ordinary_first {
    const char* what;
    void (*set)();
    rgba8 expected;
  };
  // With factors of one, the destination (1, 1, 0.75, 1) less the source (0.5, 0.5, 0.5, 1) is
  // (0.5, 0.5, 0.25, 0). The second row adds the alphas instead, and 2 is clamped to 255.
  const ordinary_first ordinary_firsts[] = {
      {"glBlendEquationi", [] { glBlendEquationi(0, GL_FUNC_REVERSE_SUBTRACT); }, {128, 128, 64, 0}},
      {"glBlendEquationSeparatei",
       [] { glBlendEquationSeparatei(0, GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD); },
       {128, 128, 64, 255}},
  };
  glBlendFunc(GL_ONE, GL_ONE);
  for (const ordinary_first& way : ordinary_firsts) {
    // Gives all the buffers the advanced equation, so it must precede `set`, which then replaces
    // it on the first alone.
    glBlendEquation(GL_DIFFERENCE_KHR);
    way.set();
    glClearColor(1, 1, 0.75f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    cover();
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << way.what;
    EXPECT_TRUE(near(centre(), way.expected)) << way.what << ": " << centre();
  }
  glBlendEquation(GL_FUNC_ADD);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteRenderbuffers(2, renderbuffers);
  glDeleteProgram(program);
}

// A framebuffer of one renderbuffer of `format`, bound for the time of the scope.
class bound_renderbuffer {
 public:
  bound_renderbuffer(GLenum format, int size) {
    glGenRenderbuffers(1, &renderbuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
    glRenderbufferStorage(GL_RENDERBUFFER, format, size, size);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer_);
  }
  // A copy would delete the same two names a second time.
  bound_renderbuffer(const bound_renderbuffer&) = delete;
  ~bound_renderbuffer() {
    // Returns to the default framebuffer and not to the one bound before, so these scopes should
    // not be nested.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteRenderbuffers(1, &renderbuffer_);
  }

 private:
  GLuint renderbuffer_ = 0, framebuffer_ = 0;
};

// A fragment shader that reads its output as it stands in the framebuffer, and writes the sum back, in each format.
TEST_P(blending, writes_back_what_it_adds_to_the_colour_that_it_fetched) {
  if (!has_extension("GL_EXT_shader_framebuffer_fetch")) GTEST_SKIP() << "no framebuffer fetch";
  const GLuint program = covering_program(R"(
uniform vec4 u_color;
layout(location = 0) inout vec4 o_color;
void main() { o_color = clamp(o_color + u_color, 0.0, 1.0); })",
                                          33, "GL_EXT_shader_framebuffer_fetch");
  ASSERT_NE(program, 0u);
  glUseProgram(program);
  glUniform4f(glGetUniformLocation(program, "u_color"), 0.25f, 0.25f, 0.5f, 0.5f);
  struct target {
    const char* what;
    GLenum format;  // 0 for the default framebuffer
    // Two bits of alpha have steps of 255 / 3 = 85, four bits steps of 17 and five bits steps of
    // about 8.2; one is added to the first two, and the last is rounded up.
    int tolerance;  // a step of the format's coarsest channel
  };
  const target targets[] = {{"default", 0, 3},
                            {"RGBA8", GL_RGBA8, 3},
                            {"RGB10_A2", GL_RGB10_A2, 86},
                            {"RGBA4", GL_RGBA4, 18},
                            {"RGB565", GL_RGB565, 9}};
  // Stops at 255 as the shader's clamp stops at 1: 64 plus 0.25 gives 128, while 200 plus 0.5
  // gives 255.
  const auto add = [](std::uint8_t channel, double amount) {
    return std::uint8_t(std::min(255L, channel + std::lround(amount * 255)));
  };
  for (const target& where : targets) {
    // The class cannot be copied or moved, so it is built inside the optional. It goes at the end
    // of each round, which brings the default framebuffer back.
    const std::optional<bound_renderbuffer> bound =
        where.format ? std::optional<bound_renderbuffer>(std::in_place, where.format, surface_size) : std::nullopt;
    glClearColor(0.25f, 0.5f, 0, 0.25f);
    glClear(GL_COLOR_BUFFER_BIT);
    const rgba8 cleared = centre();
    cover();
    const rgba8 pixel = centre();
    const rgba8 expected = {add(cleared.r, 0.25), add(cleared.g, 0.25), add(cleared.b, 0.5), add(cleared.a, 0.5)};
    // The 86 allowed for RGB10_A2 is more than the 64 added to red and green, so a change is also
    // asked for outright.
    EXPECT_NE(pixel, cleared) << where.what << ": the write was lost";
    EXPECT_TRUE(near(pixel, expected, where.tolerance)) << where.what << ": " << pixel << ", not " << expected;
  }
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteProgram(program);
}

// The same for integer and floating-point results, whose values the fetch brings back unconverted.
TEST_P(blending, writes_back_what_it_adds_to_an_integer_or_float_colour_that_it_fetched) {
  if (!has_extension("GL_EXT_shader_framebuffer_fetch")) GTEST_SKIP() << "no framebuffer fetch";
  struct target {
    const char* what;
    GLenum format, read_format, read_type;
    const char* type;  // of the result in GLSL
  };
  const target targets[] = {{"RGBA8UI", GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, "uvec4"},
                            {"RGBA32I", GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, "ivec4"},
                            {"RGBA32F", GL_RGBA32F, GL_RGBA, GL_FLOAT, "vec4"}};
  const bool floats_render = !kind().is_es() || has_extension("GL_EXT_color_buffer_float");
  for (const target& where : targets) {
    if (where.read_type == GL_FLOAT && !floats_render) continue;
    const std::string type = where.type;
    // The output's type has to agree with the kind of values in the buffer, so each format gets a
    // program of its own.
    const GLuint program =
        covering_program("layout(location = 0) inout highp " + type + " o_color;\n" +
                             "void main() { o_color = o_color * " + type + "(2) + " + type + "(1, 2, 3, 4); }",
                         33, "GL_EXT_shader_framebuffer_fetch");
    ASSERT_NE(program, 0u) << where.what;
    glUseProgram(program);
    const bound_renderbuffer bound(where.format, surface_size);
    // The same numbers as integers and as floats: each kind of buffer needs the glClearBuffer call
    // of its own type, and the check below uses the integers for all.
    const GLint cleared[] = {10, 20, 30, 40};
    const GLfloat cleared_floats[] = {10, 20, 30, 40};
    if (where.read_type == GL_UNSIGNED_INT)
      glClearBufferuiv(GL_COLOR, 0, reinterpret_cast<const GLuint*>(cleared));
    else if (where.read_type == GL_INT)
      glClearBufferiv(GL_COLOR, 0, cleared);
    else
      glClearBufferfv(GL_COLOR, 0, cleared_floats);
    cover();
    // Every read type here takes 32 bits a channel, so one array holds them all; floats are
    // recovered from their bits. The results, 21, 42, 63 and 84, are exact in each format.
    std::int32_t words[4] = {};
    glReadPixels(surface_size / 2, surface_size / 2, 1, 1, where.read_format, where.read_type, words);
    for (int c = 0; c < 4; ++c) {
      const double value = where.read_type == GL_FLOAT ? double(std::bit_cast<float>(words[c])) : double(words[c]);
      EXPECT_EQ(value, 2 * cleared[c] + c + 1) << where.what << ", channel " << c;
    }
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << where.what;
    glDeleteProgram(program);
  }
}

// In a signed normalised buffer the factors are clamped to [-1, 1] like the values, so one minus a negative alpha
// weighs no more than one.
TEST_P(blending, clamps_the_factors_of_a_signed_normalised_colour) {
  if (kind().is_es() && !has_extension("GL_EXT_render_snorm")) GTEST_SKIP() << "no signed normalised rendering";
  const bound_renderbuffer bound(GL_RGBA8_SNORM, surface_size);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) GTEST_SKIP() << "RGBA8_SNORM not renderable";
  const GLuint program = covering_program(R"(
uniform vec4 colour;
out vec4 result;
void main() { result = colour; })");
  glUseProgram(program);
  // One minus -0.5 is 1.5. Clamped to 1, the factor keeps the destination at 0.5, which is about
  // 64 of 127; unclamped it would give 0.75, about 95. The zero source factor keeps the source
  // itself out of the sum.
  glUniform4f(glGetUniformLocation(program, "colour"), 0, 0, 0, -0.5f);
  glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_ALPHA);
  cover();
  glDisable(GL_BLEND);
  std::array<GLbyte, 4> pixel{};
  glReadPixels(surface_size / 2, surface_size / 2, 1, 1, GL_RGBA, GL_BYTE, pixel.data());
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(pixel[c], 64, 1) << "channel " << c;
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteProgram(program);
}

INSTANTIATE_ON_EACH_CONTEXT(blending);

}  // namespace
}  // namespace brelind
