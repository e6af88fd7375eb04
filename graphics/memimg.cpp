// MEMIMG allocation, region views, release, the fast-blit planes, raw fill,
// the transfers and the COLORFMT singletons. Calls core/base/memory (the library's
// allocator), softrender/image/matrix (clipping) and graphics/image/convert.
#include "softrender/image/memimg.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "core/base/memory.h"
#include "graphics/image/convert.h"
#include "softrender/image/matrix.h"
#include "graphics/screen.h"
#include "platform/ddraw/pixelformat.h"

namespace {

// Size of the palette allocation. AllocateMemImg points Palette at its start and PaletteCopy at
// its middle, so each half is 1024 bytes, room for 256 four-byte entries. The transfer copies 512
// bytes (256 two-byte entries) or 1024 bytes between the halves.
constexpr std::size_t kPaletteBlockBytes = 2048;

// a * b into out; false when the product leaves size_t.
bool MulSize(std::size_t a, std::size_t b, std::size_t* out)
{
    // Checking b against SIZE_MAX / a tests the product without computing it. A zero a skips the
    // division and always succeeds with a product of 0.
    if (a != 0 && b > SIZE_MAX / a) return false;
    *out = a * b;
    return true;
}

// Bytes one stored pixel takes. A palette image keeps a one-byte index whatever the format. RGB565
// with alpha widens to 4 bytes, with the colour in the low 16 bits and alpha in the third byte, as
// FillPremultipliedPlane and ClassifyPixel read it. DEPTH16 and any unlisted format fall to 2.
int BytesPerPixelOf(int format, int usePalette, int useAlpha)
{
    if (usePalette) return 1;
    switch (format) {
        case MEMIMG_FORMAT_RGB565: return useAlpha ? 4 : 2;
        case MEMIMG_FORMAT_XRGB8888: return 4;
        case MEMIMG_FORMAT_CHANNEL8: return 1;
        default: return 2;
    }
}

// Releases every block the body owns and then the body itself. The pixel block is skipped when it
// came from the caller, and PaletteCopy needs no free of its own because it lies inside the
// Palette block. Each pointer is tested first, so a body whose allocation failed halfway can be
// passed.
void FreeBody(MEMIMGBODY* body)
{
    if (body->PixelBlock != nullptr && !body->ExternalPixels) FreeMemory(body->PixelBlock);
    if (body->AlphaPlane != nullptr) FreeMemory(body->AlphaPlane);
    if (body->RunTable != nullptr) FreeMemory(body->RunTable);
    if (body->Palette != nullptr) FreeMemory(body->Palette);
    FreeMemory(body);
}

// Builds the record for a one-channel layout. After zeroing, all four channels get the same width
// and the same mask, so whichever channel a converter reads yields the whole value. 8 bits gives
// mask 0xFF and 1 byte per pixel; 16 bits gives 0xFFFF and 2.
void BuildSingleChannelFormat(COLORFMT* f, int bits)
{
    std::memset(f, 0, sizeof *f);
    DWORD mask = bits == 8 ? 0xFFu : 0xFFFFu;
    f->BitsPerPixel = static_cast<WORD>(bits);
    f->BytesPerPixel = static_cast<WORD>(bits / 8);
    f->RedWidth = f->GreenWidth = f->BlueWidth = f->AlphaWidth = static_cast<BYTE>(bits);
    f->RedMask = f->GreenMask = f->BlueMask = f->AlphaMask = mask;
}

// Fills the alpha plane with premultiplied colours from the pixels.
void FillPremultipliedPlane(MEMIMGBODY* body)
{
    // Reads and writes 4 bytes per pixel through the same pitch. It therefore relies on the 4-byte
    // alpha layouts and on the alpha plane having the pixel block's size. BuildMemImgFastBlitData
    // only calls it when UseAlpha is set and a plane exists.
    for (int y = 0; y < body->Height; ++y) {
        const BYTE* src = body->PixelBlock + static_cast<std::size_t>(y) * body->Pitch;
        BYTE* dst = body->AlphaPlane + static_cast<std::size_t>(y) * body->Pitch;
        for (int x = 0; x < body->Width; ++x) {
            DWORD px;
            std::memcpy(&px, src + 4 * x, 4);
            DWORD out;
            if (body->PixelFormat == MEMIMG_FORMAT_RGB565) {
                DWORD c = px & 0xFFFF;
                DWORD a = (px >> 16) & 0xFF;
                // Each field is multiplied by alpha where it sits, then masked to that field
                // shifted up 8 bits, so the final shift gives field * a / 256 rounded down.
                // Example: full red 0xF800 at a = 128 gives 0x7C0000, masked to 0x780000, shifted
                // to 0x7800, a red field of 15 out of 31.
                DWORD colour = (((c & 0x1F) * a & 0x1F00) | ((c & 0xF800) * a & 0xF80000) |
                                ((c & 0x7E0) * a & 0x7E000)) >> 8;
                out = colour | (a << 16);
            } else {
                // Alpha sits in the top byte. Each channel becomes channel * a / 256 rounded down,
                // so 200 at a = 128 gives 100, and alpha is put back unchanged.
                DWORD a = px >> 24;
                DWORD blue = (px & 0xFF) * a >> 8;
                DWORD green = ((px >> 8) & 0xFF) * a >> 8;
                DWORD red = ((px >> 16) & 0xFF) * a >> 8;
                out = blue | (green << 8) | (red << 16) | (a << 24);
            }
            std::memcpy(dst + 4 * x, &out, 4);
        }
    }
}

// Run kind of one pixel (the top two bits of its run byte).
BYTE ClassifyPixel(const MEMIMGBODY* body, const BYTE* row, int x)
{
    // With an alpha layout the kind comes from the alpha byte: byte 2 for RGB565 with alpha, byte
    // 3 for XRGB8888. 0 is transparent, 255 opaque, anything between translucent. Without alpha,
    // the raw stored value (a palette index, a 16-bit word or a 32-bit word) is compared with
    // ColorKey, so the key must be given in that same raw form.
    if (body->UseAlpha) {
        BYTE a = row[4 * x + (body->PixelFormat == MEMIMG_FORMAT_RGB565 ? 2 : 3)];
        if (a == 0) return MEMIMG_RUN_TRANSPARENT;
        if (a == 255) return MEMIMG_RUN_OPAQUE;
        return MEMIMG_RUN_TRANSLUCENT;
    }
    DWORD v;
    if (body->UsePalette) {
        v = row[x];
    } else if (body->PixelFormat == MEMIMG_FORMAT_RGB565) {
        WORD w;
        std::memcpy(&w, row + 2 * x, 2);
        v = w;
    } else {
        std::memcpy(&v, row + 4 * x, 4);
    }
    return v == body->ColorKey ? MEMIMG_RUN_TRANSPARENT : MEMIMG_RUN_OPAQUE;
}

// Encodes each row as run bytes, each holding the kind in its top bits and the run length minus
// one below, then MEMIMG_RUN_END_OF_ROW. A row needs at most Width run bytes plus the end byte,
// within the Width + 5 per row that AllocateMemImg reserves. Example: a 5-pixel row of
// transparent, transparent, opaque, opaque, opaque gives TRANSPARENT|1, OPAQUE|2, END.
void BuildRunTable(MEMIMGBODY* body)
{
    BYTE* out = body->RunTable;
    for (int y = 0; y < body->Height; ++y) {
        const BYTE* row = body->PixelBlock + static_cast<std::size_t>(y) * body->Pitch;
        int x = 0;
        while (x < body->Width) {
            BYTE kind = ClassifyPixel(body, row, x);
            // A run stops at the row's end, at a change of kind, or at MEMIMG_RUN_MAX pixels,
            // whichever comes first. A longer stretch of one kind is therefore split into several
            // run bytes.
            int n = 1;
            while (x + n < body->Width && n < MEMIMG_RUN_MAX && ClassifyPixel(body, row, x + n) == kind) ++n;
            *out++ = static_cast<BYTE>(kind | (n - 1));
            x += n;
        }
        *out++ = MEMIMG_RUN_END_OF_ROW;
    }
}

// Clips a copy of a w x h block from (sx, sy) of a source to (dx, dy) of a
// destination so that it lies inside both; false when nothing is left.
bool ClipCopy(int* sx, int* sy, int* w, int* h, int* dx, int* dy, int srcW, int srcH, int dstW, int dstH)
{
    // Works in long long so the sums of int coordinates and sizes cannot overflow. A negative
    // start on either side shrinks the block and moves the other side's start by the same amount;
    // example: sx = -3, w = 10, dx = 5 becomes sx = 0, w = 7, dx = 8. The size is then cut to what
    // remains in both source and destination.
    long long x0 = *sx, y0 = *sy, x1 = *dx, y1 = *dy, cw = *w, ch = *h;
    if (x0 < 0) { cw += x0; x1 -= x0; x0 = 0; }
    if (y0 < 0) { ch += y0; y1 -= y0; y0 = 0; }
    if (x1 < 0) { cw += x1; x0 -= x1; x1 = 0; }
    if (y1 < 0) { ch += y1; y0 -= y1; y1 = 0; }
    if (cw > srcW - x0) cw = srcW - x0;
    if (ch > srcH - y0) ch = srcH - y0;
    if (cw > dstW - x1) cw = dstW - x1;
    if (ch > dstH - y1) ch = dstH - y1;
    if (cw <= 0 || ch <= 0) return false;
    *sx = static_cast<int>(x0);
    *sy = static_cast<int>(y0);
    *dx = static_cast<int>(x1);
    *dy = static_cast<int>(y1);
    *w = static_cast<int>(cw);
    *h = static_cast<int>(ch);
    return true;
}

}  // namespace

