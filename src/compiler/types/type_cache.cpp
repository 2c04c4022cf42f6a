// The process-wide cache in which derived types are interned.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "compiler/types/glsl_type.h"
#include "util/threads/simple_mutex.h"

namespace brelind {
namespace {

// Names are left out where the other fields determine them, so that a search needs no formatted name. Those of
// structures, blocks and their members go in: a shader may declare any number of structures that differ only by
// name, and each must still be found in constant time.
struct type_hash {
  size_t operator()(const glsl_type* type) const {
    size_t hash = type->base_type;
    const auto mix = [&](size_t value) { hash = hash * 13 + value; };
    const auto mix_name = [&](const char* name) { mix(std::hash<std::string_view>{}(name)); };
    mix(type->components());
    mix(type->length);
    mix(type->explicit_stride);
    mix(reinterpret_cast<uintptr_t>(type->array_element));
    for (const glsl_field_record& field : type->fields()) {
      mix(reinterpret_cast<uintptr_t>(field.type));
      mix_name(field.name);
      mix(size_t(field.location));
    }
    if (type->is_subroutine() || type->is_struct_or_interface()) mix_name(type->name);
    return hash;
  }
};

struct type_equal {
  bool operator()(const glsl_type* a, const glsl_type* b) const {
    if (a->base_type != b->base_type) return false;
    switch (a->base_type) {
      case GLSL_TYPE_STRUCT:
      case GLSL_TYPE_INTERFACE: return glsl_struct_types_match(a, b, true, true, true);
      case GLSL_TYPE_SUBROUTINE: return std::string_view(a->name) == b->name;
      case GLSL_TYPE_COOPERATIVE_MATRIX:
        return std::bit_cast<uint32_t>(a->cmat_desc) == std::bit_cast<uint32_t>(b->cmat_desc);
      case GLSL_TYPE_ARRAY:
        return a->array_element == b->array_element && a->length == b->length &&
               a->explicit_stride == b->explicit_stride;
      default:
        return a->vector_elements == b->vector_elements && a->matrix_columns == b->matrix_columns &&
               a->row_major == b->row_major && a->explicit_stride == b->explicit_stride &&
               a->explicit_alignment == b->explicit_alignment;
    }
  }
};

// The outermost dimension is written first: two of vec4[3] are vec4[2][3].
std::string array_name(const glsl_type& array) {
  std::string name = array.array_element->name;
  const std::string dimension = "[" + (array.length ? std::to_string(array.length) : "") + "]";
  return name.insert(std::min(name.find('['), name.size()), dimension);
}

std::string name_of(const glsl_type& type) {
  char text[128];
  if (type.is_array()) return array_name(type);
  if (type.is_cmat()) {
    constexpr const char* uses[] = {"NONE", "A", "B", "ACCUMULATOR"};
    const glsl_cmat_description& cmat = type.cmat_desc;
    std::snprintf(text, sizeof text, "coopmat<%s, %s, %u, %u, %s>", glsl_cmat_element_type(&type)->name,
                  scope_name(cmat.scope), cmat.rows, cmat.columns, uses[std::min(cmat.use, GLSL_CMAT_USE_ACCUMULATOR)]);
    return text;
  }
  if (!type.is_numeric_or_bool()) return type.name;
  std::snprintf(text, sizeof text, "%sx%ua%uB%s", type.name, type.explicit_stride, type.explicit_alignment,
                type.row_major ? "RM" : "");
  return text;
}

// A derived type with the text and members that it points to, freed when nothing holds it any more.
struct cached_type : glsl_type {
  explicit cached_type(const glsl_type& probe) : glsl_type(probe) { interned = true; }

  // Calls `visit` with each of its elements and members that the cache made, each of which it holds.
  void for_each_interned_part(auto visit) const {
    const auto visit_if_interned = [&](const glsl_type* part) {
      if (part && part->interned) visit(static_cast<cached_type*>(const_cast<glsl_type*>(part)));
    };
    visit_if_interned(array_element);
    for (const glsl_field_record& field : fields()) visit_if_interned(field.type);
  }

