/*
 * Keeps the tables of compiled functions through which shaders sample, query, load and store by
 * handle. Registering a shader adds the keys and image operations it uses, creating a handle adds
 * its texture and sampler state, and whichever comes later fills the slots for the combination.
 * For textures with a format, the slots for sampling hold trampolines, which call lookup() to
 * compile the specialised function and cache it. Once a fence has passed,
 * lp_publish_sample_functions() moves the cached functions into the tables. Changes to the tables
 * are made under the matrix's mutex, while lookup() reads the cache without it.
 */
#include "drivers/lanepipe/handles/sample_matrix.h"

#include "compiler/nir/core/shader.h"
#include "drivers/lanepipe/codegen/resource_records.h"
#include "drivers/lanepipe/context.h"
#include "drivers/lanepipe/handles/sample_functions.h"
#include "pipe/brelvm/shader/handle_uses.h"
#include "util/hash/hash.h"

namespace brelind {
namespace {

// Used where no sampler takes part: for fetches, for textures without a format, and for sampler
// indices beyond the matrix's list.
constexpr static_sampler_key no_sampler = {};

// Sets the bit, and says whether it was set already.
bool test_and_set(std::atomic<uint64_t>& word, unsigned bit) {
  // Being one atomic step, this tells exactly one of several threads that the bit was clear.
  // Relaxed order is enough, because the tables themselves are guarded by the mutex.
  return word.fetch_or(uint64_t{1} << bit, std::memory_order_relaxed) & (uint64_t{1} << bit);
}

// Lists the set bits in ascending order, counted across the words: {0b101, 0b10} gives 0, 2 and
// 65.
std::vector<unsigned> bits_of(std::span<const std::atomic<uint64_t>> words) {
  std::vector<unsigned> bits;
  for (size_t w = 0; w < words.size(); ++w)
    for (uint64_t word = words[w].load(std::memory_order_relaxed); word; word &= word - 1)
      bits.push_back(w * 64 + std::countr_zero(word));
  return bits;
}

bool is_fetch(unsigned key) { return sample_key::from_word(key).op == sample_op::fetch; }

// The part of the matrix that takes its lock. Every function here is called with it held.
class locked_matrix {
 public:
  // The lock is held for as long as the object lives, which for a temporary is to the end of the
  // full expression. The mutex is not recursive, so a thread must not make a second one meanwhile.
  explicit locked_matrix(lp_sample_fn_matrix& matrix) : matrix_(matrix), lock_(matrix.mutex) {}

  lp_handle_compiler& compiler() { return *matrix_.compiler; }

  // The trampoline of the key, made when the first record needs it.
  void* trampoline(unsigned key) {
    // One trampoline per key serves all records and samplers. A null result is not remembered, so
    // the next use tries again.
    void*& entry = matrix_.trampolines[key];
    if (!entry) entry = compiler().trampoline(sample_key::from_word(key));
    return entry;
  }

  // With a sampler, fetches are left to the fetch array; without one, every key gets the function itself.
  void fill(const static_texture_key& state, const static_sampler_key* sampler, lp_sample_fn_array& array) {
    // Covers the keys registered so far; later ones arrive through add_key(). Slots that are
    // filled already stay as they are.
    for (const unsigned key : bits_of(matrix_.sample_keys)) {
      if (sampler && is_fetch(key)) continue;
      if (!array[key])
        array[key] =
            sampler ? trampoline(key) : compiler().sample_function(state, no_sampler, sample_key::from_word(key));
    }
  }

