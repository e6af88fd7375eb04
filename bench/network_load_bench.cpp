// Framed messages through the library against a plain socket loop doing the
// same framing (a 4-byte little-endian length, then the bytes), in both
// directions; and a frame of the message loop while many idle connections
// are open. The other end of every connection is a plain socket on
// 127.0.0.1; a helper thread feeds or drains it, so each loop times one side.
//
// Goals: every message size at 0.5x the plain loop or better; a frame with
// 1,000 idle connections at most 2x the frame with none, also when the frame
// asks each of them for its data and state; a message seen within about 2 ms
// by a program that waits in the data calls alone; no single call of a
// program that never reads over 20 ms while a peer floods it with 1 GiB; a
// 64 MiB NetWorkSend at most twice a 64 MiB memcpy of the same run (into
// memory as new as the send's own storage); a pump within a few
// milliseconds however many closed connections still send; for a program
// pumping every millisecond, 200 lingering closed connections at most 1.5
// points of a core over none and 1,000 at most 5, its frames not falling
// (pumping every 16 ms is measured beside it). The rows named
// "public" hold the goals as a program of its own meets them: the whole
// library started (its window and message loop), each wait made with the
// data calls, and the frame's pump the library's message loop.
#include "bench_library.h"
#include "network/network.h"
#include "platform/kernel/clock.h"
#include "plain_socket.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <time.h>

