// Building a run's stages and IO from the options: the same in the controlling process and in
// every worker started as a new copy of the executable.
#pragma once

#include <functional>
#include <memory>

#include "quarl/cli/params.hpp"
#include "quarl/core/pipeline/pipeline.hpp"
#include "quarl/vtf/texture.hpp"

namespace quarl {

using VtfPipeline = Pipeline<VtfTexture>;

/// The pipeline of a run, and the IO initializer that every worker runs before its first task
/// (none in raw mode).
struct Conversion {
  std::unique_ptr<const VtfPipeline> pipeline;
  std::function<void()> initializer;
};

/// Builds the conversion from options whose declared defaults are applied. Runs the IO
/// initializer in this process. Only the controlling process prints, so `controller` false
/// builds without the compression-control warnings.
Conversion build_conversion(const MainArguments& options, bool controller);

/// Keeps the large per-file buffers in the heap, so their pages are reused from file to file.
void keep_buffers_in_the_heap();

}  // namespace quarl
