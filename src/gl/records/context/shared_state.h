// What the contexts of a share group have in common: the name tables of the shareable objects and the objects of
// name 0. The contexts may run on different threads; each table has its own lock.
//
// The group's locks, in the one order in which a thread may hold several (it takes a later one while it holds an
// earlier, never the reverse):
//   1. `buffer_store_mutex`: a command that reads or replaces buffer stores, or sets or reads a program's uniform
//      values, and a draw for the whole of its run;
//   2. the lock of `buffer_objects`, for lookups, binds and deletes of buffers, and the GL thread's batches;
//   3. `tex_mutex`: changes to texture and renderbuffer images, and the commands that read them (validation, a draw,
//      framebuffer attachment and completeness); immediate mode's draws, which take 1 and 3, draw what they hold back
//      before a command that does not hold 1 takes 2 or 3. With it come the `tex_mutex`es of the other groups whose
//      images this one imported, which lock_group_textures takes without waiting for one while it holds another;
//   4. a program's `link_lock`: held alone by a link, shared by the commands that read the program's results; so no
//      draw starts under it, and immediate mode draws what it holds back before a command takes it;
//   5. the locks of the other name tables, each held for a lookup, an insertion or a removal alone;
//   6. `mutex`;
//   7. the lock of label text (objects/labels.h), held for a copy alone.
// A context alone in its group takes them all the same: another context may join the group while one of its
// commands runs, and would otherwise meet that command halfway.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "gl/records/objects/name_table.h"
#include "gl/records/shaders/program_state.h"
#include "gl/records/shaders/shader_include.h"
#include "gl/records/textures/bindless.h"
#include "gl/records/textures/texture_state.h"
#include "util/memory/ref.h"

namespace brelind {

struct display_list;
struct gl_buffer_object;
struct gl_context;
struct gl_framebuffer;
struct gl_memory_object;
struct gl_renderbuffer;
struct gl_sampler_object;
struct gl_semaphore_object;
struct gl_sync_object;
struct gl_texture_object;
struct shader_namespace_object;

struct shared_state {
  explicit shared_state(bool reuse_gl_names);
  ~shared_state();

  // One for each context of the group, held in `gl_context::shared`. A command that holds `buffer_store_mutex` may
  // take it as settled for as long as it holds the lock: a context that joins takes the lock once it is counted.
  reference_count contexts;
  const bool reuse_gl_names;  // for the contexts' own tables too

  owning_name_table<display_list> display_lists;
  // Set, and never cleared, once a list of the group holds a node that the GL thread follows (glEndList sets it
  // before the list gets its name). Until then the GL thread calls lists without looking them up.
  std::atomic<bool> lists_affect_glthread = false;

  owning_name_table<gl_texture_object, ref<gl_texture_object>> tex_objects;
  std::array<ref<gl_texture_object>, NUM_TEXTURE_TARGETS> default_tex;
  std::array<std::array<ref<gl_texture_object>, NUM_FALLBACK_KINDS>, NUM_TEXTURE_TARGETS>
      fallback_tex;  // by fallback_kind; made on demand
  // Held while texture and renderbuffer images are changed or read. Images handed to the window system keep it, to
  // export their storage under it once the group may be gone.
  const std::shared_ptr<simple_mutex> tex_mutex = std::make_shared<simple_mutex>();
  // The texture locks of the other groups whose textures and renderbuffers, through EGL images, are the storage of
  // some of this group's: their commands read and change that storage under those, and an export of its handle may
  // move it. Taken with `tex_mutex` (lock_group_textures). Only grows, each time as a new list, under `mutex`.
  std::shared_ptr<const image_lock_list> imported_image_locks;
  std::atomic<bool> imports_images = false;  // whether `imported_image_locks` has any
  unsigned texture_state_stamp = 0;          // raised by every change, so that the other contexts notice it
  shared_handles handles;

  owning_name_table<gl_program, ref<gl_program>> programs;  // assembly programs
  ref<gl_program> default_vertex_program;
  ref<gl_program> default_fragment_program;
  owning_name_table<ati_fragment_shader, ref<ati_fragment_shader>> ati_shaders;
  ref<ati_fragment_shader> default_ati_shader;

  owning_name_table<gl_buffer_object, ref<gl_buffer_object>> buffer_objects;
  // Held by the commands that read or replace a buffer's store or mappings, and by draws: two contexts may work on
  // one buffer at once.
  simple_mutex buffer_store_mutex;
  // Deleted by one context while another holds private references, which that one has yet to drop.
  std::unordered_set<gl_buffer_object*> zombie_buffer_objects;

  owning_name_table<shader_namespace_object, ref<shader_namespace_object>> shader_objects;  // shaders and programs
  shader_include_tree shader_includes;

  owning_name_table<gl_framebuffer, ref<gl_framebuffer>> framebuffer_table;
  owning_name_table<gl_renderbuffer, ref<gl_renderbuffer>> renderbuffer_table;
  owning_name_table<gl_sampler_object, ref<gl_sampler_object>> sampler_objects;
  name_table<gl_memory_object> memory_objects;
  name_table<gl_semaphore_object> semaphore_objects;

  simple_mutex mutex;  // guards `sync_objects` and `imported_image_locks`
  // The objects of the handles that the application holds, by the handle's reference.
  std::unordered_map<const gl_sync_object*, ref<gl_sync_object>> sync_objects;

  // Which context last decided whether to hold the buffer and texture locks for whole batches of GL-thread
  // commands, and when; guarded by `mutex`. See glthread_execute_batch.
  const gl_context* last_context = nullptr;
  int64_t last_switch_time = 0;                  // nanoseconds
  int64_t lock_switch_interval = 1'000'000'000;  // nanoseconds

  // A texture or renderbuffer has been handed to the window system, so glFlush must not be asynchronous.
  bool has_externally_shared_images = false;
};

}  // namespace brelind
