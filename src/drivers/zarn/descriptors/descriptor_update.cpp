// Descriptor sets per draw and dispatch: which of the program's sets changed since the batch last bound them, fresh
// sets from the batch state's pools or fresh space in its descriptor buffer for those, written from the context's
// descriptor record and bound on the main command buffer. Unchanged programs and bindings cost only mask tests.
#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/memory/barriers.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/screen/screen.h"
#include "pipe/interface/flags.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

// These two indices must match the order in which bind_descriptor_buffers adds its entries,
// because set_offset selects a buffer by its position in that list.
constexpr uint32_t db_buffer_index = 0;
constexpr uint32_t bindless_buffer_index = 1;

zarn_screen* screen_of(const zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

// Visits the set bits from lowest to highest: mask &= mask - 1 clears the lowest one each round,
// so 0b1010 visits 1 and then 3, and a zero mask visits nothing.
template <typename Visit>
void for_each_bit(uint32_t mask, Visit&& visit) {
  for (; mask; mask &= mask - 1) visit(unsigned(std::countr_zero(mask)));
}

// What the change detection found: sets to write and sets to bind, by set slot.
struct set_plan {
  // Bit s of both masks stands for class set slot s, which is bound as descriptor set s + 1. Set 0
  // is the push set and has its own flag. A slot in bind but not in write keeps its contents and
  // is bound again from where the batch last put it.
  uint8_t write = 0;
  uint8_t bind = 0;
  bool push = false;
};

// Compares the program with what the batch state last bound on this side and records the new
// layouts in `last` as it goes, before anything is written. The caller therefore has to reset
// `last` if the update fails, or the next draw would take these layouts for sets that exist.
set_plan detect_changes(zarn_context* ctx, const zarn_program* pg, zarn_side side) {
  zarn_context_descriptors& di = *ctx->di;
  zarn_batch_descriptor_data& dd = *ctx->bs->descriptors;
  const zarn_program_descriptor_data& pdd = *pg->dd;
  auto& last = dd.last[side];
  zarn_descriptor_marks& changed = di.changed[side];
  // With no last program there is nothing to reuse, so the marks are assigned, not added to: each
  // slot in the program's usage counts as changed, whatever was marked before.
  if (!last.prog) {
    const bool push = pdd.push_usage ? true : di.has_fbfetch != dd.has_fbfetch;
    changed = zarn_set_slot_marks(pdd.binding_usage) | flag_if(push, zarn_descriptor_marks::push_set);
  }
  if (last.prog != pg) {
    // Entry 0 of layouts belongs to the push set, hence the shift by one against last.dsl. A slot
    // whose layout differs needs a new set even if none of its bindings changed.
    for (unsigned slot = 0; slot < zarn_class_set_slots; ++slot)
      if (pdd.layouts[slot + 1] != last.dsl[slot]) {
        changed |= zarn_set_slot_marks(1u << slot);
        last.dsl[slot] = pdd.layouts[slot + 1];
      }
    // Programs made before framebuffer fetch keep the push layout of their time: a set 0 of the other layout
    // cannot serve them.
    if (pdd.push_usage != last.push_usage || pg->dsl[0] != last.push_layout) {
      changed |= zarn_descriptor_marks::push_set;
      last.push_usage = pdd.push_usage;
      last.push_layout = pg->dsl[0];
    }
  }
  set_plan plan;
  // Marks on slots that the program does not use cause no write: changed slots 0b0110 with a usage
  // of 0b0011 give 0b0010.
  plan.write = zarn_set_slots_of(changed) & pdd.binding_usage;
  // Sets bound through a layout with the same compat_id stay bound, so binding the rewritten ones
  // is enough. Otherwise the whole usage is bound: with usage 0b0011 and write 0b0010, slot 0 is
  // bound again without being written.
  plan.bind = last.prog && pdd.compat_id == last.compat_id ? plan.write : pdd.binding_usage;
  plan.push = has_any(changed, zarn_descriptor_marks::push_set);
  return plan;
}

VkPipelineBindPoint bind_point_of(bool is_compute) {
  return is_compute ? VK_PIPELINE_BIND_POINT_COMPUTE : VK_PIPELINE_BIND_POINT_GRAPHICS;
}

// A program without push_usage still needs set 0 when it uses framebuffer fetch, since that
// descriptor lives in the same set.
bool uses_push_set(const zarn_program_descriptor_data& pdd) { return pdd.push_usage || pdd.fbfetch; }

void bind_set(zarn_context* ctx, const zarn_program* pg, bool is_compute, unsigned number, VkDescriptorSet set) {
  zarn_screen* screen = screen_of(ctx);
  VK_CALL(screen->vk, vkCmdBindDescriptorSets)(ctx->bs->main_cmdbuf, bind_point_of(is_compute), pg->layout, number, 1,
                                               &set, 0, nullptr);
}

// Writes changed sets through update templates and binds them. The templates read straight from
// the context's descriptor record, so their offsets must agree with the layout of that struct.
// Returns false when a pool cannot be had, possibly after set 0 is already bound; the caller then
// discards the batch's record for this side.
bool update_lazy(zarn_context* ctx, const zarn_program* pg, bool is_compute, const set_plan& plan) {
  zarn_screen* screen = screen_of(ctx);
  zarn_context_descriptors& di = *ctx->di;
  zarn_batch_state* bs = ctx->bs;
  const zarn_program_descriptor_data& pdd = *pg->dd;
  auto& last = bs->descriptors->last[is_compute];
  const bool push_descriptors = screen->info.have_KHR_push_descriptor;

  if (uses_push_set(pdd)) {
    // Push descriptors go directly into the command buffer, so no set is taken from a pool and
    // last.sets[0] is not filled in. That is why the branch that binds an old set 0 again excludes
    // this mode.
    if (plan.push && push_descriptors) {
      VK_CALL(screen->vk, vkCmdPushDescriptorSetWithTemplateKHR)(bs->main_cmdbuf, pdd.templates[0], pg->layout, 0, &di);
    } else if (plan.push) {
      zarn_set_pool* pool = zarn_get_push_pool(ctx, bs, is_compute, pg->dsl[0]);
      if (!pool) {
        log_level(log_severity::error, "VORL", "ZARN: failed to get push descriptor set! prepare to crash!");
        return false;
      }
      // Advancing the index gives each update a set of its own. Rewriting one that is already
      // bound by recorded commands would change or invalidate those earlier draws.
      const VkDescriptorSet set = pool->sets[pool->set_idx++];
      VK_CALL(screen->vk, vkUpdateDescriptorSetWithTemplate)(screen->dev, set, pdd.templates[0], &di);
      last.sets[0] = set;
      bind_set(ctx, pg, is_compute, 0, set);
    } else if (plan.bind && !push_descriptors && last.sets[0]) {
      bind_set(ctx, pg, is_compute, 0, last.sets[0]);
    }
  }
  // The push mark is cleared before the class sets are handled. If one of their pools fails below,
  // the caller sets the mark again.
  di.changed[is_compute] &= ~zarn_descriptor_marks::push_set;

  if (!pdd.binding_usage || !(plan.write | plan.bind)) return true;
  VkDescriptorSet sets[zarn_class_set_slots] = {};
  uint8_t written = 0;
  // The sets are all taken from their pools before the first is written or bound, so a pool
  // failure leaves no class set half updated. A slot without a pool key gets no set.
  for (unsigned slot = 0; slot < zarn_class_set_slots; ++slot) {
    if (!(plan.write & (1u << slot)) || !pdd.pool_key[slot]) continue;
    zarn_set_pool* pool = zarn_get_set_pool_group(ctx, pg, slot, bs);
    if (!pool) return false;
    sets[slot] = pool->sets[pool->set_idx++];
    written |= uint8_t(1u << slot);
  }
  for_each_bit(written, [&](unsigned slot) {
    VK_CALL(screen->vk, vkUpdateDescriptorSetWithTemplate)(screen->dev, sets[slot], pdd.templates[slot + 1], &di);
    bind_set(ctx, pg, is_compute, slot + 1, sets[slot]);
    last.sets[slot + 1] = sets[slot];
  });
  // These slots hold unchanged contents but lost their binding to a layout change. On the first
  // update after a reset, write equals bind and nothing is left to do here. The null test skips
  // slots that never received a set.
  for_each_bit(plan.bind & ~plan.write, [&](unsigned slot) {
    if (last.sets[slot + 1]) bind_set(ctx, pg, is_compute, slot + 1, last.sets[slot + 1]);
  });
  return true;
}

// The descriptor of one source record, written at `out`.
void get_descriptor(zarn_screen* screen, VkDescriptorType type, const void* source, uint32_t size, uint8_t* out) {
  VkDescriptorGetInfoEXT info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_GET_INFO_EXT, .type = type};
  switch (type) {
    case VK_DESCRIPTOR_TYPE_SAMPLER:
      info.data.pSampler = &static_cast<const VkDescriptorImageInfo*>(source)->sampler;
      break;
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
      info.data.pCombinedImageSampler = static_cast<const VkDescriptorImageInfo*>(source);
      break;
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
    case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT:
      // The union's members for sampled images, storage images and input attachments have the same
      // pointer type, so one assignment serves the three. The buffer members below are alike in
      // the same way.
      info.data.pStorageImage = static_cast<const VkDescriptorImageInfo*>(source);
      break;
    default: {
      // Buffer types read an address record; an empty one describes no buffer.
      const auto* address = static_cast<const VkDescriptorAddressInfoEXT*>(source);
      info.data.pUniformBuffer = address->address ? address : nullptr;
      break;
    }
  }
  VK_CALL(screen->vk, vkGetDescriptorEXT)(screen->dev, &info, size, out);
}

