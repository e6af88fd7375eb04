// What a connection's end leaves readable, and what a restart of the
// network leaves usable.
#include "network/network.h"
#include "support/network_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/kernel/clock.h"
#include "support/wait_until.h"
#include "platform/winmm/timer.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A program's frames over one connection: the pump, the state, then every
// complete byte waiting; the frames stop once the state says the peer has
// gone. What they read.
Bytes ReadFramesUntilGone(int handle, int timeoutMs = 60000)
{
    Bytes got;
    const DWORD start = timeGetTime();
    while (timeGetTime() - start < static_cast<DWORD>(timeoutMs)) {
        PumpNetWork(1);
        const int state = GetNetWorkAcceptState(handle);
        const int waiting = GetNetWorkDataLength(handle);
        if (waiting > 0) {
            Bytes more(static_cast<std::size_t>(waiting));
            if (NetWorkRecv(handle, more.data(), waiting) == 0) got.insert(got.end(), more.begin(), more.end());
        }
        if (state != 1) break;
        Sleep(0);
    }
    return got;
}

TEST_F(NetWorkTest, AMessageSentRightBeforeTheSendersCloseIsReadWhole)
{
    struct Case {
        std::size_t size;
        bool librarySender;  // else a plain socket
    };
    const Case cases[] = {
        {10, false}, {64 << 10, false}, {1 << 20, false}, {16 << 20, false},
        {10, true},  {64 << 10, true},  {1 << 20, true},  {16 << 20, true},
    };
    Start();
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.size << (k.librarySender ? " from the library" : " from a plain socket"));
        const Bytes payload = Pattern(k.size, static_cast<unsigned>(k.size));
        LoopbackPeer peer;
        std::thread plainSender;
        int sender = -1;
        int h = -1;
        if (k.librarySender) {
            sender = ConnectNetWork("127.0.0.1", port, 1, 1);
            ASSERT_GE(sender, 0);
            ASSERT_TRUE(PumpUntil([&] {
                if (h == -1) h = GetNewAcceptNetWork();
                return h != -1 && GetNetWorkConnectState(sender) == 1;
            }));
            ASSERT_EQ(NetWorkSend(sender, payload.data(), static_cast<int>(payload.size())), 0);
            ASSERT_EQ(CloseNetWork(sender), 0);
        } else {
            h = AcceptPeer(peer);
            ASSERT_GE(h, 0);
            plainSender = std::thread([&] {
                peer.SendAll(Framed(payload).data(), payload.size() + 4);
                peer.Close();
            });
        }
        const Bytes got = ReadFramesUntilGone(h);
        if (plainSender.joinable()) plainSender.join();
        EXPECT_EQ(got.size(), payload.size());
        EXPECT_TRUE(got == payload);
        // Read out and gone: the state says so, and the pump then closes it.
        EXPECT_EQ(GetNetWorkAcceptState(h), 0);
        PumpNetWork(1);
        EXPECT_EQ(GetNetConn(h), nullptr);
    }
}

TEST_F(NetWorkTest, APeerThatClosesInTheMiddleOfAMessageLeavesTheWholeOnesBeforeIt)
{
    Start();
    LoopbackPeer peer;
    const int h = AcceptPeer(peer);
    ASSERT_GE(h, 0);
    Bytes wire = Framed(Pattern(5000, 1));
    const Bytes cut = Framed(Pattern(100, 2));
    wire.insert(wire.end(), cut.begin(), cut.begin() + 50);
    ASSERT_TRUE(peer.SendAll(wire.data(), wire.size()));
    peer.Close();
    EXPECT_TRUE(ReadFramesUntilGone(h) == Pattern(5000, 1));
    EXPECT_TRUE(Contains(ReadLogFile(), "未完了のメッセージ"));
    PumpNetWork(1);
    EXPECT_EQ(GetNetConn(h), nullptr);
}

// The byte count of the first line dropping a closed connection's queue in
// `log`, or -1.
long long DroppedAfterClose(const std::string& log)
{
    const std::string mark = "未送信データ ";
    const std::size_t at = log.find(mark);
    return at == std::string::npos ? -1 : std::atoll(log.c_str() + at + mark.size());
}

