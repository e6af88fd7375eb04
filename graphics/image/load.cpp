// The image loader: files through the file layer's dispatchers, memory blocks
// as memory streams, decoding through the dispatch, mirroring through the
// converting copy, and the alpha mask named after the image.
#include "graphics/image/load.h"

#include <cstring>

#include "core/file/filefuncs.h"
#include "core/base/memory.h"
#include "graphics/image/convert.h"

// Decodes into a local image and copies it to out only when every step succeeds, so out is left
// untouched on failure. With mirror 1 the converting copy is called with the same format on both
// sides and the whole rectangle, and writes into a fresh block of the same pitch and height.
int LoadGraphImageFromStream(const STREAMREF* stream, int mirror, GraphImage* out)
{
    GraphImage image{};
    if (DecodeImageStream(stream, &image) != 0) {
        return -1;
    }
    if (mirror == 1) {
        // A zero block size from GetImageBlockSize is handled like a failed allocation.
        const std::size_t size = GetImageBlockSize(image.Pitch, image.Height);
        void* flipped = size != 0 ? AllocMemory(size, __FILE__, __LINE__) : nullptr;
        RECT whole{0, 0, image.Width, image.Height};
        if (flipped == nullptr ||
            CopyPixelsConvertingFormat(flipped, image.Pitch, &image.Format, image.Pixels, image.Pitch, &image.Format,
                                       nullptr, 0, nullptr, 0, 0, &whole, 1, 0, 0, 0, 0, 0, 0, 0) < 0) {
            FreeMemory(flipped);
            FreeGraphImagePixels(&image);
            return -1;
        }
        // The decoded block is freed only after the copy succeeded; the image keeps its format and
        // pitch and now points at the copy.
        FreeMemory(image.Pixels);
        image.Pixels = flipped;
    }
    *out = image;
    return 0;
}

// Inserts "_a" before the last dot of the path, or appends it when there is no dot: "face.png"
// gives "face_a.png" and "face" gives "face_a".
int MakeAlphaMaskFileName(const char* path, char* out)
{
    const std::size_t length = std::strlen(path);
    // The result needs the path's length plus the two inserted characters plus the terminator; on
    // failure out is left as an empty string.
    if (length + 3 > ImagePathBufferSize) {
        out[0] = '\0';
        return -1;
    }
    const char* dot = std::strrchr(path, '.');
    const std::size_t stem = dot != nullptr ? static_cast<std::size_t>(dot - path) : length;
    std::memcpy(out, path, stem);
    std::memcpy(out + stem, "_a", 2);
    // Copies the extension together with the terminating NUL: length - stem + 1 bytes.
    std::memcpy(out + stem + 2, path + stem, length - stem + 1);
    return 0;
}

// With fromMemory 0 the path is opened as a library file and data and size are ignored; otherwise
// a memory stream over data is read and the path is ignored. The file or stream is closed whatever
// the load returns.
int LoadGraphImageFromSource(const char* path, const void* data, std::uint32_t size, int fromMemory, int mirror,
                             GraphImage* out)
{
    STREAMREF stream;
    if (fromMemory == 0) {
        // A null path with fromMemory 0 fails at once.
        FILEHANDLE file = path != nullptr ? OpenLibraryFile(path, 0, 1, 0) : 0;
        if (file == 0) {
            return -1;
        }
        stream = STREAMREF{*GetFileStreamFunctions(), file};
        int result = LoadGraphImageFromStream(&stream, mirror, out);
        CloseLibraryFile(file);
        return result;
    }
    MEMSTREAM* memory = OpenMemoryStream(data, size);
    if (memory == nullptr) {
        return -1;
    }
    stream = STREAMREF{*GetMemoryStreamFunctions(), reinterpret_cast<STREAMHANDLE>(memory)};
    int result = LoadGraphImageFromStream(&stream, mirror, out);
    stream.Funcs.Close(stream.Handle);
    return result;
}

// Returns -1 when the image fails, 1 when the image loaded but the mask did not, and 0 when both
// loaded. maskMode 0 reads the mask from the file named after path, mode 1 from maskData.
int LoadGraphImageWithAlphaMask(const char* path, const void* data, std::uint32_t size, int fromMemory,
                                const void* maskData, std::uint32_t maskSize, int maskMode, GraphImage* image,
                                GraphImage* mask, int mirror)
{
    if (LoadGraphImageFromSource(path, data, size, fromMemory, mirror, image) != 0) {
        return -1;
    }
    // Mode 1 without mask data, or any other mode, keeps the image and reports no mask.
    if ((maskMode == 1 && maskData == nullptr) || (maskMode != 0 && maskMode != 1)) {
        return 1;
    }
    char maskName[ImagePathBufferSize];
    const char* maskPath = nullptr;
    if (path != nullptr) {
        // A name that does not fit the buffer has no mask.
        if (MakeAlphaMaskFileName(path, maskName) != 0) {
            if (maskMode == 0) {
                return 1;
            }
        } else {
            maskPath = maskName;
        }
    }
    // With a null path, maskPath stays null: mode 0 then fails to open and gives 1, while mode 1
    // reads memory and never needs the name. A failed mask never releases the already loaded
    // image.
    return LoadGraphImageFromSource(maskPath, maskData, maskSize, maskMode, mirror, mask) == 0 ? 0 : 1;
}
