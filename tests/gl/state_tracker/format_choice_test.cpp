#include <gtest/gtest.h>

#include <set>

#include "driver_context.h"
#include "gl/state_tracker/format.h"

namespace brelind {
namespace {

// The driver's formats that a screen pretends not to have.
std::set<pipe_format> refused;
decltype(pipe_screen::is_format_supported) driver_answer = nullptr;

bool is_supported_unless_refused(pipe_screen* screen, pipe_format format, pipe_texture_target target, unsigned samples,
                                 unsigned storage_samples, uint32_t bind) {
  return !refused.contains(format) && driver_answer(screen, format, target, samples, storage_samples, bind);
}

// GL_DEPTH_COMPONENT24 asks for at least 24 bits: a format with stencil beside them comes before 16 bits.
TEST(format_choice, depth_24_takes_16_bits_only_when_nothing_wider_is_left) {
  driver_context context(driver_kind::lanepipe);
  pipe_screen& screen = *context.st().screen;
  driver_answer = screen.is_format_supported;
  screen.is_format_supported = is_supported_unless_refused;
  const struct {
    std::set<pipe_format> refused;
    pipe_format chosen;
  } cases[] = {
      {{}, PIPE_FORMAT_Z24X8_UNORM},
      {{PIPE_FORMAT_Z24X8_UNORM, PIPE_FORMAT_X8Z24_UNORM}, PIPE_FORMAT_Z24_UNORM_S8_UINT},
      {{PIPE_FORMAT_Z24X8_UNORM, PIPE_FORMAT_X8Z24_UNORM, PIPE_FORMAT_Z24_UNORM_S8_UINT},
       PIPE_FORMAT_S8_UINT_Z24_UNORM},
      {{PIPE_FORMAT_Z24X8_UNORM, PIPE_FORMAT_X8Z24_UNORM, PIPE_FORMAT_Z24_UNORM_S8_UINT, PIPE_FORMAT_S8_UINT_Z24_UNORM},
       PIPE_FORMAT_Z16_UNORM},
  };
  for (const auto& c : cases) {
    refused = c.refused;
    EXPECT_EQ(st_choose_renderbuffer_format(context.ctx(), GL_DEPTH_COMPONENT24, 0, 0), c.chosen)
        << c.refused.size() << " refused";
  }
  refused.clear();
  screen.is_format_supported = driver_answer;
}

}  // namespace
}  // namespace brelind