// Every binding of a set whose descriptors start at `set`, from the entries' sources in the descriptor record.
void write_db_entries(zarn_screen* screen, std::span<const zarn_db_template_entry> entries,
                      std::span<const uint32_t> binding_offsets, const uint8_t* source, uint8_t* set) {
  // binding_offsets runs parallel to entries and must be at least as long. The source address
  // steps by the entry's stride: offset 64 and stride 24 put element 2 at byte 112 of the record.
  // The place within the binding is left to zarn_write_db_descriptor, because combined image
  // samplers may be split there.
  for (size_t b = 0; b < entries.size(); ++b) {
    const zarn_db_template_entry& entry = entries[b];
    for (uint32_t e = 0; e < entry.count; ++e)
      zarn_write_db_descriptor(screen, entry.type, source + entry.offset + e * entry.stride, entry.db_size, entry.count,
                               e, set + binding_offsets[b]);
  }
}

// Binds the batch's descriptor buffer and, if there is one, the bindless buffer in a single call,
// since each such call replaces the earlier bindings. It has to come before any set_offset on this
// command buffer.
void bind_descriptor_buffers(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  zarn_batch_descriptor_data& dd = *ctx->bs->descriptors;
  VkDescriptorBufferBindingInfoEXT infos[2] = {};
  uint32_t count = 0;
  const auto add = [&](pipe_resource* pres, VkBufferUsageFlags usage) {
    infos[count++] = {.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_BUFFER_BINDING_INFO_EXT,
                      .address = zarn_resource_get_address(screen, zarn_resource_of(pres)),
                      .usage = usage};
  };
  add(dd.db.get(),
      VK_BUFFER_USAGE_RESOURCE_DESCRIPTOR_BUFFER_BIT_EXT | VK_BUFFER_USAGE_SAMPLER_DESCRIPTOR_BUFFER_BIT_EXT);
  if (ctx->di->bindless_db)
    add(ctx->di->bindless_db.get(),
        VK_BUFFER_USAGE_RESOURCE_DESCRIPTOR_BUFFER_BIT_EXT | VK_BUFFER_USAGE_SAMPLER_DESCRIPTOR_BUFFER_BIT_EXT);
  VK_CALL(screen->vk, vkCmdBindDescriptorBuffersEXT)(ctx->bs->main_cmdbuf, count, infos);
  dd.db_bound = true;
}

