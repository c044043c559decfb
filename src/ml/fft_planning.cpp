#include "ml/fft_planning.h"

#include <fftw3.h>

namespace quillora::ml {

void serializeFftPlanning() {
    static const bool serialized = [] {
        fftwf_make_planner_thread_safe();
        return true;
    }();
    (void)serialized;
}

}  // namespace quillora::ml
