// Owns NETWORKSTATE: the connection table and list, the hidden network
// window and the busy flags. Moves bytes between sockets (platform/winsock)
// and the byte rings, logs through core/base/log, allocates through core/base/memory.
#include "network/netconn.h"

#include "core/base/format.h"
#include "core/base/log.h"
#include "core/base/memory.h"
#include "platform/kernel/nodestroy.h"
#include "platform/winmm/timer.h"
#include "platform/kernel/clock.h"
#include "platform/window/window.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

NETWORKSTATE NetWorkState;

namespace {

int g_recvBusy = 0;
int g_sendBusy = 0;
// Connections whose notification was refused while its side was busy, or
// whose send pass ended with bytes still queued: the pumps go on with them.
NoDestroy<std::vector<int>> g_takeUp;
int g_pollHolds = 0;
// The pump with mode 1 always polls the sockets; the data operations'
// pumps (mode 0) poll once a millisecond has passed since the last poll,
// each operation moving its own connection's bytes directly. A program
// that waits in data calls alone so hears of new bytes at its first call a
// millisecond or more after the last poll: within about 2 ms when it
// sleeps a millisecond between calls. A frame asking after many quiet
// connections pays for about one poll. A clock that stands still (a test's
// manual clock) slows the polls but cannot stop them: the pumps poll after
// kPollEveryPumps without one, whatever the clock says.
constexpr ULONGLONG kPollIntervalUs = 1000;
constexpr int kPollEveryPumps = 1024;
ULONGLONG g_lastPollUs = 0;
int g_pumpsSincePoll = 0;
// Closed connections, oldest first, whose streams are still going or whose
// peers' ends are still awaited. Their handles are gone; the polls send on,
// then send our end and read the peer's bytes until its own. The socket
// stays open meanwhile: a closed one would be reset by the first bytes its
// peer still sends, losing what the system holds, and the system gives up
// on it sooner.
NoDestroy<std::vector<NETCONN*>> g_lingering;
// A poll of the network's own has posted notifications not yet dispatched.
// The message loop's poll is dispatched by the loop itself, and the pump
// with mode 1 always dispatches, so a data operation's pump whose poll was
// skipped looks at the window's queue only once a millisecond (which also
// keeps the window system's events moving for a program that only waits
// in data calls).
bool g_postedByPoll = false;
DWORD g_lastLookMs = 0;
// The handle of each socket on the connection list, so a notification finds
// its connection without a walk over all of them.
NoDestroy<std::unordered_map<SOCKET, int>> g_handleOfSocket;
// While the network shuts down, every close shares one deadline.
bool g_sharedDeadline = false;
DWORD g_deadline = 0;

constexpr const char* kWindowClass = "NetWorkMessageWindow";
// The news of closed connections' sockets comes as a message of its own:
// their handles are gone, and a stale one finds no connection.
constexpr UINT WM_NETWORK_LINGERING = WM_NETWORK_SOCKET + 1;
constexpr DWORD kCloseWaitMs = 1000;

int MakeHandle(int check, int slot)
{
    return MakeHandleValue(static_cast<std::uint32_t>(check), HANDLETAG_NETWORK, static_cast<std::uint32_t>(slot));
}

std::uint32_t DecodeLength(const unsigned char h[4])
{
    return static_cast<std::uint32_t>(h[0]) | (static_cast<std::uint32_t>(h[1]) << 8) |
           (static_cast<std::uint32_t>(h[2]) << 16) | (static_cast<std::uint32_t>(h[3]) << 24);
}

void EncodeLength(std::uint32_t value, unsigned char h[4])
{
    for (int i = 0; i < 4; ++i) h[i] = static_cast<unsigned char>(value >> (8 * i));
}

void AdvanceCheckCounter()
{
    if (++NetWorkState.CheckCounter > static_cast<int>(HANDLE_CHECK_MAX)) NetWorkState.CheckCounter = 0;
}

int FindFreeSlot()
{
    for (int i = 0; i < NETCONN_SLOTS; ++i)
        if (NetWorkState.Connections[i] == nullptr) return i;
    return -1;
}

NETCONN* NewRecord(int slot)
{
    auto* c = static_cast<NETCONN*>(AllocMemoryZeroed(sizeof(NETCONN), "", 0));
    if (c == nullptr) return nullptr;
    c->Socket = INVALID_SOCKET;
    c->ReadReady = 1;
    // A send hands over its bytes in one copy, a receive pass a bounded share.
    c->SendRing.LargePages = 1;
    NetWorkState.Connections[slot] = c;
    return c;
}

// Undoes a record that never became a live connection.
void DiscardRecord(NETCONN* c, int slot, bool linked)
{
    if (linked) UnlinkListNode(&c->Node);
    if (c->Socket != INVALID_SOCKET) {
        g_handleOfSocket->erase(c->Socket);
        closesocket(c->Socket);
    }
    ReleaseRingBuffer(&c->RecvRing);
    ReleaseRingBuffer(&c->SendRing);
    c->UsedFlag = 0;
    FreeMemory(c);
    NetWorkState.Connections[slot] = nullptr;
}

// Receives at most `limit` bytes (within the ring's room) straight into the
// receive ring, in one or two pieces: the count taken, or -1 when the first
// call failed.
int ReceiveIntoRing(NETCONN* c, int limit)
{
    BYTERING& r = c->RecvRing;
    int moved = 0;
    while (moved < limit) {
        unsigned char* at = nullptr;
        const int piece = std::min(GetRingBufferRoom(&r, &at), limit - moved);
        if (piece <= 0) break;
        const int n = recv(c->Socket, reinterpret_cast<char*>(at), piece, 0);
        if (n < 0) return moved > 0 ? moved : -1;
        CommitRingBufferRoom(&r, n);
        moved += n;
        if (n < piece) break;
    }
    return moved;
}

// Sends at most `limit` of the oldest queued bytes straight from the send
// ring, dropping what went: the count sent, or -1 when the first call failed.
int SendFromRing(NETCONN* c, int limit)
{
    BYTERING& r = c->SendRing;
    int moved = 0;
    while (moved < limit) {
        unsigned char* at = nullptr;
        const int piece = std::min(PeekRingBufferPiece(&r, &at), limit - moved);
        if (piece <= 0) break;
        const int n = send(c->Socket, reinterpret_cast<const char*>(at), piece, 0);
        if (n < 0) return moved > 0 ? moved : -1;
        DropRingBufferFront(&r, n);
        moved += n;
        if (n < piece) break;
    }
    return moved;
}

// The bytes one receive pass takes at most: a peer that sends without pause
// cannot hold the main thread, and the ring grows only with what arrived.
constexpr int kReceivePassBytes = 64 * 1024;
// While this much of complete messages waits unread, the socket is left to
// hold the rest and the peer is slowed by the stream's own flow control,
// unless the program waits for more (NETWORK_UNREAD_LIMIT then holds). Only
// complete messages count, so a message of any allowed size still arrives.
constexpr int kUnreadLimit = 1 << 20;
// Payloads at least this long are received straight into the ring; shorter
// messages come many to one recv through the scratch block.
constexpr std::uint32_t kDirectReceive = 4096;
unsigned char g_receiveScratch[kReceivePassBytes];

int FailReceive(NETCONN* c, std::uint32_t length)
{
    WriteLogFormat("受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %u byte)", length);
    c->ErrorFlag = 1;
    NetWorkState.CloseCheckDue = 1;
    return -1;
}

// Splits received stream bytes into headers and payload: 0, or -1 after a
// prefix beyond the message limit or a ring that could not grow.
int TakeStreamBytes(NETCONN* c, const unsigned char* at, int count)
{
    while (count > 0) {
        if (c->RecvRemainder == 0) {
            while (count > 0 && c->RecvHeaderHave < 4) {
                c->RecvHeader[c->RecvHeaderHave++] = *at++;
                --count;
            }
            if (c->RecvHeaderHave < 4) return 0;
            c->RecvHeaderHave = 0;
            const std::uint32_t length = DecodeLength(c->RecvHeader);
            if (length > NETWORK_MESSAGE_LIMIT) return FailReceive(c, length);
            c->RecvRemainder = length;
            c->RecvMessageSize = length;
            continue;
        }
        const int take = c->RecvRemainder < static_cast<std::uint32_t>(count) ? static_cast<int>(c->RecvRemainder) : count;
        if (ReserveRingBuffer(&c->RecvRing, take) == -1) return FailReceive(c, c->RecvMessageSize);
        AppendRingBuffer(&c->RecvRing, at, take);
        at += take;
        count -= take;
        c->RecvRemainder -= static_cast<std::uint32_t>(take);
        if (c->RecvRemainder == 0) c->CompleteBytes += static_cast<int>(c->RecvMessageSize);
    }
    return 0;
}

bool PeerHasClosed(const NETCONN* c)
{
    return c->ConnectOutcome == 1 && c->ConnectedFlag == 0;
}

// A read that took nothing: the socket is empty for now, or at its end.
void NoteEmptyRead(NETCONN* c, int count)
{
    const bool wouldBlock = count < 0 && WSAGetLastError() == WSAEWOULDBLOCK;
    if (c->ConnectOutcome == 1 && (!wouldBlock || PeerHasClosed(c))) {
        c->RecvEnded = 1;
        if (c->RecvRemainder > 0 || c->RecvHeaderHave > 0) {
            // The end cut a message short: its bytes never become readable.
            const std::uint32_t have = c->RecvRemainder > 0 ? c->RecvMessageSize - c->RecvRemainder : 0;
            WriteLogFormat("切断時に未完了のメッセージを破棄しました(%u byte 中 %u byte 受信)",
                           c->RecvRemainder > 0 ? c->RecvMessageSize : 0u, have);
            DropRingBufferBack(&c->RecvRing, static_cast<int>(have));
            c->RecvRemainder = 0;
            c->RecvHeaderHave = 0;
        }
        NetWorkState.CloseCheckDue = 1;
    }
    c->ReadReady = 0;
}

// The receive pass proper, with the busy flag held; 0 or -1. It ends when
// the socket has nothing more or the pass has taken its share.
int ReceiveMessages(NETCONN* c)
{
    if (c->ReadReady == 0 || c->RecvEnded) return 0;
    int budget = kReceivePassBytes;
    const int unreadLimit = c->WaitingPass ? NETWORK_UNREAD_LIMIT : kUnreadLimit;
    while (budget > 0 && c->CompleteBytes < unreadLimit) {
        int want = budget;
        int count = 0;
        if (c->RecvRemainder >= kDirectReceive) {
            want = c->RecvRemainder < static_cast<std::uint32_t>(budget) ? static_cast<int>(c->RecvRemainder) : budget;
            if (ReserveRingBuffer(&c->RecvRing, want) == -1) return FailReceive(c, c->RecvMessageSize);
            count = ReceiveIntoRing(c, want);
            if (count > 0) {
                c->RecvRemainder -= static_cast<std::uint32_t>(count);
                if (c->RecvRemainder == 0) c->CompleteBytes += static_cast<int>(c->RecvMessageSize);
            }
        } else {
            count = recv(c->Socket, reinterpret_cast<char*>(g_receiveScratch), budget, 0);
            if (count > 0 && TakeStreamBytes(c, g_receiveScratch, count) == -1) return -1;
        }
        if (count <= 0) {
            NoteEmptyRead(c, count);
            return 0;
        }
        budget -= count;
        c->LastInputMs = timeGetTime();
        // A short read emptied the socket, unless its peer has closed: then
        // the pass goes on to read the end.
        if (count < want && !PeerHasClosed(c)) {
            c->ReadReady = 0;
            return 0;
        }
    }
    return 0;
}

// A message this short goes out with its header in one send.
constexpr int kGatheredSend = 8 * 1024;
unsigned char g_sendGather[4 + kGatheredSend];

// The bytes one send pass moves at most, so a large queue never holds the
// main thread; the pumps go on with the rest.
constexpr int kSendPassBytes = 256 << 10;

void QueueTakeUp(NETCONN* c, int handle)
{
    if (c->TakeUpQueued) return;
    c->TakeUpQueued = 1;
    g_takeUp->push_back(handle);
}

// How a send pass ended.
enum class SendEnd {
    QueueEmpty,   // everything queued has gone
    SocketFull,   // the socket takes no more for now
    ShareSpent,   // the pass moved all it was given; more waits
    PeerGone,     // a send failed otherwise: nothing more will go
};

// A send that failed: a full socket tells when it has room again.
SendEnd FailedSend(NETCONN* c)
{
    if (WSAGetLastError() != WSAEWOULDBLOCK) return SendEnd::PeerGone;
    c->WriteBlocked = 1;
    return SendEnd::SocketFull;
}

// Sends at most `share` bytes of the queue (headers aside). A short send
// does not end the pass: only a send that would block makes the socket
// layer report room again, so the pass goes on until one does, or until
// it has moved its share.
SendEnd SendMessages(NETCONN* c, int share)
{
    int budget = share;
    for (;;) {
        if (budget <= 0) return SendEnd::ShareSpent;
        if (c->HeaderRemainder > 0) {
            const int n = send(c->Socket, reinterpret_cast<const char*>(c->SendHeader + (4 - c->HeaderRemainder)),
                               c->HeaderRemainder, 0);
            if (n < 0) return FailedSend(c);
            c->HeaderRemainder -= n;
            continue;
        }
        if (c->SendRemainder == 0) {
            // Everything queued now is one message, unless it is more than a
            // receiver takes in one: then the rest follows as the next.
            c->SendRemainder = std::min(static_cast<std::uint32_t>(c->SendRing.Held), NETWORK_MESSAGE_LIMIT);
            EncodeLength(c->SendRemainder, c->SendHeader);
            int n = 0;
            if (c->SendRing.Held <= kGatheredSend) {
                std::memcpy(g_sendGather, c->SendHeader, 4);
                ReadRingBuffer(&c->SendRing, g_sendGather + 4, c->SendRing.Held, 1);
                n = send(c->Socket, reinterpret_cast<const char*>(g_sendGather), 4 + c->SendRing.Held, 0);
            } else {
                n = send(c->Socket, reinterpret_cast<const char*>(c->SendHeader), 4, 0);
            }
            if (n < 0) {
                c->SendRemainder = 0;
                return FailedSend(c);
            }
            if (n < 4) {
                c->HeaderRemainder = 4 - n;
                continue;
            }
            if (n > 4) {
                DropRingBufferFront(&c->SendRing, n - 4);
                c->SendRemainder -= static_cast<std::uint32_t>(n - 4);
                budget -= n - 4;
                if (c->SendRing.Held == 0) return SendEnd::QueueEmpty;
                continue;
            }
        }
        const int count = SendFromRing(c, static_cast<int>(std::min(c->SendRemainder, static_cast<std::uint32_t>(budget))));
        if (count < 0) return FailedSend(c);
        c->SendRemainder -= static_cast<std::uint32_t>(count);
        budget -= count;
        if (c->SendRing.Held == 0) return SendEnd::QueueEmpty;
        if (count == 0) return SendEnd::SocketFull;
    }
}

// What the system still holds for the peer of a closed connection; 0 when
// it cannot tell, as the library then has nothing it could wait for.
int SystemHeld(const NETCONN* c)
{
    return std::max(GetSocketOutstandingBytes(c->Socket), 0);
}

// Ends a closed connection: its socket, its queue and its record. Bytes of
// its stream not yet taken (in the library's queue or, before our end was
// sent, in the system's buffer) are dropped with one line, and the socket
// is reset, so that the peer can tell a cut stream from a whole one. The
// line is written once the socket is closed: a program short of
// descriptors then has one for the log.
void FreeClosedConnection(NETCONN* c)
{
    int dropped = c->SendRing.Held;
    if (c->Socket != INVALID_SOCKET) {
        // A reset empties the system's buffer before anyone can count it:
        // the last look before it tells what the peer never took.
        if (c->EndSent == 0) dropped += c->PeerReset == 0 ? SystemHeld(c) : c->SystemHeld == INT_MAX ? 0 : c->SystemHeld;
        if (dropped > 0) {
            const linger reset{1, 0};
            setsockopt(c->Socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
        }
        closesocket(c->Socket);
    }
    if (dropped > 0) WriteLogFormat("閉じたネットワークハンドルの未送信データ %d byte を破棄しました", dropped);
    ReleaseRingBuffer(&c->SendRing);
    FreeMemory(c);
}

// Reads and drops up to `budget` bytes that the peer of a closed connection
// still sends: a socket closed with bytes unread resets its connection, and
// a peer still sending loses with it what it has not read yet. The count
// dropped. The socket is read only after news of input, or while the
// network ends; once it is empty, at its end (RecvEnded) or reset
// (PeerReset), nothing more is due.
int DropInput(NETCONN* c, int budget)
{
    if (c->RecvEnded) c->InputDue = 0;
    if (c->RecvEnded || (c->InputDue == 0 && !g_sharedDeadline)) return 0;
    int dropped = 0;
    while (dropped < budget) {
        const int want = std::min(budget - dropped, static_cast<int>(sizeof g_receiveScratch));
        const int n = recv(c->Socket, reinterpret_cast<char*>(g_receiveScratch), want, 0);
        if (n <= 0) {
            if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK) c->PeerReset = 1;
            if (n == 0 || c->PeerReset) c->RecvEnded = 1;
            c->InputDue = 0;
            break;
        }
        dropped += n;
    }
    return dropped;
}

// The closed connections still sending share one poll's work, however many
// they are: together they send at most kSendPassBytes and read at most
// kReceivePassBytes, at most kLingeringTurns of them have a turn, and at
// most kLingeringEnds of them end (giving back a queue's large blocks costs
// about as much as sending a quarter of the budget).
constexpr int kLingeringTurns = 64;
constexpr int kLingeringEnds = 2;
// A closed connection whose turn moved no bytes waits twice as long as
// before for its next, up to kLingeringAskMs, and once its peer has made no
// progress for kLingeringStepMs, a second while only the system holds its
// bytes (our end follows soon after the peer takes them) and up to
// kLingeringFullAskMs while the library still queues some: the system is
// asked about a quiet one at most a few times a second, however often the
// program pumps. News of the socket (input, the peer's end or reset, room
// in a full socket) gives it a turn sooner; once our end has gone only
// that news reads the socket, and the turns in between only keep the time.
constexpr int kLingeringAskMs = 200;
constexpr int kLingeringFullAskMs = 5000;
// A closed connection whose peer takes nothing this long while the polls
// offer it is given up. A peer that reads a little now and then opens its
// window only every 10 to 14 seconds, and must not look stalled. Between
// two turns at most the wait planned or kLingeringStepMs counts, so a
// program that stops pumping (or a test that switches clocks) ages no
// connection: only time the peer had to take the bytes does.
constexpr int kLingeringStallMs = 60000;
constexpr int kLingeringStepMs = 1000;
// Once our end has gone, the peer's own end is waited for while it goes
// on sending, but no longer than this in all, nor after this much silence.
constexpr int kEndWaitMs = 30000;
constexpr int kEndSilenceMs = 5000;
// While the network ends, a peer quiet this long is taken as done; one
// that sends on is closed at the shared deadline.
constexpr int kEndQuietAtNetworkEndMs = 300;
std::size_t g_lingeringNext = 0;
// The closed connections by socket, the news of their sockets not yet
// taken up, and their next turns, soonest first: (when, socket). A turn
// scheduled again, or a connection gone, leaves its old entry to be passed
// over, so no poll walks the list.
NoDestroy<std::unordered_map<SOCKET, NETCONN*>> g_lingeringOfSocket;
NoDestroy<std::vector<SOCKET>> g_lingeringNews;
using DueTurn = std::pair<DWORD, SOCKET>;
NoDestroy<std::priority_queue<DueTurn, std::vector<DueTurn>, std::greater<DueTurn>>> g_dueTurns;
DWORD g_lastTurnsMs = 0;

void ScheduleTurn(NETCONN* c, DWORD due)
{
    c->DueMs = due;
    g_dueTurns->push(DueTurn{due, c->Socket});
}

// One turn of a closed connection, within the poll's budgets: true when it
// is over and may be freed.
bool TakeLingeringTurn(NETCONN* c, DWORD now, int& sendBudget, int& inputBudget, bool& moved, int& ends)
{
    // The system is looked at before the input is read: a reset that the
    // read meets may have emptied its buffer before the look, and the look
    // is then not taken for the last one.
    int held = c->EndSent ? 0 : SystemHeld(c);
    const int input = DropInput(c, inputBudget);
    inputBudget -= input;
    moved = moved || input > 0;
    if (input > 0) c->LastInputMs = now;
    const int step = std::clamp(static_cast<int>(now - c->LastTurnMs), 0, std::max(c->AskEveryMs, kLingeringStepMs));
    c->LastTurnMs = now;
    if (c->EndSent) {
        c->StalledMs = input > 0 ? 0 : c->StalledMs + step;
        c->SinceEndMs += step;
        c->AskEveryMs = c->InputDue ? 0 : kLingeringStepMs;
        // The network's end waits for a peer still sending, as a peer whose
        // last bytes are in flight may stop reading once a reset fails its
        // send; only a quiet spell shorter than usual ends it sooner.
        return c->RecvEnded || c->StalledMs >= (g_sharedDeadline ? kEndQuietAtNetworkEndMs : kEndSilenceMs) ||
               c->SinceEndMs >= kEndWaitMs;
    }
    // The library's queue stands still while the system's buffer drains
    // to a slow peer: what the system holds falling is the peer's progress
    // too. A socket that was full takes nothing more until then, so it is
    // not offered any; one holding nothing has room, though a prompt peer
    // may have emptied it before the last look, leaving nothing to fall.
    const bool taken = held < c->SystemHeld;
    const int before = c->SendRing.Held;
    SendEnd end = SendEnd::QueueEmpty;
    if (before > 0 && c->PeerReset == 0) {
        end = SendEnd::SocketFull;
        if (c->WriteBlocked == 0 || taken || held == 0) {
            c->WriteBlocked = 0;
            end = SendMessages(c, sendBudget);
        }
    }
    if (end == SendEnd::PeerGone) c->PeerReset = 1;
    const int sent = before - c->SendRing.Held;
    sendBudget -= sent;
    moved = moved || sent > 0;
    if (sent > 0 && c->PeerReset == 0) held = SystemHeld(c);
    if (c->PeerReset) return true;
    const int lastLook = c->SystemHeld;
    c->SystemHeld = held;
    c->StalledMs = taken || sent > 0 ? 0 : c->StalledMs + step;
    // A full socket tells of room itself; the looks only see a slow peer's
    // small progress, and the stall's end.
    c->AskEveryMs = sent > 0 || input > 0 || c->InputDue ? 0
                    : c->StalledMs < kLingeringStepMs ? std::clamp(2 * c->AskEveryMs, 1, kLingeringAskMs)
                    : before == 0 ? kLingeringStepMs
                                  : std::clamp(kLingeringStallMs - c->StalledMs, 1, kLingeringFullAskMs);
    if (c->StalledMs >= kLingeringStallMs) return true;
    if (end != SendEnd::QueueEmpty) return false;
    if (held == 0) {
        // The whole stream has gone: our end follows, unless the peer has
        // ended too and there is nothing left to wait for. A connection
        // that takes no end had been reset before the look, which found
        // the system's buffer emptied (a turn without news of input reads
        // nothing to tell it first): the look before counts.
        if (c->RecvEnded) return true;
        if (shutdown(c->Socket, SD_SEND) != 0) {
            c->SystemHeld = lastLook;
            c->PeerReset = 1;
            return true;
        }
        c->EndSent = 1;
        c->StalledMs = 0;
        c->SinceEndMs = 0;
    }
    if (before > 0) {
        // The queue's blocks go back now.
        ReleaseRingBuffer(&c->SendRing);
        ++ends;
    }
    return false;
}

// Takes a closed connection off the lists; its entries in the schedule
// are passed over from now on.
void ForgetLingering(std::size_t at)
{
    std::vector<NETCONN*>& list = *g_lingering;
    g_lingeringOfSocket->erase(list[at]->Socket);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
    if (g_lingeringNext > at) --g_lingeringNext;
}

// One poll's turns for the closed connections: every one of them in turn
// when `all`, else those with news and those due. True when any bytes went
// either way.
bool SendLingering(bool all)
{
    std::vector<NETCONN*>& list = *g_lingering;
    const DWORD now = timeGetTime();
    int budget = kSendPassBytes;
    int inputBudget = kReceivePassBytes;
    bool moved = false;
    int ends = 0;
    int turns = 0;
    const auto open = [&] { return turns < kLingeringTurns && budget > 0 && ends < kLingeringEnds && !list.empty(); };
    // True when the connection is over and freed.
    const auto turn = [&](NETCONN* c) {
        ++turns;
        c->TurnQueued = 0;
        if (!TakeLingeringTurn(c, now, budget, inputBudget, moved, ends)) {
            if (!all) ScheduleTurn(c, now + static_cast<DWORD>(c->AskEveryMs));
            return false;
        }
        ForgetLingering(static_cast<std::size_t>(std::find(list.begin(), list.end(), c) - list.begin()));
        FreeClosedConnection(c);
        ++ends;
        return true;
    };
    if (all) {
        std::size_t i = g_lingeringNext;
        for (std::size_t seen = 0, count = list.size(); seen < count && open(); ++seen) {
            if (i >= list.size()) i = 0;
            if (!turn(list[i])) ++i;
        }
        g_lingeringNext = i;
        return moved;
    }
    // A clock set back (a test's manual one) makes every turn due.
    if (static_cast<int>(now - g_lastTurnsMs) < 0) {
        *g_dueTurns = {};
        for (NETCONN* c : list) ScheduleTurn(c, now);
    }
    g_lastTurnsMs = now;
    std::vector<SOCKET> news;
    news.swap(*g_lingeringNews);
    for (std::size_t k = 0; k < news.size(); ++k) {
        const auto found = g_lingeringOfSocket->find(news[k]);
        if (found == g_lingeringOfSocket->end() || found->second->TurnQueued == 0) continue;
        if (!open()) {
            g_lingeringNews->insert(g_lingeringNews->end(), news.begin() + static_cast<std::ptrdiff_t>(k), news.end());
            break;
        }
        turn(found->second);
    }
    while (open() && !g_dueTurns->empty() && static_cast<int>(g_dueTurns->top().first - now) <= 0) {
        const DueTurn due = g_dueTurns->top();
        g_dueTurns->pop();
        const auto found = g_lingeringOfSocket->find(due.second);
        if (found != g_lingeringOfSocket->end() && found->second->DueMs == due.first) turn(found->second);
    }
    return moved;
}

// News of a closed connection's socket: a turn at the next poll, which
// reads the socket when the news was of input.
void HandleLingeringEvent(SOCKET socket, DWORD event)
{
    const auto found = g_lingeringOfSocket->find(socket);
    if (found == g_lingeringOfSocket->end()) return;
    NETCONN* c = found->second;
    if ((event & 0xFFFF) == FD_WRITE) c->WriteBlocked = 0;
    else c->InputDue = 1;
    if (c->TurnQueued) return;
    c->TurnQueued = 1;
    g_lingeringNews->push_back(socket);
}

// Frees the oldest closed connection, to make room for a new socket: false
// when none is left.
bool DropOldestLingering()
{
    std::vector<NETCONN*>& list = *g_lingering;
    if (list.empty()) return false;
    NETCONN* c = list.front();
    ForgetLingering(0);
    FreeClosedConnection(c);
    return true;
}

// Frees every closed connection: the network ends.
void FreeAllLingering()
{
    const DWORD now = timeGetTime();
    for (NETCONN* c : *g_lingering) {
        // The peer has our whole stream but may not have read it all; one
        // that sends on meets a reset, which can make it stop reading. A
        // connection still here sent our end less than a quiet spell ago,
        // or has heard its peer since: a peer whose bytes came within the
        // spell (or since the last turn) sent after our end, or too near
        // it to tell. One that has sent nothing lately gets the rest and
        // our end in order.
        if (c->EndSent) {
            if (DropInput(c, kReceivePassBytes) > 0) c->LastInputMs = now;
            if (c->LastInputMs != 0 && now - c->LastInputMs < static_cast<DWORD>(kEndQuietAtNetworkEndMs)) {
                WriteLog("閉じたネットワークハンドルの相手が送信を続けていたので、相手が受け取った送信データの一部を読めない可能性があります\n");
            }
        }
        FreeClosedConnection(c);
    }
    g_lingering->clear();
    g_lingeringOfSocket->clear();
    g_lingeringNews->clear();
    *g_dueTurns = {};
    g_lingeringNext = 0;
}

// A new socket from `make`; while the process has no descriptor free for
// it, closed connections give theirs up, the oldest first.
template <typename Make>
SOCKET MakeSocketWithRoom(Make make)
{
    SOCKET s = make();
    while (s == INVALID_SOCKET && WSAGetLastError() == WSAEMFILE && DropOldestLingering()) s = make();
    return s;
}

// Polls the sockets and sends on for the closed connections.
void PollSockets(ULONGLONG nowUs)
{
    g_lastPollUs = nowUs;
    g_pumpsSincePoll = 0;
    if (PollSocketSelections() > 0) g_postedByPoll = true;
    if (!g_lingering->empty()) SendLingering(g_sharedDeadline);
}

void PollAndDispatch();

// Runs `step` until `done` or the deadline; it sleeps only after a step
// that made no progress (step answers whether it did).
template <typename Done, typename Step>
void WaitWhile(DWORD deadline, Done done, Step step)
{
    while (!done() && static_cast<int>(deadline - timeGetTime()) > 0) {
        PollAndDispatch();
        if (!step() && !done()) Sleep(1);
    }
}

DWORD DeadlineFromNow()
{
    return g_sharedDeadline ? g_deadline : timeGetTime() + kCloseWaitMs;
}

LRESULT NetWorkWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NETWORK_SOCKET) return HandleNetWorkSocketEvent(wParam, static_cast<DWORD>(lParam));
    if (message == WM_NETWORK_LINGERING) {
        HandleLingeringEvent(static_cast<SOCKET>(wParam), static_cast<DWORD>(lParam));
        return 0;
    }
    if (message == WM_DESTROY && window == NetWorkState.MessageWindow) NetWorkState.WindowGone = 1;
    return DefWindowProcA(window, message, wParam, lParam);
}

