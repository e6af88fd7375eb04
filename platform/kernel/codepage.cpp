// Owns the code-page conversions, on glibc's iconv.
#include "platform/kernel/codepage.h"

#include <cerrno>
#include <iconv.h>

namespace {

// Closes its descriptor on every way out, a full heap's exception included.
struct ConversionDescriptor {
    iconv_t cd;
    // Fails nothing when iconv_open had failed, since that handle is -1 and is not closed.
    ~ConversionDescriptor()
    {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
};

std::string Convert(const char* to, const char* from, const char* text, std::size_t length)
{
    std::string out;
    // Null or empty input returns an empty string without opening a descriptor.
    if (text == nullptr || length == 0) return out;
    const ConversionDescriptor descriptor{iconv_open(to, from)};
    const iconv_t cd = descriptor.cd;
    // When iconv cannot convert between these two sets, the input bytes come back unchanged.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text, length);
    char* in = const_cast<char*>(text);
    std::size_t inLeft = length;
    char buffer[256];
    while (inLeft > 0) {
        char* o = buffer;
        std::size_t oLeft = sizeof buffer;
        // Output goes through a 256-byte buffer, so long text takes several passes, each appending
        // what it produced.
        std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, static_cast<std::size_t>(o - buffer));
        if (r == static_cast<std::size_t>(-1)) {
            // E2BIG only means the buffer filled; what was produced is already appended, so the
            // loop runs again with an empty buffer.
            if (errno == E2BIG) continue;
            // An invalid or incomplete sequence: show one '?' and step over a byte.
            out.push_back('?');
            ++in;
            --inLeft;
            // Resets the descriptor's shift state before converting resumes after the skipped
            // byte.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

} // namespace

// Both the ANSI and OEM code pages are reported as 932.
UINT GetACP()
{
    return 932;
}

UINT GetOEMCP()
{
    return 932;
}

std::string ConvertCp932ToUtf8(const char* text, std::size_t length)
{
    return Convert("UTF-8", "CP932", text, length);
}

std::string ConvertUtf8ToCp932(const char* text, std::size_t length)
{
    return Convert("CP932", "UTF-8", text, length);
}

int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR text, int length, char16_t* out, int outLength)
{
    if (text == nullptr || (codePage != CP_ACP && codePage != 932) || outLength <= 0 || out == nullptr) return 0;
    // A negative length counts the terminator too, so "AB" gives n = 3, six UTF-16LE bytes and 3
    // units, the last being zero.
    const std::size_t n = length < 0 ? std::char_traits<char>::length(text) + 1 : static_cast<std::size_t>(length);
    const std::string wide = Convert("UTF-16LE", "CP932", text, n);
    const std::size_t units = wide.size() / 2;
    // Output that does not fit returns 0 and writes nothing into out.
    if (units > static_cast<std::size_t>(outLength)) return 0;
    for (std::size_t i = 0; i < units; ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(wide[2 * i]) |
                                       static_cast<unsigned char>(wide[2 * i + 1]) << 8);
    return static_cast<int>(units);
}

std::string ConvertUtf16ToCp932(const char16_t* text)
{
    std::string bytes;
    for (const char16_t* c = text; c != nullptr && *c != 0; ++c) {
        // Low byte first, matching the UTF-16LE name passed to Convert; a null pointer yields no
        // bytes and so an empty result.
        bytes.push_back(static_cast<char>(*c & 0xFF));
        bytes.push_back(static_cast<char>(*c >> 8));
    }
    return Convert("CP932", "UTF-16LE", bytes.data(), bytes.size());
}