TEST_F(NetWorkTest, BytesQueuedAtACloseGoOutAfterItAndOnlyWhatIsLostIsDroppedWithALogLine)
{
    enum class Then { PeerReads, PeerResets, NetworkEnds };
    const struct {
        const char* name;
        std::size_t size;
        int peerBuffer;
        Then then;
    } cases[] = {
        {"the peer reads it all", 64 << 20, 256 << 10, Then::PeerReads},
        {"the peer resets", 4 << 20, 256 << 10, Then::PeerResets},
        {"the network ends", 4 << 20, 256 << 10, Then::NetworkEnds},
        // The whole queue fits the system's send buffer, not the peer's window.
        {"the network ends with bytes only in the system", 256 << 10, 8 << 10, Then::NetworkEnds},
    };
    Start();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        if (NetWorkState.Started == 0) Start();
        // Each 4-byte word holds its own index: any loss, repeat or reordering shows.
        std::vector<std::uint32_t> words(k.size / 4);
        std::iota(words.begin(), words.end(), 0u);
        const auto* payload = reinterpret_cast<const unsigned char*>(words.data());
        const int socketsBefore = GetOpenSocketCount();
        LoopbackPeer peer;
        const int h = AcceptPeer(peer);
        ASSERT_GE(h, 0);
        // Small buffers keep most of the bytes queued in the library while
        // the peer reads nothing; the close's second of waiting passes on a
        // manual clock.
        const int small = 256 << 10;
        ASSERT_EQ(setsockopt(GetNetConn(h)->Socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), 4), 0);
        peer.SetReceiveBuffer(k.peerBuffer);
        const std::size_t logBefore = ReadLogFile().size();
        UseManualClock(1000, 50);
        ASSERT_EQ(NetWorkSend(h, payload, static_cast<int>(k.size)), 0);
        if (k.size <= static_cast<std::size_t>(small)) {
            ASSERT_EQ(GetNetConn(h)->SendRing.Held, 0);
            ASSERT_GT(GetSocketOutstandingBytes(GetNetConn(h)->Socket), static_cast<int>(k.size) / 2);
        }
        ASSERT_EQ(CloseNetWork(h), 0);
        UseRealClock();
        EXPECT_EQ(GetNetConn(h), nullptr);

        if (k.then == Then::PeerReads) {
            // Messages of at most the message limit, in order, then the end.
            std::size_t at = 0;
            bool ended = false;
            int endError = -1;
            std::atomic<bool> done{false};
            std::thread reader([&] {
                Bytes piece(64 << 10);
                unsigned char header[4];
                bool intact = true;
                while (intact && at < k.size && peer.ReceiveExactly(header, 4, kPeerWaitMs)) {
                    std::size_t left = header[0] | (header[1] << 8) | (header[2] << 16) | (std::size_t(header[3]) << 24);
                    intact = left > 0 && left <= k.size - at;
                    while (intact && left > 0) {
                        const std::size_t n = std::min(left, piece.size());
                        intact = peer.ReceiveExactly(piece.data(), n, kPeerWaitMs) &&
                                 std::memcmp(piece.data(), payload + at, n) == 0;
                        if (intact) at += n;
                        left -= n;
                    }
                }
                ended = peer.ReceiveUntilClosed(kPeerWaitMs).empty();
                endError = peer.EndError();
                peer.Close();
                done = true;
            });
            // The pumps as a busy program's frames come, without pause.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMs);
            while (!done && std::chrono::steady_clock::now() < deadline) {
                PumpNetWork(1);
                std::this_thread::yield();
            }
            reader.join();
            EXPECT_EQ(at, k.size);
            EXPECT_TRUE(ended);
            EXPECT_EQ(endError, 0) << "a whole stream ends in order";
            EXPECT_EQ(DroppedAfterClose(ReadLogFile().substr(logBefore)), -1);
        } else if (k.then == Then::PeerResets) {
            peer.Reset();
            EXPECT_TRUE(PumpUntil([&] { return DroppedAfterClose(ReadLogFile().substr(logBefore)) > 0; }, 10000));
        } else {
            UseManualClock(1000, 50);
            ShutdownNetWork();
            UseRealClock();
            // A cut stream ends with a reset. The log counts what the system
            // had not heard the peer take (some of it may have arrived), so
            // nothing the peer lacks is missing from the count.
            const long long dropped = DroppedAfterClose(ReadLogFile().substr(logBefore));
            const std::vector<std::uint8_t> got = peer.ReceiveUntilClosed(kPeerWaitMs, k.size + 4);
            EXPECT_EQ(peer.EndError(), ECONNRESET);
            EXPECT_GT(dropped, 0);
            EXPECT_LE(dropped, static_cast<long long>(k.size));
            ASSERT_GE(got.size(), 4u);
            EXPECT_GE(static_cast<long long>(got.size() - 4) + dropped, static_cast<long long>(k.size));
            EXPECT_TRUE(std::equal(got.begin() + 4, got.end(), payload));
        }
        // The closed connection's socket has gone with its queue.
        EXPECT_TRUE(PumpUntil([&] { return GetOpenSocketCount() <= socketsBefore; }, 10000));
    }
}

