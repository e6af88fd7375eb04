// What a connection's end leaves readable, and what a restart of the
// network leaves usable.
#include "network/network.h"
#include "support/held_back.h"
#include "support/network_fixture.h"
#include "support/python_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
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

// Waits on the real clock until what the system holds for the socket's
// peer has stood still (for half a second unless told otherwise): the peer's window has closed, or
// everything has gone. A test on a manual clock settles the system so
// before its clock moves, as the system keeps the real one.
bool SettleSystem(SOCKET socket, std::chrono::milliseconds still = std::chrono::milliseconds(500))
{
    int last = GetSocketOutstandingBytes(socket);
    auto since = std::chrono::steady_clock::now();
    return WaitUntil([&] {
        const int now = GetSocketOutstandingBytes(socket);
        if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - since >= still;
    });
}

// The library's clock when a socket's peer last took any of what the
// system held, looked at after each pump: a stall is measured from there,
// whenever a late window update let the peer take more.
struct LastProgress {
    SOCKET socket;
    DWORD at;
    int held = GetSocketOutstandingBytes(socket);
    bool late = false;
    void Look()
    {
        const int now = GetSocketOutstandingBytes(socket);
        if (now >= 0 && now < held) {
            at = timeGetTime();
            late = true;
        }
        if (now >= 0) held = now;
    }
};

// Connects the peer with its receive buffer sized first (0: the system's
// own sizing), so the window it offers follows from it. The accepted
// handle, or -1.
int AcceptPeerWithBuffer(NetWorkTest& t, LoopbackPeer& peer, int receiveBuffer)
{
    if (!peer.Connect(t.port, receiveBuffer)) return -1;
    int h = -1;
    t.PumpUntil([&] { return (h = GetNewAcceptNetWork()) != -1; });
    return h;
}

// A connection to a peer that never reads, with `size` bytes sent to it:
// the pumps have moved all the socket takes, the rest is queued, and the
// peer's system takes no more. The handle, or -1.
int ConnectionWithAStuckQueue(NetWorkTest& t, LoopbackPeer& peer, std::size_t size)
{
    const int h = t.AcceptPeer(peer);
    if (h < 0) return -1;
    const int small = 256 << 10;
    setsockopt(GetNetConn(h)->Socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), 4);
    peer.SetReceiveBuffer(small);
    const Bytes payload = Pattern(size);
    if (NetWorkSend(h, payload.data(), static_cast<int>(size)) != 0) return -1;
    return t.PumpUntil([&] { return GetNetConn(h)->WriteBlocked == 1; }) && SettleSystem(GetNetConn(h)->Socket) ? h : -1;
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
    const SOCKET socket = GetNetConn(h)->Socket;
    const int sockets = GetOpenSocketCount();
    const std::size_t logBefore = ReadLogFile().size();
    // The close's own wait passes on the manual clock; the polls then offer
    // the queue every half second of it.
    UseManualClock(1000, 0);
    ASSERT_EQ(CloseNetWork(h), 0);
    LastProgress progress{socket, timeGetTime()};
    DWORD gone = 0;
    while (gone == 0 && timeGetTime() - progress.at < 120000) {
        AdvanceManualClock(500000);
        PumpNetWork(1);
        if (GetOpenSocketCount() < sockets) gone = timeGetTime();
        else progress.Look();
    }
    UseRealClock();
    ASSERT_NE(gone, 0u) << "still queued two minutes after the close";
    // A progress seen after a pump may have come after the library's look.
    EXPECT_GE(gone - progress.at, 60000u);
    EXPECT_LE(gone - progress.at, progress.late ? 61500u : 61000u);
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
    const int stuckQueued = GetNetConn(s)->SendRing.Held;
    LastProgress stuckProgress{GetNetConn(s)->Socket, 0};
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
    stuckProgress.at = closed;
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
            if (stuckGone == 0 && GetSocketOutstandingBytes(stuckProgress.socket) == SOCKET_ERROR) stuckGone = timeGetTime();
            if (stuckGone == 0) stuckProgress.Look();
        }
    }
    UseRealClock();
    EXPECT_TRUE(readAfterSeventySeconds);
    EXPECT_NE(GetSocketOutstandingBytes(readerSocket), SOCKET_ERROR) << "the slow reader's connection has been dropped";
    ASSERT_NE(stuckGone, 0u);
    EXPECT_GE(stuckGone - stuckProgress.at, 60000u);
    EXPECT_LE(stuckGone - stuckProgress.at, stuckProgress.late ? 61250u : 61000u);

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
    const int h = AcceptPeerWithBuffer(*this, peer, 8 << 10);
    ASSERT_GE(h, 0);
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