  // Publishes a longer list of rows; readers may still hold the old one, which stays.
  void set_rows(lp_texture_fn_table& record, std::vector<lp_sample_fn_array*> rows) {
    auto list = std::make_unique<lp_sample_fn_array*[]>(std::max<size_t>(rows.size(), 1));
    std::ranges::copy(rows, list.get());
    record.rows = std::move(rows);
    // The list is stored before the count. A reader that loads the count first, with acquire
    // order, therefore finds a list with at least that many rows.
    std::atomic_ref(record.functions.sample_functions)
        .store(reinterpret_cast<void***>(list.get()), std::memory_order_release);
    std::atomic_ref(record.functions.sampler_count).store(record.rows.size(), std::memory_order_release);
    // The record keeps each list it has published. Old and new lists point to the same arrays, so
    // a slot filled later is seen through either.
    record.row_lists.push_back(std::move(list));
  }

  lp_sample_fn_array* new_array(lp_texture_fn_table& record) {
    // The record owns the array and the rows only point to it. Its slots start out null, which
    // fill() takes as not yet made.
    return record.arrays.emplace_back(std::make_unique<lp_sample_fn_array>()).get();
  }

  // One more row, for the sampler at the end of the matrix's list.
  void add_row(lp_texture_fn_table& record) {
    std::vector<lp_sample_fn_array*> rows = record.rows;
    if (record.state.format != PIPE_FORMAT_NONE) {
      lp_sample_fn_array* array = new_array(record);
      // Row n belongs to sampler n, so the number of rows so far is the index of the sampler to
      // add: a record with two rows gets its third for samplers[2].
      fill(record.state, &matrix_.samplers[rows.size()], *array);
      rows.push_back(array);
    } else if (rows.empty()) {
      lp_sample_fn_array* array = new_array(record);
      fill(record.state, nullptr, *array);
      rows.push_back(array);
    } else {
      // Without a format the sampler makes no difference, so every row points to the first array:
      // three samplers give {a, a, a}.
      rows.push_back(rows.front());
    }
    set_rows(record, std::move(rows));
  }

  void complete_sampled(lp_texture_fn_table& record) {
    while (record.rows.size() < matrix_.samplers.size()) add_row(record);
    // With no sampler given, this compiles the functions at once instead of on first use.
    fill(record.state, nullptr, record.fetch);
    record.functions.fetch_functions = record.fetch.data();
    if (!record.functions.size_function) record.functions.size_function = compiler().size_function(record.state, false);
    if (!record.functions.samples_function)
      record.functions.samples_function = compiler().size_function(record.state, true);
  }

  void complete_storage(lp_texture_fn_table& record) {
    record.functions.image_functions = record.image.data();
    // The operations share a single 64-bit word, so their indices must stay below 64.
    for (const unsigned index : bits_of({&matrix_.image_ops, 1}))
      if (!record.image[index]) record.image[index] = compiler().image_function(record.state, index);
  }

  // A fetch is compiled at once for each sampled record. Other keys get the trampoline in every
  // row of a record with a format; without one, filling the first row is enough, as the others
  // share its array.
  void add_key(unsigned key) {
    for (const std::unique_ptr<lp_texture_fn_table>& record : matrix_.records) {
      if (!record->sampled) continue;
      if (is_fetch(key)) {
        record->fetch[key] = compiler().sample_function(record->state, no_sampler, sample_key::from_word(key));
      } else if (record->state.format != PIPE_FORMAT_NONE) {
        for (lp_sample_fn_array* array : record->rows) (*array)[key] = trampoline(key);
      } else if (!record->rows.empty()) {
        (*record->rows.front())[key] =
            compiler().sample_function(record->state, no_sampler, sample_key::from_word(key));
      }
    }
  }

  void add_image_op(unsigned index) {
    for (const std::unique_ptr<lp_texture_fn_table>& record : matrix_.records)
      if (record->storage) record->image[index] = compiler().image_function(record->state, index);
  }