// How often `text` occurs in `log`.
int CountOf(const std::string& log, const std::string& text)
{
    int count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
}

// A connection to a peer that never reads, with `size` bytes sent to it:
// the pumps have moved all the socket takes, the rest is queued. The
// handle, or -1.
int ConnectionWithAStuckQueue(NetWorkTest& t, LoopbackPeer& peer, std::size_t size)
{
    const int h = t.AcceptPeer(peer);
    if (h < 0) return -1;
    const int small = 256 << 10;
    setsockopt(GetNetConn(h)->Socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), 4);
    peer.SetReceiveBuffer(small);
    const Bytes payload = Pattern(size);
    if (NetWorkSend(h, payload.data(), static_cast<int>(size)) != 0) return -1;
    return t.PumpUntil([&] { return GetNetConn(h)->WriteBlocked == 1; }) ? h : -1;
}

TEST_F(NetWorkTest, AConnectionInErrorClosesAtOnceAndDropsItsQueueWithOneLine)
{
    Start();
    LoopbackPeer peer;
    const int h = ConnectionWithAStuckQueue(*this, peer, 8 << 20);
    ASSERT_GE(h, 0);
    const std::size_t logBefore = ReadLogFile().size();
    // The peer announces a message beyond the limit: the data calls' pumps
    // take the prefix in, and the message loop's pump then closes.
    const unsigned char beyond[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_TRUE(peer.SendAll(beyond, sizeof beyond));
    NETCONN* c = GetNetConn(h);
    ASSERT_TRUE(WaitUntil([&] {
        PumpNetWork(0);
        return c->ErrorFlag == 1;
    }));
    const int queued = c->SendRing.Held;
    const int held = GetSocketOutstandingBytes(c->Socket);
    ASSERT_GT(queued, 4 << 20);
    const int sockets = GetOpenSocketCount();
    // The manual clock moves only when something sleeps: a close that waits
    // for the queue moves it by its second.
    UseManualClock(1000, 0);
    PumpNetWork(1);
    const DWORD took = timeGetTime() - 1000;
    UseRealClock();
    EXPECT_EQ(GetNetConn(h), nullptr);
    EXPECT_LT(took, 20u);
    EXPECT_EQ(GetOpenSocketCount(), sockets - 1);
    const std::string added = ReadLogFile().substr(logBefore);
    EXPECT_EQ(CountOf(added, "リングバッファのリサイズに失敗しました"), 1) << added;
    EXPECT_EQ(CountOf(added, "エラーが発生しています"), 0) << added;
    EXPECT_EQ(CountOf(added, "未送信データ"), 1) << added;
    // The queue and what the system still held for a peer that read nothing.
    EXPECT_GE(DroppedAfterClose(added), queued);
    EXPECT_LE(DroppedAfterClose(added), queued + held);
    // The peer, reading at last, meets a reset after what had come.
    peer.ReceiveUntilClosed(kPeerWaitMs, 16 << 20);
    EXPECT_EQ(peer.EndError(), ECONNRESET);
}

TEST_F(NetWorkTest, AClosedConnectionsQueueThatStandsStillForSixtySecondsIsDroppedWithAReset)
{
    Start();
    LoopbackPeer peer;
    const std::size_t size = 4 << 20;
    const int h = ConnectionWithAStuckQueue(*this, peer, size);
    ASSERT_GE(h, 0);
    const int queued = GetNetConn(h)->SendRing.Held;
    const int sockets = GetOpenSocketCount();
    const std::size_t logBefore = ReadLogFile().size();
    // The close's own wait passes on the manual clock; the polls then offer
    // the queue every half second of it.
    UseManualClock(1000, 0);
    ASSERT_EQ(CloseNetWork(h), 0);
    const DWORD closed = timeGetTime();
    DWORD gone = 0;
    while (gone == 0 && timeGetTime() - closed < 120000) {
        AdvanceManualClock(500000);
        PumpNetWork(1);
        if (GetOpenSocketCount() < sockets) gone = timeGetTime();
    }
    UseRealClock();
    ASSERT_NE(gone, 0u) << "still queued two minutes after the close";
    EXPECT_GE(gone - closed, 60000u);
    EXPECT_LE(gone - closed, 61000u);
    const long long dropped = DroppedAfterClose(ReadLogFile().substr(logBefore));
    EXPECT_GE(dropped, queued);
    // The peer reads what had come, then meets the reset; the count covers
    // the rest.
    const std::vector<std::uint8_t> got = peer.ReceiveUntilClosed(kPeerWaitMs, size + 4);
    EXPECT_EQ(peer.EndError(), ECONNRESET);
    EXPECT_GE(static_cast<long long>(got.size()) - 4 + dropped, static_cast<long long>(size));
}

TEST_F(NetWorkTest, AClosedConnectionIsSentToWhileItsPeerReadsEveryFourteenSecondsAndOneThatTakesNothingIsDropped)
{
    Start();
    const int socketsBefore = GetOpenSocketCount();
    // Each 4-byte word holds its own index: any loss, repeat or reordering shows.
    const std::size_t size = 4 << 20;
    std::vector<std::uint32_t> words(size / 4);
    std::iota(words.begin(), words.end(), 0u);
    const auto* payload = reinterpret_cast<const unsigned char*>(words.data());

    // The slow reader's small receive buffer lets in what each read makes
    // room for at once. The system's send buffer takes far more than the
    // peer reads in a minute, and is then made small, as the system does
    // under memory pressure: it takes no more from the library until it has
    // drained, so the library's queue stands still all along.
    LoopbackPeer reader;
    ASSERT_TRUE(reader.Connect(port, 8 << 10));
    int r = -1;
    ASSERT_TRUE(PumpUntil([&] { return (r = GetNewAcceptNetWork()) != -1; }));
    const SOCKET readerSocket = GetNetConn(r)->Socket;
    ASSERT_EQ(NetWorkSend(r, payload, static_cast<int>(size)), 0);
    ASSERT_TRUE(PumpUntil([&] { return GetSocketOutstandingBytes(readerSocket) >= (512 << 10); }));
    const int tiny = 4 << 10;
    ASSERT_EQ(setsockopt(readerSocket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&tiny), 4), 0);

    LoopbackPeer stuck;
    const int s = ConnectionWithAStuckQueue(*this, stuck, 4 << 20);
    ASSERT_GE(s, 0);
    const SOCKET stuckSocket = GetNetConn(s)->Socket;
    const int stuckQueued = GetNetConn(s)->SendRing.Held;
    const std::size_t logBefore = ReadLogFile().size();

    // The library's clock moves by 14 seconds between the reader's reads, as
    // a peer's window opens when it reads a little each second; before it
    // moves on, the system has taken in what the read let in. A read may
    // free too little for the peer's system to let more in: then the reader
    // reads 8 KiB more at the same time.
    UseManualClock(1000, 0);
    ASSERT_EQ(CloseNetWork(r), 0);
    ASSERT_EQ(CloseNetWork(s), 0);
    const DWORD closed = timeGetTime();
    Bytes wire;
    DWORD stuckGone = 0;
    bool readAfterSeventySeconds = false;
    while (timeGetTime() - closed < 71000) {
        const int held = GetSocketOutstandingBytes(readerSocket);
        bool taken = false;
        for (int reads = 0; !taken; ++reads) {
            ASSERT_LT(reads, 8) << "the peer's system takes nothing in";
            Bytes piece(8 << 10);
            ASSERT_TRUE(reader.ReceiveExactly(piece.data(), piece.size(), kPeerWaitMs));
            wire.insert(wire.end(), piece.begin(), piece.end());
            taken = WaitUntil(
                [&] {
                    const int now = GetSocketOutstandingBytes(readerSocket);
                    return now == SOCKET_ERROR || now < held;
                },
                std::chrono::seconds(1));
        }
        readAfterSeventySeconds = timeGetTime() - closed >= 70000;
        for (int step = 0; step < 56; ++step) {
            AdvanceManualClock(250000);
            PumpNetWork(1);
            if (stuckGone == 0 && GetSocketOutstandingBytes(stuckSocket) == SOCKET_ERROR) stuckGone = timeGetTime();
        }
    }
    UseRealClock();
    EXPECT_TRUE(readAfterSeventySeconds);
    EXPECT_NE(GetSocketOutstandingBytes(readerSocket), SOCKET_ERROR) << "the slow reader's connection has been dropped";
    ASSERT_NE(stuckGone, 0u);
    EXPECT_GE(stuckGone - closed, 60000u);
    EXPECT_LE(stuckGone - closed, 61000u);

    // The reader then takes the rest at once, to an orderly end, and closes.
    int endError = -1;
    std::thread rest([&] {
        const std::vector<std::uint8_t> more = reader.ReceiveUntilClosed(kPeerWaitMs, 2 * size);
        wire.insert(wire.end(), more.begin(), more.end());
        endError = reader.EndError();
        reader.Close();
    });
    EXPECT_TRUE(PumpUntil([&] { return GetSocketOutstandingBytes(readerSocket) == SOCKET_ERROR; }));
    rest.join();
    EXPECT_EQ(endError, 0);
    // Messages of what was queued, whole and in order, then the end.
    std::size_t at = 0;
    std::size_t next = 0;
    bool intact = true;
    while (intact && next + 4 <= wire.size()) {
        const std::size_t length = wire[next] | (wire[next + 1] << 8) | (wire[next + 2] << 16) | (std::size_t(wire[next + 3]) << 24);
        intact = length > 0 && length <= size - at && next + 4 + length <= wire.size() &&
                 std::memcmp(wire.data() + next + 4, payload + at, length) == 0;
        if (intact) {
            at += length;
            next += 4 + length;
        }
    }
    EXPECT_TRUE(intact);
    EXPECT_EQ(at, size);
    EXPECT_EQ(next, wire.size());

    // Only the peer that took nothing lost its queue, with one line.
    const std::string added = ReadLogFile().substr(logBefore);
    EXPECT_EQ(CountOf(added, "未送信データ"), 1) << added;
    EXPECT_GE(DroppedAfterClose(added), stuckQueued);
    EXPECT_TRUE(PumpUntil([&] { return GetOpenSocketCount() <= socketsBefore; }, 10000));
}

