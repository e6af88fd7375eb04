// TGA decoder: colour-mapped and true-colour images, raw or run-length, 16,
// 24 or 32 bits, any of the four row orders. Reads the image stream.
#include <cstring>

#include "core/base/memory.h"
#include "graphics/image/decoders.h"

namespace {

// The fixed header and the trailing footer sizes of the format, in bytes.
constexpr int HeaderSize = 18;
constexpr int FooterSize = 26;
// Caps each side, so the largest block is 8192 * 8192 * 4 bytes, 256 MiB.
constexpr int MaxSide = 8192;

// Every block Decode allocates lives here, so each early return frees whatever was made; a block
// handed on is set to null first so the destructor skips it.
struct TgaDecode {
    BYTE* pixels = nullptr;
    BYTE* flipped = nullptr;
    BYTE* palette = nullptr;
    BYTE* data = nullptr;
    ~TgaDecode()
    {
        FreeMemory(pixels);
        FreeMemory(flipped);
        FreeMemory(palette);
        FreeMemory(data);
    }
};

// A footer counts only when its signature is at offset 8 and its first four bytes are zero;
// otherwise the trailing 26 bytes stay part of the data.
bool HasFooter(const STREAMREF* stream, long long size)
{
    if (size < HeaderSize + FooterSize || StreamSeek(stream, size - FooterSize, 0) != 0) {
        return false;
    }
    BYTE footer[FooterSize];
    return StreamReadAll(stream, footer, sizeof footer) && std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) == 0 &&
           ReadLe32(footer) == 0;
}

// Run-length packets into count values of valueBytes each; false when the data
// ends first. A packet running past the last value is cut there.
bool DecodePackets(const BYTE* p, const BYTE* end, BYTE* out, std::size_t count, std::size_t valueBytes)
{
    // Each packet header holds a count minus one in its low seven bits: 0x83 repeats the next
    // value 4 times, 0x02 copies the next 3 values. With count 5, a header 0x85 (6 values) is cut
    // to 5.
    std::size_t done = 0;
    while (done < count) {
        if (p >= end) {
            return false;
        }
        BYTE h = *p++;
        std::size_t n = static_cast<std::size_t>(h & 0x7F) + 1;
        if (n > count - done) {
            n = count - done;
        }
        if ((h & 0x80) != 0) {
            // A run packet needs exactly one value after its header.
            if (static_cast<std::size_t>(end - p) < valueBytes) {
                return false;
            }
            for (std::size_t i = 0; i < n; ++i) {
                std::memcpy(out + (done + i) * valueBytes, p, valueBytes);
            }
            p += valueBytes;
        } else {
            std::size_t bytes = n * valueBytes;
            if (static_cast<std::size_t>(end - p) < bytes) {
                return false;
            }
            std::memcpy(out + done * valueBytes, p, bytes);
            p += bytes;
        }
        done += n;
    }
    return true;
}

