// eglChooseConfig against the EGL standard's table of defaults, selection rules and sort keys, written out here
// afresh and applied to what eglGetConfigAttrib says of every config.

#include <algorithm>
#include <map>
#include <vector>

#include "egl_fixture.h"
#include "support/x11/xvfb.h"

namespace brelind {
namespace {

// Works out eglChooseConfig's answer a second time and compares the two. The `standard` table
// holds each attribute's default and rule; `matches` applies it to one config and one request,
// while `sort_keys` and `may_precede` judge the order of two configs. The fixture opens a session
// for one driver on its own X server and reads the configs' attributes into maps, on which these
// functions work. The main test compares the chosen set with the expected one and then the order
// of neighbours; the others cover choice by id and refused requests.
enum class selection { at_least, exact, mask, ignored };

// `all_configs` queries just the attributes listed here. An attribute without a row is passed over
// by `matches`, and `described_config::get` throws for it, so a new request or sort key may need a
// row first.
struct standard_row {
  EGLint attribute;
  EGLint default_value;
  selection rule;
};

// EGL 1.5, table 3.4, with EGL_EXT_pixel_format_float's attribute. EGL_MATCH_NATIVE_PIXMAP is left out: no config
// of ours renders to pixmaps, and no row below asks for one.
constexpr standard_row standard[] = {
    {EGL_ALPHA_MASK_SIZE, 0, selection::at_least},
    {EGL_ALPHA_SIZE, 0, selection::at_least},
    {EGL_BIND_TO_TEXTURE_RGB, EGL_DONT_CARE, selection::exact},
    {EGL_BIND_TO_TEXTURE_RGBA, EGL_DONT_CARE, selection::exact},
    {EGL_BLUE_SIZE, 0, selection::at_least},
    {EGL_BUFFER_SIZE, 0, selection::at_least},
    {EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER, selection::exact},
    {EGL_COLOR_COMPONENT_TYPE_EXT, EGL_COLOR_COMPONENT_TYPE_FIXED_EXT, selection::exact},
    {EGL_CONFIG_CAVEAT, EGL_DONT_CARE, selection::exact},
    {EGL_CONFIG_ID, EGL_DONT_CARE, selection::exact},
    {EGL_CONFORMANT, 0, selection::mask},
    {EGL_DEPTH_SIZE, 0, selection::at_least},
    {EGL_GREEN_SIZE, 0, selection::at_least},
    {EGL_LEVEL, 0, selection::exact},
    {EGL_LUMINANCE_SIZE, 0, selection::at_least},
    {EGL_NATIVE_RENDERABLE, EGL_DONT_CARE, selection::exact},
    {EGL_MAX_SWAP_INTERVAL, EGL_DONT_CARE, selection::exact},
    {EGL_MIN_SWAP_INTERVAL, EGL_DONT_CARE, selection::exact},
    {EGL_RED_SIZE, 0, selection::at_least},
    {EGL_SAMPLE_BUFFERS, 0, selection::at_least},
    {EGL_SAMPLES, 0, selection::at_least},
    {EGL_STENCIL_SIZE, 0, selection::at_least},
    {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT, selection::mask},
    {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, selection::mask},
    {EGL_TRANSPARENT_TYPE, EGL_NONE, selection::exact},
    {EGL_TRANSPARENT_RED_VALUE, EGL_DONT_CARE, selection::exact},
    {EGL_TRANSPARENT_GREEN_VALUE, EGL_DONT_CARE, selection::exact},
    {EGL_TRANSPARENT_BLUE_VALUE, EGL_DONT_CARE, selection::exact},
    {EGL_NATIVE_VISUAL_TYPE, EGL_DONT_CARE, selection::exact},
    {EGL_MAX_PBUFFER_WIDTH, 0, selection::ignored},
    {EGL_MAX_PBUFFER_HEIGHT, 0, selection::ignored},
    {EGL_MAX_PBUFFER_PIXELS, 0, selection::ignored},
    {EGL_NATIVE_VISUAL_ID, 0, selection::ignored},
};

// A check beside the comparison with `matches`, which would also succeed if both sides were empty
// by mistake. `either` is for what a driver's configs may or may not offer, such as multisampling.
enum class found { some, none, either };

struct request_row {
  const char* what;
  std::vector<EGLint> attributes;  // Without the closing EGL_NONE.
  found expected;
};

// Whatever a row leaves out takes its default from `standard`. So the empty request still asks for
// a config that draws to windows, renders OpenGL ES 1 and has fixed-point components, and the rows
// about OpenGL or pbuffers have to name those bits to replace the defaults.
const request_row requests[] = {
    {"nothing", {}, found::some},
    {"a window", {EGL_SURFACE_TYPE, EGL_WINDOW_BIT}, found::some},
    {"a pbuffer", {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT}, found::some},
    {"OpenGL", {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT}, found::some},
    {"OpenGL ES 2 and 3 in windows",
     {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT | EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, EGL_WINDOW_BIT},
     found::some},
    {"OpenGL ES 1 and 2", {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT | EGL_OPENGL_ES2_BIT}, found::some},
    {"conformant OpenGL", {EGL_CONFORMANT, EGL_OPENGL_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT}, found::some},
    {"any colour, sorted by it", {EGL_RED_SIZE, 1, EGL_GREEN_SIZE, 1, EGL_BLUE_SIZE, 1}, found::some},
    {"alpha and depth",
     {EGL_RED_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_DEPTH_SIZE, 24, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT},
     found::some},
    {"some depth, the least first", {EGL_DEPTH_SIZE, 1}, found::some},
    {"stencil in a pbuffer", {EGL_STENCIL_SIZE, 1, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT}, found::some},
    {"a 24-bit buffer", {EGL_BUFFER_SIZE, 24}, found::some},
    {"multisampled", {EGL_SAMPLE_BUFFERS, 1, EGL_SAMPLES, 1, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT}, found::either},
    {"anything at all",
     {EGL_SURFACE_TYPE, EGL_DONT_CARE, EGL_RENDERABLE_TYPE, EGL_DONT_CARE, EGL_RED_SIZE, EGL_DONT_CARE},
     found::some},
    {"no caveat", {EGL_CONFIG_CAVEAT, EGL_NONE, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT}, found::some},
    {"swap intervals", {EGL_MIN_SWAP_INTERVAL, 0, EGL_MAX_SWAP_INTERVAL, 1}, found::either},
    {"ignored sizes and visual",
     {EGL_MAX_PBUFFER_WIDTH, 1 << 30, EGL_MAX_PBUFFER_PIXELS, 1 << 30, EGL_NATIVE_VISUAL_ID, 12345},
     found::some},
    {"a transparent colour", {EGL_TRANSPARENT_TYPE, EGL_TRANSPARENT_RGB}, found::none},
    {"a transparent red value", {EGL_TRANSPARENT_RED_VALUE, 3, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT}, found::none},
    {"luminance", {EGL_COLOR_BUFFER_TYPE, EGL_LUMINANCE_BUFFER}, found::none},
    {"an overlay", {EGL_LEVEL, 1}, found::none},
    {"an alpha mask", {EGL_ALPHA_MASK_SIZE, 1, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT}, found::none},
    {"texture binding", {EGL_BIND_TO_TEXTURE_RGBA, EGL_TRUE, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT}, found::none},
    {"more red than exists", {EGL_RED_SIZE, 100}, found::none},
    {"float components",
     {EGL_COLOR_COMPONENT_TYPE_EXT, EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT},
     found::either},
};

struct described_config {
  EGLConfig handle;
  std::map<EGLint, EGLint> values;
  EGLint get(EGLint attribute) const { return values.at(attribute); }
};

// A later pair for the same attribute replaces an earlier one. The bound `i + 1 < size` is written
// without a subtraction because `size() - 1` would wrap round for an empty request.
EGLint wanted(const std::vector<EGLint>& request, EGLint attribute, EGLint default_value) {
  for (size_t i = 0; i + 1 < request.size(); i += 2)
    if (request[i] == attribute) default_value = request[i + 1];
  return default_value;
}

bool matches(const described_config& config, const std::vector<EGLint>& request) {
  const EGLint id = wanted(request, EGL_CONFIG_ID, EGL_DONT_CARE);
  // An id settles the match alone, even beside a request for 100 bits of red.
  if (id != EGL_DONT_CARE) return config.get(EGL_CONFIG_ID) == id;
  return std::ranges::all_of(standard, [&](const standard_row& row) {
    const EGLint value = wanted(request, row.attribute, row.default_value);
    // This has to come before the rules: EGL_DONT_CARE is -1, which as a mask would demand every
    // bit.
    if (value == EGL_DONT_CARE || row.rule == selection::ignored) return true;
    const EGLint offered = config.get(row.attribute);
    switch (row.rule) {
      case selection::at_least: return offered >= value;
      case selection::exact: return offered == value;
      // All the bits asked for must be there: a request for ES 2 and ES 3 turns down a config with
      // ES 2 alone. A mask of 0, the default of EGL_CONFORMANT, accepts any config.
      case selection::mask: return (offered & value) == value;
      case selection::ignored: break;
    }
    return true;
  });
}

int caveat_rank(EGLint caveat) { return caveat == EGL_NONE ? 0 : caveat == EGL_SLOW_CONFIG ? 1 : 2; }

// The sort keys of section 3.4.1.2 in their order of priority, but for EGL_NATIVE_VISUAL_TYPE, whose order the
// implementation chooses, and EGL_CONFIG_ID, which only breaks ties.
std::vector<int> sort_keys(const described_config& config, const std::vector<EGLint>& request) {
  const bool rgb = config.get(EGL_COLOR_BUFFER_TYPE) == EGL_RGB_BUFFER;
  int colour_bits = 0;
  // Only components requested with more than 0 bits count; 0 and EGL_DONT_CARE (-1) do not. For a
  // request that names red and alpha, a config with 8 bits in each of four channels scores 16, not
  // 32.
  for (EGLint component : rgb ? std::vector{EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE}
                              : std::vector{EGL_LUMINANCE_SIZE, EGL_ALPHA_SIZE})
    if (wanted(request, component, 0) > 0) colour_bits += config.get(component);
  // Vectors compare element by element, so an earlier key outweighs all the later ones. Smaller
  // values come first, which is why the colour bits are negated: 30 bits give -30 and precede 24
  // bits, while of two depths the smaller one wins.
  return {caveat_rank(config.get(EGL_CONFIG_CAVEAT)),
          rgb ? 0 : 1,
          config.get(EGL_COLOR_COMPONENT_TYPE_EXT) == EGL_COLOR_COMPONENT_TYPE_FIXED_EXT ? 0 : 1,
          -colour_bits,
          config.get(EGL_BUFFER_SIZE),
          config.get(EGL_SAMPLE_BUFFERS),
          config.get(EGL_SAMPLES),
          config.get(EGL_DEPTH_SIZE),
          config.get(EGL_STENCIL_SIZE),
          config.get(EGL_ALPHA_MASK_SIZE)};
}

// Whether the standard lets `first` come before `second`.
bool may_precede(const described_config& first, const described_config& second, const std::vector<EGLint>& request) {
  const std::vector<int> a = sort_keys(first, request), b = sort_keys(second, request);
  if (a != b) return a < b;
  // True in both directions, since either order is allowed between different visual types. This
  // makes the function a test for two neighbours and not an ordering to sort by.
  if (first.get(EGL_NATIVE_VISUAL_TYPE) != second.get(EGL_NATIVE_VISUAL_TYPE)) return true;
  return first.get(EGL_CONFIG_ID) < second.get(EGL_CONFIG_ID);
}

class config_choice : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(is_our_egl());
    if (server_.name().empty()) GTEST_SKIP() << "no Xvfb";
    // DISPLAY must name the new server before eglGetDisplay looks up the default display, so the
    // session is an optional that is filled here and not a plain member.
    environment_.set("DISPLAY", server_.name());
    session_.emplace(eglGetDisplay(EGL_DEFAULT_DISPLAY), GetParam());
  }

