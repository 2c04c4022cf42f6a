#include "pipe/interface/frontend_options.h"

#include <gtest/gtest.h>

#include "util/config/driconf.h"

namespace brelind {
namespace {

frontend_options read_with(const char* vendor, bool unrelated) {
  const driconf_option_description rows[] = {
      driconf_string("force_gl_vendor", vendor, ""),
      driconf_int("force_glsl_version", 130, {0, 999}, ""),
      driconf_bool("transcode_etc", true, ""),
      driconf_bool("unrelated_option", unrelated, ""),
  };
  return dri_read_frontend_options(driconf_parse_option_info(rows));
}

TEST(frontend_options, copy_their_own_options_and_digest_them_all) {
  const frontend_options options = read_with("Somebody", false);
  EXPECT_EQ(options.force_gl_vendor, "Somebody");
  EXPECT_EQ(options.force_gl_renderer, "");
  EXPECT_EQ(options.force_glsl_version, 130);
  EXPECT_TRUE(options.transcode_etc);

  EXPECT_EQ(options.options_sha1, read_with("Somebody", false).options_sha1);
  EXPECT_NE(options.options_sha1, read_with("Somebody", true).options_sha1);
  EXPECT_NE(options.options_sha1, read_with("", false).options_sha1);
}

}  // namespace
}  // namespace brelind
