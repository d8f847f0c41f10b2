/*
 * Compiles GLSL compute text to SPIR-V words with shaderc and keeps each result for the life of
 * the process, keyed by the exact text. Lookups and inserts share one mutex, but compiling runs
 * unlocked. A handle struct releases the shaderc objects however compile leaves, including through
 * a fault. The label only names the source in messages, so the same text under another label
 * reuses the first result.
 */
#include "shader_compiler.hpp"

#include <base/fault.hpp>
#include <fmt/format.h>
#include <shaderc/shaderc.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace compute::detail {
namespace {

struct Cache {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const Spirv>> by_text;  // guarded by mutex
};

Cache& cache() {
  // A function-local static, built on first use and initialised only once even across threads.
  static Cache c;
  return c;
}

// shaderc objects, released on every path.
struct CompilerHandles {
  // Both initialisers can return null; compile checks them before use.
  shaderc_compiler_t compiler = shaderc_compiler_initialize();
  shaderc_compile_options_t options = shaderc_compile_options_initialize();
  shaderc_compilation_result_t result = nullptr;
  CompilerHandles() = default;
  CompilerHandles(const CompilerHandles&) = delete;
  CompilerHandles& operator=(const CompilerHandles&) = delete;
  ~CompilerHandles() {
    if (result) shaderc_result_release(result);
    shaderc_compile_options_release(options);
    shaderc_compiler_release(compiler);
  }
};

Spirv compile(const std::string& label, const std::string& glsl) {
  CompilerHandles h;
  if (!h.compiler || !h.options) base::fault("the shader compiler could not be started");
  // The texts carry no #version line: the version is forced, so pieces join byte for byte.
  shaderc_compile_options_set_forced_version_profile(h.options, 450, shaderc_profile_none);
  shaderc_compile_options_set_target_env(h.options, shaderc_target_env_vulkan,
                                         shaderc_env_version_vulkan_1_1);
  shaderc_compile_options_set_source_language(h.options, shaderc_source_language_glsl);
  // shaderc is given a source name for its messages; an empty label becomes "shader".
  const std::string name = label.empty() ? "shader" : label;
  h.result = shaderc_compile_into_spv(h.compiler, glsl.data(), glsl.size(), shaderc_compute_shader,
                                      name.c_str(), "main", h.options);
  if (shaderc_result_get_compilation_status(h.result) != shaderc_compilation_status_success)
    base::fault(fmt::format("shader module \"{}\" does not compile: {}", label,
                            shaderc_result_get_error_message(h.result)));
  const auto bytes = shaderc_result_get_length(h.result);
  // The result length is in bytes; dividing by 4 gives whole words, e.g. 1024 bytes become 256
  // words.
  Spirv words(bytes / 4);
  const auto* data = shaderc_result_get_bytes(h.result);
  std::memcpy(words.data(), data, words.size() * 4);
  return words;
}

}  // namespace

std::shared_ptr<const Spirv> compile_glsl(const std::string& label, const std::string& glsl) {
  auto& c = cache();
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.by_text.find(glsl); it != c.by_text.end()) return it->second;
  }
  // Compiled outside the lock so that threads compile different texts at once.
  auto spirv = std::make_shared<const Spirv>(compile(label, glsl));
  std::lock_guard lock(c.mutex);
  // If another thread stored the same text meanwhile, emplace keeps that entry and drops this one,
  // so every caller of a text gets one shared pointer.
  return c.by_text.emplace(glsl, std::move(spirv)).first->second;
}

}  // namespace compute::detail