  std::vector<described_config> all_configs() const {
    EGLint count = 0;
    EXPECT_TRUE(eglGetConfigs(session_->display(), nullptr, 0, &count));
    std::vector<EGLConfig> handles(count);
    EXPECT_TRUE(eglGetConfigs(session_->display(), handles.data(), count, &count));
    std::vector<described_config> configs;
    for (EGLConfig handle : handles) {
      described_config& config = configs.emplace_back(described_config{handle, {}});
      for (const standard_row& row : standard) {
        EGLint value = 0;
        // A failed query fails the test but does not end it; the value is then recorded as 0.
        EXPECT_TRUE(eglGetConfigAttrib(session_->display(), handle, row.attribute, &value)) << row.attribute;
        config.values[row.attribute] = value;
      }
    }
    return configs;
  }

  std::vector<EGLConfig> choose(std::vector<EGLint> attributes) const {
    // The parameter is a copy, so the terminator can be added without touching the caller's
    // request. The first call below only counts, the second fills the array.
    attributes.push_back(EGL_NONE);
    EGLint count = 0;
    EXPECT_TRUE(eglChooseConfig(session_->display(), attributes.data(), nullptr, 0, &count));
    std::vector<EGLConfig> chosen(count);
    EXPECT_TRUE(eglChooseConfig(session_->display(), attributes.data(), chosen.data(), count, &count));
    chosen.resize(count);
    return chosen;
  }

