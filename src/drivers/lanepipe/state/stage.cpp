#include "drivers/lanepipe/state/stage.h"

#include <algorithm>

#include "drivers/lanepipe/codegen/resource_records.h"

namespace brelind {
namespace {

// A record that names its resource in `Member`, and the reference beside it.
template <auto Member, typename Binding>
void assign(Binding& slot, ref<pipe_resource>& held, const Binding& binding) {
  held.reset((binding.*Member).get());
  slot = binding;
}

}  // namespace

namespace {

// Generated code reads whole vectors, which may reach past the last constant.
void copy_with_slack(std::vector<uint8_t>& copy, std::span<const uint8_t> bytes) {
  constexpr size_t vector_slack = 64;
  if (copy.size() < bytes.size() + vector_slack) copy.resize(bytes.size() + vector_slack);
  std::ranges::copy(bytes, copy.begin());
}

}  // namespace

void lp_stage::set_constant_buffer(unsigned slot, pipe_constant_buffer binding) {
  lp_constant_buffer& bound = constants[slot];
  if (!binding.buffer && binding.user_buffer)
    copy_with_slack(bound.user_copy,
                    {static_cast<const uint8_t*>(binding.user_buffer) + binding.buffer_offset, binding.buffer_size});
  bound.size = binding.buffer || binding.user_buffer ? binding.buffer_size : 0;
  bound.buffer = std::move(binding.buffer);
  bound.offset = binding.buffer_offset;
  bound.in_scene = {};
  constants.recount(slot + 1, [](const lp_constant_buffer& buffer) { return buffer.size != 0; });
  changed |= lp_table::constants;
}

void lp_stage::set_constants_in_scene(unsigned slot, std::span<const uint8_t> bytes) {
  lp_constant_buffer& bound = constants[slot];
  bound.buffer = nullptr;
  bound.offset = 0;
  bound.size = uint32_t(bytes.size());
  bound.in_scene = bytes;
  constants.recount(slot + 1, [](const lp_constant_buffer& buffer) { return buffer.size != 0; });
  changed |= lp_table::constants;
}

void lp_stage::keep_constants_past_scene() {
  for (unsigned slot = 0; slot < constants.size(); ++slot)
    if (lp_constant_buffer& bound = constants[slot]; bound.in_scene.data()) {
      copy_with_slack(bound.user_copy, bound.in_scene);
      bound.in_scene = {};
    }
}

void lp_stage::set_shader_buffers(unsigned slot, std::span<const pipe_shader_buffer> bindings, unsigned unbind_trailing,
                                  uint32_t writable) {
  writable_ssbos &= ~bit_range(slot, bindings.size() + unbind_trailing);
  writable_ssbos |= (writable & bit_mask64(bindings.size())) << slot;
  for (const pipe_shader_buffer& binding : bindings) {
    assign<&pipe_shader_buffer::buffer>(ssbos[slot], held_ssbos[slot], binding);
    ++slot;
  }
  for (; unbind_trailing--; ++slot) assign<&pipe_shader_buffer::buffer>(ssbos[slot], held_ssbos[slot], {});
  ssbos.recount(slot, [](const pipe_shader_buffer& binding) { return binding.buffer; });
  changed |= lp_table::ssbos;
}

void lp_stage::set_sampler_views(unsigned slot, std::span<pipe_sampler_view* const> bindings,
                                 unsigned unbind_trailing) {
  for (pipe_sampler_view* view : bindings) {
    held_views[slot].reset(view);
    views[slot++] = view;
  }
  for (; unbind_trailing--; ++slot) {
    held_views[slot] = nullptr;
    views[slot] = nullptr;
  }
  views.recount(slot, std::identity());
  changed |= lp_table::views;
}

void lp_stage::bind_sampler_states(unsigned slot, std::span<const sampler_handle> bindings) {
  for (sampler_handle state : bindings) samplers[slot++] = driver_cast<const pipe_sampler_state>(state);
  samplers.recount(slot, std::identity());
  changed |= lp_table::samplers;
}

void lp_stage::set_shader_images(unsigned slot, std::span<const pipe_image_view> bindings, unsigned unbind_trailing) {
  for (const pipe_image_view& binding : bindings) {
    assign<&pipe_image_view::resource>(images[slot], held_images[slot], binding);
    ++slot;
  }
  for (; unbind_trailing--; ++slot) assign<&pipe_image_view::resource>(images[slot], held_images[slot], {});
  images.recount(slot, [](const pipe_image_view& image) { return image.resource; });
  changed |= lp_table::images;
}

brelvm_jit_buffer lp_jit_constants(std::span<const uint8_t> bytes) {
  return lp_jit_buffer_from_pipe_const({.buffer_size = uint32_t(bytes.size()), .user_buffer = bytes.data()});
}

brelvm_jit_sampler lp_jit_sampler_or_zero(const pipe_sampler_state* sampler) {
  return sampler ? lp_jit_sampler_from_pipe(*sampler) : brelvm_jit_sampler{};
}

}  // namespace brelind