// The descriptor buffer counterpart of bind_set: `number` is the descriptor set, `index` the bound
// buffer and `offset` the byte position of the set in it.
void set_offset(zarn_context* ctx, const zarn_program* pg, bool is_compute, unsigned number, uint32_t index,
                VkDeviceSize offset) {
  zarn_screen* screen = screen_of(ctx);
  VK_CALL(screen->vk, vkCmdSetDescriptorBufferOffsetsEXT)(ctx->bs->main_cmdbuf, bind_point_of(is_compute), pg->layout,
                                                          number, 1, &index, &offset);
}

// Room for `bytes` more in the batch state's descriptor buffer: a buffer that would fill up is replaced by a larger
// one, which the batch keeps until it completes; a batch state without one gets one.
bool make_db_room(zarn_context* ctx, uint64_t bytes, bool& replaced) {
  zarn_batch_descriptor_data& dd = *ctx->bs->descriptors;
  // The comparison is strict, so a request that would end exactly at the end of the buffer does
  // not fit: at offset 768 in a buffer of 1024, 256 more bytes lead to a replacement.
  const auto fits = [&] { return dd.db && dd.db_offset + bytes < dd.db->width0; };
  if (fits()) return true;
  // A batch state that another context handed back comes without one.
  if (!dd.db) zarn_batch_descriptor_replace_buffer(ctx, ctx->bs);
  if (dd.db && !fits()) {
    // The reference is taken while dd.db still names the old buffer, because commands already
    // recorded in this batch read their sets from it.
    zarn_batch_reference_resource(ctx, zarn_resource_of(dd.db.get()));
    zarn_descriptor_buffer_grow(ctx);
    zarn_batch_descriptor_replace_buffer(ctx, ctx->bs);
  }
  replaced = true;
  // The new buffer is bound before any set is selected in it; binding it leaves the offsets of both bind points,
  // the bindless set's among them, to be set again.
  dd.db_bound = false;
  // Both sides are reset because graphics and compute share the buffer, and the saved offsets of
  // both point into the old one. The next update of the other side finds no last program and
  // writes its whole usage anew.
  for (auto& side : dd.last) side = {};
  return bool(dd.db);
}

