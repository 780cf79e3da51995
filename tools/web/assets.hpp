// The page's files, embedded into the executable at build time.
#pragma once

#include <cstddef>
#include <span>

namespace qvx::web {

struct Asset {
  const char *url;   // "/", "/app.js", ...
  const char *type;  // its Content-Type
  const unsigned char *data;
  std::size_t size;
};

std::span<const Asset> assets();

}  // namespace qvx::web
