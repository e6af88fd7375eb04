// Pixel layouts: fixed formats, mask analysis and colour values. Pure
// functions over caller-owned COLORFMT records; no state.
#include "softrender/image/colorfmt.h"

#include <cstring>

namespace {

struct MaskRun {
    BYTE Shift;
    BYTE Width;
};

// Lowest run of set bits: a mask with a gap counts only that run.
MaskRun AnalyseMask(DWORD mask)
{
    // An empty mask returns {0, 0} at once, because the scan below would never find a set bit. For
    // example, 0x07E0 gives Shift 5 and Width 6. A mask such as 0x0F0F gives Shift 0 and Width 4,
    // and its upper run is ignored.
    MaskRun run{0, 0};
    if (mask == 0) {
        return run;
    }
    while (((mask >> run.Shift) & 1u) == 0) {
        ++run.Shift;
    }
    // The Shift + Width < 32 test stops the count at bit 31, so 0xFF000000 ends with Width 8 and
    // never shifts by 32.
    while (run.Shift + run.Width < 32 && ((mask >> (run.Shift + run.Width)) & 1u) != 0) {
        ++run.Width;
    }
    return run;
}

// All bits of a pixel of the given size; bit counts outside 1..32 have none.
DWORD PixelBits(int bits)
{
    // For example, 16 gives 0xFFFF. Counts of 32 or more return all ones directly, because 1u <<
    // 32 is undefined.
    if (bits <= 0) {
        return 0;
    }
    if (bits >= 32) {
        return 0xFFFFFFFFu;
    }
    return (1u << bits) - 1u;
}

// The largest value a channel of this width holds, such as 31 for width 5. It is the divisor when
// channels are scaled to 0..255.
DWORD ChannelMax(int width)
{
    return PixelBits(width);
}

// Stores the four masks and derives every shift and width from them, so the fields always agree.
// SpareMask and its fields are left to the caller.
void SetChannels(COLORFMT* f, DWORD r, DWORD g, DWORD b, DWORD a)
{
    f->RedMask = r;
    f->GreenMask = g;
    f->BlueMask = b;
    f->AlphaMask = a;
    MaskRun rr = AnalyseMask(r), gr = AnalyseMask(g), br = AnalyseMask(b), ar = AnalyseMask(a);
    f->RedShift = rr.Shift;
    f->RedWidth = rr.Width;
    f->GreenShift = gr.Shift;
    f->GreenWidth = gr.Width;
    f->BlueShift = br.Shift;
    f->BlueWidth = br.Width;
    f->AlphaShift = ar.Shift;
    f->AlphaWidth = ar.Width;
}

void SetSpare(COLORFMT* f, DWORD spare)
{
    f->SpareMask = spare;
    MaskRun sr = AnalyseMask(spare);
    f->SpareShift = sr.Shift;
    f->SpareWidth = sr.Width;
}

// The fixed 8:8:8 layouts write their fields directly and leave the palette.
void SetFixed(COLORFMT* f, int bits, DWORD alphaMask, DWORD spare)
{
    f->BitsPerPixel = static_cast<WORD>(bits);
    f->BytesPerPixel = static_cast<WORD>(bits / 8);
    f->FormatKind = 0;
    SetChannels(f, 0xFF0000, 0xFF00, 0xFF, alphaMask);
    // Only the spare mask is written here. SpareShift and SpareWidth are set by whichever fixed
    // setter needs them, as SetColorFormatXRGB32 does.
    f->SpareMask = spare;
}

// Widening shifts left and leaves the new low bits zero; narrowing drops low bits. For example,
// 5-bit 31 becomes 248 in 8 bits, and 8-bit 200 becomes 25 in 5 bits. The 64-bit step keeps a
// shift of 32 defined.
DWORD ResizeChannel(DWORD x, int fromWidth, int toWidth)
{
    if (toWidth > fromWidth) {
        return static_cast<DWORD>(static_cast<std::uint64_t>(x) << (toWidth - fromWidth));
    }
    if (fromWidth > toWidth) {
        return static_cast<DWORD>(static_cast<std::uint64_t>(x) >> (fromWidth - toWidth));
    }
    return x;
}

// Shifted in 64 bits so that any shift below 64 is defined; bits pushed past bit 31 are dropped by
// the cast.
DWORD Place(DWORD x, int shift)
{
    return static_cast<DWORD>(static_cast<std::uint64_t>(x) << shift);
}

} // namespace

