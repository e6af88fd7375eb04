// Network connections: the handle table of NETCONN records, length-prefixed
// framing through byte rings, the hidden network window that receives the
// socket notifications, and the network's start-up and outgoing connections.
#pragma once

#include "core/base/handle.h"
#include "core/base/nodelist.h"
#include "network/byte_ring.h"
#include "platform/winsock/winsock.h"

constexpr int NETCONN_SLOTS = 4096;
constexpr int NETCONN_LISTEN_SLOT = 4096;
constexpr UINT WM_NETWORK_SOCKET = 0x505;
// No message may announce more than this; a larger prefix is a broken or hostile peer.
constexpr std::uint32_t NETWORK_MESSAGE_LIMIT = 16u << 20;
// While this much of complete messages waits unread, receiving pauses and the
// stream's own flow control slows the peer; a program that reads goes on
// well below it (see RecvSocket). The largest message and a pass's bytes
// still fit the ring behind it.
constexpr int NETWORK_UNREAD_LIMIT = BYTERING_CAPACITY_LIMIT - static_cast<int>(NETWORK_MESSAGE_LIMIT) - (1 << 20);

struct NETCONN {
    int UsedFlag;
    int ErrorFlag;            // the receive side failed; the next closing pump closes it
    int ConnectedFlag;
    int DisconnectSeenFlag;
    int FramedFlag;
    int AutoCloseFlag;
    int CheckValue;
    SOCKET Socket;            // INVALID_SOCKET when none
    std::uint32_t RecvRemainder;   // bytes of the incoming message still to come; 0: a header is due
    unsigned char RecvHeader[4];   // the header's bytes taken so far, while a header is due
    int RecvHeaderHave;
    BYTERING RecvRing;
    std::uint32_t RecvMessageSize;
    int CompleteBytes;
    BYTERING SendRing;
    std::uint32_t SendRemainder;   // bytes of the outgoing message not yet sent
    int HeaderRemainder;           // bytes of SendHeader still to go
    unsigned char SendHeader[4];
    unsigned char PeerAddress[4];
    int PeerPort;                  // network byte order, as accept gives it
    LISTNODE Node;
    // Outside the wire state: notifications refused while a side was busy,
    // taken up by the next pump; the connection attempt's outcome; the
    // order of acceptance for handing new connections out.
    int MissedRead;
    int MissedWrite;
    int ConnectOutcome;   // 0 pending, 1 made (its peer may have gone since), -1 failed
    int ReadSinceAsked;   // the program read messages since it last asked for the data length
    int WaitingPass;      // the receive pass under way is the data length's for a waiting program
    int AcceptOrder;
    // Receive and send passes the socket could not take are not tried again
    // until the socket layer tells of a change (a raw read asks the socket
    // every time): ReadReady falls with a read that came up short and rises
    // with FD_READ or FD_CLOSE; WriteBlocked rises with a send that would
    // block and falls with FD_WRITE.
    int ReadReady;
    int WriteBlocked;
    int RecvEnded;        // the peer's end (or a reset) has been read: nothing more arrives
    DWORD LastInputMs;    // when the peer's bytes last came; 0 never
    int TakeUpQueued;     // on the list of connections the next pump goes on with
    // A closed connection (see CloseNetWork): when the polls last gave it a
    // turn, and how long they leave it before the next (0 after a turn that
    // moved bytes, growing to 200 ms while none move; once its peer has made
    // no progress for a second, a second, or up to 5 s while the library
    // still queues bytes); when that is, whether news of the
    // socket has asked for a turn before it, and whether the news was of
    // input (only then is the socket read); how long its peer
    // has made no progress in its turns (taken nothing of ours while bytes
    // were left, sent nothing once our end has gone); what the system held
    // for the peer at the last look, the close's own looks included
    // (INT_MAX before the first); whether our end has gone, and how long
    // ago; whether the peer reset the connection (a send may find that
    // before the close), which takes the system's figure with it.
    DWORD LastTurnMs;
    int AskEveryMs;
    int StalledMs;
    int SystemHeld;
    int EndSent;
    int SinceEndMs;
    int PeerReset;
    DWORD DueMs;
    int TurnQueued;
    int InputDue;
};

struct NETWORKSTATE {
    int Started;
    HWND MessageWindow;
    NETCONN* Connections[NETCONN_SLOTS + 1];
    int CheckCounter;
    LISTNODE ListFirst;
    LISTNODE ListLast;
    int RawDefault;
    int KeepOpenDefault;
    int WindowGone;
    int AcceptRefused;     // an FD_ACCEPT was refused for a full table
    int AcceptCounter;
    int CloseCheckDue;     // a connection may have become one the pump with mode 1 closes
};
extern NETWORKSTATE NetWorkState;