TEST_F(NetWorkTest, AClosedConnectionStaysOpenUntilItsPeerHasWhatTheSystemHeldAndMaySendMeanwhile)
{
    Start();
    const int socketsBefore = GetOpenSocketCount();
    const Bytes payload = Pattern(256 << 10, 7);
    // The system's buffer takes the whole queue; the peer's small receive
    // buffer holds a little of it.
    LoopbackPeer peer;
    ASSERT_TRUE(peer.Connect(port, 8 << 10));
    int h = -1;
    ASSERT_TRUE(PumpUntil([&] { return (h = GetNewAcceptNetWork()) != -1; }));
    const SOCKET socket = GetNetConn(h)->Socket;
    ASSERT_EQ(NetWorkSend(h, payload.data(), static_cast<int>(payload.size())), 0);
    ASSERT_TRUE(PumpUntil([&] { return GetNetConn(h)->SendRing.Held == 0; }));
    ASSERT_GE(GetSocketOutstandingBytes(socket), 128 << 10);
    const std::size_t logBefore = ReadLogFile().size();
    ASSERT_EQ(CloseNetWork(h), 0);
    // Bytes the peer sends after the close reach an open socket, which
    // reads and drops them; a closed one would answer with a reset, and
    // what the system still held would be lost.
    ASSERT_TRUE(peer.SendAll(Framed(Pattern(100, 8)).data(), 104));
    std::vector<std::uint8_t> got;
    int endError = -1;
    std::thread reader([&] {
        got = peer.ReceiveUntilClosed(kPeerWaitMs);
        endError = peer.EndError();
        peer.Close();
    });
    EXPECT_TRUE(PumpUntil([&] { return GetOpenSocketCount() <= socketsBefore; }));
    reader.join();
    EXPECT_EQ(endError, 0);
    EXPECT_EQ(got.size(), payload.size() + 4);
    EXPECT_TRUE(got.size() == payload.size() + 4 && std::equal(payload.begin(), payload.end(), got.begin() + 4));
    EXPECT_EQ(DroppedAfterClose(ReadLogFile().substr(logBefore)), -1);
}