  std::string own_name;
  std::vector<glsl_field_record> members;
  std::unique_ptr<char[]> member_names;  // one after the other, each with its terminator
  unsigned holders = 0;                  // scopes, the types made of it, and the cache for a type made in none
  bool held_by_cache = false;
  cached_type* next_dying = nullptr;  // while the types that nothing holds are freed
};

}  // namespace

// Guarded by the cache's lock, as is the count of holders of every type that it lists.
struct glsl_type_scope {
  reference_count reference;
  uint64_t generation = 0;  // of the cache whose types `held` lists
  std::unordered_set<cached_type*> held;
};

namespace {

class glsl_type_cache {
 public:
  glsl_type_cache(const glsl_type_cache&) = delete;
  glsl_type_cache& operator=(const glsl_type_cache&) = delete;
  explicit glsl_type_cache(uint64_t generation) : generation_(generation) {}
  ~glsl_type_cache() {
    for (const glsl_type* type : index_) delete static_cast<const cached_type*>(type);
  }

  // The one record that equals `probe`, which may point at the caller's names and members, held by `scope`, or by
  // the cache when there is none.
  const glsl_type* intern(const glsl_type& probe, glsl_type_scope* scope) {
    cached_type* type = find_or_make(probe);
    if (!scope) {
      if (!std::exchange(type->held_by_cache, true)) ++type->holders;
    } else {
      if (scope->generation != generation_) {
        scope->held.clear();  // those types went with an earlier cache
        scope->generation = generation_;
      }
      if (scope->held.insert(type).second) ++type->holders;
    }
    return type;
  }

  // Lets go of what `scope` holds, and frees each type that nothing holds any more. Allocates nothing, since it runs
  // in destructors, and when memory has run out.
  void release(glsl_type_scope& scope) {
    if (scope.generation != generation_) return;
    cached_type* dying = nullptr;
    const auto let_go = [&](cached_type* type) {
      if (--type->holders > 0) return;
      type->next_dying = dying;
      dying = type;
    };
    for (cached_type* type : scope.held) let_go(type);
    while (cached_type* type = dying) {
      dying = type->next_dying;
      index_.erase(type);
      type->for_each_interned_part(let_go);
      delete type;
    }
  }

  size_t size() const { return index_.size(); }

 private:
  cached_type* find_or_make(const glsl_type& probe) {
    if (const auto found = index_.find(&probe); found != index_.end())
      return static_cast<cached_type*>(const_cast<glsl_type*>(*found));
    auto type = std::make_unique<cached_type>(probe);
    type->own_name = name_of(probe);
    type->name = type->own_name.c_str();
    if (probe.is_struct_or_interface()) {
      type->members.assign(probe.fields().begin(), probe.fields().end());
      size_t length = 0;
      for (const glsl_field_record& field : type->members) length += std::strlen(field.name) + 1;
      type->member_names = std::make_unique_for_overwrite<char[]>(length);
      char* next = type->member_names.get();
      for (glsl_field_record& field : type->members) {
        const size_t size = std::strlen(field.name) + 1;
        field.name = static_cast<const char*>(std::memcpy(next, field.name, size));
        next += size;
      }
      type->field_records = type->members.data();
    }
    summarise_leaves(*type);
    index_.insert(type.get());
    type->for_each_interned_part([](cached_type* part) { ++part->holders; });
    return type.release();
  }

  // From the members, which are interned already and so summarised.
  static void summarise_leaves(glsl_type& type) {
    static_assert(GLSL_TYPE_ERROR < std::numeric_limits<decltype(glsl_type::leaf_base_types)>::digits,
                  "a summary has a bit for each base type");
    if (type.is_array()) {
      type.leaf_base_types = glsl_type_leaf_base_types(type.array_element);
      type.holds_array = true;
    }
    for (const glsl_field_record& field : type.fields()) {
      type.leaf_base_types |= glsl_type_leaf_base_types(field.type);
      type.holds_array |= field.type->holds_array;
    }
  }

