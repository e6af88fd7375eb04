// A file download through the HTTP transfers, served by a raw connection of
// the library's own in the same thread: throughput, and the peak resident
// memory the download adds, which stays flat when the body streams to disk.
#include "network/network.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

long PeakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_HttpDownloadToFile(benchmark::State& state)
{
    const long long size = state.range(0);
    if (StartNetWork("127.0.0.1", 0, 1, 0) != 0) {
        state.SkipWithError("the network did not start");
        return;
    }
    const char* fileName = "http-download-bench.bin";
    std::vector<unsigned char> piece(1 << 16);
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<unsigned char>(i * 7);
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    const long before = PeakResidentKiB();
    int result = -1;
    for (auto _ : state) {
        const int slot = OpenHttpHandle(HTTP_GET, "127.0.0.1", GetNetWorkListenPort(), "/", nullptr, 0, fileName);
        int server = -1;
        while (slot >= 0 && server == -1) {
            PumpNetWork(1);
            server = GetNewAcceptNetWork();
        }
        long long headSent = 0, sent = 0;
        result = slot >= 0 ? -1 : 2;
        while (result == -1) {
            if (headSent < static_cast<long long>(head.size())) {
                const int n = NetWorkSend(server, head.data() + headSent, static_cast<int>(head.size() - headSent));
                if (n > 0) headSent += n;
            } else if (sent < size) {
                const long long left = size - sent;
                const int want = left < static_cast<long long>(piece.size()) ? static_cast<int>(left) : static_cast<int>(piece.size());
                const int n = NetWorkSend(server, piece.data(), want);
                if (n > 0) sent += n;
            }
            PumpNetWork(1);
            StepHttpHandle(slot);
            GetHttpHandleState(slot, &result, nullptr, nullptr, nullptr);
        }
        // The request is still unread there: a close now would be a reset.
        if (server != -1) {
            char request[1024];
            while (NetWorkRecv(server, request, sizeof request) > 0) {
            }
            CloseNetWork(server);
        }
        if (slot >= 0) CloseHttpHandle(slot);
    }
    ShutdownNetWork();
    std::remove(fileName);
    if (result != 0) state.SkipWithError("the download failed");
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(PeakResidentKiB() - before) / 1024.0;
}
BENCHMARK(BM_HttpDownloadToFile)->Arg(200 << 20)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