int SetColorFormatFromMasks(COLORFMT* format, int bitsPerPixel, DWORD redMask, DWORD greenMask, DWORD blueMask,
                            DWORD alphaMask)
{
    format->BitsPerPixel = static_cast<WORD>(bitsPerPixel);
    format->BytesPerPixel = static_cast<WORD>(bitsPerPixel / 8);
    format->FormatKind = 0;
    SetChannels(format, redMask, greenMask, blueMask, alphaMask);
    // The spare bits are the pixel's bits that no channel claims. For example, 32 bits with RGB
    // masks 0xFF0000, 0xFF00 and 0xFF and no alpha leave 0xFF000000.
    SetSpare(format, PixelBits(bitsPerPixel) & ~(redMask | greenMask | blueMask | alphaMask));
    return 0;
}

int SetColorFormatFromDDPixelFormat(const DDPIXELFORMAT* pixelFormat, COLORFMT* format)
{
    // Only the low byte of the bit count is used. Unlike the mask setter, this path leaves
    // FormatKind as it was.
    int bits = static_cast<int>(pixelFormat->dwRGBBitCount & 0xFF);
    format->BitsPerPixel = static_cast<WORD>(bits);
    format->BytesPerPixel = static_cast<WORD>(bits / 8);
    SetChannels(format, pixelFormat->dwRBitMask, pixelFormat->dwGBitMask, pixelFormat->dwBBitMask,
                pixelFormat->dwRGBAlphaBitMask);
    SetSpare(format, PixelBits(bits) & ~(pixelFormat->dwRBitMask | pixelFormat->dwGBitMask |
                                         pixelFormat->dwBBitMask | pixelFormat->dwRGBAlphaBitMask));
    return 0;
}

int FillRGBPixelFormat(DDPIXELFORMAT* pixelFormat, int bitsPerPixel, DWORD redMask, DWORD greenMask, DWORD blueMask,
                       DWORD alphaMask)
{
    // The whole record is cleared first, so every field not written below is zero.
    std::memset(pixelFormat, 0, sizeof(*pixelFormat));
    pixelFormat->dwSize = sizeof(DDPIXELFORMAT);
    pixelFormat->dwFlags = DDPF_RGB;
    pixelFormat->dwRGBBitCount = static_cast<DWORD>(bitsPerPixel);
    pixelFormat->dwRBitMask = redMask;
    pixelFormat->dwGBitMask = greenMask;
    pixelFormat->dwBBitMask = blueMask;
    pixelFormat->dwRGBAlphaBitMask = alphaMask;
    return 0;
}

int SetColorFormatPalette8(COLORFMT* format)
{
    // The palette is left untouched. Colour lookups for 1-byte formats go through the palette, not
    // these masks.
    SetFixed(format, 8, 0, 0xFF000000u);
    return 0;
}

