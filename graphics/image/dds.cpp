// DDS decoder: the top-level image of layouts given by masks or by numeric
// format codes, read as stored, and the BC1/BC2/BC3 block formats decoded to
// 32-bit ARGB. Reads the image stream.
#include <cstring>

#include "core/base/memory.h"
#include "graphics/image/decoders.h"

namespace {

// Size of the descriptor read after the 4-byte magic; every offset taken from d below stays under
// it.
constexpr int DescSize = 124;
// Descriptor flag saying the pitch field holds the row stride; without it, rows are taken as
// tightly packed.
constexpr DWORD DescHasPitch = 0x8;
// Pixel-format flag marking fourcc as meaningful; when it is the only bit set, fourcc is first
// looked up in NumericFormats.
constexpr DWORD PfFourCC = 0x4;

// Maps a numeric format code to a bit count and channel masks, which are passed as they are to
// SetColorFormatFromMasks.
struct NumericFormat {
    DWORD code;
    int bits;
    DWORD r, g, b, a;
};

// Searched linearly by code; the 0xFFFFFFFF entry ends the search, so new entries must go before
// it.
const NumericFormat NumericFormats[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {23, 16, 0xF800, 0x7E0, 0x1F, 0},
    {24, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {25, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {26, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {27, 8, 0xE0, 0x1C, 0x3, 0},
    {29, 16, 0xE0, 0x1C, 0x3, 0xFF00},
    {30, 16, 0xF00, 0xF0, 0xF, 0},
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
    {0xFFFFFFFF, 0, 0, 0, 0, 0},
};

// The premultiplied kinds decode like their plain kinds, then have their colour divided by alpha.
enum class Block { None, BC1, BC2Premultiplied, BC2, BC3Premultiplied, BC3 };

// Any other code yields None, which sends the decoder to the layout path instead.
Block BlockKind(DWORD fourcc)
{
    switch (fourcc) {
    case 0x31545844: return Block::BC1;
    case 0x32545844: return Block::BC2Premultiplied;
    case 0x33545844: return Block::BC2;
    case 0x34545844: return Block::BC3Premultiplied;
    case 0x35545844: return Block::BC3;
    default: return Block::None;
    }
}

// Channels are held as 0..255 values in whole words, so interpolation sums such as 2*r+r cannot
// overflow a byte.
struct Rgb {
    DWORD r, g, b;
};

// Widens 5-6-5 channels to 0..255 by scaling; e.g. red 31 gives 255, and green 32 gives 32*255/63
// = 129 with integer division.
Rgb Expand565(std::uint16_t c)
{
    return Rgb{((c >> 11) & 31) * 255u / 31u, ((c >> 5) & 63) * 255u / 63u, (c & 31) * 255u / 31u};
}

// Expects every channel at most 255; a larger value would spill into the neighbouring byte.
DWORD Pack(DWORD a, const Rgb& c)
{
    return (a << 24) | (c.r << 16) | (c.g << 8) | c.b;
}

// Decodes one 4x4 block into 16 ARGB texels in row order (texel i is at x=i%4, y=i/4). BC1 blocks
// are 8 bytes of colour; the others are 16 bytes, with the alpha part first.
void DecodeBlock(const BYTE* block, Block kind, DWORD texels[16])
{
    const BYTE* colour = kind == Block::BC1 ? block : block + 8;
    const std::uint16_t c0 = ReadLe16(colour);
    const std::uint16_t c1 = ReadLe16(colour + 2);
    // Two bits per texel, with texel 0 in the lowest bits.
    const std::uint32_t indexes = ReadLe32(colour + 4);
    Rgb e0 = Expand565(c0), e1 = Expand565(c1);
    DWORD table[4];
    table[0] = Pack(255, e0);
    table[1] = Pack(255, e1);
    // Four-colour mode: always for the non-BC1 kinds, and for BC1 only when c0 > c1 as raw 16-bit
    // values.
    if (kind != Block::BC1 || c0 > c1) {
        // Thirds toward e1; e.g. e0.r 255 and e1.r 0 give 170 here and 85 below.
        table[2] = Pack(255, Rgb{(2 * e0.r + e1.r) / 3, (2 * e0.g + e1.g) / 3, (2 * e0.b + e1.b) / 3});
        table[3] = Pack(255, Rgb{(e0.r + 2 * e1.r) / 3, (e0.g + 2 * e1.g) / 3, (e0.b + 2 * e1.b) / 3});
    } else {
        // BC1 with c0 <= c1: index 2 is the midpoint, and index 3 is the same colour at alpha 0,
        // so equal endpoints still allow a transparent texel.
        Rgb mid{(e0.r + e1.r) / 2, (e0.g + e1.g) / 2, (e0.b + e1.b) / 2};
        table[2] = Pack(255, mid);
        table[3] = Pack(0, mid);
    }
    for (int i = 0; i < 16; ++i) {
        texels[i] = table[(indexes >> (2 * i)) & 3];
    }
    if (kind == Block::BC2 || kind == Block::BC2Premultiplied) {
        for (int i = 0; i < 16; ++i) {
            // 4-bit alpha, two texels per byte with the low nibble first, taken from the first 8
            // bytes; scaled so 15 gives 255 and 7 gives 119.
            DWORD a = (block[i / 2] >> (4 * (i & 1))) & 15;
            texels[i] = (texels[i] & 0xFFFFFF) | ((a * 255 / 15) << 24);
        }
    } else if (kind == Block::BC3 || kind == Block::BC3Premultiplied) {
        // The first two bytes are the alpha endpoints, and the next six hold the indexes.
        DWORD a0 = block[0], a1 = block[1];
        DWORD alpha[8] = {a0, a1};
        // Eight-value mode; e.g. a0 255 and a1 0 give alpha[2] = 1530/7 = 218, down to alpha[7] =
        // 36.
        if (a0 > a1) {
            for (DWORD i = 1; i <= 6; ++i) {
                alpha[i + 1] = ((7 - i) * a0 + i * a1) / 7;
            }
        } else {
            // Six-value mode: four steps between the endpoints, then fixed 0 and 255 at indexes 6
            // and 7.
            for (DWORD i = 1; i <= 4; ++i) {
                alpha[i + 1] = ((5 - i) * a0 + i * a1) / 5;
            }
            alpha[6] = 0;
            alpha[7] = 255;
        }
        // Six bytes make 48 bits, three per texel, with texel 0 lowest.
        std::uint64_t bits = 0;
        for (int i = 0; i < 6; ++i) {
            bits |= static_cast<std::uint64_t>(block[2 + i]) << (8 * i);
        }
        for (int i = 0; i < 16; ++i) {
            texels[i] = (texels[i] & 0xFFFFFF) | (alpha[(bits >> (3 * i)) & 7] << 24);
        }
    }
    // Divides the colour back out of alpha, clamping at 255; e.g. a=128 and c=64 give 64*255/128 =
    // 127.
    if (kind == Block::BC2Premultiplied || kind == Block::BC3Premultiplied) {
        for (int i = 0; i < 16; ++i) {
            DWORD a = texels[i] >> 24;
            // Alpha 0 cannot be divided back: such texels stay black.
            auto unmultiply = [a](DWORD c) -> DWORD {
                if (a == 0) {
                    return 0;
                }
                DWORD v = c * 255 / a;
                return v > 255 ? 255 : v;
            };
            texels[i] = Pack(a, Rgb{unmultiply((texels[i] >> 16) & 255), unmultiply((texels[i] >> 8) & 255),
                                    unmultiply(texels[i] & 255)});
        }
    }
}

} // namespace

// Reads the magic and descriptor, then takes one of two paths: block kinds decode into a new
// 32-bit ARGB block of width*height pixels, and other layouts are read into a block of
// pitch*height bytes exactly as stored. Answers 0 with the image filled, or -1 with nothing left
// allocated.
int DecodeDdsImage(const STREAMREF* stream, GraphImage* image)
{
    BYTE magic[4];
    BYTE d[DescSize];
    if (!StreamReadAll(stream, magic, sizeof magic) || std::memcmp(magic, "DDS", 3) != 0) {
        return -1;
    }
    if (!StreamReadAll(stream, d, sizeof d)) {
        return -1;
    }
    // Offsets below are file offsets less the 4-byte magic.
    const DWORD flags = ReadLe32(d + 4);
    // Signed reads, so a field with its top bit set becomes negative and is refused below rather
    // than taken as a huge size.
    const long long height = static_cast<std::int32_t>(ReadLe32(d + 8));
    const long long width = static_cast<std::int32_t>(ReadLe32(d + 12));
    const long long filePitch = static_cast<std::int32_t>(ReadLe32(d + 16));
    const DWORD pfFlags = ReadLe32(d + 76);
    const DWORD fourcc = ReadLe32(d + 80);
    const DWORD bitCount = ReadLe32(d + 84);
    if (width <= 0 || height <= 0) {
        return -1;
    }

    COLORFMT layout{};
    bool haveLayout = false;
    // The code may name a numeric layout; an unknown code leaves haveLayout false, so only a block
    // kind can still decode the data.
    if (pfFlags == PfFourCC) {
        for (const NumericFormat* n = NumericFormats; n->code != 0xFFFFFFFF; ++n) {
            if (n->code == fourcc) {
                SetColorFormatFromMasks(&layout, n->bits, n->r, n->g, n->b, n->a);
                haveLayout = true;
                break;
            }
        }
    } else if ((pfFlags & PfFourCC) == 0) {
        // Only whole-byte pixels of up to 32 bits make a layout.
        if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) {
            return -1;
        }
        // The four masks come from the descriptor and are used as given.
        SetColorFormatFromMasks(&layout, static_cast<int>(bitCount), ReadLe32(d + 88), ReadLe32(d + 92),
                                ReadLe32(d + 96), ReadLe32(d + 100));
        haveLayout = true;
    }
    // Bytes still unread; each path checks this against its data size before allocating.
    const long long left = StreamBytesLeft(stream);
    if (left < 0) {
        return -1;
    }

    // Block kinds are checked before the layout, so they decode even when other pixel-format bits
    // accompany the fourcc bit.
    const Block kind = (pfFlags & PfFourCC) != 0 ? BlockKind(fourcc) : Block::None;
    if (kind != Block::None) {
        const std::size_t blockBytes = kind == Block::BC1 ? 8 : 16;
        // Size of the 4-byte-per-pixel output; a zero answer is refused below.
        const std::size_t pixelBytes = GetImageBlockSize(width * 4, height);
        // Partial blocks at the right and bottom edges are stored whole.
        const std::size_t bw = static_cast<std::size_t>((width + 3) / 4), bh = static_cast<std::size_t>((height + 3) / 4);
        // E.g. a 5x3 BC1 image: bw=2 and bh=1, so 2*1*8 = 16 bytes.
        const std::size_t dataBytes = bw * bh * blockBytes;
        if (pixelBytes == 0 || static_cast<unsigned long long>(left) < dataBytes) {
            return -1;
        }
        // The compressed data is read whole first, then freed once it is decoded.
        BYTE* data = static_cast<BYTE*>(AllocMemory(dataBytes, __FILE__, __LINE__));
        if (data == nullptr || !StreamReadAll(stream, data, dataBytes)) {
            FreeMemory(data);
            return -1;
        }
        DWORD* pixels = static_cast<DWORD*>(AllocMemory(pixelBytes, __FILE__, __LINE__));
        if (pixels == nullptr) {
            FreeMemory(data);
            return -1;
        }
        const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
        for (std::size_t by = 0; by < bh; ++by) {
            for (std::size_t bx = 0; bx < bw; ++bx) {
                DWORD texels[16];
                DecodeBlock(data + (by * bw + bx) * blockBytes, kind, texels);
                for (std::size_t i = 0; i < 16; ++i) {
                    const std::size_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                    // Drops the texels of edge blocks that fall outside the image; with width 5,
                    // block column 1 keeps only x=4.
                    if (x < w && y < h) {
                        pixels[y * w + x] = texels[i];
                    }
                }
            }
        }
        FreeMemory(data);
        // The format is zeroed before setting it, so fields that SetColorFormatARGB32 does not set
        // hold no stale values.
        std::memset(&image->Format, 0, sizeof(image->Format));
        SetColorFormatARGB32(&image->Format);
        image->Width = static_cast<int>(width);
        image->Height = static_cast<int>(height);
        // Rows are packed at 4 bytes per pixel, matching the y*w+x indexing above.
        image->Pitch = static_cast<int>(width * 4);
        image->Pixels = pixels;
        return 0;
    }
    // Reached with no block kind and no layout, e.g. an unknown numeric code or the fourcc bit set
    // among other bits.
    if (!haveLayout) {
        return -1;
    }
    // Every accepted bit count is a multiple of 8, so the division is exact.
    const long long rowBytes = layout.BitsPerPixel / 8 * width;
    // The descriptor's pitch is used only when its flag is set.
    const long long pitch = (flags & DescHasPitch) != 0 ? filePitch : rowBytes;
    // A pitch shorter than a row would let later copies read past the block.
    const std::size_t size = pitch >= rowBytes ? GetImageBlockSize(pitch, height) : 0;
    if (size == 0 || static_cast<unsigned long long>(left) < size) {
        return -1;
    }
    BYTE* pixels = static_cast<BYTE*>(AllocMemory(size, __FILE__, __LINE__));
    if (pixels == nullptr || !StreamReadAll(stream, pixels, size)) {
        FreeMemory(pixels);
        return -1;
    }
    // The image keeps the stored layout and pitch; this path converts nothing.
    image->Format = layout;
    image->Width = static_cast<int>(width);
    image->Height = static_cast<int>(height);
    image->Pitch = static_cast<int>(pitch);
    image->Pixels = pixels;
    return 0;
}