int AllocateMemImg(MEMIMG* header, int width, int height, int pitch, DWORD colorKey, int format,
                   int usePalette, int useAlpha, int withPlanes, void* externalPixels)
{
    // A header that already carries the tag is refused, so a header must be zeroed or dropped
    // before it is allocated again. The screen and depth wrappers zero it first.
    if (header->Tag == MEMIMG_TAG) return -1;
    // Refuse what would give the kernels rows or blocks they could run off.
    if (format < 0 || format > 3 || width < 0 || height < 0 || pitch < -1) return -1;

    // The one-channel formats carry neither palette nor alpha. After this step a palette takes
    // precedence over alpha, so at most one of the two flags is 1.
    if (format >= MEMIMG_FORMAT_CHANNEL8) usePalette = useAlpha = 0;
    usePalette = usePalette ? 1 : 0;
    useAlpha = (useAlpha && !usePalette) ? 1 : 0;

    std::size_t bpp = static_cast<std::size_t>(BytesPerPixelOf(format, usePalette, useAlpha));
    std::size_t rowBytes = bpp * static_cast<std::size_t>(width);
    std::size_t pitchBytes;
    if (pitch == -1) {
        // Automatic pitch rounds the row up to a multiple of 16 bytes. Example: 100 RGB565 pixels
        // are 200 bytes and get a pitch of 208.
        pitchBytes = (rowBytes + 15) & ~static_cast<std::size_t>(15);
    } else {
        pitchBytes = static_cast<std::size_t>(pitch);
        if (pitchBytes < rowBytes) return -1;
    }
    // Pitch is stored in an int field, so a larger value is refused before any allocation.
    if (pitchBytes > static_cast<std::size_t>(INT_MAX)) return -1;
    std::size_t blockBytes;
    if (!MulSize(pitchBytes, static_cast<std::size_t>(height), &blockBytes)) return -1;
    std::size_t runBytes;
    // Run table size: each row needs up to Width run bytes plus one end-of-row byte, so Width + 5
    // per row leaves room to spare.
    if (!MulSize(static_cast<std::size_t>(width) + 5, static_cast<std::size_t>(height), &runBytes)) return -1;
    // Kernels address rows with 32-bit offsets.
    if (blockBytes > static_cast<std::size_t>(INT_MAX) || runBytes > static_cast<std::size_t>(INT_MAX)) return -1;

    // The body is zeroed so every pointer and flag starts null or 0. This lets FreeBody, on each
    // failure path, release only what was already made.
    auto* body = static_cast<MEMIMGBODY*>(AllocMemoryZeroed(sizeof(MEMIMGBODY), __FILE__, __LINE__));
    if (body == nullptr) return -1;
    body->RefCount = 1;
    body->Width = width;
    body->Height = height;
    body->ColorKey = colorKey;
    body->PixelFormat = format;
    body->UsePalette = usePalette;
    body->UseAlpha = useAlpha;

    if (usePalette) {
        body->Palette = static_cast<BYTE*>(AllocMemoryZeroed(kPaletteBlockBytes, __FILE__, __LINE__));
        if (body->Palette == nullptr) {
            FreeBody(body);
            return -1;
        }
        body->PaletteCopy = body->Palette + kPaletteBlockBytes / 2;
    }

    // PitchShift is the pitch's power-of-two exponent, or -1 when the pitch is not a power of two.
    // e is the smallest exponent with 2^e at least n, and it counts only if the pitch equals 2^e.
    // Example: 64 RGB565 pixels give 128 row bytes and pitch 128, so PitchShift is 7. 100 pixels
    // give n = 200, 2^8 = 256 and pitch 208, so -1.
    std::size_t n = pitch == -1 ? rowBytes : pitchBytes;
    std::size_t p2 = 1;
    int e = 0;
    while (p2 < n) {
        p2 <<= 1;
        ++e;
    }
    body->Pitch = static_cast<int>(pitchBytes);
    body->PitchShift = pitchBytes == p2 ? e : -1;
    body->ColorFormat = LookupMemImgColorFormat(format, useAlpha, usePalette);

    // Caller-supplied pixels are used as they are and never freed here. Their size is not checked,
    // so they must span pitch times height bytes and outlive every reference to the body.
    if (externalPixels != nullptr) {
        body->PixelBlock = static_cast<BYTE*>(externalPixels);
        body->ExternalPixels = 1;
    } else {
        // A zero-sized image still gets a one-byte block, so PixelBlock is non-null for every
        // allocated image.
        body->PixelBlock = static_cast<BYTE*>(AllocMemory(blockBytes ? blockBytes : 1, __FILE__, __LINE__));
        if (body->PixelBlock == nullptr) {
            FreeBody(body);
            return -1;
        }
    }

    // The fast-blit planes are made only on request. Alpha layouts get an alpha plane the size of
    // the pixel block, and every format but CHANNEL8 gets a run table. Without the run table,
    // BuildMemImgFastBlitData does nothing.
    if (withPlanes) {
        if (useAlpha) {
            body->AlphaPlane = static_cast<BYTE*>(AllocMemory(blockBytes ? blockBytes : 1, __FILE__, __LINE__));
            if (body->AlphaPlane == nullptr) {
                FreeBody(body);
                return -1;
            }
        }
        if (format != MEMIMG_FORMAT_CHANNEL8) {
            body->RunTable = static_cast<BYTE*>(AllocMemory(runBytes ? runBytes : 1, __FILE__, __LINE__));
            if (body->RunTable == nullptr) {
                FreeBody(body);
                return -1;
            }
        }
    }

    // The header is written only after every allocation has succeeded. On a -1 return it stays
    // untagged and can be passed again.
    header->Tag = MEMIMG_TAG;
    header->Width = width;
    header->Height = height;
    header->Pixels = body->PixelBlock;
    header->AlphaPlane = body->AlphaPlane;
    header->Body = body;
    return 0;
}