// A full socket is offered nothing until its peer takes some, which shows as
// what the system holds falling. A peer reading at once can empty the
// socket before the library first looks after filling it: nothing can fall
// from there, and an empty socket must still be offered the rest.
TEST_F(NetWorkTest, AClosedConnectionsFullSocketSeenEmptyIsOfferedTheRestOfItsQueue)
{
    Start();
    const Bytes payload = Pattern(1 << 20, 7);
    LoopbackPeer reader;
    ASSERT_TRUE(reader.Connect(port, 8 << 10));
    int r = -1;
    ASSERT_TRUE(PumpUntil([&] { return (r = GetNewAcceptNetWork()) != -1; }));
    NETCONN* c = GetNetConn(r);
    const SOCKET socket = c->Socket;
    const int tiny = 4 << 10;
    ASSERT_EQ(setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&tiny), 4), 0);
    ASSERT_EQ(NetWorkSend(r, payload.data(), static_cast<int>(payload.size())), 0);
    ASSERT_EQ(CloseNetWork(r), 0);
    ASSERT_GT(c->SendRing.Held, 0);
    ASSERT_EQ(c->WriteBlocked, 1);

    // The peer takes all the socket held before the library looks again,
    // and the library's last look already saw it empty.
    // Looked at often: the last of it may be read before its ack comes back.
    std::vector<std::uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMs);
    while (GetSocketOutstandingBytes(socket) > 0 && std::chrono::steady_clock::now() < deadline) {
        std::uint8_t piece[4096];
        const long n = reader.ReceiveSome(piece, sizeof piece, 10);
        ASSERT_NE(n, 0) << "an end before the stream";
        if (n > 0) got.insert(got.end(), piece, piece + n);
    }
    ASSERT_EQ(GetSocketOutstandingBytes(socket), 0);
    c->SystemHeld = 0;

    int endError = -1;
    std::thread rest([&] {
        const std::vector<std::uint8_t> more = reader.ReceiveUntilClosed(kPeerWaitMs, 2 * payload.size());
        got.insert(got.end(), more.begin(), more.end());
        endError = reader.EndError();
        reader.Close();
    });
    EXPECT_TRUE(PumpUntil([&] { return GetSocketOutstandingBytes(socket) == SOCKET_ERROR; }, 20000));
    rest.join();
    EXPECT_EQ(endError, 0);
    ASSERT_EQ(got.size(), payload.size() + 4);
    EXPECT_EQ(std::memcmp(got.data() + 4, payload.data(), payload.size()), 0);
}