// A peer that sends each piece back before it reads the next, with a pause
// between, and stops at its first failure: one whose send meets a reset
// reads nothing more of what it holds. What it took, whether its echo
// failed, and how its stream ended.
struct EchoingPeer {
    LoopbackPeer peer;
    std::size_t got = 0;
    bool echoFailed = false;
    int endError = -1;
    std::atomic<bool> done{false};
    HeldBackThread heldBack;
    std::thread thread;

    void Run(int pauseMs)
    {
        thread = std::thread([this, pauseMs] {
            const HeldBackThread::Scope held(heldBack);
            Bytes piece(64 << 10);
            for (;;) {
                const long n = peer.ReceiveSome(piece.data(), piece.size(), kPeerWaitMs);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                if (!peer.SendAll(piece.data(), static_cast<std::size_t>(n))) {
                    echoFailed = true;
                    break;
                }
            }
            endError = peer.EndError();
            peer.Close();
            done = true;
        });
    }
    ~EchoingPeer()
    {
        if (thread.joinable()) thread.join();
    }
};

TEST_F(NetWorkTest, WhenTheNetworkEndsAtOnceAnEchoingPeerGetsItsWholeStreamAndOnlyPeersThatTakeNothingOrSendOnAreCut)
{
    // The echo must take its stream within the network end's second, and
    // the peer sending on must not fall quiet for the library's pause
    // before it: a machine that holds either back, or the program's own
    // thread, that long misses however well the library does.
    HeldBackTries tries;
    for (;;) {
        SCOPED_TRACE(testing::Message() << "try " << tries.Try());
        Start();
        EchoingPeer echo;
        const int he = AcceptPeer(echo.peer);
        ASSERT_GE(he, 0);
        // A peer that takes nothing: its queue is dropped at the deadline.
        LoopbackPeer silent;
        const int hs = ConnectionWithAStuckQueue(*this, silent, 4 << 20);
        ASSERT_GE(hs, 0);
        const int silentQueued = GetNetConn(hs)->SendRing.Held;
        // A peer that has taken our stream and sends on until it meets the end.
        LoopbackPeer chatty;
        const int hc = AcceptPeer(chatty);
        ASSERT_GE(hc, 0);
        ASSERT_EQ(NetWorkSend(hc, "bye", 3), 0);
        unsigned char bye[7];
        ASSERT_TRUE(chatty.ReceiveExactly(bye, sizeof bye, kPeerWaitMs));
        ASSERT_TRUE(WaitUntil([&] { return GetSocketOutstandingBytes(GetNetConn(hc)->Socket) == 0; }));
        std::atomic<bool> chattyCut{false};
        HeldBackThread chatterHeldBack;
        std::thread chatter([&] {
            const HeldBackThread::Scope held(chatterHeldBack);
            const Bytes message = Framed(Pattern(1020, 9));
            while (chatty.SendAll(message.data(), message.size())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            chattyCut = true;
        });

        const std::size_t logBefore = ReadLogFile().size();
        const Bytes payload = Pattern(1 << 20, 5);
        tries.Begin({{"the echo", [&] { return echo.heldBack.SoFar(); }},
                     {"the peer sending on", [&] { return chatterHeldBack.SoFar(); }},
                     ProgramThread()});
        echo.Run(3);
        ASSERT_EQ(NetWorkSend(he, payload.data(), static_cast<int>(payload.size())), 0);
        ASSERT_EQ(CloseNetWork(he), 0);
        const auto t0 = std::chrono::steady_clock::now();
        ShutdownNetWork();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        tries.End();

        const bool echoEnded = WaitUntil([&] { return echo.done.load(); });
        if (echo.thread.joinable()) echo.thread.join();
        const std::string added = ReadLogFile().substr(logBefore);
        silent.ReceiveUntilClosed(kPeerWaitMs, 16 << 20);
        const bool chatterEnded = WaitUntil([&] { return chattyCut.load(); });
        chatty.Close();
        chatter.join();
        const bool echoWhole = echo.got == payload.size() + 4 && !echo.echoFailed && echo.endError == 0;
        const int sentOnLines = CountOf(added, "送信を続けていた");
        if (tries.Again(!echoWhole || took < 900 || took > 3000 || sentOnLines != 1)) continue;

        EXPECT_TRUE(echoEnded);
        EXPECT_EQ(echo.got, payload.size() + 4) << tries.Figures();
        EXPECT_FALSE(echo.echoFailed) << "the echo met a reset; " << tries.Figures();
        EXPECT_EQ(echo.endError, 0);
        // The peer sending on holds the network's end to its deadline, no longer.
        EXPECT_GE(took, 900) << tries.Figures();
        EXPECT_LE(took, 3000) << tries.Figures();
        EXPECT_EQ(CountOf(added, "未送信データ"), 1) << added;
        EXPECT_GE(DroppedAfterClose(added), silentQueued);
        EXPECT_EQ(sentOnLines, 1) << added << tries.Figures();
        EXPECT_EQ(silent.EndError(), ECONNRESET);
        EXPECT_TRUE(chatterEnded);
        break;
    }
}

TEST_F(NetWorkTest, AtTheNetworksEndAPeerThatNeverSendsIsNotSaidToSendOnAndOnlyWhatItLacksIsCountedAsDropped)
{
    // The peer reads nothing until `startMs` after the network's end began
    // (-1: until it is over), then `firstPart` bytes at its pace, then the
    // rest and the end once the network's end is over. It never sends.
    enum class Outcome { Whole, Cut, Either };
    const std::size_t size = 1 << 20;
    const struct {
        const char* name;
        int peerBuffer;  // 0: the system's own sizing
        int startMs;
        std::size_t firstPart;
        double bytesPerSecond;  // 0: as fast as it comes
        Outcome outcome;
    } cases[] = {
        // Its system has taken our whole stream, and our end, before the
        // deadline; it reads the last of it after. It starts well after the
        // quiet spell that ends a peer with our end, and half the second
        // before the deadline: started at 800 ms on a loaded machine, it
        // once had read only what its own buffer held when the reset came,
        // with neither thread seen waiting for a processor.
        {"a peer that takes our stream late in the deadline", 64 << 10, 500, size + 4 - (16 << 10), 0, Outcome::Whole},
        {"a peer reading 1.1 MB/s", 0, 0, size + 4, 1.1e6, Outcome::Either},
        {"a peer that reads nothing until the network has ended", 64 << 10, -1, 0, 0, Outcome::Cut},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A peer that must read within the deadline misses it when a busy
        // machine holds it, or the program's own thread, back long enough.
        HeldBackTries tries;
        for (;;) {
            SCOPED_TRACE(testing::Message() << "try " << tries.Try());
            Start();
            LoopbackPeer peer;
            const int h = AcceptPeerWithBuffer(*this, peer, k.peerBuffer);
            ASSERT_GE(h, 0);
            using Clock = std::chrono::steady_clock;
            std::atomic<bool> endBegan{false};
            std::atomic<bool> endOver{false};
            Clock::time_point began;
            std::size_t got = 0;
            int endError = -1;
            HeldBackThread readerHeldBack;
            std::thread reader([&] {
                const HeldBackThread::Scope held(readerHeldBack);
                Bytes piece(16 << 10);
                // False when the stream failed or ended first: its end is then known.
                const auto readUpTo = [&](std::size_t until, double pace) {
                    const auto from = Clock::now();
                    const std::size_t at = got;
                    while (got < until) {
                        const long n = peer.ReceiveSome(piece.data(), std::min(piece.size(), until - got), kPeerWaitMs);
                        if (n <= 0) return false;
                        got += static_cast<std::size_t>(n);
                        if (pace > 0) std::this_thread::sleep_until(from + std::chrono::microseconds(static_cast<long long>((got - at) * 1e6 / pace)));
                    }
                    return true;
                };
                if (!WaitUntil([&] { return endBegan.load(); })) return;
                if (k.startMs >= 0) {
                    std::this_thread::sleep_until(began + std::chrono::milliseconds(k.startMs));
                    const bool on = readUpTo(k.firstPart, k.bytesPerSecond);
                    if (!on) {
                        endError = peer.EndError();
                        peer.Close();
                        return;
                    }
                }
                if (!WaitUntil([&] { return endOver.load(); })) return;
                got += peer.ReceiveUntilClosed(kPeerWaitMs, size + 4).size();
                endError = peer.EndError();
                peer.Close();
            });
            const std::size_t logBefore = ReadLogFile().size();
            const Bytes payload = Pattern(size, 8);
            tries.Begin({{"the peer", [&] { return readerHeldBack.SoFar(); }}, ProgramThread()});
            ASSERT_EQ(NetWorkSend(h, payload.data(), static_cast<int>(size)), 0);
            ASSERT_EQ(CloseNetWork(h), 0);
            began = Clock::now();
            endBegan = true;
            ShutdownNetWork();
            tries.End();
            endOver = true;
            reader.join();

            const std::string added = ReadLogFile().substr(logBefore);
            const bool whole = got == size + 4 && endError == 0;
            if (k.outcome == Outcome::Whole && tries.Again(!whole)) continue;
            EXPECT_EQ(CountOf(added, "送信を続けていた"), 0) << added;
            if (k.outcome != Outcome::Either) {
                EXPECT_EQ(whole, k.outcome == Outcome::Whole) << got << " bytes, end " << endError << "; " << tries.Figures();
            }
            const long long dropped = DroppedAfterClose(added);
            if (whole) {
                EXPECT_EQ(dropped, -1) << added;
            } else {
                // A cut stream: a reset, and a count of what the system had not
                // heard the peer take, which covers what it lacks.
                EXPECT_EQ(endError, ECONNRESET);
                EXPECT_GE(dropped, static_cast<long long>(size + 4 - got)) << added;
                EXPECT_LE(dropped, static_cast<long long>(size + 4));
            }
            break;
        }
    }
}

// An echo server on python's asyncio streams: it writes back each read
// and waits for the write to drain before it reads on, so a failed write
// ends its reading. It reports each connection as "<bytes read> <how it
// ended>" once done.
const char kAsyncioEcho[] = R"PY(
import asyncio, sys
async def echo(reader, writer):
    got, how = 0, 'end'
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            got += len(data)
            writer.write(data)
            await writer.drain()
        writer.close()
        await writer.wait_closed()
    except Exception as e:
        how = type(e).__name__
        writer.transport.abort()
    print(got, how, flush=True)
async def main():
    server = await asyncio.start_server(echo, '127.0.0.1', 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()
asyncio.run(main())
)PY";

TEST_F(NetWorkTest, AnAsyncioEchoServerGetsTheWholeStreamWhenTheProgramEndsItsNetworkRightAfterTheClose)
{
    PythonServer server;
    const int serverPort = server.Start(kAsyncioEcho, "");
    if (serverPort < 0) GTEST_SKIP() << "no python3";
    // More than the sockets' first buffers take: the library still queues
    // some of it when the close begins.
    const Bytes payload = Pattern(1 << 20, 6);
    const char hello[] = "ready";
    const std::string whole = std::to_string(4 + sizeof hello + 4 + payload.size()) + " end";
    // The network's end gives the peer a second to take the stream and echo
    // it, and a peer quiet for less is taken as done: a machine that holds
    // the peer (or the program's own thread, which sends and reads the
    // echoes) back as long cuts it however well the library does. A cut
    // while either waited for a processor, or the peer for the disk, for a
    // tenth of that tells nothing of the library, and the try is made
    // again; a cut while both could run fails at once.
    HeldBackTries tries;
    for (;;) {
        SCOPED_TRACE(testing::Message() << "try " << tries.Try());
        if (NetWorkState.Started == 0) {
            ASSERT_NO_FATAL_FAILURE(Start());
        }
        const int h = ConnectNetWork("127.0.0.1", serverPort, 1, 0);
        ASSERT_GE(h, 0);
        ASSERT_TRUE(PumpUntil([&] { return GetNetWorkConnectState(h) == 1; }));
        // The peer has accepted and echoes: it is reading when the stream comes.
        ASSERT_EQ(NetWorkSend(h, hello, sizeof hello), 0);
        ASSERT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(h) == static_cast<int>(sizeof hello); }));
        char back[sizeof hello];
        ASSERT_EQ(NetWorkRecv(h, back, sizeof back), 0);
        ASSERT_EQ(std::memcmp(back, hello, sizeof hello), 0);

        const std::size_t logBefore = ReadLogFile().size();
        tries.Begin({{"the peer", [&] { return server.HeldBackSoFar(); }}, ProgramThread()});
        ASSERT_EQ(NetWorkSend(h, payload.data(), static_cast<int>(payload.size())), 0);
        ASSERT_EQ(CloseNetWork(h), 0);
        ShutdownNetWork();
        tries.End();
        const std::string line = server.ReadLine(kPeerWaitMs);
        const std::string added = ReadLogFile().substr(logBefore);
        if (tries.Again(line != whole)) continue;
        EXPECT_EQ(line, whole) << tries.Figures();
        EXPECT_EQ(DroppedAfterClose(added), -1) << added;
        EXPECT_EQ(CountOf(added, "送信を続けていた"), 0) << added;
        break;
    }
}