// The push layout that the program was made with: a program made before framebuffer fetch keeps the replaced one.
const zarn_context_descriptors::db_push_layout& db_push_layout_of(const zarn_context_descriptors& di,
                                                                  const zarn_program* pg, bool is_compute) {
  // The null test keeps a program without a set 0 layout from matching a replaced_push_layout that
  // is itself null.
  const bool replaced = !is_compute && pg->dsl[0] && pg->dsl[0] == di.replaced_push_layout;
  return replaced ? di.db_replaced_push : di.db_push[is_compute];
}

// Space for this draw's sets; a full buffer is replaced by a larger one, which all sets are then written into.
bool reserve_db_space(zarn_context* ctx, const zarn_program* pg, bool is_compute, set_plan& plan) {
  zarn_context_descriptors& di = *ctx->di;
  const zarn_program_descriptor_data& pdd = *pg->dd;
  // Set 0 counts towards the total only when it will be written. With a push layout of 256 bytes
  // and two changed slots of 128 and 64, the request is 448 bytes.
  uint64_t bytes = plan.push && uses_push_set(pdd) ? db_push_layout_of(di, pg, is_compute).size : 0;
  for_each_bit(plan.write, [&](unsigned slot) { bytes += pdd.db_size[slot]; });
  bool replaced = false;
  if (!make_db_room(ctx, bytes, replaced)) return false;
  if (replaced) {
    // None of the program's sets exist in the new buffer, so the plan is widened to its full
    // usage. plan.bind can stay as it is, since update_db visits the slots of both masks.
    plan.write = pdd.binding_usage & ((1u << zarn_class_set_slots) - 1);
    plan.push = true;
  }
  return true;
}