  xvfb server_;
  scoped_environment environment_;
  std::optional<egl_session> session_;
};

TEST_P(config_choice, follows_the_standards_defaults_matching_and_order) {
  const std::vector<described_config> configs = all_configs();
  ASSERT_FALSE(configs.empty());
  const auto describe = [&](EGLConfig handle) {
    return *std::ranges::find(configs, handle, &described_config::handle);
  };
  for (const request_row& row : requests) {
    const std::vector<EGLConfig> chosen = choose(row.attributes);
    std::vector<EGLConfig> expected;
    for (const described_config& config : configs)
      if (matches(config, row.attributes)) expected.push_back(config.handle);
    // Compares the two as sets, whatever their order, which the loop below judges.
    EXPECT_EQ(std::ranges::is_permutation(chosen, expected), true)
        << row.what << ": chose " << chosen.size() << " of " << expected.size();
    if (row.expected != found::either) EXPECT_EQ(chosen.empty(), row.expected == found::none) << row.what;
    // Starting at 1 leaves nothing to compare when no config or a single one was chosen.
    for (size_t i = 1; i < chosen.size(); ++i)
      EXPECT_TRUE(may_precede(describe(chosen[i - 1]), describe(chosen[i]), row.attributes))
          << row.what << ": config " << describe(chosen[i - 1]).get(EGL_CONFIG_ID) << " before "
          << describe(chosen[i]).get(EGL_CONFIG_ID);
  }
}

