// What the movie layer must know of each container's demuxer: whether it
// indexes the picture, how a demuxer finds its way from an arbitrary byte,
// and where the picture's end is looked for. One table, in place of the
// demuxer's name compared wherever a quirk matters.
#pragma once

struct AVInputFormat;

// How a demuxer without an index finds its way from a byte.
enum class ByteEntry {
    None,      // it cannot: its packets are placed by its index alone
    AnyByte,   // from any byte, by its packets' sync words (MPEG-TS, MPEG-PS)
    Clusters,  // from a cluster's start, through an index entry made for it (Matroska)
    Tags,      // from a tag's start, as its tags carry no sync word (FLV)
};

// Where the look for the picture's end reads.
enum class EndLookAt {
    Index,     // from the last key frame the container's index gives
    FileTail,  // the file's last bytes, read from a unit's start
};

struct ContainerTraits {
    const char* demuxer;     // FFmpeg's name for it
    ByteEntry entry;
    EndLookAt end;
    // The look at the file's end reads with the picture's own demuxer: its
    // missing stamps are worked out from the picture's delay, which only
    // the demuxer that read the file's start has measured.
    bool tailWithOwnDemuxer;
    // The packets carry no stamps of their own: a packet's time is its
    // count from the start, so no look from a byte can place it (AVI).
    bool countedStamps;
    // The size of the units its data comes in, each starting on a sync byte
    // (MPEG-TS's transport packets), 0 for none: data that ends inside one
    // was cut while it was written.
    int unitBytes;
};

// The traits of `format`'s container; a container not in the table is
// taken as one with an index.
const ContainerTraits& TraitsOf(const AVInputFormat* format);