// Takes the plan by value because reserve_db_space may widen it. Changed sets are written one
// after another at db_offset, and their offsets are remembered so that later draws can select them
// again without writing.
bool update_db(zarn_context* ctx, const zarn_program* pg, bool is_compute, set_plan plan) {
  zarn_screen* screen = screen_of(ctx);
  zarn_context_descriptors& di = *ctx->di;
  zarn_batch_descriptor_data& dd = *ctx->bs->descriptors;
  const zarn_program_descriptor_data& pdd = *pg->dd;
  auto& last = dd.last[is_compute];
  // The reservation comes first because it may swap the buffer and clear db_bound. The buffers are
  // bound next, and only then can offsets into them be set.
  if (!reserve_db_space(ctx, pg, is_compute, plan)) return false;
  if (!dd.db_bound) bind_descriptor_buffers(ctx);

  if (uses_push_set(pdd) && plan.push) {
    const uint32_t size = screen->info.EXT_descriptor_buffer_props.robustUniformBufferDescriptorSize;
    const zarn_context_descriptors::db_push_layout& layout = db_push_layout_of(di, pg, is_compute);
    uint8_t* base = dd.db_map + dd.db_offset;
    if (is_compute) {
      // The compute push set holds a single uniform buffer descriptor at its start. The graphics
      // one holds one per stage at the layout's offsets, optionally followed by the framebuffer
      // fetch attachment at index ZARN_GFX_STAGES.
      get_descriptor(screen, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, &di.buffers.db.ubos[ZARN_STAGE_COMPUTE][0], size, base);
    } else {
      for (unsigned stage = 0; stage < ZARN_GFX_STAGES; ++stage)
        get_descriptor(screen, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, &di.buffers.db.ubos[stage][0], size,
                       base + layout.offset[stage]);
      if (layout.fbfetch) {
        const uint32_t fbfetch_size = screen->info.EXT_descriptor_buffer_props.inputAttachmentDescriptorSize;
        // The layout can contain the attachment even if this program does not read it. The
        // prepared bytes in fbfetch_db then fill its place, so that the binding does not keep
        // whatever the buffer held there; the copy is limited to the size of that array.
        if (pdd.fbfetch && fbfetch_size)
          get_descriptor(screen, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, &di.fbfetch, fbfetch_size,
                         base + layout.offset[ZARN_GFX_STAGES]);
        else
          std::memcpy(base + layout.offset[ZARN_GFX_STAGES], di.fbfetch_db,
                      std::min<size_t>(fbfetch_size, sizeof di.fbfetch_db));
      }
    }
    last.offsets[0] = dd.db_offset;
    dd.db_offset += layout.size;
    set_offset(ctx, pg, is_compute, 0, db_buffer_index, last.offsets[0]);
  } else if (uses_push_set(pdd) && plan.bind) {
    // The remembered offset is still valid here: had the buffer been replaced, plan.push would
    // have been set and the branch above taken.
    set_offset(ctx, pg, is_compute, 0, db_buffer_index, last.offsets[0]);
  }
  di.changed[is_compute] &= ~zarn_descriptor_marks::push_set;

  if (!pdd.binding_usage || !(plan.write | plan.bind)) return true;
  // The template entries hold byte offsets from the start of the context's descriptor record, so
  // they must be computed against this struct.
  const auto* source = reinterpret_cast<const uint8_t*>(&di);
  for_each_bit(plan.write | plan.bind, [&](unsigned slot) {
    if (!pdd.pool_key[slot]) return;
    // A changed slot is written at the current end and then selected; an unchanged one goes
    // straight to its earlier offset. With db_offset at 448 and a set of 128 bytes, the set is
    // recorded at 448 and the next one starts at 576.
    if (plan.write & (1u << slot)) {
      const uint64_t offset = dd.db_offset;
      write_db_entries(screen, pdd.db_entries[slot], pdd.db_offset[slot], source, dd.db_map + offset);
      last.offsets[slot + 1] = offset;
      dd.db_offset += pdd.db_size[slot];
    }
    set_offset(ctx, pg, is_compute, slot + 1, db_buffer_index, last.offsets[slot + 1]);
  });
  return true;
}

