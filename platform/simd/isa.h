// The instruction-set levels of the vector loops: what this processor has,
// found once, and the level a draw may use. No neighbours; the graph layer
// copies the host level into KERNELPARAMS, the software device reads it for
// its spans.
#pragma once

// Which vector loops a draw may run; a loop lowers it to what the processor
// has, so tests can ask for each level.
enum class IsaLevel : int { Portable, Sse2, Avx2 };

namespace simd {

// The widest level this processor runs, detected on the first call.
IsaLevel HostIsaLevel();

// asked, lowered to what the processor runs: a test may ask for any level.
inline IsaLevel UsableIsaLevel(IsaLevel asked)
{
    const IsaLevel host = HostIsaLevel();
    return static_cast<int>(asked) < static_cast<int>(host) ? asked : host;
}

}  // namespace simd
