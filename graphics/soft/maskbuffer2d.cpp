// Owns the 2D back-end's part of the mask screen: the buffer as a MEMIMG
// while drawing into software images, else the shared off-screen surface.
// Calls the MEMIMG layer, the screen layer and the mask screen's knock-out.
#include "graphics/soft/maskbuffer2d.h"

#include "core/base/fatalexit.h"
#include "core/base/sysstate.h"
#include "graphics/drawstate.h"
#include "graphics/masksurface.h"
#include "graphics/screen.h"
#include "graphics/soft/draw2d.h"
#include "softrender/image/graphimage.h"

namespace {

bool InImages()
{
    return IsSoftwareDrawing() == 1;
}

// Not 1 while the software renderer draws on its own surfaces.
bool FrontOnDesktop2D()
{
    return ScreenState.SoftwareRendering != 1;
}

GraphImage DescribeMemImg(const MEMIMG* image)
{
    GraphImage g{};
    g.Format = *image->Body->ColorFormat;
    g.Width = image->Width;
    g.Height = image->Height;
    g.Pitch = image->Body->Pitch;
    g.Pixels = image->Pixels;
    return g;
}

} // namespace

int CreateMaskBuffer2D(MASKSCREEN* m, int width, int height)
{
    if (!InImages()) {
        return CreateMaskSurface(m, width, height,
                                 FrontOnDesktop2D() ? MASK_SURFACE_CAPS_DEVICE : MASK_SURFACE_CAPS_SOFTWARE);
    }
    if (IsMemImgAlive(&m->Image) == 0) {
        if (AllocateMemImgForScreen(&m->Image, width, height, -1) < 0) {
            ExitWithFatalError("マスク用 MEMIMG の作成に失敗しました");
        }
        m->ImageMade = 1;
    }
    return 0;
}

int MaskBufferSize2D(const MASKSCREEN* m, int* width, int* height)
{
    if (!InImages()) return MaskSurfaceSize(m, width, height);
    *width = m->Image.Width;
    *height = m->Image.Height;
    return IsMemImgAlive(&m->Image) != 0 ? 0 : -1;
}

int SaveRectToMaskBuffer2D(MASKSCREEN* m, const RECT& rect)
{
    if (!InImages()) return SaveRectToMaskSurface(m, rect, FrontOnDesktop2D());
    MEMIMG* image = MaskTargetImage();
    if (image != nullptr) CopyMemImgRect(&m->Image, image, &rect, rect.left, rect.top);
    return 0;
}

int RestoreRectFromMaskBuffer2D(MASKSCREEN* m, const RECT& rect)
{
    if (!InImages()) return RestoreRectFromMaskSurface(m, rect, FrontOnDesktop2D());
    MEMIMG* image = MaskTargetImage();
    if (image == nullptr) return 0;
    MEMIMG& buffer = m->Image;
    const int bytes = MemImgBytesPerPixel(buffer.Body);
    BYTE* first = buffer.Pixels + static_cast<std::size_t>(rect.top) * buffer.Body->Pitch +
                  static_cast<std::size_t>(rect.left) * bytes;
    KnockOutMaskedPixels(first, buffer.Body->Pitch, bytes, rect);
    GraphImage target = DescribeMemImg(image);
    // Software images hold the front screen at its own origin.
    CopyMemImgRectToGraphImage(&target, &buffer, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                               rect.left, rect.top, m->KeyColor, 1);
    return 0;
}

void SendDrawsToMaskBuffer2D(MASKSCREEN* m)
{
    if (!InImages()) {
        SendDrawsToMaskSurface(m);
        return;
    }
    ScreenState.DrawImage = &m->Image;
}

int FollowMaskScreen2D(const MASKSCREEN* m, int target)
{
    return StoreMaskTargetScreenRect(m, target, FrontOnDesktop2D());
}
