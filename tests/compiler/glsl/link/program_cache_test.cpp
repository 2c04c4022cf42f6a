/*
 * Checks the cache of linked programs: which inputs reach its key, what a hit restores, how a
 * damaged entry or a failed deferred compile ends, and when a compile is deferred. The disk cache
 * is routed through put_blob and get_blob into one static map, which the fixture empties before
 * each test and which a test can damage. A program gets its key from program_cache_read, even on a
 * miss, so a read has to come before program_cache_write.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "compiler/glsl/link/cache/program_cache.h"
#include "link_fixture.h"
#include "util/cache/disk_cache.h"

namespace brelind {
namespace {

// The cache's entries, kept in memory through the callbacks of an application's blob cache.
std::map<std::string, std::vector<uint8_t>>& blobs() {
  // The callbacks receive no pointer to a fixture, so the map has static storage and outlives each
  // test.
  static std::map<std::string, std::vector<uint8_t>> entries;
  return entries;
}

// The key is binary and may hold zero bytes, so the string is built with an explicit length. The
// value is copied, and replaces an entry of the same key.
void put_blob(const void* key, long key_size, const void* value, long value_size) {
  const auto* bytes = static_cast<const uint8_t*>(value);
  blobs()[std::string(static_cast<const char*>(key), key_size)].assign(bytes, bytes + value_size);
}

// Returns the entry's size even if value is null or too small, in which case nothing is copied, so
// a caller can learn how large a buffer it needs. 0 means a miss.
long get_blob(const void* key, long key_size, void* value, long value_size) {
  const auto found = blobs().find(std::string(static_cast<const char*>(key), key_size));
  if (found == blobs().end()) return 0;
  if (value && value_size >= long(found->second.size())) std::memcpy(value, found->second.data(), found->second.size());
  return long(found->second.size());
}

struct program_cache : testing::Test {
  program_cache() {
    // Entries left by an earlier test would turn expected misses into hits.
    blobs().clear();
    disk_cache_set_callbacks(*cache, put_blob, get_blob);
  }

  // Each call uses the same sources, so keys differ only by what a test changes. The default name
  // is not 0, because a program named 0 bypasses the cache.
  test_program make_program(GLuint name = 1) {
    return test_program(
        context,
        {{VORL_SHADER_VERTEX, "#version 330\nout vec4 v;\nvoid main() { v = vec4(1.0); gl_Position = v; }\n"},
         {VORL_SHADER_FRAGMENT, "#version 330\nin vec4 v;\nout vec4 c;\nvoid main() { c = v; }\n"}},
        name);
  }

  // The key that a program's inputs give, after a miss.
  sha1_digest key_of(test_program& program) {
    // Fresh link data ensures that the key returned is the one this read computes. The read's
    // result is ignored, since a miss sets the key too.
    clear_shader_program_data(program.program);
    program_cache_read(ctx, program.program);
    return program.program.data->cache_key;
  }

  glsl_test_context context;
  disk_cache_ptr cache = disk_cache_create("test", "linker", 0);
  // Takes the pointer that cache holds, and members are initialised in order of declaration, so
  // this one has to stay below cache and context.
  glsl_context ctx{context.constants, context.extensions, 0, cache.get()};
};

TEST_F(program_cache, every_input_of_the_link_changes_the_key) {
  ASSERT_TRUE(cache);
  test_program base = make_program();
  const sha1_digest key = key_of(base);
  // Equal inputs must repeat the key, or the differences below would prove nothing.
  EXPECT_EQ(key_of(base), key);

  std::vector<std::function<void(shader_program&)>> changes = {
      [](shader_program& p) { p.xfb_varying_names = {"v"}; },
      [](shader_program& p) { p.separable = true; },
      [](shader_program& p) { p.attribute_bindings["position"] = 3; },
      [](shader_program& p) { p.frag_data_bindings["c"] = 1; },
  };
  for (size_t i = 0; i < changes.size(); i++) {
    test_program changed = make_program();
    changes[i](changed.program);
    EXPECT_NE(key_of(changed), key) << i;
  }
  // Neither base nor ctx changes here, so only the environment can account for a new key. It is
  // unset again because later tests share the process.
  setenv("VORL_EXTENSION_OVERRIDE", "-GL_ARB_gpu_shader5", 1);
  EXPECT_NE(key_of(base), key);
  unsetenv("VORL_EXTENSION_OVERRIDE");
}

TEST_F(program_cache, a_hit_restores_and_a_damaged_entry_is_refused) {
  test_program linked = make_program();
  ASSERT_TRUE(linked.link(ctx)) << linked.log();
  EXPECT_FALSE(program_cache_read(ctx, linked.program));  // a miss, which gives the program its key
  program_cache_write(ctx, linked.program);
  // Lets queued writes finish, so the entry is in the map before the next program looks for it.
  disk_cache_wait_for_idle(*cache);

  test_program again = make_program();
  clear_shader_program_data(again.program);
  // Puts the program in the linked state, which a hit has to change to restored.
  again.program.data->link_status = program_link_status::linked;
  ASSERT_TRUE(program_cache_read(ctx, again.program));
  EXPECT_EQ(again.program.data->link_status, program_link_status::restored);
  EXPECT_TRUE(again.program.linked_shaders[VORL_SHADER_FRAGMENT]);

  // Programs that the library makes for itself never reach the cache.
  test_program internal = make_program(0);
  clear_shader_program_data(internal.program);
  EXPECT_FALSE(program_cache_read(ctx, internal.program));
  EXPECT_EQ(internal.program.data->cache_key, sha1_digest{});

  // One byte too many at the end, with the data before it intact: the read has to refuse the entry
  // all the same.
  for (auto& [_, entry] : blobs()) entry.push_back(0);
  test_program damaged = make_program();
  clear_shader_program_data(damaged.program);
  damaged.program.data->link_status = program_link_status::linked;
  // A refused entry must leave the program its own data object, no linked stages and its linked
  // status, as if the read had only missed.
  const shader_program_data* before = damaged.program.data.get();
  EXPECT_FALSE(program_cache_read(ctx, damaged.program));
  EXPECT_EQ(damaged.program.data.get(), before);
  EXPECT_FALSE(damaged.program.linked_shaders[VORL_SHADER_FRAGMENT]);
  EXPECT_TRUE(damaged.program.data->is_linked());
}

// A shader whose compile the cache put off, and which no longer compiles, fails the link that needs it.
TEST_F(program_cache, a_failed_deferred_compile_fails_the_link) {
  test_program program = make_program();
  program.program.shaders[0]->compile_status = shader_compile_status::skipped;
  program.program.shaders[0]->source = "#version 330\nvoid main() { undeclared = 1.0; }\n";
  program.program.shaders[0]->fallback_source.reset();
  clear_shader_program_data(program.program);
  // Starts out linked, so the failure seen below can only come from the read.
  program.program.data->link_status = program_link_status::linked;
  EXPECT_FALSE(program_cache_read(ctx, program.program));
  EXPECT_FALSE(program.program.data->is_linked());
}

// A text that the cache knows to compile for one stage is compiled afresh for another, where it may be refused.
TEST_F(program_cache, a_compile_is_deferred_only_for_the_same_stage) {
  const auto compile = [&](gl_shader_stage stage) {
    // A new object for each call, so only the cache can carry knowledge of the text from one to
    // the next.
    shader_object shader;
    shader.stage = stage;
    shader.source = "#version 330\nvoid main() { gl_Position = vec4(1.0); }\n";
    glsl_compile_shader(ctx, shader);
    return shader.compile_status;
  };
  // The order matters: the first compile succeeds and is remembered, so the second is skipped. The
  // fragment stage has no gl_Position to write, so the same text fails there; a cache that ignored
  // the stage would report it as skipped.
  EXPECT_EQ(compile(VORL_SHADER_VERTEX), shader_compile_status::compiled);
  EXPECT_EQ(compile(VORL_SHADER_VERTEX), shader_compile_status::skipped);
  EXPECT_EQ(compile(VORL_SHADER_FRAGMENT), shader_compile_status::failed);
}

}  // namespace
}  // namespace brelind
