// KERNELPARAMS: everything a software kernel draws with besides its images
// and coordinates. The graph layer reads the drawing state into it once per
// draw (graphics/kernelparams.h); the kernels read nothing else.
#pragma once

#include "softrender/image/drawtypes.h"
#include "softrender/image/memimg.h"
#include "platform/kernel/types.h"
#include "platform/simd/isa.h"


struct KERNELPARAMS {
    BlendMode Mode;            // any value; those that draw nothing are refused by the kernels
    int Param;                 // 0-255
    DWORD Bright;              // byte 0 blue, 1 green, 2 red; white when the low 24 bits are all ones
    RECT Area;                 // the clip of every draw, right and bottom exclusive
    const MEMIMG* BlendGraph;  // one byte per pixel, at least the source's size, or null
    bool Mmx;                  // the processor's MMX is used (the exact byte-wise subtraction)
    IsaLevel Isa = IsaLevel::Portable;
};