int AllocateMemImgForScreen(MEMIMG* header, int width, int height, int format)
{
    // Zeroing clears any tag so the allocation check accepts the header, but it drops no reference
    // the header held, so pass one that holds none. A format of -1 picks RGB565 when 16 colour
    // bits are requested and XRGB8888 otherwise. The image gets automatic pitch, key 0, and no
    // palette, alpha or planes.
    std::memset(header, 0, sizeof *header);
    if (format == -1) format = GetRequestedColorBits() == 16 ? MEMIMG_FORMAT_RGB565 : MEMIMG_FORMAT_XRGB8888;
    return AllocateMemImg(header, width, height, -1, 0, format, 0, 0, 0, nullptr);
}

int AllocateDepthMemImg(MEMIMG* header, int width, int height)
{
    std::memset(header, 0, sizeof *header);
    // A DEPTH16 image of 2 bytes per pixel, with automatic pitch and no planes.
    return AllocateMemImg(header, width, height, -1, 0, MEMIMG_FORMAT_DEPTH16, 0, 0, 0, nullptr);
}

void ShareMemImgRegion(MEMIMG* view, const MEMIMG* parent, int x, int y, int w, int h)
{
    // A dead parent, or a region not fully inside it, leaves the view untouched. The bound test is
    // done in long long so x + w cannot overflow.
    if (!IsMemImgAlive(parent)) return;
    if (x < 0 || y < 0 || w < 0 || h < 0) return;
    if (static_cast<long long>(x) + w > parent->Width || static_cast<long long>(y) + h > parent->Height) return;

    MEMIMGBODY* body = parent->Body;
    // Byte offset of the region's top-left pixel. Example: x = 10, y = 2, pitch 208 and 2 bytes
    // per pixel give 2 * 208 + 20 = 436. It is applied to the parent's own Pixels, so a view of a
    // view lands inside the first region. The alpha plane shares the pitch, so the same offset
    // locates it.
    std::size_t offset = static_cast<std::size_t>(y) * static_cast<std::size_t>(body->Pitch) +
                         static_cast<std::size_t>(x) * static_cast<std::size_t>(MemImgBytesPerPixel(body));
    view->Tag = MEMIMG_TAG;
    view->Width = w;
    view->Height = h;
    view->Pixels = parent->Pixels + offset;
    view->AlphaPlane = parent->AlphaPlane != nullptr ? parent->AlphaPlane + offset : nullptr;
    // The view shares the body and adds a reference. Each header, parent or view, must be passed
    // to DropMemImgReference once, and the last drop frees the body. Whatever the view held before
    // is overwritten without a drop.
    view->Body = body;
    ++body->RefCount;
}