// Notifications refused while a side was busy, send passes that ended with
// bytes still queued, and an accept refused for a full table are taken up
// once the side is free: the socket layer posts them only once.
void TakeUpRefused()
{
    NETWORKSTATE& n = NetWorkState;
    if (!g_takeUp->empty() && (g_recvBusy == 0 || g_sendBusy == 0)) {
        std::vector<int> due;
        due.swap(*g_takeUp);
        for (const int handle : due) {
            NETCONN* c = GetNetConn(handle);
            if (c == nullptr) continue;
            c->TakeUpQueued = 0;
            if (c->ErrorFlag) continue;  // it waits for its close
            if (c->MissedRead && g_recvBusy == 0) {
                c->MissedRead = 0;
                RecvSocket(handle);
            }
            if (GetNetConn(handle) == c && c->MissedWrite && g_sendBusy == 0) {
                c->MissedWrite = 0;
                SendSocket(handle);
            }
            if (GetNetConn(handle) == c && (c->MissedRead || c->MissedWrite)) QueueTakeUp(c, handle);
        }
    }
    if (n.AcceptRefused && FindFreeSlot() >= 0) {
        n.AcceptRefused = 0;
        AcceptNetWork();
    }
}

void DispatchNetWorkMessages(bool always, DWORD now)
{
    NETWORKSTATE& n = NetWorkState;
    const bool look = always || g_postedByPoll || now != g_lastLookMs;
    if (!look && g_takeUp->empty() && n.AcceptRefused == 0) return;
    NetWorkPollHold hold;
    if (look) {
        g_postedByPoll = false;
        g_lastLookMs = now;
        MSG m;
        while (n.MessageWindow != nullptr && PeekMessageA(&m, n.MessageWindow, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        // The news just taken gives its turns now, not a poll later.
        if (!g_lingeringNews->empty() && !g_sharedDeadline) SendLingering(false);
    }
    if (n.Started) TakeUpRefused();
}

// Whether a connection whose peer has closed holds bytes the program has not
// read yet: complete messages, or a socket not yet read to its end.
bool HoldsUnread(NETCONN* c)
{
    if (c->ConnectOutcome != 1 || c->ErrorFlag) return false;
    if (c->FramedFlag == 1) return c->CompleteBytes > 0 || c->RecvEnded == 0;
    char byte = 0;
    return recv(c->Socket, &byte, 1, MSG_PEEK) > 0;
}

// A pump that always polls and never closes: the waits of a close use it.
void PollAndDispatch()
{
    if (g_pollHolds > 0 || NetWorkState.MessageWindow == nullptr || NetWorkState.Started == 0) return;
    const ULONGLONG nowUs = ReadClockMicroseconds();
    PollSockets(nowUs);
    DispatchNetWorkMessages(false, static_cast<DWORD>(nowUs / 1000));
}

} // namespace

NetWorkPollHold::NetWorkPollHold()
{
    ++g_pollHolds;
}

NetWorkPollHold::~NetWorkPollHold()
{
    --g_pollHolds;
}

int CheckNetConnUsable(const NETCONN* c, const char* operation, const char* errorName)
{
    char line[160];
    if (c->UsedFlag == 0) {
        FormatToBuffer(line, sizeof line, "有効なネットワークハンドルではありません in %s\n", operation);
        WriteLog(line);
        WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    if (c->ErrorFlag == 1) {
        FormatToBuffer(line, sizeof line, "このネットワークハンドルにはエラーが発生しています in %s\n",
                       errorName != nullptr ? errorName : operation);
        return WriteLog(line);
    }
    return 0;
}

NETCONN* GetNetConn(int handle)
{
    if (handle < 0 || (handle & HANDLE_TAG_MASK) != HANDLETAG_NETWORK) return nullptr;
    const int slot = handle & HANDLE_SLOT_MASK;
    if (slot > NETCONN_LISTEN_SLOT) return nullptr;
    NETCONN* c = NetWorkState.Connections[slot];
    if (c == nullptr || (c->CheckValue << 16) != (handle & HANDLE_CHECK_MASK)) return nullptr;
    return c;
}

NETCONN* FindNetConn(int handle)
{
    NETCONN* c = NetWorkState.Started ? GetNetConn(handle) : nullptr;
    if (c == nullptr) WSASetLastError(WSAENOTSOCK);
    return c;
}

int WriteNetWorkLog(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    FormatToBufferV(text, sizeof text, format, args);
    va_end(args);
    return WriteLogFormat("ネットワークログ。%s[%d]", text, WSAGetLastError());
}

namespace {

// The checks and the busy flag around one side's work on a connection.
template <typename Work>
int RunSide(int handle, int& busy, const char* operation, Work work)
{
    if (NetWorkState.Started == 0) return -1;
    NETCONN* c = GetNetConn(handle);
    if (c == nullptr || busy) return -1;
    busy = 1;
    PumpNetWork(0);
    NetWorkPollHold hold;
    int result = CheckNetConnUsable(c, operation);
    if (result == 0 && c->FramedFlag == 1) result = work(c);
    busy = 0;
    return result;
}

} // namespace

int RecvSocket(int handle)
{
    return RunSide(handle, g_recvBusy, "RecvSocket", ReceiveMessages);
}

int SendSocket(int handle)
{
    return RunSide(handle, g_sendBusy, "SendSocket", [handle](NETCONN* c) {
        // A longer queue goes on from the pumps that follow.
        const SendEnd end = c->SendRing.Held > 0 && c->WriteBlocked == 0 ? SendMessages(c, kSendPassBytes) : SendEnd::QueueEmpty;
        if (end == SendEnd::ShareSpent) {
            c->MissedWrite = 1;
            QueueTakeUp(c, handle);
        }
        if (end == SendEnd::PeerGone) c->PeerReset = 1;
        return 0;
    });
}

bool HoldsUnreadAfterEnd(int handle)
{
    NETCONN* c = GetNetConn(handle);
    if (c == nullptr || c->UsedFlag == 0 || c->FramedFlag == 0 || !PeerHasClosed(c) || c->ErrorFlag) return false;
    if (c->RecvEnded == 0) RecvSocket(handle);
    return GetNetConn(handle) == c && HoldsUnread(c);
}

int AcceptNetWork()
{
    NETWORKSTATE& n = NetWorkState;
    if (n.Started == 0) return -1;
    PumpNetWork(0);
    NETCONN* listener = n.Connections[NETCONN_LISTEN_SLOT];
    if (listener == nullptr) return -1;
    const int slot = FindFreeSlot();
    if (slot < 0) {
        // The connection waits in the listening queue until a slot frees.
        n.AcceptRefused = 1;
        return WriteLog("空きソケットデータがなかったので accept を拒否しました \n");
    }
    NETCONN* c = NewRecord(slot);
    if (c == nullptr) return WriteLog("ソケット用のメモリの確保に失敗しました\n");
    c->UsedFlag = 1;
    c->ConnectedFlag = 1;
    c->ConnectOutcome = 1;
    c->FramedFlag = n.RawDefault == 0 ? 1 : 0;
    c->AutoCloseFlag = n.KeepOpenDefault == 0 ? 1 : 0;
    const int handle = MakeHandle(n.CheckCounter, slot);
    InsertListNode(&n.ListFirst, &c->Node, handle, c);

    sockaddr_in peer{};
    int length = sizeof peer;
    c->Socket = MakeSocketWithRoom([&] { return accept(listener->Socket, reinterpret_cast<sockaddr*>(&peer), &length); });
    if (c->Socket == INVALID_SOCKET) {
        WriteNetWorkLog("acceptに失敗しました");
        DiscardRecord(c, slot, true);
        return -1;
    }
    (*g_handleOfSocket)[c->Socket] = handle;
    std::memcpy(c->PeerAddress, &peer.sin_addr.s_addr, 4);
    c->PeerPort = peer.sin_port;
    if (WSAAsyncSelect(c->Socket, n.MessageWindow, WM_NETWORK_SOCKET, FD_READ | FD_WRITE | FD_CLOSE) != 0) {
        WriteNetWorkLog("WSAAsyncSelectのエラー in AcceptNetWork");
        DiscardRecord(c, slot, true);
        return -1;
    }
    c->CheckValue = n.CheckCounter;
    c->AcceptOrder = ++n.AcceptCounter;
    AdvanceCheckCounter();
    return 1;
}

int CloseNetWork(int handle)
{
    NETWORKSTATE& n = NetWorkState;
    NETCONN* c = FindNetConn(handle);
    if (c == nullptr) return -1;
    if (c->UsedFlag == 0) {
        WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    PumpNetWork(0);
    // A half-received message may still complete; a peer that has gone
    // sends nothing more, and a ring full of unread messages takes nothing
    // more, so waiting for either is pointless. A connection in error is of
    // no more use to either side: it closes at once, whenever it falls in
    // error, and what it had queued is dropped.
    WaitWhile(
        DeadlineFromNow(),
        [&] { return c->RecvRemainder == 0 || c->ConnectedFlag == 0 || c->ErrorFlag || c->CompleteBytes >= kUnreadLimit; },
        [&] {
            // The close asks the socket itself each time: under a hold no
            // notification would tell it of a change.
            const std::uint32_t before = c->RecvRemainder;
            c->ReadReady = 1;
            RecvSocket(handle);
            return c->RecvRemainder != before;
        });
    // The system is looked at as the lingering turns do, so that a reset
    // in the wait still counts what it held: before each send, the look
    // kept only when the send meets no reset (the look may have come after
    // it, and found the buffer emptied), and again after a send that
    // moved bytes.
    c->SystemHeld = INT_MAX;
    WaitWhile(
        DeadlineFromNow(), [&] { return c->SendRing.Held == 0 || c->ConnectedFlag == 0 || c->ErrorFlag || c->PeerReset; },
        [&] {
            const int before = c->SendRing.Held;
            const int held = c->PeerReset ? 0 : SystemHeld(c);
            c->WriteBlocked = 0;
            SendSocket(handle);
            if (c->PeerReset == 0) c->SystemHeld = c->SendRing.Held != before ? SystemHeld(c) : held;
            return c->SendRing.Held != before;
        });
    if (c->Socket != INVALID_SOCKET) {
        WSAAsyncSelect(c->Socket, n.MessageWindow, 0, 0);
        g_handleOfSocket->erase(c->Socket);
    }
    ReleaseRingBuffer(&c->RecvRing);
    UnlinkListNode(&c->Node);
    n.Connections[handle & HANDLE_SLOT_MASK] = nullptr;
    c->UsedFlag = 0;
    // What the wait could not send goes on from the polls, and the end
    // follows it there; the first turn comes at once.
    // A connection never made has no stream to end.
    if (c->ErrorFlag == 0 && c->Socket != INVALID_SOCKET && c->ConnectOutcome == 1) {
        if (c->SendRing.Held == 0) ReleaseRingBuffer(&c->SendRing);
        c->LastTurnMs = timeGetTime();
        c->AskEveryMs = 0;
        c->StalledMs = 0;
        c->InputDue = 1;
        c->TurnQueued = 0;
        int sendBudget = kSendPassBytes;
        int inputBudget = kReceivePassBytes;
        bool moved = false;
        int ends = 0;
        if (!TakeLingeringTurn(c, c->LastTurnMs, sendBudget, inputBudget, moved, ends)) {
            g_lingering->push_back(c);
            (*g_lingeringOfSocket)[c->Socket] = c;
            ScheduleTurn(c, c->LastTurnMs + static_cast<DWORD>(c->AskEveryMs));
            WSAAsyncSelect(c->Socket, n.MessageWindow, WM_NETWORK_LINGERING, FD_READ | FD_WRITE | FD_CLOSE);
            return 0;
        }
    }
    FreeClosedConnection(c);
    return 0;
}

int PumpNetWork(int mode)
{
    NETWORKSTATE& n = NetWorkState;
    if (n.MessageWindow == nullptr || n.Started == 0) return 0;
    if (mode == 1 && n.CloseCheckDue) {
        n.CloseCheckDue = 0;
        for (LISTNODE* node = n.ListFirst.Next; node != nullptr && node->Next != nullptr;) {
            LISTNODE* next = node->Next;
            auto* c = static_cast<NETCONN*>(node->Data);
            if (c->UsedFlag == 1 && (c->ErrorFlag == 1 || (c->ConnectedFlag == 0 && c->DisconnectSeenFlag == 1 &&
                                                            c->AutoCloseFlag == 1 && !HoldsUnread(c)))) {
                CloseNetWork(node->Handle);
            }
            node = next;
        }
    }
    TrimSpareRingBlocks(0);
    // Under a hold the outer pump has polled, and its dispatch goes on
    // after this returns.
    if (g_pollHolds > 0) return 0;
    // The clock's difference, not its order: a clock set back (a test's
    // manual one) makes the next pump poll.
    const ULONGLONG nowUs = ReadClockMicroseconds();
    if (mode == 1 || nowUs - g_lastPollUs >= kPollIntervalUs || ++g_pumpsSincePoll >= kPollEveryPumps) {
        PollSockets(nowUs);
    }
    DispatchNetWorkMessages(mode == 1, static_cast<DWORD>(nowUs / 1000));
    return 0;
}

int ShutdownNetWork()
{
    NETWORKSTATE& n = NetWorkState;
    if (n.Started == 0) return 0;
    WriteLog("ネットワーク関連の終了処理を行います \n");
    // One deadline for every connection: stalled peers cannot add up.
    g_sharedDeadline = true;
    g_deadline = timeGetTime() + kCloseWaitMs;
    for (int slot = 0; slot <= NETCONN_LISTEN_SLOT; ++slot) {
        NETCONN* c = n.Connections[slot];
        if (c != nullptr) CloseNetWork(MakeHandle(c->CheckValue, slot));
    }
    // The closed connections' streams and ends share the deadline too;
    // what is left then is dropped with the network.
    WaitWhile(g_deadline, [] { return g_lingering->empty(); }, [] { return SendLingering(true); });
    FreeAllLingering();
    g_sharedDeadline = false;
    if (n.MessageWindow != nullptr) {
        PostMessageA(n.MessageWindow, WM_CLOSE, 0, 0);
        if (n.WindowGone == 0) {
            MSG m;
            while (PeekMessageA(&m, n.MessageWindow, 0, 0, PM_REMOVE)) {
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
        }
    }
    TrimSpareRingBlocks(1);
    ClearKeepingCheckCounter(n);
    g_handleOfSocket->clear();
    g_takeUp->clear();
    WSACleanup();
    WriteLog("ネットワーク関連の終了処理は完了しました\n");
    return 0;
}

LRESULT HandleNetWorkSocketEvent(std::uintptr_t socket, DWORD event)
{
    NETCONN* c = nullptr;
    int handle = -1;
    if (NetWorkState.Started) {
        const auto found = g_handleOfSocket->find(static_cast<SOCKET>(socket));
        if (found != g_handleOfSocket->end()) {
            NETCONN* candidate = NetWorkState.Connections[found->second & HANDLE_SLOT_MASK];
            if (candidate != nullptr && candidate->Socket == static_cast<SOCKET>(socket)) {
                c = candidate;
                handle = found->second;
            }
        }
    }
    if (c == nullptr) {
        WriteLog("通信エラー No.1\n");
        return 0;
    }
    const int error = static_cast<int>(event >> 16);
    // A connection in error only waits for the pump to close it: its
    // socket's news would each cost a refusal's log line, and change nothing.
    if (c->ErrorFlag && ((event & 0xFFFF) == FD_READ || (event & 0xFFFF) == FD_WRITE)) return 1;
    switch (event & 0xFFFF) {
    case FD_READ:
        c->ReadReady = 1;
        if (g_recvBusy) {
            c->MissedRead = 1;
            QueueTakeUp(c, handle);
        } else {
            RecvSocket(handle);
        }
        return 1;
    case FD_WRITE:
        c->WriteBlocked = 0;
        if (g_sendBusy) {
            c->MissedWrite = 1;
            QueueTakeUp(c, handle);
        } else {
            SendSocket(handle);
        }
        return 1;
    case FD_ACCEPT:
        return AcceptNetWork();
    case FD_CONNECT:
        if (error == 0) c->ConnectedFlag = 1;
        c->ConnectOutcome = error == 0 ? 1 : -1;
        return 1;
    case FD_CLOSE:
        c->ConnectedFlag = 0;
        c->DisconnectSeenFlag = 0;
        // What the socket still holds, and its end, are read from now on.
        c->ReadReady = 1;
        return 1;
    default:
        return 1;
    }
}

int StartNetWork(const char* address, int port, int rawDefault, int keepOpenDefault)
{
    NETWORKSTATE& n = NetWorkState;
    if (n.Started) return -1;
    ClearKeepingCheckCounter(n);
    g_handleOfSocket->clear();
    g_takeUp->clear();
    InitNodeList(&n.ListFirst, &n.ListLast);
    WSADATA data;
    if (WSAStartup(0x0101, &data) != 0) return WriteLog("ネットワークの初期化に失敗しました\n");

    WNDCLASSA wc{};
    wc.lpfnWndProc = NetWorkWindowProc;
    wc.lpszClassName = kWindowClass;
    RegisterClassA(&wc);  // already there from an earlier start
    n.MessageWindow = CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (n.MessageWindow == nullptr) {
        WSACleanup();
        return WriteLog("ネットワーク用ウインドウの作成に失敗しました\n");
    }
    n.RawDefault = rawDefault;
    n.KeepOpenDefault = keepOpenDefault;

    if (address != nullptr) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<WORD>(port));
        a.sin_addr.s_addr = inet_addr(address);
        NETCONN* c = NewRecord(NETCONN_LISTEN_SLOT);
        if (c != nullptr) c->Socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The port's connections from before a restart may linger a while
        // after their close; they must not keep the port from listening.
        const int reuse = 1;
        if (c == nullptr || a.sin_addr.s_addr == INADDR_NONE || port < 0 || port > 0xFFFF ||
            c->Socket == INVALID_SOCKET ||
            setsockopt(c->Socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse) != 0 ||
            bind(c->Socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(c->Socket, SOMAXCONN) != 0 || WSAAsyncSelect(c->Socket, n.MessageWindow, WM_NETWORK_SOCKET, FD_ACCEPT) != 0) {
            WriteNetWorkLog("待ち受けソケットの作成に失敗しました");
            if (c != nullptr) DiscardRecord(c, NETCONN_LISTEN_SLOT, false);
            DestroyWindow(n.MessageWindow);
            ClearKeepingCheckCounter(n);
            WSACleanup();
            return -1;
        }
        c->UsedFlag = 1;
        c->CheckValue = n.CheckCounter;
        AdvanceCheckCounter();
        InsertListNode(&n.ListFirst, &c->Node, MakeHandle(c->CheckValue, NETCONN_LISTEN_SLOT), c);
        (*g_handleOfSocket)[c->Socket] = c->Node.Handle;
    }
    n.Started = 1;
    return 0;
}

int GetNetWorkListenPort()
{
    NETCONN* c = NetWorkState.Started ? NetWorkState.Connections[NETCONN_LISTEN_SLOT] : nullptr;
    if (c == nullptr) return -1;
    sockaddr_in a{};
    int length = sizeof a;
    if (getsockname(c->Socket, reinterpret_cast<sockaddr*>(&a), &length) != 0) return -1;
    return ntohs(a.sin_port);
}

int ConnectNetWork(const char* address, int port, int framed, int autoClose)
{
    NETWORKSTATE& n = NetWorkState;
    if (n.Started == 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<WORD>(port));
    a.sin_addr.s_addr = inet_addr(address);
    if (a.sin_addr.s_addr == INADDR_NONE || port <= 0 || port > 0xFFFF) return -1;
    const int slot = FindFreeSlot();
    if (slot < 0) return WriteLog("空きソケットデータがなかったので接続できませんでした\n");
    NETCONN* c = NewRecord(slot);
    if (c == nullptr) return WriteLog("ソケット用のメモリの確保に失敗しました\n");
    c->UsedFlag = 1;
    c->FramedFlag = framed ? 1 : 0;
    c->AutoCloseFlag = autoClose ? 1 : 0;
    c->CheckValue = n.CheckCounter;
    const int handle = MakeHandle(c->CheckValue, slot);
    InsertListNode(&n.ListFirst, &c->Node, handle, c);
    c->Socket = MakeSocketWithRoom([] { return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); });
    if (c->Socket != INVALID_SOCKET) (*g_handleOfSocket)[c->Socket] = handle;
    if (c->Socket == INVALID_SOCKET ||
        WSAAsyncSelect(c->Socket, n.MessageWindow, WM_NETWORK_SOCKET, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0 ||
        (connect(c->Socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && WSAGetLastError() != WSAEWOULDBLOCK)) {
        WriteNetWorkLog("接続に失敗しました");
        DiscardRecord(c, slot, true);
        return -1;
    }
    AdvanceCheckCounter();
    return handle;
}

int GetNetWorkConnectState(int handle)
{
    NETCONN* c = FindNetConn(handle);
    if (c == nullptr) return -1;
    if (c->UsedFlag == 0) {
        WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    return c->ConnectOutcome;
}

int GetNewAcceptNetWork()
{
    NETWORKSTATE& n = NetWorkState;
    if (n.Started == 0) return -1;
    int best = -1;
    int bestOrder = 0;
    for (int slot = 0; slot < NETCONN_SLOTS; ++slot) {
        NETCONN* c = n.Connections[slot];
        if (c == nullptr || c->AcceptOrder <= 0) continue;
        if (best < 0 || c->AcceptOrder < bestOrder) {
            best = slot;
            bestOrder = c->AcceptOrder;
        }
    }
    if (best < 0) return -1;
    NETCONN* c = n.Connections[best];
    c->AcceptOrder = 0;
    return MakeHandle(c->CheckValue, best);
}