  uint64_t generation_;
  std::unordered_set<const glsl_type*, type_hash, type_equal> index_;
};

constinit simple_mutex cache_lock;
// Never destroyed at exit, so that the order of destructors cannot take the cache from a user that is still running.
[[clang::no_destroy]] constinit std::unique_ptr<glsl_type_cache> cache;
constinit unsigned cache_users = 0;
constinit uint64_t cache_generations = 0;  // caches made so far; scopes tell their cache by it
constinit thread_local glsl_type_scope* current_scope = nullptr;

const glsl_type* intern(const glsl_type& probe) {
  std::scoped_lock lock(cache_lock);
  if (!cache) cache = std::make_unique<glsl_type_cache>(++cache_generations);
  return cache->intern(probe, current_scope);
}

const glsl_type* intern_named(glsl_type probe, std::string_view name) {
  const std::string terminated(name);
  probe.name = terminated.c_str();
  return intern(probe);
}

}  // namespace

void ref_acquire(glsl_type_scope* scope) { scope->reference.acquire(); }

void ref_release(glsl_type_scope* scope) {
  if (!scope->reference.release()) return;
  {
    std::scoped_lock lock(cache_lock);
    if (cache) cache->release(*scope);
  }
  delete scope;
}

ref<glsl_type_scope> glsl_type_scope_create() {
  return ref<glsl_type_scope>::adopt(new (std::nothrow) glsl_type_scope);
}

glsl_type_scope* glsl_current_type_scope() { return current_scope; }

glsl_type_scope_guard::glsl_type_scope_guard(glsl_type_scope* scope) : outer_(std::exchange(current_scope, scope)) {}

glsl_type_scope_guard::~glsl_type_scope_guard() { current_scope = outer_; }

size_t glsl_type_cache_size() {
  std::scoped_lock lock(cache_lock);
  return cache ? cache->size() : 0;
}

void glsl_type_cache_acquire() {
  std::scoped_lock lock(cache_lock);
  ++cache_users;
}

void glsl_type_cache_release() {
  std::scoped_lock lock(cache_lock);
  if (--cache_users > 0) return;
  cache.reset();
}

const glsl_type* glsl_explicit_matrix_type_get(glsl_base_type base, unsigned rows, unsigned columns,
                                               unsigned explicit_stride, bool row_major, unsigned explicit_alignment) {
  if (base == GLSL_TYPE_VOID) return glsl_void_type;
  glsl_type probe = *glsl_simple_type_get(base, rows, columns);
  if (probe.is_error()) return glsl_error_type;
  probe.explicit_stride = explicit_stride;
  probe.explicit_alignment = explicit_alignment;
  probe.row_major = row_major;
  return intern(probe);
}

const glsl_type* glsl_simple_explicit_type_get(glsl_base_type base, unsigned rows, unsigned columns,
                                               unsigned explicit_stride, bool row_major, unsigned explicit_alignment) {
  if (explicit_stride || explicit_alignment)
    return glsl_explicit_matrix_type_get(base, rows, columns, explicit_stride, row_major, explicit_alignment);
  return base == GLSL_TYPE_VOID ? glsl_void_type : glsl_simple_type_get(base, rows, columns);
}

const glsl_type* glsl_array_type_get(const glsl_type* element, unsigned length, unsigned explicit_stride) {
  return intern({.gl_type = element->gl_type,
                 .base_type = GLSL_TYPE_ARRAY,
                 .length = length,
                 .explicit_stride = explicit_stride,
                 .explicit_alignment = element->explicit_alignment,
                 .array_element = element});
}

const glsl_type* glsl_struct_type_get(std::span<const glsl_field_record> fields, std::string_view name, bool packed,
                                      unsigned explicit_alignment) {
  return intern_named({.base_type = GLSL_TYPE_STRUCT,
                       .packed = packed,
                       .length = uint32_t(fields.size()),
                       .explicit_alignment = explicit_alignment,
                       .field_records = fields.data()},
                      name);
}

const glsl_type* glsl_interface_type_get(std::span<const glsl_field_record> fields, glsl_interface_packing packing,
                                         bool row_major, std::string_view name) {
  return intern_named({.base_type = GLSL_TYPE_INTERFACE,
                       .interface_packing = packing,
                       .row_major = row_major,
                       .length = uint32_t(fields.size()),
                       .field_records = fields.data()},
                      name);
}

const glsl_type* glsl_cmat_type_get(glsl_cmat_description description) {
  return intern({.base_type = GLSL_TYPE_COOPERATIVE_MATRIX, .cmat_desc = description, .vector_elements = 1});
}

const glsl_type* glsl_subroutine_type_get(std::string_view name) {
  return intern_named({.base_type = GLSL_TYPE_SUBROUTINE, .vector_elements = 1, .matrix_columns = 1}, name);
}

}  // namespace brelind
