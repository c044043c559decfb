#pragma once

namespace quillora::ml {

// FFTW keeps one planner for the whole process, and making or destroying a plan is not
// thread-safe, whoever does it (executing a finished plan is). Call before either: from the
// first call on, FFTW itself serialises every planner call in the process.
void serializeFftPlanning();

}  // namespace quillora::ml
