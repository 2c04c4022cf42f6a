/*
 * Checks how option values are read from text, and how defaults, XML configuration files and
 * environment variables combine into one option cache. The fixture sends the configuration lookups
 * to a temporary folder; a test writes files there and then calls parse(), which reads them afresh
 * for one fixed target. Several tests watch force_glsl_version alone, where 0 shows that no
 * setting reached it.
 */
#include "util/config/driconf.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/main/scoped_environment.h"
#include "support/main/temporary_folder.h"
#include "util/config/common_options.h"
#include "util/config/option_value.h"

namespace brelind {
namespace {

using enum driconf_option_type;

// Spaces may lead a boolean but not follow it, while an integer takes a trailing one. Integers use
// the C prefixes: 017 is octal 15, so 08 is refused, and a bare 0x reads as 0.
TEST(driconf_value, text_forms) {
  struct {
    driconf_option_type type;
    const char* text;
    std::optional<float> value;
  } const cases[] = {
      {boolean, " true", 1}, {boolean, "false", 0},    {boolean, "true ", {}},   {boolean, "TRUE", {}},
      {integer, "0x1F", 31}, {integer, "017 ", 15},    {integer, "-8", -8},      {integer, "0x", 0},
      {integer, "08", {}},   {integer, "1.5", {}},     {integer, "+-1", {}},     {integer, "", {}},
      {floating, "5.", 5},   {floating, "1.5e2", 150}, {floating, "-.25", -.25}, {floating, "25E-1", 2.5},
      {floating, "1e", {}},  {floating, "e5", {}},     {floating, ".", {}},
  };
  for (const auto& [type, text, value] : cases) {
    const std::optional parsed = driconf_parse_value(type, text);
    // Fatal on a mismatch, because the next line dereferences the parsed value.
    ASSERT_EQ(parsed.has_value(), value.has_value()) << text;
    if (value) EXPECT_FLOAT_EQ(float(parsed->number), *value) << text;
  }
}

class driconf : public testing::Test {
 protected:
  driconf() {
    environment.set("DRIRC_CONFIGDIR", folder.path());
    environment.set("HOME", folder.path());
  }

  // The stream is a temporary, closed at the end of the statement, so the content is in the file
  // before a later parse(). Writing a name again replaces the file.
  void write(const char* name, const std::string& content) { std::ofstream(folder.path() + '/' + name) << content; }

  // The application argument may carry attributes, as in "engine engine_name_match='Motor'"; the
  // closing tag takes what precedes the first space, here engine, or the whole string when there
  // is none.
  static std::string setting_version(int version, const std::string& device = "",
                                     const std::string& application = "application") {
    return "<driconf><device " + device + "><" + application + "><option name='force_glsl_version' value='" +
           std::to_string(version) + "'/></" + application.substr(0, application.find(' ')) + "></device></driconf>";
  }

  static driconf_option_cache parse() {
    return driconf_parse_config_files(driconf_parse_option_info(driconf_common_options()), {.screen = 1,
                                                                                            .driver_name = "lanepipe",
                                                                                            .application_name = "Demo",
                                                                                            .application_version = 5,
                                                                                            .engine_name = "Motor",
                                                                                            .engine_version = 3});
  }
  static int version() { return driconf_query_int(parse(), "force_glsl_version"); }

