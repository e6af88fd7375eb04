/*
 * Walks the NAL units of an H.264 stream to catch skips in frame_num between reference pictures.
 * The constructor reads the parameter sets from the codec's extradata, either as an avcC record or
 * as start-code units. It also fixes whether packets carry length prefixes or start codes. Missing
 * then runs every unit of each packet through Nal, which keeps the sequence and picture-set tables
 * current as new sets arrive in the stream. At a picture's first slice, Nal compares its number
 * with the last reference picture's. Packets must arrive in decode order, and Reset must follow a
 * decoder flush.
 */
#include "platform/dshow/h264_gaps.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Reads the bits of a NAL unit's payload, its emulation bytes removed. Reads
// past the end give zeros and mark it spent.
class Bits {
public:
    // Holds a reference only, so the vector must outlive the reader.
    explicit Bits(const std::vector<std::uint8_t>& data) : data_(data) {}
    std::uint32_t Bit()
    {
        // Any read past the last bit returns zero and sets the flag, so a truncated header parses
        // to zeros that callers then reject.
        if (at_ >= data_.size() * 8) {
            spent_ = true;
            return 0;
        }
        // Bits are read most significant first: bit index 10 is in byte 1, shifted right by 5.
        const std::uint32_t b = data_[at_ / 8] >> (7 - at_ % 8) & 1;
        ++at_;
        return b;
    }
    std::uint32_t Read(int n)
    {
        std::uint32_t v = 0;
        // Reads big-endian, first bit highest. Read(0) returns 0.
        for (int i = 0; i < n; ++i) v = v << 1 | Bit();
        return v;
    }
    // Decodes an unsigned Exp-Golomb code: it counts the zero bits, consumes the one bit, then
    // reads that many bits. For example, 00111 gives two zeros and then 11, so the value is 4 − 1
    // + 3 = 6.
    std::uint32_t Ue()
    {
        int zeros = 0;
        while (Bit() == 0 && !spent_ && zeros < 32) ++zeros;
        // Thirty-two zeros would overflow the shift, so the reader is marked spent instead.
        if (zeros >= 32) spent_ = true;
        return spent_ ? 0 : (std::uint32_t{1} << zeros) - 1 + Read(zeros);
    }
    // Signed codes use the same bits; the value is only skipped, never used.
    void Se() { Ue(); }
    bool Spent() const { return spent_; }

private:
    const std::vector<std::uint8_t>& data_;
    std::size_t at_ = 0;
    bool spent_ = false;
};

// The payload of the NAL unit at `data` after its header byte, at most `most` bytes of it.
std::vector<std::uint8_t> Payload(const std::uint8_t* data, std::size_t size, std::size_t most)
{
    std::vector<std::uint8_t> out;
    int zeros = 0;
    // Starts at 1 to skip the header byte, and stops once `most` payload bytes are kept.
    for (std::size_t i = 1; i < size && out.size() < most; ++i) {
        // Drops the emulation byte in 00 00 03, so 00 00 03 01 reads as 00 00 01. Resetting the
        // count handles a following 00 00 03 as well.
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        out.push_back(data[i]);
    }
    return out;
}

// Consumes one scaling list's bits without keeping its values.
void SkipScalingList(Bits& bits, int size)
{
    int last = 8;
    int next = 8;
    for (int j = 0; j < size && next != 0 && !bits.Spent(); ++j) {
        const std::uint32_t code = bits.Ue();
        // Maps the code to a signed delta: odd codes are positive and even codes negative, so code
        // 3 gives +2 and code 4 gives −2.
        const int delta = (code & 1) != 0 ? static_cast<int>((code + 1) / 2) : -static_cast<int>(code / 2);
        // With last 8 and delta −8, next becomes 0, which ends the list early.
        next = (last + delta + 256) % 256;
        last = next == 0 ? last : next;
    }
}