  lp_texture_fn_table& add_texture(const static_texture_key& state, bool sampled) {
    auto found = std::ranges::find_if(matrix_.records, [&](const auto& record) { return record->state == state; });
    if (found == matrix_.records.end()) {
      // Records are allocated one by one because handles keep the address of their functions
      // member, which must not move when the list grows.
      auto record = std::make_unique<lp_texture_fn_table>();
      record->state = state;
      record->matrix = &matrix_;
      found = matrix_.records.insert(matrix_.records.end(), std::move(record));
    }
    lp_texture_fn_table& record = **found;
    // One record serves both sampling and storage of the same state. Each side is completed when a
    // handle first needs it, and from then on add_key(), add_image_op() and add_sampler() keep it
    // up to date.
    bool& flag = sampled ? record.sampled : record.storage;
    if (!flag) {
      flag = true;
      sampled ? complete_sampled(record) : complete_storage(record);
    }
    return record;
  }

  uint32_t add_sampler(const static_sampler_key& sampler) {
    if (const auto found = std::ranges::find(matrix_.samplers, sampler); found != matrix_.samplers.end())
      return found - matrix_.samplers.begin();
    // Descriptors hold the index, so samplers may only be appended, never reordered. The new one
    // must be in the list before add_row() runs, which reads it from there. The third distinct
    // sampler gets index 2, and each sampled record a row 2.
    matrix_.samplers.push_back(sampler);
    for (const std::unique_ptr<lp_texture_fn_table>& record : matrix_.records)
      if (record->sampled) add_row(*record);
    return matrix_.samplers.size() - 1;
  }

