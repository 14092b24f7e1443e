// The most worker processes a parallel run starts, whatever it is asked for: every worker is a
// process of its own, and a request for thousands would exhaust the machine.
#pragma once

namespace quarl {

/// The cap of a worker pool; `--num-workers` accepts no more.
inline constexpr int kMaxWorkers = 256;

}  // namespace quarl
