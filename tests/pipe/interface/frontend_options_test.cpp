/*
 * Feeds hand-written driconf rows through the parser into dri_read_frontend_options and checks
 * both results: the fields copied out and the SHA-1 taken over the options. The first test
 * compares digests between option sets, the second pins the exact text that is hashed.
 */
#include "pipe/interface/frontend_options.h"

#include <gtest/gtest.h>

#include <string_view>

#include "util/config/driconf.h"
#include "util/hash/digest.h"

namespace brelind {
namespace {

// Only the vendor and the unrelated option vary, so a difference between two digests comes from
// one of these.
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
  // No row declares this option, and the field is then empty.
  EXPECT_EQ(options.force_gl_renderer, "");
  EXPECT_EQ(options.force_glsl_version, 130);
  EXPECT_TRUE(options.transcode_etc);

  EXPECT_EQ(options.options_sha1, read_with("Somebody", false).options_sha1);
  // An option can change the digest without changing the fields checked above.
  EXPECT_NE(options.options_sha1, read_with("Somebody", true).options_sha1);
  EXPECT_NE(options.options_sha1, read_with("", false).options_sha1);
}

// Each option is digested as its name and its value, in the form of its type.
TEST(frontend_options, digest_each_type_of_value_in_its_own_form) {
  const struct {
    driconf_option_description row;
    std::string_view text;
  } cases[] = {
      {driconf_float("scale", 0.5f, {0, 1}, ""), "scale:0.500000,"},
      {driconf_int("count", -3, {-10, 10}, ""), "count:-3,"},
      {driconf_enum("mode", 2, {0, 3}, ""), "mode:2,"},
      {driconf_bool("switch", true, ""), "switch:1,"},
      {driconf_string("name", "text", ""), "name:text,"},
  };
  // A single row is parsed at a time, so the hashed text is that entry alone, with its closing
  // comma.
  for (const auto& [row, text] : cases)
    EXPECT_EQ(sha1_format_hex(dri_read_frontend_options(driconf_parse_option_info({&row, 1})).options_sha1),
              sha1_format_hex(sha1_compute(text.data(), text.size())))
        << text;
}

}  // namespace
}  // namespace brelind