 private:
  lp_sample_fn_matrix& matrix_;
  const std::scoped_lock<std::mutex> lock_;
};

void add_sample_key(lp_sample_fn_matrix& matrix, sample_key key) {
  const unsigned word = key.word();
  // The bit is set before the lock is taken. A record completed in between finds the bit in
  // fill(), and one completed earlier gets the key from add_key(), so none misses it. Key 70 is
  // bit 6 of word 1.
  if (test_and_set(matrix.sample_keys[word / 64], word % 64)) return;
  locked_matrix(matrix).add_key(word);
}

void add_image_op(lp_sample_fn_matrix& matrix, const nir_intrinsic_instr& instr) {
  const std::optional<unsigned> index = brelvm_image_function_of(instr);
  if (!index || test_and_set(matrix.image_ops, *index)) return;
  locked_matrix(matrix).add_image_op(*index);
}

// The texture state of a handle does not depend on the sizes being powers of two: its functions read them.
static_texture_key handle_state(static_texture_key state) {
  state.pot_width = state.pot_height = state.pot_depth = false;
  return state;
}

lp_sample_fn_matrix& matrix_of(pipe_context* pipe) { return lanepipe_context_of(pipe).sample_matrix; }

// Called by the trampolines from generated code. A hit takes no lock; a miss compiles the function
// while holding it.
void* lookup(lp_sample_fn_matrix* matrix, lp_texture_fn_table* record, const brelvm_descriptor* sampler, uint32_t key) {
  const lp_handle_cache_key cache_key = {record, sampler->texture.sampler_index, key};
  const lp_handle_cache* cache = matrix->cache.load(std::memory_order_acquire);
  if (const auto found = cache->find(cache_key); found != cache->end()) return found->second;

  locked_matrix locked(*matrix);
  // Another thread may have added the function while this one waited for the lock. Holding the
  // mutex already gives the needed ordering, hence the relaxed load.
  cache = matrix->cache.load(std::memory_order_relaxed);
  if (const auto found = cache->find(cache_key); found != cache->end()) return found->second;
  const static_sampler_key& state =
      cache_key.sampler_index < matrix->samplers.size() ? matrix->samplers[cache_key.sampler_index] : no_sampler;
  void* function = locked.compiler().sample_function(record->state, state, sample_key::from_word(key));
  // What has no function samples as nothing bound does.
  if (!function) function = locked.compiler().sample_function({}, state, sample_key::from_word(key));
  // Other threads may be searching the current cache, so it is never changed in place. A copy with
  // the new entry replaces it, and the old one stays in retired until the next publication.
  auto copy = std::make_unique<lp_handle_cache>(*cache);
  copy->emplace(cache_key, function);
  matrix->cache.store(copy.get(), std::memory_order_release);
  matrix->retired.push_back(std::move(copy));
  return function;
}

uint64_t create_texture_handle(pipe_context* pipe, pipe_sampler_view* view, const pipe_sampler_state& sampler) try {
  lp_sample_fn_matrix& matrix = matrix_of(pipe);
  auto handle = std::make_unique<lp_handle_rec>();
  static_sampler_key sampler_state;
  fill_static_sampler_key(sampler_state, &sampler);
  uint32_t sampler_index;
  {
    // One lock covers both additions, and it ends before the descriptor is filled in, which
    // touches only the new handle.
    locked_matrix locked(matrix);
    if (view && view->texture) {
      static_texture_key state;
      fill_static_texture_key(state, view);
      handle->descriptor.functions = &locked.add_texture(handle_state(state), true).functions;
      handle->resource = view->texture;
    }
    sampler_index = locked.add_sampler(sampler_state);
  }
  handle->descriptor.texture = lp_jit_texture_from_view(view);
  // Must follow the assignment above, which overwrites the whole texture descriptor. lookup()
  // reads the index from here.
  handle->descriptor.texture.sampler_index = sampler_index;
  handle->descriptor.sampler = lp_jit_sampler_from_pipe(sampler);
  // The counts go up last, so running out of memory earlier leaves them unchanged and yields
  // handle 0.
  if (handle->resource) ++lanepipe_resource_of(handle->resource.get()).handles;
  ++matrix.live_handles;
  // The handle's value is the address of its record, which belongs to the handle until
  // delete_handle() takes it back.
  return uint64_t(uintptr_t(handle.release()));
} catch (const std::bad_alloc&) {
  return 0;
}

uint64_t create_image_handle(pipe_context* pipe, const pipe_image_view& view) try {
  if (!view.resource) return 0;
  lp_sample_fn_matrix& matrix = matrix_of(pipe);
  static_texture_key state;
  fill_static_image_key(state, &view);
  // A view of one layer is treated as a texture without layers: layers 3 to 3 of a 2D array become
  // a 2D image, while 0 to 3 stay an array. Tiled 3D textures keep their target. Buffers are left
  // out because u.tex does not describe them.
  if (view.resource->target != PIPE_BUFFER && view.u.tex.first_layer == view.u.tex.last_layer) {
    if (state.target == PIPE_TEXTURE_1D_ARRAY) state.target = PIPE_TEXTURE_1D;
    if (state.target == PIPE_TEXTURE_2D_ARRAY || (state.target == PIPE_TEXTURE_3D && !state.tiled))
      state.target = PIPE_TEXTURE_2D;
    if (state.target == PIPE_TEXTURE_CUBE_ARRAY) state.target = PIPE_TEXTURE_CUBE;
  }
  auto handle = std::make_unique<lp_handle_rec>();
  handle->descriptor.functions = &locked_matrix(matrix).add_texture(handle_state(state), false).functions;
  handle->descriptor.image = lp_jit_image_from_pipe(view);
  handle->resource = view.resource;
  ++lanepipe_resource_of(view.resource.get()).handles;
  ++matrix.live_handles;
  return uint64_t(uintptr_t(handle.release()));
} catch (const std::bad_alloc&) {
  return 0;
}

// The functions stay with their records.
void delete_handle(pipe_context* pipe, uint64_t value) {
  // Takes ownership at once but frees the record only on return, after the scenes have finished.
  // Handle 0 is ignored.
  const std::unique_ptr<lp_handle_rec> handle(reinterpret_cast<lp_handle_rec*>(uintptr_t(value)));
  if (!handle) return;
  // Draws queued so far may still read through it.
  lanepipe_context_of(pipe).scenes.finish();
  if (handle->resource) --lanepipe_resource_of(handle->resource.get()).handles;
  --matrix_of(pipe).live_handles;
}

}  // namespace

// Hashes the key's raw bytes, so the struct must have no padding, or equal keys could hash
// differently.
size_t lp_handle_cache_hash::operator()(const lp_handle_cache_key& key) const { return hash_data64(&key, sizeof(key)); }

lp_sample_fn_matrix::lp_sample_fn_matrix(pipe_screen& screen, const draw_disk_cache& disk_cache)
    : lookup(brelind::lookup), screen(screen), compiler(std::make_unique<lp_handle_compiler>(screen, disk_cache)) {
  // An empty cache from the start spares lookup() a test for null. The list of retired caches owns
  // the current one too.
  auto empty = std::make_unique<const lp_handle_cache>();
  cache.store(empty.get(), std::memory_order_relaxed);
  retired.push_back(std::move(empty));
}

// Defined here because the compiler is held by a unique_ptr, whose destruction needs the complete
// type.
lp_sample_fn_matrix::~lp_sample_fn_matrix() = default;

lp_handle_compiler::lp_handle_compiler(pipe_screen& screen, const draw_disk_cache& disk_cache)
    : screen_(screen), disk_cache_(disk_cache) {}

lp_handle_compiler::~lp_handle_compiler() = default;

void lp_install_handle_operations(pipe_context& pipe) {
  pipe.create_texture_handle = create_texture_handle;
  pipe.delete_texture_handle = delete_handle;
  pipe.create_image_handle = create_image_handle;
  pipe.delete_image_handle = delete_handle;
}

// Returns whether the shader uses handles at all, and registers the functions it calls on the way.
bool lp_register_shader_sample_functions(lp_sample_fn_matrix& matrix, pipe_shader_ir type, const nir_shader* shader) {
  if (type != PIPE_SHADER_IR_NIR || !shader) return false;
  // Only what goes through a handle calls these functions.
  bool names_handles = false;
  for (const nir_function_impl& impl : shader->impls())
    for (const nir_instr& instr : impl.each()) {
      if (const auto* tex = instr.as<nir_tex_instr>()) {
        if (tex->src_index(nir_tex_src_texture_handle) < 0) continue;
        names_handles = true;
        // A texture instruction that does not sample, such as a size query, has no key to register
        // but still counts as using a handle.
        if (brelvm_tex_samples(*tex)) add_sample_key(matrix, brelvm_tex_sample_key(*tex));
      } else if (const auto* intrinsic = instr.as<nir_intrinsic_instr>()) {
        // The number of sources is tested first, as src[0] exists only if there is one.
        if (!intrinsic->info().num_srcs || !brelvm_is_handle(intrinsic->src[0]) ||
            !brelvm_image_function_of(*intrinsic).has_value())
          continue;
        names_handles = true;
        add_image_op(matrix, *intrinsic);
      }
    }
  return names_handles;
}

void lp_publish_sample_functions(lp_sample_fn_matrix& matrix, fence_handle* const* fence) {
  if (!fence || !*fence || matrix.cache.load(std::memory_order_relaxed)->empty()) return;
  // Then no code that this context has queued reads the tables or the cache any more.
  matrix.screen.fence_finish(&matrix.screen, nullptr, *fence, PIPE_TIMEOUT_INFINITE);
  const std::scoped_lock lock(matrix.mutex);
  const lp_handle_cache* cache = matrix.cache.load(std::memory_order_relaxed);
  for (const auto& [key, function] : *cache) {
    lp_texture_fn_table& record = *key.record;
    // Replaces the trampoline in the slot, so that later calls reach the function directly.
    // Entries whose sampler index has no row are dropped, and are looked up anew if needed.
    if (key.sampler_index < record.rows.size()) (*record.rows[key.sampler_index])[key.key] = function;
  }
  auto empty = std::make_unique<const lp_handle_cache>();
  // The empty cache must be in place before the list is cleared, since that frees the cache just
  // read as well as the older ones.
  matrix.cache.store(empty.get(), std::memory_order_release);
  matrix.retired.clear();
  matrix.retired.push_back(std::move(empty));
}

}  // namespace brelind
