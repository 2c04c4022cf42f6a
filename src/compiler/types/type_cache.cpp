// The process-wide cache in which derived types are interned.
#include <bit>
#include <cstdio>
#include <deque>
#include <forward_list>
#include <limits>
#include <memory>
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

class glsl_type_cache {
 public:
  // The one record that equals `probe`, which may point at the caller's names and members.
  const glsl_type* intern(const glsl_type& probe) {
    if (const auto found = index_.find(&probe); found != index_.end()) return *found;
    glsl_type& type = types_.emplace_back(probe);
    type.name = keep(name_of(probe));
    if (probe.is_struct_or_interface()) {
      auto& fields = member_lists_.emplace_front(probe.fields().begin(), probe.fields().end());
      for (glsl_field_record& field : fields) field.name = keep(field.name);
      type.field_records = fields.data();
    }
    summarise_leaves(type);
    index_.insert(&type);
    return &type;
  }

 private:
  const char* keep(std::string name) { return names_.emplace_back(std::move(name)).c_str(); }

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

  std::unordered_set<const glsl_type*, type_hash, type_equal> index_;
  std::deque<glsl_type> types_;
  std::deque<std::string> names_;
  std::forward_list<std::vector<glsl_field_record>> member_lists_;
};

constinit simple_mutex cache_lock;
// Never destroyed at exit, so that the order of destructors cannot take the cache from a user that is still running.
[[clang::no_destroy]] constinit std::unique_ptr<glsl_type_cache> cache;
constinit unsigned cache_users = 0;

const glsl_type* intern(const glsl_type& probe) {
  std::scoped_lock lock(cache_lock);
  if (!cache) cache = std::make_unique<glsl_type_cache>();
  return cache->intern(probe);
}

const glsl_type* intern_named(glsl_type probe, std::string_view name) {
  const std::string terminated(name);
  probe.name = terminated.c_str();
  return intern(probe);
}

}  // namespace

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