// A program of separately compiled shaders: each stage's own set, written whole at every draw from the shader's
// entries, in the set that its precompile gave it (its stage with shader objects, else 1 for fragment shaders and
// 0 for the others). Those sets take the places of a full program's, so every set counts as changed afterwards.
bool update_separable_db(zarn_context* ctx, const zarn_gfx_program* prog) {
  zarn_screen* screen = screen_of(ctx);
  zarn_context_descriptors& di = *ctx->di;
  zarn_batch_descriptor_data& dd = *ctx->bs->descriptors;
  di.changed[ZARN_SIDE_GRAPHICS] = zarn_descriptor_marks::class_sets | zarn_descriptor_marks::push_set;
  uint64_t bytes = 0;
  // The sizes of all stages are reserved in one step, so the buffer cannot be replaced between two
  // stages of the same draw. `replaced` needs no handling afterwards, as each stage's set is
  // written in any case.
  for (const zarn_shader* zs : prog->shaders)
    if (zs && zs->precompiled.dsl) bytes += zs->precompiled.db_size;
  bool replaced = false;
  if (!make_db_room(ctx, bytes, replaced)) return false;
  if (!dd.db_bound) bind_descriptor_buffers(ctx);
  const auto* source = reinterpret_cast<const uint8_t*>(&di);
  const bool shader_objects = screen->info.have_EXT_shader_object;
  for (unsigned stage = 0; stage < ZARN_GFX_STAGES; ++stage) {
    const zarn_shader* zs = prog->shaders[stage];
    if (!zs || !zs->precompiled.dsl) continue;
    const zarn_shader_precompile& pre = zs->precompiled;
    const uint64_t offset = dd.db_offset;
    write_db_entries(screen, pre.db_entries, pre.db_offset, source, dd.db_map + offset);
    dd.db_offset += pre.db_size;
    // With shader objects stage 3 would use set 3; without them the fragment stage uses set 1 and
    // any other stage set 0.
    const unsigned number = shader_objects ? stage : stage == ZARN_STAGE_FRAGMENT ? 1 : 0;
    set_offset(ctx, prog, false, number, db_buffer_index, offset);
  }
  // Unlike for a full program, no flag tracks this binding, so it is set again at every draw.
  if (prog->bindless && di.bindless_db)
    set_offset(ctx, prog, false, screen->desc_set_id[ZARN_DESCRIPTOR_BINDLESS], bindless_buffer_index, 0);
  return true;
}

// True when the set is bound.
bool bind_bindless(zarn_context* ctx, const zarn_program* pg, bool is_compute) {
  zarn_screen* screen = screen_of(ctx);
  zarn_context_descriptors& di = *ctx->di;
  const unsigned number = screen->desc_set_id[ZARN_DESCRIPTOR_BINDLESS];
  if (zarn_descriptor_buffer_mode()) {
    // Returning false leaves bindless_bound unset, so the next update tries again once the buffer
    // or set exists.
    if (!di.bindless_db) return false;
    set_offset(ctx, pg, is_compute, number, bindless_buffer_index, 0);
  } else {
    if (!di.bindless_set) return false;
    bind_set(ctx, pg, is_compute, number, di.bindless_set);
  }
  return true;
}

}  // namespace