// Calls `unit` for each NAL unit of `data`: length-prefixed by `lengthBytes`,
// or after start codes where that is 0.
template <typename Unit>
void EachNal(const std::uint8_t* data, std::size_t size, int lengthBytes, Unit unit)
{
    if (lengthBytes > 0) {
        std::size_t at = 0;
        while (at + static_cast<std::size_t>(lengthBytes) <= size) {
            std::size_t length = 0;
            // Reads the big-endian length: with 4 length bytes, 00 00 00 05 gives 5.
            for (int i = 0; i < lengthBytes; ++i) length = length << 8 | data[at + static_cast<std::size_t>(i)];
            at += static_cast<std::size_t>(lengthBytes);
            // A length past the buffer's end stops the walk, and the rest of the buffer is
            // ignored.
            if (length > size - at) break;
            unit(data + at, length);
            at += length;
        }
        return;
    }
    // While start equals size, no unit has begun yet.
    std::size_t start = size;
    for (std::size_t i = 0; i + 2 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        if (start < size) {
            std::size_t end = i;
            while (end > start && data[end - 1] == 0) --end;
            unit(data + start, end - start);
        }
        start = i + 3;
        i += 2;
    }
    if (start < size) unit(data + start, size - start);
}

} // namespace

H264Gaps::H264Gaps(const AVCodecParameters& parameters)
{
    // −1 marks every picture set as unknown until one is read.
    std::fill(std::begin(pictureSets_), std::end(pictureSets_), -1);
    const std::uint8_t* extra = parameters.extradata;
    // Null extradata counts as empty, which finds no units.
    const std::size_t size = parameters.extradata != nullptr ? static_cast<std::size_t>(parameters.extradata_size) : 0;
    bool missing = false;
    // A first byte of 1 marks an avcC record. The low two bits of byte 4 give the prefix length,
    // so 0xFF means 4 bytes.
    if (size >= 7 && extra[0] == 1) {
        // An avcC record: the length's bytes, then the parameter sets, each
        // after its two-byte length.
        lengthBytes_ = (extra[4] & 3) + 1;
        std::size_t at = 5;
        for (int list = 0; list < 2 && at < size; ++list) {
            // The first count byte, for sequence sets, uses only its low five bits; the second,
            // for picture sets, uses all eight.
            const int count = list == 0 ? extra[at] & 31 : extra[at];
            ++at;
            for (int i = 0; i < count && at + 2 <= size; ++i) {
                const std::size_t length = static_cast<std::size_t>(extra[at]) << 8 | extra[at + 1];
                at += 2;
                // A truncated set ends the parse, but the sets read before it are kept.
                if (length > size - at) return;
                Nal(extra + at, length, &missing);
                at += length;
            }
        }
        return;
    }
    // Otherwise the extradata is read as start-code units, and lengthBytes_ stays 0 for the
    // packets too. Any result from the walk is discarded.
    EachNal(extra, size, 0, [this, &missing](const std::uint8_t* nal, std::size_t length) {
        Nal(nal, length, &missing);
    });
}

bool H264Gaps::Missing(const AVPacket& packet)
{
    bool missing = false;
    if (packet.data == nullptr) return false;
    // Units are handled in order, so a parameter set in a packet applies to the slices that come
    // after it in the same packet.
    EachNal(packet.data, static_cast<std::size_t>(packet.size), lengthBytes_,
            [this, &missing](const std::uint8_t* nal, std::size_t length) { Nal(nal, length, &missing); });
    return missing;
}