void DropMemImgReference(MEMIMG* header)
{
    if (header == nullptr || header->Tag != MEMIMG_TAG) return;
    MEMIMGBODY* body = header->Body;
    if (body != nullptr && --body->RefCount <= 0) FreeBody(body);
    // Clearing Body and Tag afterwards makes a second drop of the same header do nothing.
    header->Body = nullptr;
    header->Tag = 0;
}

void FillMemImgRectRaw(MEMIMG* image, const RECT* rect, DWORD value)
{
    if (!IsMemImgAlive(image)) return;
    RECT bound = {0, 0, image->Width, image->Height};
    // A null rect fills the whole image. The rect is clipped to this header's size, which for a
    // view is the region's size since its Pixels start at the region. An empty result writes
    // nothing.
    RECT r = rect != nullptr ? *rect : bound;
    ClipRectAgainstRect(&r, &bound);
    if (r.right == r.left || r.bottom == r.top) return;

    MEMIMGBODY* body = image->Body;
    int bpp = MemImgBytesPerPixel(body);
    if (bpp != 1 && bpp != 2 && bpp != 4) return;
    const int n = r.right - r.left;
    const BYTE* first = nullptr;
    for (int y = r.top; y < r.bottom; ++y) {
        // value is stored raw, with no colour conversion. A 1-byte layout takes its low byte, a
        // 2-byte layout its low 16 bits, and a 4-byte layout all of it.
        BYTE* row = image->Pixels + static_cast<std::size_t>(y) * body->Pitch + static_cast<std::size_t>(r.left) * bpp;
        if (bpp == 1) {
            std::memset(row, static_cast<int>(value & 0xFF), static_cast<std::size_t>(n));
        } else if (first != nullptr) {
            // Every row holds the same bytes: the first one is copied (a whole-screen clear each frame).
            std::memcpy(row, first, static_cast<std::size_t>(n) * bpp);
        } else if (bpp == 2) {
            WORD v = static_cast<WORD>(value);
            for (int i = 0; i < n; ++i) std::memcpy(row + 2 * i, &v, 2);
            first = row;
        } else {
            for (int i = 0; i < n; ++i) std::memcpy(row + 4 * i, &value, 4);
            first = row;
        }
    }
}