TEST_P(config_choice, by_id_ignores_every_other_attribute) {
  for (const described_config& config : all_configs()) {
    // The red size and the level would rule out the configs by themselves. They stand on both
    // sides of the id, so neither an earlier nor a later attribute may count.
    const std::vector<EGLConfig> chosen =
        choose({EGL_RED_SIZE, 100, EGL_CONFIG_ID, config.get(EGL_CONFIG_ID), EGL_LEVEL, 3});
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], config.handle);
  }
}

TEST_P(config_choice, refuses_unknown_attributes_and_values) {
  // One fault each: an unknown attribute, a negative value other than EGL_DONT_CARE (-1), and
  // EGL_DONT_CARE for the level, the one attribute here that does not accept it. The lists carry
  // their own EGL_NONE because they bypass `choose`, which expects success.
  const EGLint unknown[] = {0x1234, 0, EGL_NONE}, negative[] = {EGL_DEPTH_SIZE, -2, EGL_NONE},
               level_dont_care[] = {EGL_LEVEL, EGL_DONT_CARE, EGL_NONE};
  for (const EGLint* attributes : {unknown, negative, level_dont_care}) {
    EGLint count = 0;
    EXPECT_FALSE(eglChooseConfig(session_->display(), attributes, nullptr, 0, &count)) << attributes[0];
    EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE) << attributes[0];
  }
}

INSTANTIATE_TEST_SUITE_P(drivers, config_choice, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