int Decode(const STREAMREF* stream, GraphImage* image, TgaDecode& t)
{
    // The size is taken from the end position, so streams over 2 GB (Tell gives -1) fail the size
    // check below.
    if (StreamSeek(stream, 0, 2) != 0) {
        return -1;
    }
    const long long size = StreamTell(stream);
    if (size < HeaderSize) {
        return -1;
    }
    const bool footer = HasFooter(stream, size);
    // With a footer the data stops before it.
    const long long dataEnd = footer ? size - FooterSize : size;
    BYTE h[HeaderSize];
    if (StreamSeek(stream, 0, 0) != 0 || !StreamReadAll(stream, h, sizeof h)) {
        return -1;
    }
    const int idLength = h[0];
    const int mapType = h[1];
    const int type = h[2];
    const int mapFirst = ReadLe16(h + 3);
    const int mapLength = ReadLe16(h + 5);
    const int mapEntryBits = h[7];
    const int width = ReadLe16(h + 12);
    const int height = ReadLe16(h + 14);
    const int descriptor = h[17];
    // Only types 1 and 2 (raw mapped, raw true-colour) and 9 and 10 (their run-length forms) are
    // read.
    if (type != 1 && type != 2 && type != 9 && type != 10) {
        return -1;
    }
    // Both origin words must be zero.
    if (ReadLe16(h + 8) != 0 || ReadLe16(h + 10) != 0) {
        return -1;
    }
    if (width > MaxSide || height > MaxSide || width == 0 || height == 0) {
        return -1;
    }
    const bool mapped = type == 1 || type == 9;
    // A mapped image takes its depth from the map entries; its pixels are one-byte indexes
    // whatever byte 16 says.
    const int depth = mapped ? mapEntryBits : h[16];
    if (depth != 16 && depth != 24 && depth != 32) {
        return -1;
    }
    // A colour map reaching past entry 255 has no place in the palette, and
    // an image without one has no colours at all.
    if (mapped && (mapType == 0 || mapLength == 0 || mapFirst + mapLength > 256)) {
        return -1;
    }
    const std::size_t bytes = static_cast<std::size_t>(depth / 8);
    const std::size_t pitch = static_cast<std::size_t>(width) * bytes;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t blockSize = pitch * static_cast<std::size_t>(height);

    // Skips the image ID and, for a true-colour file that still carries a map, the map's entries
    // rounded up to whole bytes: 15-bit entries take 2 bytes each.
    long long position = HeaderSize + idLength;
    if (!mapped && mapType == 1) {
        position += static_cast<long long>(mapLength) * ((mapEntryBits + 7) / 8);
    }
    const std::size_t mapBytes = mapped ? static_cast<std::size_t>(mapLength) * bytes : 0;
    // Can be negative when the header claims more than the stream holds.
    const long long available = dataEnd - position - static_cast<long long>(mapBytes);
    // The data must be able to hold the image before the block is sized:
    // raw data value for value, run-length data at least a packet per 128.
    const std::size_t valueBytes = mapped ? 1 : bytes;
    // A 100x100 24-bit raw image needs 30000 bytes; the run-length form at least (10000 + 127) /
    // 128 = 79 packets of 4 bytes, 316 bytes.
    const std::size_t needed = type == 1 || type == 2 ? count * valueBytes : (count + 127) / 128 * (1 + valueBytes);
    if (available < 0 || static_cast<unsigned long long>(available) < needed) {
        return -1;
    }
    if (StreamSeek(stream, position, 0) != 0) {
        return -1;
    }
    t.pixels = static_cast<BYTE*>(AllocMemory(blockSize, __FILE__, __LINE__));
    if (t.pixels == nullptr) {
        return -1;
    }

    if (mapped) {
        // The palette is zeroed for all 256 entries and the map is read at entry mapFirst, so an
        // index outside the map yields zero bytes.
        t.palette = static_cast<BYTE*>(AllocMemoryZeroed(256 * bytes, __FILE__, __LINE__));
        if (t.palette == nullptr || !StreamReadAll(stream, t.palette + static_cast<std::size_t>(mapFirst) * bytes, mapBytes)) {
            return -1;
        }
        BYTE* indexes;
        if (type == 1) {
            t.data = static_cast<BYTE*>(AllocMemory(count, __FILE__, __LINE__));
            if (t.data == nullptr || !StreamReadAll(stream, t.data, count)) {
                return -1;
            }
            indexes = t.data;
        } else {
            // All remaining data is read, and the decoded indexes go in the same block right after
            // it.
            std::size_t dataSize = static_cast<std::size_t>(available);
            t.data = static_cast<BYTE*>(AllocMemory(dataSize + count, __FILE__, __LINE__));
            if (t.data == nullptr || !StreamReadAll(stream, t.data, dataSize)) {
                return -1;
            }
            indexes = t.data + dataSize;
            if (!DecodePackets(t.data, t.data + dataSize, indexes, count, 1)) {
                return -1;
            }
        }
        // Each index byte selects one map entry of depth / 8 bytes, so the pixels take the map's
        // depth.
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(t.pixels + i * bytes, t.palette + static_cast<std::size_t>(indexes[i]) * bytes, bytes);
        }
    } else if (type == 2) {
        // Raw true-colour data is read straight into the pixel block; bytes after it are ignored.
        if (!StreamReadAll(stream, t.pixels, blockSize)) {
            return -1;
        }
    } else {
        std::size_t dataSize = static_cast<std::size_t>(available);
        t.data = static_cast<BYTE*>(AllocMemory(dataSize, __FILE__, __LINE__));
        if (t.data == nullptr || !StreamReadAll(stream, t.data, dataSize) ||
            !DecodePackets(t.data, t.data + dataSize, t.pixels, count, bytes)) {
            return -1;
        }
    }

    // Descriptor bit 5 marks top-down rows and bit 4 right-to-left columns. The common bottom-up,
    // left-to-right file takes this path to get its rows reversed.
    const bool topDown = (descriptor & 0x20) != 0;
    const bool rightToLeft = (descriptor & 0x10) != 0;
    if (!topDown || rightToLeft) {
        t.flipped = static_cast<BYTE*>(AllocMemory(blockSize, __FILE__, __LINE__));
        if (t.flipped == nullptr) {
            return -1;
        }
        for (int y = 0; y < height; ++y) {
            const BYTE* s = t.pixels + static_cast<std::size_t>(y) * pitch;
            // Row y of the source lands on row height - 1 - y unless the file is already top-down.
            BYTE* d = t.flipped + static_cast<std::size_t>(topDown ? y : height - 1 - y) * pitch;
            if (!rightToLeft) {
                std::memcpy(d, s, pitch);
                continue;
            }
            for (int x = 0; x < width; ++x) {
                std::memcpy(d + static_cast<std::size_t>(width - 1 - x) * bytes, s + static_cast<std::size_t>(x) * bytes,
                            bytes);
            }
        }
        // The reordered block replaces the original, and flipped is cleared so the destructor
        // frees it only once.
        FreeMemory(t.pixels);
        t.pixels = t.flipped;
        t.flipped = nullptr;
    }

    COLORFMT& f = image->Format;
    if (depth == 16) {
        // Five bits each for red, green and blue from bit 14 down.
        SetColorFormatFromMasks(&f, 16, 0x7C00, 0x3E0, 0x1F, 0); // the attribute bit stays a spare bit
    } else {
        // 24-bit pixels have no alpha; 32-bit pixels keep alpha in the top byte.
        SetColorFormatFromMasks(&f, depth, 0xFF0000, 0xFF00, 0xFF, depth == 32 ? 0xFF000000u : 0);
    }
    image->Width = width;
    image->Height = height;
    image->Pitch = static_cast<int>(pitch);
    image->Pixels = t.pixels;
    // Ownership passes to the image; clearing the pointer keeps the destructor from freeing it.
    t.pixels = nullptr;
    return 0;
}

} // namespace

// Only the header checks tell a TGA from other data. The image is written only on success; any
// failure returns -1 with every block freed by t's destructor.
int DecodeTgaImage(const STREAMREF* stream, GraphImage* image)
{
    TgaDecode t;
    return Decode(stream, image, t);
}