TEST_F(NetWorkTest, APeerThatEchoesEverythingBackGetsTheWholeStreamAndAnOrderlyEndAfterTheClose)
{
    Start();
    const int socketsBefore = GetOpenSocketCount();
    LoopbackPeer peer;
    const int h = AcceptPeer(peer);
    ASSERT_GE(h, 0);
    const Bytes wire = Framed(Pattern(16 << 20, 5));
    // The peer sends each piece back before it reads the next, as a plain
    // echo does, stops at its first failure and closes at the end. The
    // program reads none of the echoes.
    std::size_t got = 0;
    bool intact = true;
    bool echoFailed = false;
    int endError = -1;
    std::atomic<bool> done{false};
    std::thread echo([&] {
        Bytes piece(64 << 10);
        for (;;) {
            const long n = peer.ReceiveSome(piece.data(), piece.size(), kPeerWaitMs);
            if (n <= 0) break;
            const std::size_t count = static_cast<std::size_t>(n);
            intact = intact && got + count <= wire.size() && std::memcmp(piece.data(), wire.data() + got, count) == 0;
            got += count;
            if (!peer.SendAll(piece.data(), count)) {
                echoFailed = true;
                break;
            }
        }
        endError = peer.EndError();
        peer.Close();
        done = true;
    });
    const std::size_t logBefore = ReadLogFile().size();
    ASSERT_EQ(NetWorkSend(h, wire.data() + 4, static_cast<int>(wire.size() - 4)), 0);
    ASSERT_EQ(CloseNetWork(h), 0);
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    echo.join();
    EXPECT_EQ(got, wire.size());
    EXPECT_TRUE(intact);
    EXPECT_FALSE(echoFailed) << "the peer's echo met a reset";
    EXPECT_EQ(endError, 0);
    EXPECT_EQ(DroppedAfterClose(ReadLogFile().substr(logBefore)), -1);
    EXPECT_TRUE(PumpUntil([&] { return GetOpenSocketCount() <= socketsBefore; }, 10000));
}

