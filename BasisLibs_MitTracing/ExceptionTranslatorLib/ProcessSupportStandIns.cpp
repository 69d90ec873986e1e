// Stand-ins until the dump history and the process start of the basis
// libraries are in this tree: both do nothing. This file goes when
// ExceptionTranslator::ClearDumpHistories (DumpHistorie.cpp) and
// ThreadControl::TC_StartProcessAsyncA (ThreadControlLib) arrive.
#include <cstdint>

namespace ExceptionTranslator {
void ClearDumpHistories() {}
}  // namespace ExceptionTranslator

namespace ThreadControl {
std::uint32_t TC_StartProcessAsyncA(const char*) { return 1002; }
}  // namespace ThreadControl