// Reads on until `read` comes to `until`; false when the stream ended or
// failed first.
bool ReadOn(LoopbackPeer& peer, std::size_t& read, std::size_t until)
{
    Bytes piece(64 << 10);
    while (read < until) {
        const long n = peer.ReceiveSome(piece.data(), std::min(piece.size(), until - read), kPeerWaitMs);
        if (n <= 0) return false;
        read += static_cast<std::size_t>(n);
    }
    return true;
}

TEST_F(NetWorkTest, APeersResetCountsWhatTheSystemHeldAtTheLastLookAndAWholeStreamEndsWithNoLine)
{
    const struct {
        const char* name;
        std::size_t size;
        int peerBuffer;          // 0: the system's own sizing
        std::size_t readBefore;  // what the peer reads before its reset; the whole stream: no reset
        bool dueTurnFirst;       // a scheduled turn looks at the reset socket before its news comes
    } cases[] = {
        {"small buffers, a reset after 3 MB", 8 << 20, 32 << 10, 3000000, false},
        {"ordinary buffers, a reset after 1 MB", 4 << 20, 0, 1000000, false},
        {"ordinary buffers, a reset a due turn meets first", 4 << 20, 0, 1000000, true},
        {"the whole stream read", 4 << 20, 0, (4 << 20) + 4, false},
    };
    Start();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        LoopbackPeer peer;
        const int h = AcceptPeerWithBuffer(*this, peer, k.peerBuffer);
        ASSERT_GE(h, 0);
        const NETCONN* c = GetNetConn(h);
        const SOCKET socket = c->Socket;
        const bool whole = k.readBefore == k.size + 4;
        std::size_t read = 0;
        bool orderlyEnd = false;
        std::atomic<bool> stopped{false};
        std::thread reader([&] {
            ReadOn(peer, read, k.readBefore);
            if (whole) {
                orderlyEnd = peer.ReceiveUntilClosed(kPeerWaitMs).empty() && peer.EndError() == 0;
                peer.Close();
            }
            stopped = true;
        });
        const std::size_t logBefore = ReadLogFile().size();
        const Bytes payload = Pattern(k.size, 3);
        ASSERT_EQ(NetWorkSend(h, payload.data(), static_cast<int>(k.size)), 0);
        ASSERT_EQ(CloseNetWork(h), 0);
        ASSERT_TRUE(PumpUntil([&] { return stopped.load(); }));
        reader.join();
        ASSERT_EQ(read, k.readBefore);
        if (whole) {
            EXPECT_TRUE(orderlyEnd);
            EXPECT_TRUE(PumpUntil([&] { return GetSocketOutstandingBytes(socket) == SOCKET_ERROR; }));
            EXPECT_EQ(DroppedAfterClose(ReadLogFile().substr(logBefore)), -1);
            continue;
        }
        // The peer's window has closed and the library has looked since.
        ASSERT_TRUE(SettleSystem(socket));
        ASSERT_TRUE(PumpUntil([&] { return c->SystemHeld == GetSocketOutstandingBytes(socket); }));
        const long long unread = static_cast<long long>(peer.Waiting());
        const long long notDelivered = static_cast<long long>(k.size + 4 - read);
        peer.Reset();
        if (k.dueTurnFirst) {
            // Once the system shows the reset, a clock set back makes every
            // turn due, and the poll's turns come before the news it posts.
            ASSERT_TRUE(WaitUntil([&] { return GetSocketOutstandingBytes(socket) == 0; }));
            UseManualClock(1000, 0);
            PumpNetWork(1);
            UseRealClock();
        }
        ASSERT_TRUE(PumpUntil([&] { return GetSocketOutstandingBytes(socket) == SOCKET_ERROR; }));
        // What the peer's own buffer held unread was acknowledged: the
        // count may miss that, and nothing more.
        const long long dropped = std::max(DroppedAfterClose(ReadLogFile().substr(logBefore)), 0LL);
        EXPECT_LE(dropped, notDelivered);
        EXPECT_GE(dropped, notDelivered - unread);
    }
}