namespace {

namespace ps = plainsock;

using ps::FramedBatch;
using Helper = ps::PeerThread;

// The whole library is started once, for the first public row; the rows
// before it run on the network alone.
void StartWholeLibraryOnce()
{
    static const bool started = [] {
        StartBenchLibrary("/tmp/zarvo-netbench-XXXXXX");
        return true;
    }();
    (void)started;
}

// A framed connection from a new plain peer, accepted by the started
// network; the handle, or -1. `peer` is the peer's socket, or -1.
int AcceptFromPlainPeer(int* peer)
{
    *peer = ps::Connect(GetNetWorkListenPort());
    int handle = -1;
    for (int i = 0; i < 100000 && *peer >= 0 && handle == -1; ++i) {
        PumpNetWork(1);
        handle = GetNewAcceptNetWork();
    }
    return handle;
}

// Opens `count` more framed connections from plain peers; false when one
// could not be made.
bool AcceptMore(int count, std::vector<int>& peers, std::vector<int>& handles)
{
    for (int i = 0; i < count; ++i) {
        int fd = -1;
        const int h = AcceptFromPlainPeer(&fd);
        if (fd < 0) return false;
        peers.push_back(fd);
        if (h == -1) return false;
        handles.push_back(h);
    }
    return true;
}

// The library started with a listening socket and one framed connection
// accepted from a plain peer; the handle, or -1 with the row skipped.
int StartWithPeer(benchmark::State& state, int* peer, bool wholeLibrary = false)
{
    if (wholeLibrary) StartWholeLibraryOnce();
    const int handle = StartNetWork("127.0.0.1", 0, 0, 1) == 0 ? AcceptFromPlainPeer(peer) : -1;
    if (handle == -1) {
        state.SkipWithError("the network did not start");
        ShutdownNetWork();
    }
    return handle;
}

void BM_PlainSend(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    int a = -1, b = -1;
    if (!ps::Pair(&a, &b)) {
        state.SkipWithError("no loopback pair");
        return;
    }
    std::vector<unsigned char> message = FramedBatch(size, 1);
    {
        Helper reader;
        reader.Drain(b);
        for (auto _ : state) {
            std::size_t at = 0;
            while (at < message.size()) {
                const long n = ps::Send(a, message.data() + at, message.size() - at);
                if (n > 0) at += static_cast<std::size_t>(n);
            }
        }
        ps::Shutdown(a);
    }
    ps::Close(a);
    ps::Close(b);
    state.SetBytesProcessed(state.iterations() * size);
}

constexpr int kSendQueueCap = 256 * 1024;

void BM_LibrarySend(benchmark::State& state, bool publicEntries)
{
    const int size = static_cast<int>(state.range(0));
    int peer = -1;
    const int h = StartWithPeer(state, &peer, publicEntries);
    if (h == -1) return;
    std::vector<unsigned char> payload(static_cast<std::size_t>(size), 0x5A);
    {
        Helper reader;
        reader.Drain(peer);
        for (auto _ : state) {
            NetWorkSend(h, payload.data(), size);
            // As a blocking send would, wait while much is queued, leaving
            // the processor to the peer meanwhile; a program has only the
            // data calls to move its queue on.
            for (int i = 0; i < 1000000 && GetNetConn(h)->SendRing.Held >= kSendQueueCap; ++i) {
                std::this_thread::yield();
                if (publicEntries) GetNetWorkDataLength(h);
                else PumpNetWork(0);
            }
        }
        for (int i = 0; i < 1000000 && GetNetConn(h)->SendRing.Held > 0; ++i) PumpNetWork(0);
        ps::Shutdown(peer);
    }
    ShutdownNetWork();
    ps::Close(peer);
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_PlainReceive(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    int a = -1, b = -1;
    if (!ps::Pair(&a, &b)) {
        state.SkipWithError("no loopback pair");
        return;
    }
    std::vector<unsigned char> got(static_cast<std::size_t>(size));
    {
        Helper feeder;
        feeder.Feed(a, FramedBatch(size, 1 << 18));
        for (auto _ : state) {
            unsigned char header[4];
            if (!ps::ReceiveExactly(b, header, 4) || !ps::ReceiveExactly(b, got.data(), got.size())) {
                state.SkipWithError("the feed stopped");
                break;
            }
        }
        ps::Shutdown(b);
    }
    ps::Close(a);
    ps::Close(b);
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_LibraryReceive(benchmark::State& state, bool publicEntries)
{
    const int size = static_cast<int>(state.range(0));
    int peer = -1;
    const int h = StartWithPeer(state, &peer, publicEntries);
    if (h == -1) return;
    std::vector<unsigned char> got(static_cast<std::size_t>(size));
    {
        Helper feeder;
        feeder.Feed(peer, FramedBatch(size, 1 << 18));
        for (auto _ : state) {
            int spins = 0;
            while (GetNetWorkDataLength(h) < size && ++spins < 10000000) {
            }
            if (NetWorkRecv(h, got.data(), size) != 0) {
                state.SkipWithError("no message came");
                break;
            }
        }
        ps::Shutdown(peer);
    }
    ShutdownNetWork();
    ps::Close(peer);
    state.SetBytesProcessed(state.iterations() * size);
}

BENCHMARK(BM_PlainSend)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK_CAPTURE(BM_LibrarySend, pump, false)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_PlainReceive)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK_CAPTURE(BM_LibraryReceive, pump, false)->Arg(64)->Arg(1024)->Arg(65536);

// One frame of a program with a connection in use: the message loop's pump,
// a look at the active connection's waiting data and one 64-byte message
// sent on it (drained by its peer in the same thread), while `idle` more
// connections stay open and quiet.
void BM_FrameWithIdleConnections(benchmark::State& state, bool publicEntries)
{
    const int idle = static_cast<int>(state.range(0));
    ps::RaiseOpenFileLimit();
    int activePeer = -1;
    const int active = StartWithPeer(state, &activePeer, publicEntries);
    if (active == -1) return;
    std::vector<int> peers, handles;
    const bool ready = AcceptMore(idle, peers, handles);
    if (!ready) state.SkipWithError("the connections were not made");
    const unsigned char message[64] = {};
    std::vector<char> sink(1 << 16);
    for (auto _ : state) {
        if (!ready) break;
        if (publicEntries) PumpMessages();
        else PumpNetWork(1);
        benchmark::DoNotOptimize(GetNetWorkDataLength(active));
        NetWorkSend(active, message, sizeof message);
        ps::Receive(activePeer, sink.data(), sink.size(), true);
    }
    ShutdownNetWork();
    for (int fd : peers) ps::Close(fd);
    ps::Close(activePeer);
}
BENCHMARK_CAPTURE(BM_FrameWithIdleConnections, pump, false)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

double MillisecondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The processor time of the calling thread: what a pump costs, without the
// time other processes of a busy machine take from it.
double ThreadMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Opens `count` more framed connections from plain peers, each given 512
// KiB that small socket buffers keep mostly queued in the library, with the
// peers' sending side ended (which lets each close go without waiting) and
// seen; false when the connections were not made.
bool AddQueuesToEndedPeers(int count, std::vector<int>& peers, std::vector<int>& handles)
{
    const std::size_t first = handles.size();
    if (!AcceptMore(count, peers, handles)) return false;
    const std::vector<unsigned char> payload(512 << 10, 0x5A);
    const int small = 64 << 10;
    for (std::size_t i = first; i < handles.size(); ++i) {
        ps::SetReceiveBuffer(peers[i], small);
        setsockopt(GetNetConn(handles[i])->Socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small),
                   sizeof small);
        NetWorkSend(handles[i], payload.data(), static_cast<int>(payload.size()));
        ps::ShutdownWrite(peers[i]);
    }
    const auto anyConnected = [&] {
        return std::any_of(handles.begin() + static_cast<std::ptrdiff_t>(first), handles.end(),
                           [](int h) { return GetNetConn(h)->ConnectedFlag == 1; });
    };
    for (int i = 0; i < 100000 && anyConnected(); ++i) PumpNetWork(1);
    return true;
}

// Starts the network with `count` connections as AddQueuesToEndedPeers
// makes them; false, with the benchmark skipped and all ended, when the
// connections were not made.
bool StartWithQueuesToEndedPeers(benchmark::State& state, int count, std::vector<int>& peers, std::vector<int>& handles)
{
    ps::RaiseOpenFileLimit();
    if (StartNetWork("127.0.0.1", 0, 0, 1) != 0 || !AddQueuesToEndedPeers(count, peers, handles)) {
        state.SkipWithError("the connections were not made");
        ShutdownNetWork();
        for (int fd : peers) ps::Close(fd);
        return false;
    }
    return true;
}

// The message loop's pump while `count` closed connections still send: each
// had 512 KiB given to it before its close (small socket buffers keep most
// of that queued in the library), and its peer, done sending, reads `read`
// KiB every 5 ms. The peers' end lets each close go without waiting. Each
// iteration times one pump's processor time, a millisecond after the last;
// the counters give its median, 99th percentile and worst, the worst in
// wall time, the worst close (each polls too, and so sends for those closed
// before it), and how many connections were sending at the first pump and
// at the last.
void BM_PumpWithClosedConnectionsSending(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::size_t read = static_cast<std::size_t>(state.range(1));
    std::vector<int> peers, handles;
    if (!StartWithQueuesToEndedPeers(state, count, peers, handles)) return;
    std::atomic<bool> stop{false};
    std::thread readers([&] {
        std::vector<unsigned char> sink(read << 10);
        while (!stop) {
            for (int fd : peers) ps::Receive(fd, sink.data(), sink.size(), true);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    double queued = 0;
    double worstClose = 0;
    for (int h : handles) {
        queued += GetNetConn(h)->SendRing.Held;
        const double c0 = ThreadMilliseconds();
        CloseNetWork(h);
        worstClose = std::max(worstClose, ThreadMilliseconds() - c0);
    }
    state.counters["queued_MB"] = queued / 1e6;
    state.counters["close_worst_ms"] = worstClose;
    state.counters["sending_at_first"] = static_cast<double>(GetOpenSocketCount() - 1);
    std::vector<double> pumps;
    double worstWall = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = ThreadMilliseconds();
        PumpNetWork(1);
        const double ms = ThreadMilliseconds() - c0;
        worstWall = std::max(worstWall, MillisecondsSince(t0));
        pumps.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    state.counters["sending_at_last"] = static_cast<double>(GetOpenSocketCount() - 1);
    stop = true;
    readers.join();
    ShutdownNetWork();
    for (int fd : peers) ps::Close(fd);
    if (pumps.empty()) return;
    std::sort(pumps.begin(), pumps.end());
    state.counters["pump_median_ms"] = pumps[pumps.size() / 2];
    state.counters["pump_p99_ms"] = pumps[pumps.size() * 99 / 100];
    state.counters["pump_worst_ms"] = pumps.back();
    state.counters["pump_worst_wall_ms"] = worstWall;
}
BENCHMARK(BM_PumpWithClosedConnectionsSending)->Args({200, 1})->Args({200, 64})->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

// A program that pumps its message loop and sleeps `every` ms after each
// frame, while closed connections linger: none, then 200, then 1,000, their
// peers reading nothing (each had 512 KiB given to it, most of it still
// queued in the library, and its peer's own sending ended). Each phase runs
// 8 s of frames after one unmeasured second. The counters give, per phase,
// the pumps' processor time as a share of one core (core_percent_N) and the
// frames drawn (frames_N); and, as the phases share one run, what 200 and
// 1,000 lingering add to the share of none (plus_points_N) and the frames
// they keep of none's (frames_ratio_N). Goals, pumping every 1 ms: 200 add
// at most 1.5 points, 1,000 at most 5, and the frames do not fall.
void BM_IdlePumpsWithLingeringConnections(benchmark::State& state)
{
    const int every = static_cast<int>(state.range(0));
    std::vector<int> peers, handles;
    if (!StartWithQueuesToEndedPeers(state, 0, peers, handles)) return;
    const auto frames = [every](int ms) {
        long long count = 0;
        const auto t0 = std::chrono::steady_clock::now();
        while (MillisecondsSince(t0) < ms) {
            PumpNetWork(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(every));
            ++count;
        }
        return count;
    };
    double noneCpu = 0, noneFrames = 0;
    for (auto _ : state) {
        for (const int lingering : {0, 200, 1000}) {
            const std::size_t closed = handles.size();
            if (!AddQueuesToEndedPeers(lingering - static_cast<int>(closed), peers, handles)) {
                state.SkipWithError("the connections were not made");
                break;
            }
            for (std::size_t i = closed; i < handles.size(); ++i) CloseNetWork(handles[i]);
            frames(1000);
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = ThreadMilliseconds();
            const double drawn = static_cast<double>(frames(8000));
            const double cpu = 100.0 * (ThreadMilliseconds() - c0) / MillisecondsSince(t0);
            const std::string n = std::to_string(lingering);
            state.counters["core_percent_" + n] = cpu;
            state.counters["frames_" + n] = drawn;
            state.counters["lingering_at_end_" + n] = static_cast<double>(GetOpenSocketCount() - 1);
            if (lingering == 0) {
                noneCpu = cpu;
                noneFrames = drawn;
            } else {
                state.counters["plus_points_" + n] = cpu - noneCpu;
                state.counters["frames_ratio_" + n] = noneFrames > 0 ? drawn / noneFrames : 0;
            }
        }
    }
    ShutdownNetWork();
    for (int fd : peers) ps::Close(fd);
}
BENCHMARK(BM_IdlePumpsWithLingeringConnections)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

// A program that waits for each message with the data calls alone, never
// pumping the message loop, and sleeps 1 ms between calls. A peer sends a
// 64-byte message after a quiet spell of 0.1 to 1 s, as a game's peer
// might; the counters give the delay from the send until the program sees it.
void BM_MessageDelayToAProgramWaitingInDataCalls(benchmark::State& state)
{
    int peer = -1;
    const int h = StartWithPeer(state, &peer, true);
    if (h == -1) return;
    const std::vector<unsigned char> message = FramedBatch(64, 1);
    std::vector<unsigned char> got(64);
    std::vector<double> delays;
    int quietMs = 100;
    for (auto _ : state) {
        state.PauseTiming();
        quietMs = 100 + (quietMs + 389) % 900;
        for (int i = 0; i < quietMs; ++i) {
            benchmark::DoNotOptimize(GetNetWorkDataLength(h));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.ResumeTiming();
        const auto sent = std::chrono::steady_clock::now();
        if (ps::Send(peer, message.data(), 68) != 68) {
            state.SkipWithError("the peer could not send");
            break;
        }
        while (GetNetWorkDataLength(h) < 64 && MillisecondsSince(sent) < 5000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        delays.push_back(MillisecondsSince(sent));
        if (NetWorkRecv(h, got.data(), 64) != 0) {
            state.SkipWithError("no message came");
            break;
        }
    }
    ShutdownNetWork();
    ps::Close(peer);
    if (delays.empty()) return;
    std::sort(delays.begin(), delays.end());
    state.counters["delay_median_ms"] = delays[delays.size() / 2];
    state.counters["delay_worst_ms"] = delays.back();
}

// A frame of a program that watches every connection it has: the message
// loop, the waiting data and the state of each of `idle` quiet connections,
// and, when `drawn`, the screen erased before and presented after.
void BM_FrameAskingIdleConnections(benchmark::State& state, bool drawn)
{
    const int idle = static_cast<int>(state.range(0));
    ps::RaiseOpenFileLimit();
    StartWholeLibraryOnce();
    std::vector<int> peers, handles;
    const bool ready = StartNetWork("127.0.0.1", 0, 0, 1) == 0 && AcceptMore(idle, peers, handles);
    if (!ready) state.SkipWithError("the connections were not made");
    for (auto _ : state) {
        if (!ready) break;
        PumpMessages();
        if (drawn) EraseScreen();
        for (int h : handles) {
            benchmark::DoNotOptimize(GetNetWorkDataLength(h));
            benchmark::DoNotOptimize(GetNetWorkAcceptState(h));
        }
        if (drawn) PresentScreen();
    }
    ShutdownNetWork();
    for (int fd : peers) ps::Close(fd);
}


// A peer sends 1 GiB of 64 KiB messages to a program that never reads: its
// frames only pump and ask the data length and state. The counters give the
// longest single call and what the library took in.
void BM_FloodToAProgramThatNeverReads(benchmark::State& state)
{
    int peer = -1;
    const int h = StartWithPeer(state, &peer, true);
    if (h == -1) return;
    constexpr long long kFlood = 1LL << 30;
    const std::vector<unsigned char> batch = FramedBatch(64 * 1024, 1 << 20);
    std::atomic<long long> sent{0};
    std::atomic<bool> stop{false};
    ps::SetTimeouts(peer);
    std::thread flood([&] {
        std::size_t at = 0;
        while (!stop && sent < kFlood) {
            const long n = ps::Send(peer, batch.data() + at, std::min<std::size_t>(batch.size() - at, 1 << 20));
            if (n <= 0) continue;
            at = (at + static_cast<std::size_t>(n)) % batch.size();
            sent += n;
        }
    });
    double worst = 0, worstPump = 0, worstLength = 0, worstState = 0;
    long long frames = 0;
    for (auto _ : state) {
        // Until the whole flood is sent, or it has stalled for a second
        // against a program that takes nothing more.
        const auto start = std::chrono::steady_clock::now();
        auto lastProgress = start;
        long long lastSent = 0;
        while (sent < kFlood && MillisecondsSince(lastProgress) < 1000 && MillisecondsSince(start) < 60000) {
            auto t0 = std::chrono::steady_clock::now();
            PumpMessages();
            worstPump = std::max(worstPump, MillisecondsSince(t0));
            t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(GetNetWorkDataLength(h));
            worstLength = std::max(worstLength, MillisecondsSince(t0));
            t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(GetNetWorkAcceptState(h));
            worstState = std::max(worstState, MillisecondsSince(t0));
            ++frames;
            if (sent != lastSent) {
                lastSent = sent;
                lastProgress = std::chrono::steady_clock::now();
            }
        }
    }
    stop = true;
    flood.join();
    worst = std::max({worstPump, worstLength, worstState});
    state.counters["worst_call_ms"] = worst;
    state.counters["worst_pump_ms"] = worstPump;
    state.counters["worst_length_ms"] = worstLength;
    state.counters["worst_state_ms"] = worstState;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["sent_MiB"] = static_cast<double>(sent) / (1 << 20);
    ShutdownNetWork();
    ps::Close(peer);
}

// 64 MiB handed to NetWorkSend at once, against one memcpy of 64 MiB in the
// same run, both into buffers already in use and into memory never touched
// before (the send must put the bytes somewhere; its first send, at least,
// has no storage yet). A plain peer drains the bytes; between sends,
// untimed, the queue goes out.
void BM_Send64MiBAgainstMemcpy(benchmark::State& state)
{
    constexpr std::size_t kSize = 64u << 20;
    int peer = -1;
    const int h = StartWithPeer(state, &peer, true);
    if (h == -1) return;
    std::vector<unsigned char> payload(kSize, 0x5A), copy(kSize, 0);
    std::vector<double> sends, warmCopies, coldCopies;
    {
        Helper reader;
        reader.Drain(peer);
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            std::memcpy(copy.data(), payload.data(), kSize);
            benchmark::ClobberMemory();
            warmCopies.push_back(MillisecondsSince(t0));
            // Fresh pages from the system each time, as large blocks come.
            void* fresh = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (fresh != MAP_FAILED) {
                t0 = std::chrono::steady_clock::now();
                std::memcpy(fresh, payload.data(), kSize);
                benchmark::ClobberMemory();
                coldCopies.push_back(MillisecondsSince(t0));
                munmap(fresh, kSize);
            }
            t0 = std::chrono::steady_clock::now();
            const int result = NetWorkSend(h, payload.data(), static_cast<int>(kSize));
            sends.push_back(MillisecondsSince(t0));
            if (result != 0) {
                state.SkipWithError("the send was refused");
                break;
            }
            state.PauseTiming();
            for (int i = 0; i < 100000000 && GetNetConn(h)->SendRing.Held > 0; ++i) GetNetWorkDataLength(h);
            state.ResumeTiming();
        }
        ps::Shutdown(peer);
    }
    ShutdownNetWork();
    ps::Close(peer);
    if (sends.empty() || coldCopies.empty()) return;
    std::sort(warmCopies.begin(), warmCopies.end());
    std::sort(coldCopies.begin(), coldCopies.end());
    const double warm = warmCopies[warmCopies.size() / 2];
    const double cold = coldCopies[coldCopies.size() / 2];
    const double worst = *std::max_element(sends.begin(), sends.end());
    state.counters["memcpy_warm_ms"] = warm;
    state.counters["memcpy_cold_ms"] = cold;
    state.counters["memcpy_cold_worst_ms"] = coldCopies.back();
    state.counters["send_first_ms"] = sends.front();
    state.counters["send_worst_ms"] = worst;
    // Once the queue has had storage, what each send costs.
    state.counters["send_later_worst_ms"] = sends.size() > 1 ? *std::max_element(sends.begin() + 1, sends.end()) : 0.0;
    state.counters["worst_over_warm_memcpy"] = worst / warm;
    state.counters["worst_over_cold_memcpy"] = worst / cold;
}

// The same through the public entries, after every row above.
BENCHMARK_CAPTURE(BM_LibrarySend, public, true)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK_CAPTURE(BM_LibraryReceive, public, true)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK_CAPTURE(BM_FrameWithIdleConnections, public, true)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FrameAskingIdleConnections, pumped, false)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FrameAskingIdleConnections, drawn, true)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MessageDelayToAProgramWaitingInDataCalls)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloodToAProgramThatNeverReads)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Send64MiBAgainstMemcpy)->Iterations(8)->Unit(benchmark::kMillisecond);

} // namespace
