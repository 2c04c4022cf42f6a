// The buffers, textures, samplers and images that are bound to one shader stage, with references to them.
#pragma once

#include <array>
#include <vector>

#include "drivers/lanepipe/codegen/variant.h"
#include "drivers/lanepipe/raster/scene.h"
#include "util/enum_flags.h"

namespace brelind {

enum class lp_table : uint8_t {
  none = 0,
  constants = 1 << 0,
  ssbos = 1 << 1,
  views = 1 << 2,
  samplers = 1 << 3,
  images = 1 << 4,
  all = constants | ssbos | views | samplers | images,
};
BRELIND_ENUM_FLAGS(lp_table);

// As a range it ends with the last slot that is in use.
template <typename Binding, size_t Size>
class lp_slots {
 public:
  Binding& operator[](size_t slot) { return slots_[slot]; }
  const Binding& operator[](size_t slot) const { return slots_[slot]; }
  const Binding* begin() const { return slots_.data(); }
  const Binding* end() const { return begin() + size_; }
  size_t size() const { return size_; }

  // After slots below `changed_end` have changed.
  void recount(size_t changed_end, auto is_bound) {
    for (size_ = std::max(size_, changed_end); size_ > 0 && !is_bound(slots_[size_ - 1]);) --size_;
  }

 private:
  std::array<Binding, Size> slots_ = {};
  size_t size_ = 0;
};

struct lp_constant_buffer {
  ref<pipe_resource> buffer;
  uint32_t offset = 0, size = 0;
  std::vector<uint8_t> user_copy;  // without a buffer; only grows
  // Without a buffer, the bytes as the open scene holds them, where they were copied to at once; they move to
  // `user_copy` before that scene is handed on.
  std::span<const uint8_t> in_scene;

  std::span<const uint8_t> bytes() const {
    if (buffer) return lanepipe_buffer_range(buffer.get(), offset, size);
    return in_scene.data() ? in_scene : std::span(user_copy).first(size);
  }
};

struct lp_stage {
  lp_stage() = default;
  lp_stage(const lp_stage&) = delete;

  // As the context's operations of these names.
  void set_constant_buffer(unsigned slot, pipe_constant_buffer binding);
  // Binds constants given by value that have been copied into the open scene.
  void set_constants_in_scene(unsigned slot, std::span<const uint8_t> bytes);
  // Before the open scene is handed on: the stage keeps its own copy of what it had left there.
  void keep_constants_past_scene();
  void set_shader_buffers(unsigned slot, std::span<const pipe_shader_buffer> bindings, unsigned unbind_trailing,
                          uint32_t writable);
  void set_sampler_views(unsigned slot, std::span<pipe_sampler_view* const> bindings, unsigned unbind_trailing);
  void bind_sampler_states(unsigned slot, std::span<const sampler_handle> bindings);
  void set_shader_images(unsigned slot, std::span<const pipe_image_view> bindings, unsigned unbind_trailing);

  lp_stage_bindings bindings() const { return {samplers, views, images}; }

  // Calls `visit(lanepipe_resource&, lp_access)` for each resource in the tables.
  void for_each_resource(lp_table tables, auto visit) const {
    const auto report = [&](pipe_resource* resource, bool is_written = false) {
      if (resource) visit(lanepipe_resource_of(resource), lp_access(is_written));
    };
    if (has_any(tables, lp_table::constants))
      for (const lp_constant_buffer& binding : constants) report(binding.buffer.get());
    if (has_any(tables, lp_table::ssbos))
      for (unsigned slot = 0; slot < ssbos.size(); ++slot) report(ssbos[slot].buffer.get(), writable_ssbos & bit(slot));
    if (has_any(tables, lp_table::views))
      for (const pipe_sampler_view* view : views) report(view ? view->texture.get() : nullptr);
    if (has_any(tables, lp_table::images))
      for (const pipe_image_view& image : images)
        report(image.resource.get(),
               (image.shader_access ? image.shader_access : image.access) & PIPE_IMAGE_ACCESS_WRITE);
  }

  lp_slots<lp_constant_buffer, BRELVM_MAX_CONST_BUFFERS> constants;
  lp_slots<pipe_shader_buffer, PIPE_MAX_SHADER_BUFFERS> ssbos;
  lp_slots<pipe_sampler_view*, PIPE_MAX_SHADER_SAMPLER_VIEWS> views;
  lp_slots<const pipe_sampler_state*, PIPE_MAX_SAMPLERS> samplers;
  lp_slots<pipe_image_view, PIPE_MAX_SHADER_IMAGES> images;
  uint32_t writable_ssbos = 0;

  // The references that keep what the plain records above name, slot for slot.
  std::array<ref<pipe_resource>, PIPE_MAX_SHADER_BUFFERS> held_ssbos;
  std::array<ref<pipe_sampler_view>, PIPE_MAX_SHADER_SAMPLER_VIEWS> held_views;
  std::array<ref<pipe_resource>, PIPE_MAX_SHADER_IMAGES> held_images;

  // The tables that have changed since whoever runs the stage last took them in.
  lp_table changed = lp_table::all;
};

// What generated code reads of each kind of binding.
brelvm_jit_buffer lp_jit_constants(std::span<const uint8_t> bytes);
brelvm_jit_sampler lp_jit_sampler_or_zero(const pipe_sampler_state* sampler);

}  // namespace brelind