TEST_F(NetWorkTest, APeersResetDuringTheClosesOwnWaitCountsWhatTheSystemHeldAtItsLastLook)
{
    const struct {
        const char* name;
        int peerBuffer;  // 0: the system's own sizing
        int sendBuffer;  // ours; 0: the system's own sizing
    } cases[] = {
        {"a small window", 32 << 10, 0},
        // Our buffer keeps most of the stream in the library's queue, so
        // the close still waits when the reset comes.
        {"the peer's window sized by its system", 0, 256 << 10},
    };
    const std::size_t size = 8 << 20;
    const std::size_t readBefore = 3000000;
    Start();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        HeldBackTries tries;
        for (bool again = true; again && !HasFatalFailure();) {
            again = false;
            SCOPED_TRACE(testing::Message() << "try " << tries.Try());
            [&] {
                LoopbackPeer peer;
                const int h = AcceptPeerWithBuffer(*this, peer, k.peerBuffer);
                ASSERT_GE(h, 0);
                const SOCKET socket = GetNetConn(h)->Socket;
                if (k.sendBuffer > 0) {
                    ASSERT_EQ(setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&k.sendBuffer), 4), 0);
                }
                using Clock = std::chrono::steady_clock;
                std::size_t read = 0;
                long long unread = -1;
                Clock::time_point resetAt = Clock::time_point::max();
                // The peer reads 3 MB while the network is pumped and stops; once
                // what the system holds stands still the close begins, and the peer
                // resets a tenth of the close's second into it (the close looks
                // every few milliseconds meanwhile). The reading comes before the
                // close: on a busy machine 3 MB and a settling did not always fit in
                // the close's second.
                std::atomic<bool> hasRead{false};
                std::atomic<bool> closing{false};
                HeldBackThread readerHeldBack;
                std::thread reader([&] {
                    const HeldBackThread::Scope held(readerHeldBack);
                    if (!ReadOn(peer, read, readBefore)) return;
                    hasRead = true;
                    if (!WaitUntil([&] { return closing.load(); })) return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    unread = static_cast<long long>(peer.Waiting());
                    resetAt = Clock::now();
                    peer.Reset();
                });
                // The reader ends whatever an assertion below cuts short.
                struct Joiner {
                    std::thread& t;
                    std::atomic<bool>& closing;
                    ~Joiner()
                    {
                        closing = true;
                        if (t.joinable()) t.join();
                    }
                } joiner{reader, closing};
                const std::size_t logBefore = ReadLogFile().size();
                const Bytes payload = Pattern(size, 4);
                ASSERT_EQ(NetWorkSend(h, payload.data(), static_cast<int>(size)), 0);
                ASSERT_TRUE(PumpUntil([&] { return hasRead.load(); }));
                ASSERT_TRUE(SettleSystem(socket, std::chrono::milliseconds(200)));
                tries.Begin({{"the peer", [&] { return readerHeldBack.SoFar(); }}, ProgramThread()});
                closing = true;
                ASSERT_EQ(CloseNetWork(h), 0);
                const auto closed = Clock::now();
                tries.End();
                reader.join();
                ASSERT_EQ(read, readBefore);
                ASSERT_GE(unread, 0);
                // A busy machine can hold the peer past the close's second.
                const bool late = !(resetAt < closed);
                if (tries.Again(late)) {
                    again = true;
                    return;
                }
                ASSERT_FALSE(late) << "the peer's reset came after the close's wait; " << tries.Figures();
                EXPECT_TRUE(PumpUntil([&] { return GetSocketOutstandingBytes(socket) == SOCKET_ERROR; }));
                // What the peer's own buffer held unread was acknowledged: the count
                // may miss that, and nothing more.
                const long long notDelivered = static_cast<long long>(size + 4 - read);
                const long long dropped = DroppedAfterClose(ReadLogFile().substr(logBefore));
                EXPECT_LE(dropped, notDelivered);
                EXPECT_GE(dropped, notDelivered - unread) << "of " << notDelivered << " never read, " << unread << " unread in the peer";
            }();
        }
    }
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
        // The peer's acknowledgement is in before the library's clock stops:
        // our end goes with the close.
        ASSERT_TRUE(WaitUntil([&] { return GetSocketOutstandingBytes(socket) == 0; }));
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