void BuildMemImgFastBlitData(MEMIMG* image)
{
    if (!IsMemImgAlive(image)) return;
    MEMIMGBODY* body = image->Body;
    // Needs the run table made at allocation with planes, and an RGB565 or XRGB8888 layout. It
    // works on the whole body from PixelBlock, whatever region this header views. The
    // premultiplied plane is filled before the run table is built.
    if (body->RunTable == nullptr) return;
    if (body->PixelFormat != MEMIMG_FORMAT_RGB565 && body->PixelFormat != MEMIMG_FORMAT_XRGB8888) return;
    // RunsReady and AlphaPremultiplied are set here and cleared by TransferGraphImageToMemImg
    // after it changes pixels.
    body->RunsReady = 1;
    if (body->UseAlpha && body->AlphaPlane != nullptr) {
        body->AlphaPremultiplied = 1;
        FillPremultipliedPlane(body);
    }
    BuildRunTable(body);
}

const COLORFMT* LookupMemImgColorFormat(int format, int useAlpha, int usePalette)
{
    // Records are built lazily on first request and kept for the program's life, so returned
    // pointers stay valid and can be shared. direct is indexed by the format value itself, which
    // relies on RGB565 and XRGB8888 being 0 and 1.
    static COLORFMT direct[2][2][2];
    static bool directBuilt[2][2][2];
    static COLORFMT channel8;
    static COLORFMT depth16;
    static bool channel8Built;
    static bool depth16Built;

    if (format == MEMIMG_FORMAT_RGB565 || format == MEMIMG_FORMAT_XRGB8888) {
        int a = useAlpha ? 1 : 0;
        int p = usePalette ? 1 : 0;
        COLORFMT* f = &direct[format][a][p];
        if (!directBuilt[format][a][p]) {
            // Bits per pixel: 8 for a palette index, 16 for plain RGB565, and 32 for XRGB8888.
            // RGB565 with alpha also gets 32, since its alpha mask 0xFF0000 sits above the 16
            // colour bits.
            int bits = p ? 8 : (format == MEMIMG_FORMAT_RGB565 && !a ? 16 : 32);
            if (format == MEMIMG_FORMAT_RGB565) {
                SetColorFormatFromMasks(f, bits, 0xF800, 0x7E0, 0x1F, a ? 0xFF0000u : 0u);
            } else {
                SetColorFormatFromMasks(f, bits, 0xFF0000, 0xFF00, 0xFF, a ? 0xFF000000u : 0u);
            }
            directBuilt[format][a][p] = true;
        }
        return f;
    }
    if (format == MEMIMG_FORMAT_CHANNEL8) {
        if (!channel8Built) {
            BuildSingleChannelFormat(&channel8, 8);
            channel8Built = true;
        }
        return &channel8;
    }
    if (format == MEMIMG_FORMAT_DEPTH16) {
        if (!depth16Built) {
            BuildSingleChannelFormat(&depth16, 16);
            depth16Built = true;
        }
        return &depth16;
    }
    return nullptr;
}

