#pragma once
// The table of embedded shader files, generated at build time from shaders/*.glsl.

#include <cstddef>

namespace yarn_sim::shaders::embedded {

struct ShaderFile {
  const char* name;            // file name without ".glsl"
  const unsigned char* bytes;  // the file's bytes, exactly
  std::size_t size;
};

// kFileCount entries sorted by path, then one empty entry.
extern const ShaderFile kFiles[];
extern const std::size_t kFileCount;

}  // namespace yarn_sim::shaders::embedded
