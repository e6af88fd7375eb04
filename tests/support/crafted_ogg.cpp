// Owns the crafted Ogg files of the sound tests and the Vorbis fuzz seeds.
#include "support/crafted_ogg.h"

#include "support/theora_movie_writer.h"

#include <ogg/ogg.h>

#include <stdexcept>

namespace {

// Recomputes the CRC after a page was edited; the header is 27 fixed bytes plus one lacing byte
// per segment, and byte 26 holds the segment count.
void SetChecksum(Bytes& page)
{
    const std::size_t headerBytes = 27u + page[26];
    ogg_page p{page.data(), static_cast<long>(headerBytes), page.data() + headerBytes,
               static_cast<long>(page.size() - headerBytes)};
    ogg_page_checksum_set(&p);
}

// The stream serial number is little-endian in header bytes 14 to 17; the top byte is widened
// first so its shift by 24 stays unsigned.
std::uint32_t SerialOf(const Bytes& page)
{
    return page[14] | page[15] << 8 | page[16] << 16 | static_cast<std::uint32_t>(page[17]) << 24;
}

// Both crafted files are cut from this movie, and their callers expect it to split into exactly
// six pages.
Bytes SmallMovie()
{
    TheoraMovieSpec s;
    s.frameWidth = 16;
    s.frameHeight = 16;
    s.frames = 3;
    s.keyInterval = 2;
    s.sound = true;
    return WriteTheoraMovie(s);
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

} // namespace

// Scans byte by byte for "OggS", so junk between pages is passed over. A page's length is its
// header plus the sum of its lacing values, and a page that runs past the end stops the scan.
std::vector<Bytes> SplitOggPages(const Bytes& file)
{
    std::vector<Bytes> pages;
    for (std::size_t at = 0; at + 27 <= file.size();) {
        if (file[at] != 'O' || file[at + 1] != 'g' || file[at + 2] != 'g' || file[at + 3] != 'S') {
            ++at;
            continue;
        }
        const std::size_t segments = file[at + 26];
        std::size_t size = 27 + segments;
        for (std::size_t i = 0; i < segments && at + 27 + i < file.size(); ++i) size += file[at + 27 + i];
        if (at + size > file.size()) break;
        pages.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                           file.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return pages;
}

Bytes StalePageOgg()
{
    // Theora and Vorbis first pages, the two header pages, then a data page of each.
    const std::vector<Bytes> pages = SplitOggPages(SmallMovie());
    // Throws if the writer's page layout changes, since the fixed indices below would then pick
    // the wrong pages.
    if (pages.size() != 6 || SerialOf(pages[5]) != SerialOf(pages[1])) throw std::runtime_error("movie layout");
    const Bytes& vorbis = pages[5];
    Bytes out;
    for (int i = 0; i < 5; ++i) Append(out, pages[static_cast<std::size_t>(i)]);
    Append(out, Bytes(300, 0));
    Bytes overclaimed = vorbis;
    // Every other lacing value becomes 255, so the page claims more body than it carries;
    // resealing the checksum keeps it passing the CRC check.
    for (std::size_t i = 0; i < overclaimed[26]; i += 2) overclaimed[27 + i] = 255;
    SetChecksum(overclaimed);
    Append(out, overclaimed);
    Bytes damaged = vorbis;
    damaged.at(289) ^= 0x55;
    Append(out, damaged);
    Append(out, Bytes(1485, 0));
    Append(out, vorbis);
    return out;
}

Bytes EndlessSeekOgg()
{
    const std::vector<Bytes> pages = SplitOggPages(SmallMovie());
    if (pages.size() != 6) throw std::runtime_error("movie layout");
    Bytes out;
    Append(out, pages[1]);
    Append(out, pages[3]);
    Append(out, Bytes(70000, 0));
    Bytes last = pages[5];
    // Bytes 6 to 13 hold the granule position; zeroing them and resealing the checksum gives the
    // page whose granule says 0.
    for (int i = 6; i < 14; ++i) last[static_cast<std::size_t>(i)] = 0;
    SetChecksum(last);
    Append(out, last);
    return out;
}