TEST_F(NetWorkTest, AfterItsEndAClosedConnectionReadsItsPeerUntilItsEndFiveQuietSecondsOrThirtyInAll)
{
    const struct {
        const char* name;
        int lastSendMs;  // the peer sends 1 KiB a second until then
        DWORD closedAtMs;
    } cases[] = {
        {"a peer that never ends nor stops sending", INT_MAX, 30000},
        {"a peer that sends nothing", -1, 5000},
        {"a peer that goes quiet after 10 s", 10000, 15000},
    };
    Start();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        LoopbackPeer peer;
        const int h = AcceptPeer(peer);
        ASSERT_GE(h, 0);
        const SOCKET socket = GetNetConn(h)->Socket;
        ASSERT_EQ(NetWorkSend(h, "bye", 3), 0);
        unsigned char got[7];
        ASSERT_TRUE(peer.ReceiveExactly(got, sizeof got, kPeerWaitMs));
        const std::size_t logBefore = ReadLogFile().size();
        UseManualClock(1000, 0);
        ASSERT_EQ(CloseNetWork(h), 0);
        const DWORD closed = timeGetTime();
        DWORD gone = 0;
        bool endSeen = false;
        for (int t = 250; gone == 0 && t <= 40000; t += 250) {
            if (t % 1000 == 0 && t <= k.lastSendMs) {
                const Bytes chat(1024, 0x41);
                ASSERT_TRUE(peer.SendAll(chat.data(), chat.size()));
                char byte = 0;
                ASSERT_TRUE(WaitUntil([&] { return recv(socket, &byte, 1, MSG_PEEK) == 1; }));
            }
            AdvanceManualClock(250000);
            PumpNetWork(1);
            if (GetSocketOutstandingBytes(socket) == SOCKET_ERROR) gone = timeGetTime();
            if (t == 1000) {
                // Our end has come while the peer may still send.
                EXPECT_TRUE(peer.ReceiveUntilClosed(kPeerWaitMs).empty());
                endSeen = peer.EndError() == 0;
            }
        }
        UseRealClock();
        EXPECT_TRUE(endSeen);
        ASSERT_NE(gone, 0u);
        EXPECT_GE(gone - closed, k.closedAtMs);
        EXPECT_LE(gone - closed, k.closedAtMs + 1000);
        EXPECT_EQ(DroppedAfterClose(ReadLogFile().substr(logBefore)), -1);
    }
}

// The descriptor limit that leaves exactly `room` descriptors free.
rlim_t LimitLeaving(int room)
{
    int fd = 0;
    for (int free = 0; free < room; ++fd)
        if (fcntl(fd, F_GETFD) == -1) ++free;
    return static_cast<rlim_t>(fd);
}