int AcceptNetWork();
// Waits up to a second for a message partly received, and up to another
// for the send queue to go, then releases the handle. Bytes still queued,
// in the library or in the system's buffer, go on from the polls of the
// pumps after that (all closed connections sharing one poll's work). Once
// the peer has taken them all, our end is sent and what the peer still
// sends is read and dropped until its own end, 5 seconds of its silence or
// 30 seconds, and the socket then closes in order. A peer that has gone,
// or has taken nothing for 60 seconds of the polls' offers, and the
// network's end drop what is left: the socket is reset and the count the
// library and the system held is logged (for a peer's reset, what the
// system held at the last look before it). While the network ends, a
// peer that has our end is read until its own, a few hundred quiet
// milliseconds or the shared deadline; closing one that sends on (it has
// sent since our end, or lately when our end is too recent to tell) is
// logged, as it may cost the peer the last of our stream; one that has
// sent nothing lately has it all, and ends in order. A
// connection in error closes at once, dropping its queue the same way. When
// a new socket finds no free descriptor, the oldest closed connection ends
// as if dropped, to make room.
int CloseNetWork(int handle);
// Takes at most 64 KB of what the socket holds into the receive ring; 0 or
// -1. Beyond 1 MiB of complete messages unread only a pass of the data
// length's own takes more, and only when the program has read nothing since
// it last asked: a program that waits for more than it holds gets it (up to
// NETWORK_UNREAD_LIMIT), one that reads as it goes keeps the peer waiting.
int RecvSocket(int handle);
// Sends at most kSendPassBytes of the queue; a longer queue goes on in the
// following pumps. 0 or -1.
int SendSocket(int handle);
// Whether a framed connection whose peer has closed still holds bytes the
// program can read (the socket read to its end first, as far as one pass
// goes); a message the end cut short is dropped with a log line.
bool HoldsUnreadAfterEnd(int handle);
// Always 0. Mode 1 first closes the connections in error or gone and seen,
// and always polls the sockets; mode 0 polls once a millisecond has passed
// since the last poll, or after 1024 pumps without one.
int PumpNetWork(int mode);
int ShutdownNetWork();
LRESULT HandleNetWorkSocketEvent(std::uintptr_t socket, DWORD event);
int WriteNetWorkLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While one lives, the network pumps neither poll the sockets nor dispatch:
// the operation that holds it has just done both, and its inner pumps would
// only repeat that (or take notifications its busy side must refuse).
struct NetWorkPollHold {
    NetWorkPollHold();
    ~NetWorkPollHold();
    NetWorkPollHold(const NetWorkPollHold&) = delete;
    NetWorkPollHold& operator=(const NetWorkPollHold&) = delete;
};

// The record of a valid handle (the listening slot included), else null.
NETCONN* GetNetConn(int handle);
// The same for an operation a program called, while the network runs: for
// a handle closed or never valid it sets the caller's code, WSAENOTSOCK,
// whatever an earlier call left there.
NETCONN* FindNetConn(int handle);
// 0, or -1 after logging the operation's line for a record that is not in
// use (its code then WSAENOTSOCK) or is in error (errorName, when given,
// names the operation there).
int CheckNetConnUsable(const NETCONN* c, const char* operation, const char* errorName = nullptr);

// Starts the network: the socket layer, the hidden window and, when
// `address` is an IPv4 literal, a listening socket there (port 0: any free
// port). New accepted connections are raw when rawDefault is set, and stay
// open after their peer has gone when keepOpenDefault is set. 0 or -1.
int StartNetWork(const char* address, int port, int rawDefault, int keepOpenDefault);
// The listening socket's port, or -1.
int GetNetWorkListenPort();
// Starts connecting to an IPv4 literal; the handle, or -1. The connected
// flag rises with FD_CONNECT. autoClose 0 keeps the connection until it is
// closed, which transfers over it need.
int ConnectNetWork(const char* address, int port, int framed, int autoClose);
// 1 once connected (the peer may have gone since: GetNetWorkAcceptState
// tells), 0 still connecting, -1 the attempt failed or a bad handle.
int GetNetWorkConnectState(int handle);
// The oldest accepted connection not yet handed out, or -1.
int GetNewAcceptNetWork();