void H264Gaps::Nal(const std::uint8_t* data, std::size_t size, bool* missing)
{
    if (size < 2) return;
    // Type is the low five bits; nal_ref_idc is bits 5–6.
    const int type = data[0] & 31;
    const int refIdc = data[0] >> 5 & 3;
    if (type == 7) {
        ReadSequence(Payload(data, size, 512));
        return;
    }
    if (type == 8) {
        ReadPictureSet(Payload(data, size, 16));
        return;
    }
    // Only non-IDR (1) and IDR (5) slices carry a frame_num.
    if (type != 1 && type != 5) return;
    const std::vector<std::uint8_t> head = Payload(data, size, 32);
    Bits bits(head);
    // Only a picture's first slice numbers it.
    if (bits.Ue() != 0) return;
    bits.Ue();  // slice_type
    const std::uint32_t set = bits.Ue();
    // Guards the table index. A slice naming an unknown set is passed over.
    if (bits.Spent() || set > 255 || pictureSets_[set] < 0) return;
    const Sequence& seq = sequences_[pictureSets_[set]];
    if (!seq.known) return;
    if (seq.colourPlanes) bits.Read(2);
    const std::uint32_t number = bits.Read(seq.frameNumBits);
    if (bits.Spent()) return;
    // Number of bits 4 gives modulo 16: after reference 15, number 0 is accepted, while number 2
    // sets missing.
    const std::uint32_t modulo = std::uint32_t{1} << seq.frameNumBits;
    if (type == 5) {
        havePrevious_ = false;
    } else if (havePrevious_ && !seq.gapsAllowed && number != previousRef_ &&
               number != (previousRef_ + 1) % modulo) {
        *missing = true;
    }
    // Only reference pictures move previousRef_. A repeat of the same number, as in a second
    // field, is not counted as a gap.
    if (refIdc != 0) {
        previousRef_ = number;
        havePrevious_ = true;
    }
}

void H264Gaps::ReadSequence(const std::vector<std::uint8_t>& rbsp)
{
    Bits bits(rbsp);
    const std::uint32_t profile = bits.Read(8);
    bits.Read(16);  // constraints, level
    const std::uint32_t id = bits.Ue();
    // Keeps the index inside sequences_.
    if (id >= 32) return;
    Sequence seq;
    // Only these profiles carry the chroma, depth and scaling fields read below.
    static const std::uint32_t kHigh[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(kHigh), std::end(kHigh), profile) != std::end(kHigh)) {
        const std::uint32_t chroma = bits.Ue();
        if (chroma == 3) seq.colourPlanes = bits.Bit() != 0;
        bits.Ue();   // luma depth
        bits.Ue();   // chroma depth
        bits.Bit();  // lossless bypass
        if (bits.Bit() != 0) {
            // There are 8 lists, or 12 for chroma 3. The first six are 4×4 lists (16 entries), the
            // rest 8×8 (64).
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i) {
                if (bits.Bit() != 0) SkipScalingList(bits, i < 6 ? 16 : 64);
            }
        }
    }
    const std::uint32_t bitsMinus4 = bits.Ue();
    // This keeps frameNumBits between 4 and 16. A rejected set leaves the earlier entry for this
    // id unchanged.
    if (bitsMinus4 > 12) return;
    seq.frameNumBits = static_cast<int>(bitsMinus4) + 4;
    const std::uint32_t orderType = bits.Ue();
    if (orderType == 0) {
        bits.Ue();
    } else if (orderType == 1) {
        bits.Bit();
        bits.Se();
        bits.Se();
        const std::uint32_t cycle = bits.Ue();
        // The cycle is capped at 256 iterations, so a huge count cannot loop long.
        for (std::uint32_t i = 0; i < cycle && i < 256 && !bits.Spent(); ++i) bits.Se();
    }
    bits.Ue();  // reference frames
    seq.gapsAllowed = bits.Bit() != 0;
    // A truncated set is stored as unknown, replacing any earlier set with this id.
    seq.known = !bits.Spent();
    sequences_[id] = seq;
}

void H264Gaps::ReadPictureSet(const std::vector<std::uint8_t>& rbsp)
{
    Bits bits(rbsp);
    const std::uint32_t id = bits.Ue();
    const std::uint32_t seq = bits.Ue();
    // A picture set naming a sequence not yet read is still stored; Nal checks `known` before
    // using it.
    if (!bits.Spent() && id < 256 && seq < 32) pictureSets_[id] = static_cast<int>(seq);
}
