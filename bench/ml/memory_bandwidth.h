#pragma once

namespace quillora::ml::bench {

// This machine's memory read bandwidth in GB/s: the best of a few multi-threaded reads of a
// 1 GiB buffer on the shared thread pool, measured once per process. The bound that decode and
// kernel figures are compared against.
double memoryBandwidthGBps();

} // namespace quillora::ml::bench
