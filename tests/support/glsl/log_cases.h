// Tables of small shaders and what their compile logs must say.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "support/glsl/translated_shader.h"

namespace brelind {

// The stages by the short names that case tables use.
namespace glsl_stages {
inline constexpr gl_shader_stage vertex = VORL_SHADER_VERTEX, control = VORL_SHADER_TESS_CTRL,
                                 evaluation = VORL_SHADER_TESS_EVAL, geometry = VORL_SHADER_GEOMETRY,
                                 fragment = VORL_SHADER_FRAGMENT, compute = VORL_SHADER_COMPUTE;
}  // namespace glsl_stages

// A shader body of one stage, compiled under `#version version`, and a message of its log.
struct glsl_log_case {
  gl_shader_stage stage;
  const char *version, *text, *message;
};

inline translated_shader translate_versioned(const glsl_test_context& context, gl_shader_stage stage,
                                             const std::string& version, const std::string& text) {
  return {context.ctx, stage, "#version " + version + "\n" + text};
}

// An accepted shader leaves an empty log; a warned or refused one holds the message (any log, when the message is
// empty). None builds invalid IR.
enum class glsl_outcome { accepted, warned, refused };

inline void expect_log(const glsl_test_context& context, glsl_outcome expected, const glsl_log_case& c) {
  const translated_shader shader = translate_versioned(context, c.stage, c.version, c.text);
  const std::string& log = shader.state->info_log;
  EXPECT_EQ(shader.state->error, expected == glsl_outcome::refused) << c.text << "\n" << log;
  if (expected == glsl_outcome::accepted)
    EXPECT_EQ(log, "") << c.text;
  else
    EXPECT_NE(log.find(c.message), std::string::npos) << c.text << "\n" << log;
  EXPECT_EQ(shader.violation, "") << c.text;
}

inline void expect_logs(const glsl_test_context& context, glsl_outcome expected, std::span<const glsl_log_case> cases) {
  for (const glsl_log_case& c : cases) expect_log(context, expected, c);
}

// The whole log, word for word.
inline void expect_whole_logs(const glsl_test_context& context, std::span<const glsl_log_case> cases) {
  for (const glsl_log_case& c : cases)
    EXPECT_EQ(translate_versioned(context, c.stage, c.version, c.text).state->info_log, c.message) << c.text;
}

}  // namespace brelind
