/*
 * Checks the layout of the built libraries and the script that runs programs on them. The first
 * test reads the command list and looks each name up in libraries that the process has already
 * loaded. The second resolves the library names and asks ldd about copies in a temporary folder.
 * The last two start brelind-run, once from the build and once from a copy whose lib folder is
 * empty.
 */
#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "egl_fixture.h"
#include "support/main/temporary_folder.h"

namespace brelind {
namespace {

namespace fs = std::filesystem;

// Every name of the dispatch table, aliases too.
std::vector<std::string> command_names() {
  // The path is relative, so the tests must start in the root of the source tree. A file that does
  // not open gives an empty list, which the size check of the caller turns into a failure.
  std::ifstream list("src/gl/glapi/commands.txt");
  std::vector<std::string> names;
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string slot, name, word;
    words >> slot >> name;
    names.push_back(name);
    // The words after the name are searched for "alias=", whose six characters substr(6) drops:
    // "alias=a,b" adds a and b.
    while (words >> word)
      if (word.starts_with("alias="))
        for (std::istringstream aliases(word.substr(6)); std::getline(aliases, name, ',');) names.push_back(name);
  }
  return names;
}

TEST(libraries, export_gl_commands_from_the_client_libraries_and_not_from_libbrelind) {
  const std::vector<std::string> names = command_names();
  ASSERT_GT(names.size(), 1000u);
  // RTLD_NOLOAD gives a handle only for a library that is already in the process, and null
  // otherwise, so the test looks at the copies that this program runs on.
  void* brelind = dlopen((build_folder() / "lib/libbrelind.so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
  void* opengl = dlopen((build_folder() / "lib/libOpenGL.so.0").c_str(), RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_TRUE(brelind && opengl);
  // dlsym on a handle searches the library's dependencies too, so none of those may export a
  // command either.
  for (const std::string& name : names) EXPECT_EQ(dlsym(brelind, name.c_str()), nullptr) << name;
  for (const char* name : {"glClear", "glDrawArrays", "glGetString", "glReadPixels", "glCreateShader"})
    EXPECT_NE(dlsym(opengl, name), nullptr) << name;
  dlclose(opengl);
  dlclose(brelind);
}

TEST(libraries, have_unversioned_names_and_find_libbrelind_beside_themselves) {
  const fs::path folder = build_folder() / "lib";
  for (const auto [unversioned, versioned] : {std::pair{"libEGL.so", "libEGL.so.1"},
                                              {"libGLESv2.so", "libGLESv2.so.2"},
                                              {"libOpenGL.so", "libOpenGL.so.0"},
                                              {"libGL.so", "libGL.so.1"},
                                              {"libGLX.so", "libGL.so.1"},
                                              {"libGLX.so.0", "libGL.so.1"}}) {
    // canonical follows symbolic links, so both names must end at one file; it throws if either is
    // absent.
    EXPECT_EQ(fs::canonical(folder / unversioned), fs::canonical(folder / versioned)) << unversioned;
    // Copied elsewhere with libbrelind, a library takes the copy beside it.
    const temporary_folder elsewhere;
    const fs::path copy = fs::path(elsewhere.path()) / versioned;
    fs::copy_file(folder / versioned, copy);
    fs::copy_file(folder / "libbrelind.so", fs::path(elsewhere.path()) / "libbrelind.so");
    // Without LD_LIBRARY_PATH, ldd cannot find libbrelind through the caller's environment.
    const auto [status, output] = run("env -u LD_LIBRARY_PATH ldd " + copy.string());
    EXPECT_NE(output.find("libbrelind.so => " + elsewhere.path() + "/libbrelind.so"), std::string::npos) << output;
  }
}

TEST(brelind_run, runs_a_program_on_the_libraries_of_its_build) {
  // The single quotes keep the outer shell from expanding the variable, so its value is the one
  // that brelind-run hands to the inner sh.
  const auto [status, output] = run(build_folder() / "bin/brelind-run sh -c 'echo $LD_LIBRARY_PATH'");
  EXPECT_EQ(status, 0);
  // The folder must come first, either alone, ended by echo's newline, or followed by a colon and
  // further folders.
  EXPECT_TRUE(output.starts_with((build_folder() / "lib").string() + "\n") ||
              output.starts_with((build_folder() / "lib").string() + ":"))
      << output;
}

TEST(brelind_run, stops_when_a_library_is_missing) {
  const temporary_folder copy;
  fs::create_directories(fs::path(copy.path()) / "bin");
  fs::create_directories(fs::path(copy.path()) / "lib");
  fs::copy_file(build_folder() / "bin/brelind-run", fs::path(copy.path()) / "bin/brelind-run");
  const auto [status, output] = run(copy.path() + "/bin/brelind-run true");
  EXPECT_EQ(status, 127);
  EXPECT_NE(output.find("libbrelind.so is missing"), std::string::npos) << output;
  // Without a program to run, the script must not report success.
  EXPECT_NE(run(build_folder() / "bin/brelind-run").first, 0);
}

}  // namespace
}  // namespace brelind
