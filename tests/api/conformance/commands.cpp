// Every command of the context's version, and of each extension that it advertises, must reach an implementation
// rather than the entry that only records GL_INVALID_OPERATION.

#include <dlfcn.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "brelind/dispatch.h"
#include "conformance_context.h"

namespace brelind {
namespace {

struct registry_version_command {
  const char* name;
  int compatibility, core, es;  // The first version of each profile that has it, 0 for none.
  const char* needs;            // as below
};

const registry_version_command version_commands[] = {
#include "registry_versions.inc"
};

enum registry_api : unsigned { api_compatibility = 1, api_core = 2, api_es = 4 };

struct registry_extension_command {
  const char* extension;
  const char* name;
  unsigned apis;      // registry_api bits
  const char* needs;  // Extensions and versions, any of which the command needs besides; empty for none.
};

const registry_extension_command extension_commands[] = {
#include "registry_extensions.inc"
};

// The dispatch interface of the libbrelind that our libEGL loaded.
struct dispatch_interface {
  decltype(&_vorl_glapi_get_dispatch) get_dispatch;
  decltype(&_vorl_glapi_get_dispatch_table_size) table_size;
  decltype(&_vorl_glapi_get_proc_offset) proc_offset;

  dispatch_interface()
      : get_dispatch(reinterpret_cast<decltype(get_dispatch)>(dlsym(RTLD_DEFAULT, "_vorl_glapi_get_dispatch"))),
        table_size(reinterpret_cast<decltype(table_size)>(dlsym(RTLD_DEFAULT, "_vorl_glapi_get_dispatch_table_size"))),
        proc_offset(reinterpret_cast<decltype(proc_offset)>(dlsym(RTLD_DEFAULT, "_vorl_glapi_get_proc_offset"))) {}
};

bool has_command(const registry_version_command& command, const context_kind& kind) {
  const int since = kind.profile == gl_profile::compatibility ? command.compatibility
                    : kind.profile == gl_profile::core        ? command.core
                                                              : command.es;
  return since && since <= kind.version;
}

unsigned api_of(const context_kind& kind) {
  return kind.profile == gl_profile::compatibility ? api_compatibility
         : kind.profile == gl_profile::core        ? api_core
                                                   : api_es;
}

using name_set = std::set<std::string, std::less<>>;

// Whether the context has any of the extensions and versions that `needs` lists, or it lists none.
bool meets(std::string_view needs, const context_kind& kind, const name_set& extensions) {
  if (needs.empty()) return true;
  for (size_t start = 0; start < needs.size();) {
    const size_t end = std::min(needs.find(' ', start), needs.size());
    const std::string_view need = needs.substr(start, end - start);
    start = end + 1;
    const std::string_view version_prefix = kind.is_es() ? "GL_ES_VERSION_" : "GL_VERSION_";
    if (need.starts_with(version_prefix)) {
      const std::string_view digits = need.substr(version_prefix.size());
      if (10 * (digits[0] - '0') + (digits[2] - '0') <= kind.version) return true;
    } else if (extensions.contains(need)) {
      return true;
    }
  }
  return false;
}

name_set advertised_extensions() {
  name_set names;
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) names.emplace(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i)));
  return names;
}

using command_coverage = on_each_context;

TEST_P(command_coverage, leaves_no_command_of_the_version_or_an_advertised_extension_unsupported) {
  const dispatch_interface glapi;
  ASSERT_TRUE(glapi.get_dispatch && glapi.table_size && glapi.proc_offset);
  const auto* table = static_cast<const vorl_glapi_proc*>(glapi.get_dispatch());
  // The last slot is one that no name has claimed, and so holds the unsupported entry.
  const vorl_glapi_proc unsupported = table[glapi.table_size() - 1];

  std::set<std::string> missing;  // sorted, for a readable list
  const auto check = [&](const char* name, std::string_view why) {
    const int slot = glapi.proc_offset(name);
    if (slot < 0 || table[slot] == unsupported || !eglGetProcAddress(name))
      missing.insert(std::string(name) + " (" + std::string(why) + ")");
  };
  const name_set extensions = advertised_extensions();
  for (const registry_version_command& command : version_commands)
    if (has_command(command, kind()) && meets(command.needs, kind(), extensions)) check(command.name, "version");
  for (const registry_extension_command& command : extension_commands)
    if ((command.apis & api_of(kind())) && extensions.contains(command.extension) &&
        meets(command.needs, kind(), extensions))
      check(command.name, command.extension);

  std::string list;
  for (const std::string& name : missing) list += "\n  " + name;
  EXPECT_TRUE(missing.empty()) << missing.size() << " commands are unsupported on " << kind().name() << ":" << list;
}

// Every context can say whether it has been reset, and ARB_robustness says so on any desktop version. From OpenGL 3.2
// (and on OpenGL ES) KHR_robustness offers the same under the names that OpenGL 4.5 made core, which a program of
// either standard looks up once it finds the extension; a context of robust access remains a separate request.
TEST_P(command_coverage, offers_the_reset_status_under_the_names_of_its_standard) {
  const name_set extensions = advertised_extensions();
  if (!kind().is_es()) EXPECT_TRUE(extensions.contains("GL_ARB_robustness"));
  ASSERT_TRUE(extensions.contains("GL_KHR_robustness")) << kind().name();
  const char* const names[] = {"glGetGraphicsResetStatus", "glGetGraphicsResetStatusKHR"};
  const char* const name = names[kind().is_es()];
  const auto status = reinterpret_cast<GLenum (*)()>(eglGetProcAddress(name));
  ASSERT_NE(status, nullptr) << name;
  EXPECT_EQ(status(), GLenum(GL_NO_ERROR)) << name;
  GLint strategy = 0;
  glGetIntegerv(GL_RESET_NOTIFICATION_STRATEGY, &strategy);
  EXPECT_EQ(strategy, GL_NO_RESET_NOTIFICATION);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
}

INSTANTIATE_ON_EACH_CONTEXT(command_coverage);

}  // namespace
}  // namespace brelind