  // Declared first, so it is built before the environment and destroyed after it.
  temporary_folder folder;
  scoped_environment environment;
};

TEST_F(driconf, driver_rows_override_common_ones) {
  constexpr driconf_option_description own[] = {driconf_bool("vorl_glthread_driver", true, "")};
  const driconf_option_cache cache = driconf_parse_option_info(driconf_common_options(), own);
  EXPECT_EQ(cache.options.size(), 59u);
  EXPECT_TRUE(driconf_query_bool(cache, "vorl_glthread_driver"));
  EXPECT_FALSE(driconf_check_option(cache, "vorl_glthread_driver", integer));
  EXPECT_STREQ(driconf_query_string(cache, "force_gl_vendor"), "");
  EXPECT_EQ(driconf_query_string(cache, "no_such_option"), nullptr);
}

// Patterns and name matches search within the name: em is found in Demo. A value that cannot be
// parsed, such as screen 'first' or the pattern '(', does not keep the element from applying.
// Neither does a range with equal ends: 1:1 accepts version 5, whereas 6:9 rejects it.
TEST_F(driconf, elements_match_the_target) {
  struct {
    const char *device, *application;
    bool applies;
  } const cases[] = {
      {"driver='lanepipe' screen='1'", "application", true},
      {"driver='zarn'", "application", false},
      {"screen='0'", "application", false},
      {"screen='first'", "application", true},
      {"kernel_driver='any'", "application", false},
      {"", "application executable='util_config_test'", true},
      {"", "application executable='other'", false},
      {"", "application executable_regexp='config_(test|run)$'", true},
      {"", "application executable_regexp='^config'", false},
      {"", "application executable_regexp='('", true},
      {"", "application sha1='abc'", false},
      {"", "application sha1='0000000000000000000000000000000000000000'", false},
      {"", "application application_name_match='em' application_versions='1:5'", true},
      {"", "application application_versions='6:9'", false},
      {"", "application application_versions='1:1'", true},
      {"", "engine engine_name_match='Motor' engine_versions='3:4'", true},
      {"", "engine engine_name_match='Other'", false},
  };
  for (const auto& [device, application, applies] : cases) {
    write("a.conf", setting_version(330, device, application));
    EXPECT_EQ(version(), applies ? 330 : 0) << device << application;
  }
}

// Files are taken in name order, not in the order of writing: b.conf is written first and still
// beats a.conf. The name c.conf~ must be skipped, or its 3 would win.
TEST_F(driconf, later_files_and_then_the_environment_win) {
  write("b.conf", setting_version(2));
  write("a.conf", setting_version(1));
  write("c.conf~", setting_version(3));
  write(".conf", setting_version(3));
  EXPECT_EQ(version(), 2);
  write(".drirc", setting_version(4));
  EXPECT_EQ(version(), 4);

  testing::internal::CaptureStderr();
  environment.set("force_glsl_version", "450");
  EXPECT_EQ(version(), 450);
  environment.set("force_glsl_version", "1000");
  EXPECT_EQ(version(), 0);
  const std::string messages = testing::internal::GetCapturedStderr();
  // A variable that is set keeps the files' value out even when its own value is refused.
  for (const char* expected : {"illegal environment value for force_glsl_version: \"1000\".  Ignoring.\n",
                               "ATTENTION: option value of option force_glsl_version ignored.\n"})
    EXPECT_NE(messages.find(expected), std::string::npos) << expected;
}

// The warnings are not fatal: reading goes on after each until the closing tag oops, which matches
// no open element and ends the parse with an error.
TEST_F(driconf, a_malformed_file_warns_and_keeps_what_came_before) {
  write("a.conf",
        "<driconf><device driver='zarn'><device/><option name='vorl_no_error' value='true'/></device>"
        "<option name='force_gl_vendor' value='Us'/><option name='reuse_gl_names' value='x'/><option/></oops>");
  environment.set("LIBGL_DEBUG", "1");
  testing::internal::CaptureStderr();
  const driconf_option_cache cache = parse();
  const std::string messages = testing::internal::GetCapturedStderr();

  EXPECT_FALSE(driconf_query_bool(cache, "vorl_no_error"));
  // This option stands outside any application; it draws a warning but still takes effect.
  EXPECT_STREQ(driconf_query_string(cache, "force_gl_vendor"), "Us");
  // An illegal value leaves the default of -1 in place.
  EXPECT_EQ(driconf_query_int(cache, "reuse_gl_names"), -1);
  for (const char* expected :
       {"nested <device> elements.", "<option> should be inside <application>.", "illegal option value: x.",
        "name attribute missing in option.", "value attribute missing in option.", "\nlibGL: Error in"})
    EXPECT_NE(messages.find(expected), std::string::npos) << expected;
}

}  // namespace
}  // namespace brelind