const DDPIXELFORMAT* LookupMemImgDDPixelFormat(int format, int useAlpha, int usePalette)
{
    static DDPIXELFORMAT direct[2][2][2];
    static bool directBuilt[2][2][2];
    static DDPIXELFORMAT single[2];
    static bool singleBuilt[2];

    if (format == MEMIMG_FORMAT_RGB565 || format == MEMIMG_FORMAT_XRGB8888) {
        int a = useAlpha ? 1 : 0;
        int p = usePalette ? 1 : 0;
        if (!directBuilt[format][a][p]) {
            // Built from the matching COLORFMT record, so the two lookups agree on bit count and
            // masks.
            const COLORFMT* f = LookupMemImgColorFormat(format, a, p);
            FillRGBPixelFormat(&direct[format][a][p], f->BitsPerPixel, f->RedMask, f->GreenMask, f->BlueMask,
                               f->AlphaMask);
            directBuilt[format][a][p] = true;
        }
        return &direct[format][a][p];
    }
    if (format == MEMIMG_FORMAT_CHANNEL8 || format == MEMIMG_FORMAT_DEPTH16) {
        // single holds CHANNEL8 at 0 and DEPTH16 at 1, relying on DEPTH16 directly following
        // CHANNEL8.
        int i = format - MEMIMG_FORMAT_CHANNEL8;
        if (!singleBuilt[i]) {
            // Only the bit count and the masks: size and flags stay 0.
            DDPIXELFORMAT* pf = &single[i];
            *pf = DDPIXELFORMAT{};
            DWORD mask = i == 0 ? 0xFFu : 0xFFFFu;
            pf->dwRGBBitCount = i == 0 ? 8 : 16;
            pf->dwRBitMask = pf->dwGBitMask = pf->dwBBitMask = pf->dwRGBAlphaBitMask = mask;
            singleBuilt[i] = true;
        }
        return &single[i];
    }
    return nullptr;
}