// Writes one array element of a binding that starts at `binding`. Elements normally lie side by
// side, but without combinedImageSamplerDescriptorSingleArray an array of combined image samplers
// is stored as all its images followed by all its samplers.
void zarn_write_db_descriptor(zarn_screen* screen, VkDescriptorType type, const void* source, uint32_t size,
                              uint32_t array_size, uint32_t element, uint8_t* binding) {
  const VkPhysicalDeviceDescriptorBufferPropertiesEXT& props = screen->info.EXT_descriptor_buffer_props;
  if (type != VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER || array_size <= 1 ||
      props.combinedImageSamplerDescriptorSingleArray) {
    get_descriptor(screen, type, source, size, binding + size_t(element) * size);
    return;
  }
  uint8_t combined[zarn_max_descriptor_bytes];
  const size_t image = props.sampledImageDescriptorSize, sampler = props.samplerDescriptorSize;
  // The element is left unwritten when its descriptor would overrun the local array or when the
  // two parts would reach beyond the bytes fetched.
  if (size > sizeof combined || image + sampler > size) return;
  get_descriptor(screen, type, source, size, combined);
  // With images of 32 bytes, samplers of 16 and an array of 4, element 2 puts its image at byte 64
  // and its sampler at 4 * 32 + 2 * 16 = 160.
  std::memcpy(binding + element * image, combined, image);
  std::memcpy(binding + array_size * image + element * sampler, combined + image, sampler);
}

// Brings the sets of the current graphics or compute program up to date on the batch's command
// buffer. Returns false if there is no program or descriptor data, or if sets could not be
// obtained. `last` describes the previous update until the new one succeeds, which is what the
// change detection compares against.
bool zarn_descriptors_update(zarn_context* ctx, bool is_compute) {
  const zarn_program* pg = is_compute ? static_cast<const zarn_program*>(ctx->shaders.curr_compute)
                                      : static_cast<const zarn_program*>(ctx->shaders.curr_program);
  if (!pg || !ctx->bs->descriptors) return false;
  const zarn_side side = is_compute ? ZARN_SIDE_COMPUTE : ZARN_SIDE_GRAPHICS;
  if (is_compute) {
    zarn_match_sampled_types(ctx, ZARN_STAGE_COMPUTE, ctx->shaders.curr_compute->shader);
  } else {
    for (unsigned stage = 0; stage < ZARN_GFX_STAGES; ++stage)
      zarn_match_sampled_types(ctx, stage, ctx->shaders.gfx_stages[stage]);
  }
  // Descriptor buffers alone give separately compiled shaders their own sets.
  if (!is_compute && ctx->shaders.curr_program->is_separable)
    return zarn_descriptor_buffer_mode() && update_separable_db(ctx, ctx->shaders.curr_program);
  // This test follows the separable path because that one works from the shaders' own entries and
  // does not read pg->dd.
  if (!pg->dd) return false;
  auto& last = ctx->bs->descriptors->last[side];
  // The command buffer's bindless set stays bound only while the sets below it are bound through compatible layouts.
  if (!last.prog || last.compat_id != pg->dd->compat_id) last.bindless_bound = false;
  const set_plan plan = detect_changes(ctx, pg, side);
  const bool done =
      zarn_descriptor_buffer_mode() ? update_db(ctx, pg, is_compute, plan) : update_lazy(ctx, pg, is_compute, plan);
  if (!done) {
    // Nothing counts as written: the next draw starts again from the program's whole usage.
    last = {};
    // The update may have cleared the push mark before it failed, so it is set again here. The
    // class marks need no such care, as they are cleared only on success.
    ctx->di->changed[side] |= zarn_descriptor_marks::push_set;
    return false;
  }
  // The flag is read after the update on purpose: replacing the descriptor buffer resets `last`,
  // and the bindless offset must then be set again.
  if (pg->bindless && !last.bindless_bound) last.bindless_bound = bind_bindless(ctx, pg, is_compute);
  last.prog = pg;
  last.compat_id = pg->dd->compat_id;
  ctx->di->last_written[side] = pg;
  ctx->di->changed[side] &= ~zarn_descriptor_marks::class_sets;
  return true;
}

