// Owns ReadKernelParams and the kernels' entries; reads DRAWSTATE and the
// MMX flag of SYSSTATE, calls the kernels of softrender/.
#include "graphics/kernel_entries.h"

#include <algorithm>

#include "core/base/sysstate.h"
#include "graphics/drawstate.h"
#include "softrender/blit/blit.h"
#include "softrender/rotate/rotate.h"
#include "platform/simd/isa.h"
#include "softrender/shapes/shapes.h"
#include "softrender/triangle/fill_triangle.h"
#include "softrender/triangle3d/triangle3d.h"

// Reads DrawState afresh on every call, so each entry below draws with the state as it stands at
// that moment. A change made between two draws takes effect on the next draw.
KERNELPARAMS ReadKernelParams(const MEMIMG* blendGraph)
{
    KERNELPARAMS k;
    k.Mode = static_cast<BlendMode>(DrawState.BlendMode);
    // The stored parameter is clamped before the kernels see it: 300 becomes 255 and -5 becomes 0.
    // The blend mode, brightness and draw area pass through unchecked.
    k.Param = std::clamp(DrawState.BlendParam, 0, 255);
    k.Bright = DrawState.DrawBright;
    k.Area = DrawState.DrawArea;
    k.BlendGraph = blendGraph;
    // True only when IsMmxAvailable returns exactly 1; any other value gives false.
    k.Mmx = IsMmxAvailable() == 1;
    // The instruction-set level comes from the host and is read separately from the MMX flag of
    // SYSSTATE.
    k.Isa = simd::HostIsaLevel();
    return k;
}

void BlitMemImg(MEMIMG* dst, const MEMIMG* src, int x, int y, int keyFlag, const MEMIMG* blendGraph)
{
    // Each entry forwards its arguments unchanged and adds only the parameter block. The blend
    // graph it is given reaches the kernel through that block, not as a separate argument.
    softrender::BlitMemImg(ReadKernelParams(blendGraph), dst, src, x, y, keyFlag);
}

void StretchBlitMemImg(MEMIMG* dst, const MEMIMG* src, const STRETCHBLOCK* corners, int keyFlag,
                       const MEMIMG* blendGraph)
{
    softrender::StretchBlitMemImg(ReadKernelParams(blendGraph), dst, src, corners, keyFlag);
}

void RotateScaleBlitMemImg(MEMIMG* dst, const MEMIMG* src, int cx, int cy, float angle, float rate, int trans,
                           int turn, const MEMIMG* blendGraph)
{
    softrender::RotateScaleBlitMemImg(ReadKernelParams(blendGraph), dst, src, cx, cy, angle, rate, trans, turn);
}

void SplitMemImgQuadToTriangles(MEMIMG* dst, const MEMIMG* src, const int* corners, int trans,
                                const MEMIMG* blendGraph)
{
    softrender::SplitMemImgQuadToTriangles(ReadKernelParams(blendGraph), dst, src, corners, trans);
}

void FillMemImgTriangle(MEMIMG* dst, const MEMIMG* src, const int* vertices, int trans, const MEMIMG* blendGraph,
                        DWORD colour)
{
    softrender::FillMemImgTriangle(ReadKernelParams(blendGraph), dst, src, vertices, trans, colour);
}

void RasterizeMemImgTriangle3D(MEMIMG* dst, MEMIMG* depth, const MEMIMG* texture, const TLVTXTEX* vertices,
                               int trans, const MEMIMG* blendGraph, int depthWrite, int pieceDepthWrite,
                               int vertexColour, int clip)
{
    softrender::RasterizeMemImgTriangle3D(ReadKernelParams(blendGraph), dst, depth, texture, vertices, trans,
                                          depthWrite, pieceDepthWrite, vertexColour, clip);
}

void FillMemImgRect(MEMIMG* dst, const RECT* rect, DWORD colour)
{
    // The shape entries pass no blend graph, so fills, lines and circles never blend against a
    // graph.
    softrender::FillMemImgRect(ReadKernelParams(nullptr), dst, rect, colour);
}

void FillMemImgRectByCorners(MEMIMG* dst, int x1, int y1, int x2, int y2, DWORD colour)
{
    softrender::FillMemImgRectByCorners(ReadKernelParams(nullptr), dst, x1, y1, x2, y2, colour);
}

void PlotMemImgLine(MEMIMG* dst, int x1, int y1, int x2, int y2, DWORD colour)
{
    softrender::PlotMemImgLine(ReadKernelParams(nullptr), dst, x1, y1, x2, y2, colour);
}

void PlotMemImgCircle(MEMIMG* dst, int x, int y, int r, DWORD colour, int fill)
{
    softrender::PlotMemImgCircle(ReadKernelParams(nullptr), dst, x, y, r, colour, fill);
}
