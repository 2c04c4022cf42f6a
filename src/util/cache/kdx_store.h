// The single-file layout: KALDOMIRE databases, each an append-only data file with an append-only index. One is
// written to; others, prepared elsewhere, are attached read-only by VORL_DISK_CACHE_READ_ONLY_KDX_DBS or by the list
// file that VORL_DISK_CACHE_READ_ONLY_KDX_DBS_DYNAMIC_LIST names. Nothing is ever evicted or removed.
#pragma once

#include <memory>
#include <string>

#include "util/cache/cache_store.h"

namespace brelind {

// How the directory's own database, which is not one of the listed ones, is used.
enum class kdx_own_database { written, read, unused };

// Null only when the own database is to be written and cannot be opened.
std::unique_ptr<cache_store> disk_cache_kdx_open(const std::string& directory, kdx_own_database own);

}  // namespace brelind
