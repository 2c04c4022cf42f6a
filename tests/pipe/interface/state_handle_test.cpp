/*
 * Checks the typed handles that stand for driver state objects, at compile time for the
 * conversions they allow and at run time for the record they carry. It then checks the helpers
 * that choose a shader operation by stage, using a context that records the calls, and finally the
 * operation lists that mark each entry as required or optional.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"
#include "pipe/interface/stage_operations.h"

namespace brelind {
namespace {

// A handle of one kind stands for no other: neither binding nor assigning one where another is expected compiles.
static_assert(!std::is_convertible_v<rasterizer_handle, blend_handle>);
static_assert(!std::is_convertible_v<vs_handle, fs_handle>);
// A raw pointer becomes a handle only through of(), where its record type is known.
static_assert(!std::is_convertible_v<void*, sampler_handle>);
// Widening to a handle of any stage is implicit, but narrowing is not: the caller must name the
// stage with shader_stage_cast.
static_assert(!std::is_convertible_v<shader_handle, fs_handle>);
static_assert(std::is_convertible_v<fs_handle, shader_handle> && std::is_convertible_v<compute_handle, shader_handle>);
static_assert(!std::is_invocable_v<decltype(pipe_context::bind_blend_state), pipe_context*, rasterizer_handle>);
// Passing nullptr must still work without spelling out the handle type.
static_assert(std::is_invocable_v<decltype(pipe_context::bind_blend_state), pipe_context*, std::nullptr_t>);
static_assert(!std::is_invocable_v<decltype(pipe_context::bind_vs_state), pipe_context*, gs_handle>);

TEST(state_handle, gives_back_the_drivers_record_and_compares_by_it) {
  int records[2] = {};
  const blend_handle first = blend_handle::of(&records[0]), again = blend_handle::of(&records[0]);
  EXPECT_EQ(driver_cast<int>(first), &records[0]);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, blend_handle::of(&records[1]));
  EXPECT_TRUE(first);
  EXPECT_FALSE(blend_handle());
  EXPECT_EQ(blend_handle(), nullptr);
  EXPECT_EQ(driver_cast<int>(blend_handle()), nullptr);

  const std::unordered_set<blend_handle> set = {first, again, blend_handle::of(&records[1])};
  // Three handles go in but two name the same record, so the hash has to agree with equality for
  // the set to hold 2.
  EXPECT_EQ(set.size(), 2u);

  const shader_handle any = fs_handle::of(&records[1]);
  EXPECT_EQ(shader_stage_cast<VORL_SHADER_FRAGMENT>(any), fs_handle::of(&records[1]));
  EXPECT_EQ(driver_cast<int>(any), &records[1]);
}

// With assertions on, a handle asked for as a record of another type stops the program; a null one is any record's.
TEST(state_handle, knows_the_type_of_its_record_in_a_checked_build) {
#ifdef NDEBUG
  GTEST_SKIP() << "only a build with assertions checks the record";
#else
  int record = 0;
  const blend_handle blend = blend_handle::of(&record);
  // Adding const or asking for void is not a mismatch, so neither stops the program.
  EXPECT_EQ(driver_cast<const int>(blend), &record);
  EXPECT_EQ(driver_cast<void>(blend), static_cast<void*>(&record));
  EXPECT_EQ(driver_cast<float>(blend_handle()), nullptr);
  // The record was made as an int, so asking for a float must end the program with this message;
  // the cast to void only discards the result.
  EXPECT_DEATH((void)driver_cast<float>(blend), "did not make it of");
  // The type goes with a shader of one stage into a shader of any, and back.
  const shader_handle any = fs_handle::of(&record);
  EXPECT_DEATH((void)driver_cast<float>(shader_stage_cast<VORL_SHADER_FRAGMENT>(any)), "did not make it of");
#endif
}

// Each stage's operation receives the shader, and only that stage's.
struct stage_recorder : pipe_context {
  gl_shader_stage last_bound = VORL_SHADER_NONE, last_deleted = VORL_SHADER_NONE;
  shader_handle bound;

  // The stage is a template argument, so each instantiation is a plain function that fits its
  // operation pointer and reports the stage it was installed for.
  template <gl_shader_stage Stage>
  static void bind(pipe_context* pipe, shader_stage_handle<Stage> shader) {
    auto& self = static_cast<stage_recorder&>(*pipe);
    self.last_bound = Stage, self.bound = shader;
  }
  template <gl_shader_stage Stage>
  static void destroy(pipe_context* pipe, shader_stage_handle<Stage>) {
    static_cast<stage_recorder&>(*pipe).last_deleted = Stage;
  }
  template <gl_shader_stage Stage>
  static shader_stage_handle<Stage> create(pipe_context* pipe, pipe_shader_state) {
    // The context itself serves as the record, which lets a test recognise the handle as coming
    // from this function.
    return shader_stage_handle<Stage>::of(pipe);
  }

  // Tessellation and task operations are left unset on purpose, for the checks that a stage is
  // absent. Fragment, compute and mesh have no create operation here and still count as present,
  // so presence cannot depend on create.
  stage_recorder() {
    bind_vs_state = bind<VORL_SHADER_VERTEX>, delete_vs_state = destroy<VORL_SHADER_VERTEX>;
    create_vs_state = create<VORL_SHADER_VERTEX>;
    bind_gs_state = bind<VORL_SHADER_GEOMETRY>, delete_gs_state = destroy<VORL_SHADER_GEOMETRY>;
    create_gs_state = create<VORL_SHADER_GEOMETRY>;
    bind_fs_state = bind<VORL_SHADER_FRAGMENT>, delete_fs_state = destroy<VORL_SHADER_FRAGMENT>;
    bind_compute_state = bind<VORL_SHADER_COMPUTE>, delete_compute_state = destroy<VORL_SHADER_COMPUTE>;
    bind_ms_state = bind<VORL_SHADER_MESH>, delete_ms_state = destroy<VORL_SHADER_MESH>;
  }
};

TEST(stage_operations, call_the_operation_of_the_stage_named) {
  stage_recorder pipe;
  int record = 0;
  for (const gl_shader_stage stage :
       {VORL_SHADER_VERTEX, VORL_SHADER_GEOMETRY, VORL_SHADER_FRAGMENT, VORL_SHADER_COMPUTE, VORL_SHADER_MESH}) {
    // A fragment handle is used for all five stages, because the operation is chosen by the stage
    // argument and the record is never read.
    const shader_handle shader = fs_handle::of(&record);
    pipe_bind_shader(pipe, stage, shader);
    EXPECT_EQ(pipe.last_bound, stage);
    EXPECT_EQ(pipe.bound, shader);
    pipe_delete_shader(pipe, stage, shader);
    EXPECT_EQ(pipe.last_deleted, stage);
    EXPECT_TRUE(pipe_has_shader_stage(pipe, stage));
  }
  EXPECT_FALSE(pipe_has_shader_stage(pipe, VORL_SHADER_TESS_CTRL));
  EXPECT_FALSE(pipe_has_shader_stage(pipe, VORL_SHADER_TASK));
  // Getting the context back as the record proves that the geometry create operation ran and that
  // its handle came through unchanged.
  EXPECT_EQ(driver_cast<pipe_context>(pipe_create_shader(pipe, VORL_SHADER_GEOMETRY, {})), &pipe);
}

TEST(operation_list, tells_the_optional_operations_from_the_required) {
  std::vector<std::string_view> required, optional;
  // The visitor is called with the operation and its presence as template arguments, so the lambda
  // needs a template parameter list; the operation itself is not used and stays unnamed.
  for_each_context_operation([&]<auto, operation_presence presence>(const char* name) {
    (presence == operation_presence::optional ? optional : required).push_back(name);
  });
  const auto has = [](const std::vector<std::string_view>& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
  };
  // These are samples from the lists, not the full lists, so a new operation does not need an
  // entry here. Presence can differ by stage: creating a fragment shader is required, a geometry
  // shader optional.
  for (const char* name : {"destroy", "draw_vbo", "create_blend_state", "bind_vs_state", "create_fs_state", "flush",
                           "blit", "buffer_map", "launch_grid"})
    EXPECT_TRUE(has(required, name)) << name;
  for (const char* name : {"draw_vertex_state", "link_shader", "create_gs_state", "bind_tcs_state", "clear_texture",
                           "texture_subdata", "fence_server_signal", "get_perf_query_data", "create_video_buffer"})
    EXPECT_TRUE(has(optional, name)) << name;

  std::vector<std::string_view> screen_required;
  for_each_screen_operation([&]<auto, operation_presence presence>(const char* name) {
    // Only the required names are kept, so get_timestamp being missing below means it is not
    // listed as required.
    if (presence == operation_presence::required) screen_required.push_back(name);
  });
  EXPECT_TRUE(has(screen_required, "resource_create"));
  EXPECT_TRUE(has(screen_required, "fence_finish"));
  EXPECT_FALSE(has(screen_required, "get_timestamp"));
}

}  // namespace
}  // namespace brelind
