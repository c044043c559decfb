#pragma once

namespace quillora::ml::bench {

// This machine's memory read bandwidth in GB/s, the bound that decode and kernel figures are
// compared against: the best this process has measured (measuring once when nothing was yet).
// Other processes on a shared machine take bandwidth too, so a run can measure again around its
// own work and be compared with the best seen.
double memoryBandwidthGBps();

// Measures now: the best of a few multi-threaded reads of a 1 GiB buffer on the shared thread pool.
double measureMemoryBandwidthGBps();

}  // namespace quillora::ml::bench
