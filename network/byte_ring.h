// The network's byte rings: growable byte queues, one for each direction of
// a connection, stored in a chain of blocks from the library allocator.
// Growth adds blocks and never moves held bytes; blocks emptied by reading
// are freed, but for a little room kept for the traffic that follows (and
// large blocks kept a moment for any ring's next large send).
#pragma once

struct BYTERINGBLOCK {
    unsigned char* Allocation;  // what the allocator gave
    unsigned char* Data;        // the block's bytes, inside the allocation
    int Size;
};

struct BYTERING {
    BYTERINGBLOCK* Blocks;  // Count blocks in order, the oldest byte in the first; null while none
    int Count;
    int Slots;              // entries the Blocks table has room for
    int ReadOffset;         // the oldest byte, in the first block; below its size while bytes are held
    int WriteIndex;         // the block the next byte goes to (or the end of)
    int WriteOffset;
    int Held;
    int Capacity;           // the held bytes plus the room after them
    int Stored;             // the bytes of every block together
    int LargePages;         // set by the owner (and kept by a release): full blocks sit on large pages
};

// No ring grows beyond this, whatever a peer announces.
constexpr int BYTERING_CAPACITY_LIMIT = 1 << 28;
// The size of the blocks of a ring beyond its first few small ones; a ring
// on large pages takes blocks of one large page.
constexpr int BYTERING_BLOCK_BYTES = 1 << 20;

// Frees the large blocks rings gave back: all of them, or (all 0) those
// no ring has taken for a second. The network's pump and its end call it.
void TrimSpareRingBlocks(int all);

// 0, or -1 (nothing changed) when fewer than count bytes are held.
int ReadRingBuffer(BYTERING* ring, void* destination, int count, int peek);
// Frees the storage and zeroes the record but for LargePages; 0.
int ReleaseRingBuffer(BYTERING* ring);
// 0 once count more bytes fit, blocks added as needed; -1 when the storage
// cannot grow, the held bytes kept as they were.
int ReserveRingBuffer(BYTERING* ring, int count);
// 0 once the bytes are stored; -1 when no room could be made.
int AppendRingBuffer(BYTERING* ring, const void* source, int count);

// The oldest held bytes that lie in one piece: their count (0 when none
// are held) and, in *at, where they start.
int PeekRingBufferPiece(BYTERING* ring, unsigned char** at);
// The room after the held bytes that lies in one piece: its size and, in
// *at, where it starts. Bytes written there count once committed.
int GetRingBufferRoom(BYTERING* ring, unsigned char** at);
// The first count bytes of the room are held bytes now (count within it).
void CommitRingBufferRoom(BYTERING* ring, int count);
// Drops the count oldest held bytes (count within Held).
void DropRingBufferFront(BYTERING* ring, int count);
// Drops the count newest held bytes (count within Held).
void DropRingBufferBack(BYTERING* ring, int count);