// Runs `body` in a child process and answers what it reports: what the
// body changes in the process (its descriptor limit) ends with the child.
std::string ReportFromChild(const std::function<std::string()>& body)
{
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::string report = body();
        const ssize_t written = write(fds[1], report.data(), report.size());
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string report;
    WaitUntil(
        [&] {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return false;
            char buffer[256];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n > 0) report.append(buffer, static_cast<std::size_t>(n));
            return n <= 0;
        },
        std::chrono::seconds(120), std::chrono::milliseconds(10));
    close(fds[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return report;
}

TEST_F(NetWorkTest, ClosedConnectionsGiveUpTheirDescriptorsToNewOnesOldestFirstAndOnlyWhenNoneIsFree)
{
    constexpr int kLingering = 40;
    constexpr int kNew = 20;  // accepted (each with its caller's socket), and as many connected
    // The room for the lingering ones and the callers, and for 20 or 40 more.
    const struct {
        int room;
        std::string expected;
    } cases[] = {
        {kLingering + 2 * kNew, "accepted 20, connected 20, dropped 20, peers " + std::string(20, 'R') + std::string(20, 'W')},
        {kLingering + 3 * kNew, "accepted 20, connected 20, dropped 0, peers " + std::string(kLingering, 'W')},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.room);
        const std::string report = ReportFromChild([&]() -> std::string {
            if (StartNetWork("127.0.0.1", 0, 0, 0) != 0) return "no network";
            // Peers that read nothing: connections the sink has not accepted.
            LoopbackPeer sink;
            if (!sink.Listen(256)) return "no sink";
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            const rlimit lowered{LimitLeaving(k.room), limit.rlim_max};
            if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) return "no limit";
            // Closed with their bytes queued; the closes' waits pass on the manual clock.
            const Bytes payload = Pattern(512 << 10, 3);
            std::vector<int> handles;
            for (int i = 0; i < kLingering; ++i) handles.push_back(ConnectNetWork("127.0.0.1", sink.Port(), 1, 0));
            if (!PumpUntil([&] {
                    return std::all_of(handles.begin(), handles.end(), [](int h) { return GetNetWorkConnectState(h) == 1; });
                })) {
                return "not connected";
            }
            UseManualClock(1000, 50);
            for (int h : handles) {
                NetWorkSend(h, payload.data(), static_cast<int>(payload.size()));
                CloseNetWork(h);
            }
            UseRealClock();
            const std::size_t logBefore = ReadLogFile().size();
            // New connections both ways: callers whose connections wait to
            // be accepted, then the program's own.
            std::vector<std::unique_ptr<LoopbackPeer>> callers;
            for (int i = 0; i < kNew; ++i) {
                callers.push_back(std::make_unique<LoopbackPeer>());
                if (!callers.back()->Connect(GetNetWorkListenPort())) return "a caller could not connect";
            }
            int accepted = 0;
            PumpUntil([&] {
                while (GetNewAcceptNetWork() != -1) ++accepted;
                return accepted == kNew;
            }, 10000);
            std::vector<int> made;
            for (int i = 0; i < kNew; ++i) {
                const int h = ConnectNetWork("127.0.0.1", sink.Port(), 1, 0);
                if (h >= 0) made.push_back(h);
            }
            // The new connections end, and the sink reads at last, in the
            // order of the connections: each peer gets its whole stream
            // and an orderly end (W), or a reset (R).
            setrlimit(RLIMIT_NOFILE, &limit);
            const int dropped = CountOf(ReadLogFile().substr(logBefore), "未送信データ");
            for (int h : made) CloseNetWork(h);
            std::string peers;
            std::atomic<bool> done{false};
            std::thread reader([&] {
                const Bytes expected = Framed(payload);
                for (int i = 0; i < kLingering && sink.Accept(kPeerWaitMs); ++i) {
                    const std::vector<std::uint8_t> got = sink.ReceiveUntilClosed(kPeerWaitMs, expected.size() + 1);
                    const bool intact = got.size() <= expected.size() && std::equal(got.begin(), got.end(), expected.begin());
                    peers += !intact                   ? '?'
                             : sink.EndError() == ECONNRESET ? 'R'
                             : sink.EndError() == 0 && got.size() == expected.size() ? 'W'
                                                                                      : 'E';
                }
                done = true;
            });
            PumpUntil([&] { return done.load(); });
            reader.join();
            return "accepted " + std::to_string(accepted) + ", connected " + std::to_string(made.size()) + ", dropped " +
                   std::to_string(dropped) + ", peers " + peers;
        });
        EXPECT_EQ(report, k.expected);
    }
}

// The library ends its connections first, so the port's old connections
// linger in the system after the end; a start on the same port goes ahead.
TEST_F(NetWorkTest, TheNetworkStartsAgainAtOnceOnTheSamePort)
{
    Start();
    const int first = port;
    for (int round = 0; round < 2; ++round) {
        LoopbackPeer peer;
        const int h = AcceptPeer(peer);
        ASSERT_GE(h, 0);
        ASSERT_EQ(NetWorkSend(h, "bye", 3), 0);
        char wire[7];
        ASSERT_TRUE(peer.ReceiveExactly(wire, sizeof wire, kPeerWaitMs));
        ASSERT_EQ(ShutdownNetWork(), 0);
        peer.ReceiveUntilClosed(kPeerWaitMs);
        peer.Close();
        ASSERT_EQ(StartNetWork("127.0.0.1", first, 0, 0), 0) << "error " << WSAGetLastError();
        EXPECT_EQ(GetNetWorkListenPort(), first);
    }
}

} // namespace