void TransferGraphImageToMemImg(const GraphImage* image, const GraphImage* alphaImage, MEMIMG* dst, int srcX, int srcY,
                                int w, int h, int dstX, int dstY, int keyToAlpha)
{
    if (image == nullptr || image->Pixels == nullptr || !IsMemImgAlive(dst)) return;
    MEMIMGBODY* body = dst->Body;
    int srcW = image->Width, srcH = image->Height;
    // With an alpha image, the usable source is the smaller of the two images in each direction,
    // so both are read only where they overlap.
    if (alphaImage != nullptr) {
        if (alphaImage->Pixels == nullptr) return;
        if (alphaImage->Width < srcW) srcW = alphaImage->Width;
        if (alphaImage->Height < srcH) srcH = alphaImage->Height;
    }
    if (!ClipCopy(&srcX, &srcY, &w, &h, &dstX, &dstY, srcW, srcH, dst->Width, dst->Height)) return;
    RECT rect = {srcX, srcY, srcX + w, srcY + h};

    // One-channel destinations get a plain conversion with no alpha source and no key. They return
    // before the palette and fast-blit steps.
    if (body->PixelFormat == MEMIMG_FORMAT_CHANNEL8 || body->PixelFormat == MEMIMG_FORMAT_DEPTH16) {
        CopyPixelsConvertingFormat(dst->Pixels, body->Pitch, body->ColorFormat, image->Pixels, image->Pitch,
                                   &image->Format, nullptr, 0, nullptr, dstX, dstY, &rect, 0, 0, 0, 0, 1, 1, 0, 0);
        return;
    }

    int answer = CopyPixelsConvertingFormat(
        dst->Pixels, body->Pitch, body->ColorFormat, image->Pixels, image->Pitch, &image->Format,
        alphaImage != nullptr ? alphaImage->Pixels : nullptr, alphaImage != nullptr ? alphaImage->Pitch : 0,
        alphaImage != nullptr ? &alphaImage->Format : nullptr, dstX, dstY, &rect, 0, keyToAlpha, body->ColorKey, 0, 0,
        0, 0, 0);
    // A negative result aborts before any palette or fast-blit state is touched.
    if (answer < 0) return;
    if (alphaImage == nullptr && body->UsePalette) body->PaletteCount = answer + 1;

    // The palette is rebuilt from all 256 source entries in the destination's own layout. RGB565
    // keeps the top 5, 6 and 5 bits, so red 255, green 128, blue 0 becomes 0xF800 | 0x400 =
    // 0xFC00. XRGB8888 packs the bytes with a zero top byte.
    if (body->UsePalette) {
        for (int i = 0; i < 256; ++i) {
            const COLORPALETTEENTRY& e = image->Format.Palette[i];
            if (body->PixelFormat == MEMIMG_FORMAT_RGB565) {
                auto v = static_cast<WORD>(((e.Red >> 3) << 11) | ((e.Green >> 2) << 5) | (e.Blue >> 3));
                std::memcpy(body->Palette + 2 * i, &v, 2);
            } else {
                DWORD v = (static_cast<DWORD>(e.Red) << 16) | (static_cast<DWORD>(e.Green) << 8) | e.Blue;
                std::memcpy(body->Palette + 4 * i, &v, 4);
            }
        }
        // PaletteCopy receives the same 256 entries: 512 bytes of 2-byte values or 1024 bytes of
        // 4-byte values.
        std::memcpy(body->PaletteCopy, body->Palette, body->PixelFormat == MEMIMG_FORMAT_RGB565 ? 512 : 1024);
    }

    // The pixels changed, so the premultiplied plane and run table are marked stale. They are
    // rebuilt here only when the copy covered the header's whole width and height. Otherwise
    // BuildMemImgFastBlitData must be called once the image is complete.
    body->AlphaPremultiplied = 0;
    body->RunsReady = 0;
    if (w == dst->Width && h == dst->Height) BuildMemImgFastBlitData(dst);
}

