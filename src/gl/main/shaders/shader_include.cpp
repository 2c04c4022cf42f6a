/*
 * Keeps the named strings that shaders can include, as a tree with one node for each path
 * component, shared by the contexts of a share group. Paths are parsed into components and walked
 * from the root, or from a search path when they are relative. The commands lock the tree's mutex
 * around each use of the tree, and the tree's own methods take no lock, so their callers must hold
 * it. Search paths exist only while glCompileShaderIncludeARB runs; at other times only absolute
 * paths are valid.
 */
#include "gl/records/shaders/shader_include.h"

#include <cctype>
#include <cstring>
#include <mutex>

#include "gl/glapi/commands.h"
#include "gl/main/shaders/shader_compile.h"
#include "gl/main/shaders/shader_lookup.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/context/shared_state.h"

namespace brelind {
namespace {

// A zero byte, which a name given with its length can hold, is none: strchr would find the terminator.
bool is_path_character(char c) {
  // The cast is needed because isalnum is undefined for negative values, which a plain char can
  // have.
  return std::isalnum(static_cast<unsigned char>(c)) || (c && std::strchr("^. _+*%[](){}|&~=!:;,?-", c));
}

// A copy of a string argument: any negative length means that it is terminated.
std::optional<std::string> copy_string_arg(gl_context& ctx, const GLchar* text, GLint length, const char* caller) {
  if (!text) {
    gl_record_error(ctx, GL_INVALID_VALUE, "%s(NULL string)", caller);
    return std::nullopt;
  }
  // A given length is taken as it is, so the copy may hold zero bytes; in a path, parse then
  // refuses them.
  return length < 0 ? std::string(text) : std::string(text, size_t(length));
}

shader_include_tree& include_tree(gl_context& ctx) { return ctx.shared->shader_includes; }

// The string that a path names, or null after recording the error of the caller.
const std::string* named_string(gl_context& ctx, GLint name_length, const GLchar* name, const char* caller,
                                std::string& path) {
  std::optional<std::string> copy = copy_string_arg(ctx, name, name_length, caller);
  if (!copy) return nullptr;
  path = std::move(*copy);
  const shader_include_tree::node* node = include_tree(ctx).find(path);
  if (!node) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(no string associated with path %s)", caller, path.c_str());
  return &*node->string;
}

}  // namespace

// Splits a path into components and resolves "." and "..": "/a/./b/../c" gives a, c. Refused are
// empty paths, a slash at the end, two slashes in a row, characters outside the set, and relative
// paths while no search path is set. The result can be empty, as for "/.", which names the root;
// callers that need a string must check for that.
std::optional<include_path> shader_include_tree::parse(std::string_view path) const {
  if (path.empty() || path.back() == '/' || (search_paths.empty() && path.front() != '/')) return std::nullopt;
  for (size_t i = 1; i < path.size(); ++i)
    if (!(is_path_character(path[i]) || (path[i] == '/' && path[i - 1] != '/'))) return std::nullopt;
  if (path.front() != '/' && !is_path_character(path.front())) return std::nullopt;
  include_path components;
  size_t start = path.front() == '/' ? 1 : 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    if (component == "..") {
      // At the root ".." has nothing to remove and stays there, so "/../a" is the same as "/a".
      if (!components.empty()) components.pop_back();
    } else if (component != "." && !component.empty()) {
      components.emplace_back(component);
    }
    // Steps over the slash. After the last component end is the size, so start passes it and the
    // loop ends.
    start = end + 1;
  }
  return components;
}

// Follows base and then relative from the root, so a search path of a with b/c reaches a, b, c. A
// node without a string only leads to others and counts as not found.
const shader_include_tree::node* shader_include_tree::walk(const include_path& base,
                                                           const include_path& relative) const {
  const node* at = &root_;
  for (const include_path* part : {&base, &relative})
    for (const std::string& component : *part) {
      const auto child = at->children.find(component);
      if (child == at->children.end()) return nullptr;
      at = child->second.get();
    }
  return at->string ? at : nullptr;
}

const shader_include_tree::node* shader_include_tree::find(std::string_view path) {
  const std::optional<include_path> components = parse(path);
  if (!components || components->empty()) return nullptr;
  if (path.front() == '/') return walk({}, *components);
  // The search path of the last hit is tried before the rest: if it was the second, a name present
  // in both the first and the second comes from the second. The bound matters because the cursor
  // can outlast the list it was set for.
  if (cursor_ < search_paths.size())
    if (const node* found = walk(search_paths[cursor_], *components)) return found;
  for (unsigned i = 0; i < search_paths.size(); ++i)
    if (const node* found = walk(search_paths[i], *components)) {
      cursor_ = i;
      return found;
    }
  return nullptr;
}

// Creates the nodes that are missing on the way, without strings, so they stay invisible to find
// until they are given one.
shader_include_tree::node& shader_include_tree::make(const include_path& path) {
  node* at = &root_;
  for (const std::string& component : path) {
    std::unique_ptr<node>& child = at->children[component];
    if (!child) child = std::make_unique<node>();
    at = child.get();
  }
  return *at;
}

// Gives a copy of the text, which stays valid whatever later happens to the tree.
std::optional<std::string> shader_include_tree::lookup_include(std::string_view path) {
  const node* found = find(path);
  return found ? found->string : std::nullopt;
}