// Registers with the batch what the stage has bound, slot by slot up to the stage's counts. Slots
// below a count may be empty, which the null test in the lambda allows for.
void zarn_update_stage_resource_refs(zarn_context* ctx, unsigned stage) {
  zarn_context_descriptors& di = *ctx->di;
  const auto record = [&](zarn_resource* res, VkAccessFlags access) {
    if (!res) return;
    const bool write = zarn_access_has_write(access);
    zarn_batch_use_resource(ctx, res, write);
    // A read withdraws unordered_read and a write withdraws both flags, so that later work is not
    // treated as free to move ahead of this use. During an unordered blit the flags stay as they
    // are.
    if (ctx->context_flags & ZARN_CONTEXT_UNORDERED_BLIT) return;
    res->obj->unordered_read = false;
    if (write) res->obj->unordered_write = false;
  };
  for (unsigned slot = 0; slot < di.num_ubos[stage]; ++slot)
    record(di.bound[ZARN_DESCRIPTOR_TYPE_UBO][stage][slot], VK_ACCESS_UNIFORM_READ_BIT);
  for (unsigned slot = 0; slot < di.num_sampler_views[stage]; ++slot)
    record(di.bound[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW][stage][slot], VK_ACCESS_SHADER_READ_BIT);
  // Each buffer counts as read, and as written only if its bit is set: writable_ssbos of 0b100
  // makes slot 2 a write and leaves slots 0 and 1 as reads.
  for (unsigned slot = 0; slot < di.num_ssbos[stage]; ++slot)
    record(di.bound[ZARN_DESCRIPTOR_TYPE_SSBO][stage][slot],
           VK_ACCESS_SHADER_READ_BIT |
               (di.writable_ssbos[stage] & (1u << slot) ? VK_ACCESS_SHADER_WRITE_BIT : VkAccessFlags(0)));
  for (unsigned slot = 0; slot < di.num_images[stage]; ++slot) {
    const uint16_t access = di.images[stage][slot].base.access;
    record(di.bound[ZARN_DESCRIPTOR_TYPE_IMAGE][stage][slot],
           (access & PIPE_IMAGE_ACCESS_READ ? VK_ACCESS_SHADER_READ_BIT : VkAccessFlags(0)) |
               (access & PIPE_IMAGE_ACCESS_WRITE ? VK_ACCESS_SHADER_WRITE_BIT : VkAccessFlags(0)));
  }
}

// Prepares the counter buffers of the bound stream output targets for transform feedback. Empty
// targets and those without a counter buffer are passed over.
void zarn_xfb_counter_barriers(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  zarn_context_descriptors& di = *ctx->di;
  for (unsigned i = 0; i < di.num_so_targets; ++i) {
    zarn_so_target* target = di.so_targets[i].get();
    if (!target || !target->counter_buffer) continue;
    zarn_resource* counter = zarn_resource_of(target->counter_buffer.get());
    // A valid counter is read to resume at the stored position and written again at the end.
    // Vulkan performs that read in the draw indirect stage, so the barrier must cover it too. A
    // counter that is not yet valid is only written.
    if (target->counter_buffer_valid)
      screen->buffer_barrier(
          ctx, counter,
          VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT | VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT,
          VK_PIPELINE_STAGE_TRANSFORM_FEEDBACK_BIT_EXT | VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT);
    else
      screen->buffer_barrier(ctx, counter, VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT,
                             VK_PIPELINE_STAGE_TRANSFORM_FEEDBACK_BIT_EXT);
    if (!(ctx->context_flags & ZARN_CONTEXT_UNORDERED_BLIT)) counter->obj->unordered_read = false;
  }
}

}  // namespace brelind
