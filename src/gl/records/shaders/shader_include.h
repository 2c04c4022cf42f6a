// The named strings of GL_ARB_shading_language_include: a tree of slash-separated paths that the contexts of a share
// group have in common, which #include directives are resolved against.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/glsl/preprocess/preprocess.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

using include_path = std::vector<std::string>;  // its components, with "." and ".." resolved

// `mutex` guards the tree, the search paths and the cursor; the lookups of the preprocessor run while the compiling
// thread holds it.
class shader_include_tree final : public shader_include_source {
 public:
  struct node {
    std::map<std::string, std::unique_ptr<node>, std::less<>> children;
    std::optional<std::string> string;  // none for a folder
  };

  // Nothing for a path that is not valid. Relative paths are valid only while search paths are set.
  std::optional<include_path> parse(std::string_view path) const;
  // The node that holds the string the path names, if any.
  const node* find(std::string_view path);
  node& make(const include_path& path);

  std::optional<std::string> lookup_include(std::string_view path) override;
  unsigned include_cursor() const override { return cursor_; }
  void set_include_cursor(unsigned cursor) override { cursor_ = cursor; }

  simple_mutex mutex;
  std::vector<include_path> search_paths;  // those of the glCompileShaderIncludeARB that is running

 private:
  const node* walk(const include_path& base, const include_path& relative) const;

  node root_;
  unsigned cursor_ = 0;
};

}  // namespace brelind