void glNamedStringARB(GLenum type, GLint name_length, const GLchar* name, GLint string_length, const GLchar* string) {
  gl_context& ctx = current_context();
  constexpr const char* caller = "glNamedStringARB";
  if (type != GL_SHADER_INCLUDE_ARB) return gl_record_error(ctx, GL_INVALID_VALUE, "%s(invalid type)", caller);
  std::optional<std::string> path = copy_string_arg(ctx, name, name_length, caller);
  if (!path) return;
  // Both arguments are copied before the lock is taken, so a null string is refused without
  // touching the tree.
  std::optional<std::string> text = copy_string_arg(ctx, string, string_length, caller);
  if (!text) return;
  shader_include_tree& tree = include_tree(ctx);
  std::lock_guard lock(tree.mutex);
  const std::optional<include_path> components = tree.parse(*path);
  if (!components || components->empty())
    return gl_record_error(ctx, GL_INVALID_VALUE, "glNamedStringARB(invalid name %s)", path->c_str());
  // A name that already has a string gets the new one in its place.
  tree.make(*components).string = std::move(*text);
}

void glDeleteNamedStringARB(GLint name_length, const GLchar* name) {
  gl_context& ctx = current_context();
  shader_include_tree& tree = include_tree(ctx);
  std::lock_guard lock(tree.mutex);
  std::string path;
  // The lookup has shown that the path parses and its node exists, so make creates nothing here.
  // Only the string goes; the node stays, since longer paths may lead through it.
  if (named_string(ctx, name_length, name, "glDeleteNamedStringARB", path)) tree.make(*tree.parse(path)).string.reset();
}

// A null, malformed or unknown name is simply false; no error is recorded.
GLboolean glIsNamedStringARB(GLint name_length, const GLchar* name) {
  if (!name) return false;
  gl_context& ctx = current_context();
  shader_include_tree& tree = include_tree(ctx);
  std::lock_guard lock(tree.mutex);
  return tree.find(name_length < 0 ? std::string(name) : std::string(name, size_t(name_length))) != nullptr;
}

void glGetNamedStringARB(GLint name_length, const GLchar* name, GLsizei buffer_size, GLint* length, GLchar* string) {
  gl_context& ctx = current_context();
  shader_include_tree& tree = include_tree(ctx);
  std::lock_guard lock(tree.mutex);
  std::string path;
  const std::string* text = named_string(ctx, name_length, name, "glGetNamedStringARB", path);
  if (!text || buffer_size < 1) return;
  // One byte is left for the terminator: "abcdef" into a buffer of 5 gives "abcd" and a length of
  // 4, which leaves the terminator out.
  const size_t copied = std::min(text->size(), size_t(buffer_size - 1));
  std::memcpy(string, text->data(), copied);
  string[copied] = '\0';
  if (length) *length = GLint(copied);
}

void glGetNamedStringivARB(GLint name_length, const GLchar* name, GLenum pname, GLint* params) {
  gl_context& ctx = current_context();
  shader_include_tree& tree = include_tree(ctx);
  std::lock_guard lock(tree.mutex);
  std::string path;
  const std::string* text = named_string(ctx, name_length, name, "glGetNamedStringivARB", path);
  if (!text) return;
  switch (pname) {
    // Counts the terminator, unlike the length from glGetNamedStringARB: "abc" gives 4, the buffer
    // size that holds it whole.
    case GL_NAMED_STRING_LENGTH_ARB: *params = GLint(text->size() + 1); return;
    case GL_NAMED_STRING_TYPE_ARB: *params = GL_SHADER_INCLUDE_ARB; return;
    default: return gl_record_error(ctx, GL_INVALID_ENUM, "%s(pname)", "glGetNamedStringivARB");
  }
}

void glCompileShaderIncludeARB(GLuint shader, GLsizei count, const GLchar* const* paths, const GLint* lengths) {
  gl_context& ctx = current_context();
  constexpr const char* caller = "glCompileShaderIncludeARB";
  if (count > 0 && !paths) return gl_record_error(ctx, GL_INVALID_VALUE, "%s(count > 0 && path == NULL)", caller);
  shader_include_tree& tree = include_tree(ctx);
  std::lock_guard lock(tree.mutex);
  // Search paths are parsed before any is set, so that they must be absolute.
  std::vector<include_path> search_paths;
  for (GLsizei i = 0; i < count; ++i) {
    const std::optional<std::string> path = copy_string_arg(ctx, paths[i], lengths ? lengths[i] : -1, caller);
    if (!path) return;
    std::optional<include_path> components = tree.parse(*path);
    if (!components) return gl_record_error(ctx, GL_INVALID_VALUE, "glNamedStringARB(invalid name %s)", path->c_str());
    search_paths.push_back(std::move(*components));
  }
  // Set only once all paths have parsed, so a bad one leaves no partial list behind.
  tree.search_paths = std::move(search_paths);
  if (const ref<shader_object> found = lookup_shader(ctx, shader))
    compile_shader(ctx, found.get());
  else
    gl_record_error(ctx, GL_INVALID_OPERATION, "%s(shader)", caller);
  // The paths belong to this one compile. Clearing them makes relative paths invalid again, and
  // the cursor goes back so that the next list is searched from its start.
  tree.search_paths.clear();
  tree.set_include_cursor(0);
}

}  // namespace brelind