int SetColorFormatGray8(COLORFMT* format)
{
    SetFixed(format, 8, 0, 0xFF000000u);
    // A grey ramp: entry i has red, green and blue all equal to i, and alpha 0.
    for (int i = 0; i < 256; ++i) {
        format->Palette[i] = COLORPALETTEENTRY{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    }
    return 0;
}

int SetColorFormatRGB24(COLORFMT* format)
{
    SetFixed(format, 24, 0, 0);
    return 0;
}

int SetColorFormatXRGB32(COLORFMT* format)
{
    SetFixed(format, 32, 0, 0xFF000000u);
    // SetFixed writes only the spare mask, so the top byte's shift and width are set here.
    format->SpareShift = 24;
    format->SpareWidth = 8;
    return 0;
}

int SetColorFormatARGB32(COLORFMT* format)
{
    SetFixed(format, 32, 0xFF000000u, 0);
    return 0;
}

void UpdateColorFormatUnusedMask(COLORFMT* format)
{
    // If the channel widths fill the pixel, nothing is spare. Otherwise the spare mask is every
    // pixel bit outside the masks; for example, 16-bit 5:5:5 leaves 0x8000.
    int used = format->RedWidth + format->GreenWidth + format->BlueWidth + format->AlphaWidth;
    if (used == format->BitsPerPixel) {
        format->SpareMask = 0;
    } else {
        format->SpareMask = PixelBits(format->BitsPerPixel) &
                            ~(format->RedMask | format->GreenMask | format->BlueMask | format->AlphaMask);
    }
}

int IsSameColorFormat(const COLORFMT* a, const COLORFMT* b)
{
    // Two records of 0 bits are told apart by FormatKind. Otherwise only the size and the four
    // masks are compared, so palette, spare mask and FormatKind do not matter.
    if (a->BitsPerPixel == 0 && b->BitsPerPixel == 0 && a->FormatKind != b->FormatKind) {
        return 0;
    }
    return a->BitsPerPixel == b->BitsPerPixel && a->RedMask == b->RedMask && a->GreenMask == b->GreenMask &&
                   a->BlueMask == b->BlueMask && a->AlphaMask == b->AlphaMask
               ? 1
               : 0;
}

DWORD GetColorValueInFormat(const COLORFMT* format, int red, int green, int blue, int alpha)
{
    // Palette images get the index of the nearest entry by squared RGB distance, ignoring alpha.
    // The start value exceeds the largest possible distance (195,075), so entry 0 always replaces
    // it. The strict comparison keeps the lowest index on ties.
    if (format->BytesPerPixel == 1) {
        int best = 0;
        int bestDistance = 0xFFFFFF;
        for (int i = 0; i < 256; ++i) {
            const COLORPALETTEENTRY& e = format->Palette[i];
            int dr = e.Red - red, dg = e.Green - green, db = e.Blue - blue;
            int d = dr * dr + dg * dg + db * db;
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        return static_cast<DWORD>(best);
    }
    // Keeps the top width bits of the 8-bit value and places them at shift. For example, red 200
    // in a 5-bit channel becomes 25. Widths above 8 give 0, and width 0 gives 0 through the shift
    // by 8.
    auto channel = [](int c, int width, int shift) -> DWORD {
        if (width > 8) {
            return 0;
        }
        return Place(static_cast<DWORD>(c & 255) >> (8 - width), shift);
    };
    DWORD v = channel(red, format->RedWidth, format->RedShift) | channel(green, format->GreenWidth, format->GreenShift) |
              channel(blue, format->BlueWidth, format->BlueShift);
    // Spare bits are set in every value, so XRGB32 values carry 0xFF in the top byte. Alpha is
    // added only when the format has an alpha channel.
    v |= format->SpareMask;
    if (format->AlphaWidth != 0) {
        v |= channel(alpha, format->AlphaWidth, format->AlphaShift);
    }
    return v;
}

DWORD ConvertColorValueBetweenFormats(const COLORFMT* target, const COLORFMT* source, DWORD value)
{
    auto take = [&](DWORD smask, int sshift, int swidth, int twidth) {
        return ResizeChannel((value & smask) >> sshift, swidth, twidth);
    };
    // Each channel is resized by its bit width alone.
    DWORD r = take(source->RedMask, source->RedShift, source->RedWidth, target->RedWidth);
    DWORD g = take(source->GreenMask, source->GreenShift, source->GreenWidth, target->GreenWidth);
    DWORD b = take(source->BlueMask, source->BlueShift, source->BlueWidth, target->BlueWidth);
    DWORD a;
    if (source->AlphaWidth == 0) {
        // A source without alpha gives the target full alpha: the target mask shifted down is all
        // ones of its width, such as 0xFF for ARGB32. The target's spare bits are then set as
        // well.
        a = target->AlphaMask >> target->AlphaShift;
    } else {
        a = take(source->AlphaMask, source->AlphaShift, source->AlphaWidth, target->AlphaWidth);
    }
    return Place(r, target->RedShift) | Place(g, target->GreenShift) | Place(b, target->BlueShift) |
           Place(a, target->AlphaShift) | target->SpareMask;
}

int GetColorChannelsFromValue(const COLORFMT* format, DWORD value, DWORD* red, DWORD* green, DWORD* blue,
                              DWORD* alpha)
{
    // Scales each channel to 0..255 as x * 255 / max. For example, 5-bit 31 gives 255 and 5-bit 16
    // gives 131. Width 0 gives 0 without dividing, the 64-bit product cannot overflow, and null
    // outputs are skipped.
    auto split = [value](DWORD mask, int shift, int width) -> DWORD {
        if (width == 0) {
            return 0;
        }
        std::uint64_t x = (value & mask) >> shift;
        return static_cast<DWORD>(x * 255u / ChannelMax(width));
    };
    if (red != nullptr) {
        *red = split(format->RedMask, format->RedShift, format->RedWidth);
    }
    if (green != nullptr) {
        *green = split(format->GreenMask, format->GreenShift, format->GreenWidth);
    }
    if (blue != nullptr) {
        *blue = split(format->BlueMask, format->BlueShift, format->BlueWidth);
    }
    if (alpha != nullptr) {
        *alpha = split(format->AlphaMask, format->AlphaShift, format->AlphaWidth);
    }
    return 0;
}