int CopyMemImgRect(MEMIMG* dst, const MEMIMG* src, const RECT* srcRect, int dstX, int dstY)
{
    if (!IsMemImgAlive(dst) || !IsMemImgAlive(src)) return -1;
    RECT whole = {0, 0, src->Width, src->Height};
    // A null srcRect copies the whole source. The rect is clipped against both images, and pixels
    // are converted from the source's colour format to the destination's. -1 means one image is
    // dead or nothing is left after clipping; otherwise the converter's result is returned.
    const RECT& r = srcRect != nullptr ? *srcRect : whole;
    int x = r.left, y = r.top, w = r.right - r.left, h = r.bottom - r.top;
    if (!ClipCopy(&x, &y, &w, &h, &dstX, &dstY, src->Width, src->Height, dst->Width, dst->Height)) return -1;
    RECT rect = {x, y, x + w, y + h};
    return CopyPixelsConvertingFormat(dst->Pixels, dst->Body->Pitch, dst->Body->ColorFormat, src->Pixels,
                                      src->Body->Pitch, src->Body->ColorFormat, nullptr, 0, nullptr, dstX, dstY, &rect,
                                      0, 0, 0, 0, 0, 0, 0, 0);
}

int CopyMemImgRectToGraphImage(GraphImage* dst, const MEMIMG* src, int x, int y, int w, int h, int dstX, int dstY,
                               DWORD keyColor, int keySkip)
{
    if (dst == nullptr || dst->Pixels == nullptr || !IsMemImgAlive(src)) return -1;
    const MEMIMGBODY* body = src->Body;
    // Only plain RGB565 or XRGB8888 images without palette or alpha are read back. keyColor and
    // keySkip go to the converter unchanged.
    if (body->PixelFormat > MEMIMG_FORMAT_XRGB8888 || body->UsePalette || body->UseAlpha) return -1;
    if (!ClipCopy(&x, &y, &w, &h, &dstX, &dstY, src->Width, src->Height, dst->Width, dst->Height)) return -1;
    RECT rect = {x, y, x + w, y + h};
    return CopyPixelsConvertingFormat(dst->Pixels, dst->Pitch, &dst->Format, src->Pixels, body->Pitch,
                                      body->ColorFormat, nullptr, 0, nullptr, dstX, dstY, &rect, 0, 0, keyColor, 0, 0, 0,
                                      keySkip, 0);
}
