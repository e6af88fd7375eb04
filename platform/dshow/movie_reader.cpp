// Owns a movie's demuxer, its packet queues and the read thread that fills
// them. Calls FFmpeg through the layer's table, and the debug output for the
// line it logs when a stream due finds nothing within the hard bound.
#include "platform/dshow/movie_reader.h"

#include <algorithm>
#include <limits>

#include "platform/dshow/ffmpeg_calls.h"
#include "platform/dshow/movie_bounds.h"
#include "platform/dshow/movie_open.h"
#include "platform/dshow/movie_time.h"
#include "platform/kernel/debug.h"

namespace {

// A queue whose packets carry no stamps holds enough ahead with this many.
constexpr std::size_t kAheadPackets = 25;

// HoldMovieReadThreadsForTest's switch, and the reads of their own accord
// the read threads have under way: each thread counts itself in before it
// looks at the switch, so a hold that finds none under way misses none.
std::atomic<bool> readsHeld{false};
std::atomic<int> readsUnderWay{0};
// How soon a held read thread looks at the switch again: releasing it
// wakes none.
constexpr std::chrono::milliseconds kHeldLook{2};

} // namespace

void HoldMovieReadThreadsForTest(bool held)
{
    readsHeld.store(held);
    while (held && readsUnderWay.load() > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

bool MovieReadThreadsHeldForTest()
{
    return readsHeld.load();
}

MovieReader::MovieReader() : demux_(*this) {}

std::unique_ptr<MovieReader> MovieReader::Open(const std::string& path)
{
    if (!Ffmpeg().loaded) return nullptr;
    std::unique_ptr<MovieReader> reader(new MovieReader());
    std::optional<OpenedMovie> opened = OpenMovieFile(path);
    if (!opened.has_value()) return nullptr;
    reader->input_ = std::move(opened->input);
    reader->format_ = opened->format.release();
    reader->read_ = Ffmpeg().av_packet_alloc();
    if (reader->read_ == nullptr) return nullptr;
    {
        std::lock_guard<std::mutex> hold(reader->lock_);
        reader->NoteStreamsLocked();
    }
    reader->bytesRead_ = reader->format_->pb != nullptr ? reader->format_->pb->bytes_read : 0;
    return reader;
}

MovieReader::~MovieReader()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    // A read through a long run of zeros stops at its next block.
    if (input_ != nullptr && thread_.joinable()) input_->Stop();
    if (thread_.joinable()) thread_.join();
    ClearLocked();
    Ffmpeg().av_packet_free(&read_);
    if (format_ != nullptr) Ffmpeg().avformat_close_input(&format_);
}

std::shared_ptr<const MovieReader::StreamInfo> MovieReader::Info(int index) const
{
    std::lock_guard<std::mutex> hold(lock_);
    if (index < 0 || index >= static_cast<int>(infos_.size())) return nullptr;
    return infos_[static_cast<std::size_t>(index)];
}

// Copies what takers need of the streams the demuxer has added since the
// last call. Only the demuxer's owner calls it.
void MovieReader::NoteStreamsLocked()
{
    for (unsigned i = static_cast<unsigned>(infos_.size()); i < format_->nb_streams; ++i) {
        const AVStream* st = format_->streams[i];
        auto info = std::make_shared<StreamInfo>();
        info->timeBase = st->time_base;
        info->start = st->start_time;
        info->type = st->codecpar->codec_type;
        info->id = st->id;
        AVCodecParameters* par = Ffmpeg().avcodec_parameters_alloc();
        if (par != nullptr && Ffmpeg().avcodec_parameters_copy(par, st->codecpar) < 0) {
            Ffmpeg().avcodec_parameters_free(&par);
        }
        if (par != nullptr) {
            info->parameters = std::shared_ptr<const AVCodecParameters>(par, [](const AVCodecParameters* p) {
                auto* owned = const_cast<AVCodecParameters*>(p);
                Ffmpeg().avcodec_parameters_free(&owned);
            });
        }
        infos_.push_back(std::move(info));
        furthest_.push_back(AV_NOPTS_VALUE);
    }
}

void MovieReader::Start()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (started_) return;
    started_ = true;
    // The looks at open are done: the play reads on past an end found by
    // sampling while it meets data.
    input_->ReadOnPastEnd();
    thread_ = std::thread([this] { Work(); });
}

bool MovieReader::PastDataEnd() const
{
    return input_->PastEnd();
}

void MovieReader::Run(const std::function<void(Demux&)>& job)
{
    std::unique_lock<std::mutex> hold(lock_);
    if (!started_) {
        hold.unlock();
        job(demux_);
        return;
    }
    filed_.wait(hold, [this] { return job_ == nullptr; });
    job_ = &job;
    const std::uint64_t ticket = jobsDone_ + 1;
    wake_.notify_all();
    filed_.wait(hold, [this, ticket] { return jobsDone_ >= ticket; });
}

void MovieReader::Work()
{
    std::unique_lock<std::mutex> hold(lock_);
    while (!stop_) {
        if (job_ != nullptr) {
            const std::function<void(Demux&)>* job = job_;
            hold.unlock();
            (*job)(demux_);
            hold.lock();
            job_ = nullptr;
            ++jobsDone_;
            filed_.notify_all();
            continue;
        }
        if (WantLocked() == Want::Read) {
            readsUnderWay.fetch_add(1);
            if (readsHeld.load() && !HeldReadLocked()) {
                readsUnderWay.fetch_sub(1);
                wake_.wait_for(hold, kHeldLook);
                continue;
            }
            hold.unlock();
            bool stop = false;
            int index = -1;
            ReadOne(nullptr, &stop, &index);
            readsUnderWay.fetch_sub(1);
            hold.lock();
            continue;
        }
        wake_.wait(hold);
    }
}

MovieReader::Queue* MovieReader::QueueOf(int index)
{
    for (Queue& q : queues_) {
        if (q.index == index) return &q;
    }
    return nullptr;
}

const MovieReader::Queue* MovieReader::QueueOf(int index) const
{
    for (const Queue& q : queues_) {
        if (q.index == index) return &q;
    }
    return nullptr;
}

void MovieReader::Keep(int index)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (QueueOf(index) == nullptr) {
        queues_.emplace_back();
        queues_.back().index = index;
        queues_.back().filedAt = BytesRead();
    }
    wake_.notify_all();
}

void MovieReader::Drop(int index)
{
    std::lock_guard<std::mutex> hold(lock_);
    for (auto q = queues_.begin(); q != queues_.end(); ++q) {
        if (q->index != index) continue;
        for (Queued& e : q->packets) Ffmpeg().av_packet_free(&e.packet);
        queued_ -= q->bytes;
        queues_.erase(q);
        break;
    }
    wake_.notify_all();
}

void MovieReader::SetPicture(int index)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (Queue* q = QueueOf(index)) q->picture = true;
}

void MovieReader::SetEnd(int index, std::int64_t fileTime)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (Queue* q = QueueOf(index)) q->end = fileTime;
}

void MovieReader::SetClock(std::int64_t fileTime)
{
    std::lock_guard<std::mutex> hold(lock_);
    clock_ = fileTime;
    // A clock further on may free the picture's late packets.
    if (queued_ >= movie_bounds::kReadAheadSoft) wake_.notify_all();
}

void MovieReader::Undue(int index)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (Queue* q = QueueOf(index)) q->due = false;
}

void MovieReader::DrawWaits(int index, bool waits)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (Queue* q = QueueOf(index)) q->drawWaits = waits;
    if (waits) wake_.notify_all();
}

bool MovieReader::Restarts(int index)
{
    std::lock_guard<std::mutex> hold(lock_);
    const Queue* q = QueueOf(index);
    return q != nullptr && (q->gap || LateKeyLocked(*q) > 0);
}

std::int64_t MovieReader::FurthestOther(int index) const
{
    std::lock_guard<std::mutex> hold(lock_);
    std::int64_t most = AV_NOPTS_VALUE;
    for (std::size_t i = 0; i < furthest_.size(); ++i) {
        if (static_cast<int>(i) == index || furthest_[i] == AV_NOPTS_VALUE) continue;
        if (most == AV_NOPTS_VALUE || furthest_[i] > most) most = furthest_[i];
    }
    return most;
}

std::int64_t MovieReader::QueuedBytes(int index) const
{
    std::lock_guard<std::mutex> hold(lock_);
    const Queue* q = QueueOf(index);
    return q != nullptr ? q->bytes : 0;
}

std::int64_t MovieReader::QueuedBytes() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return queued_;
}

bool MovieReader::Pop(Queue& q, AVPacket* to, bool* gap)
{
    if (q.packets.empty()) return false;
    Queued e = q.packets.front();
    q.packets.pop_front();
    q.bytes -= e.packet->size;
    queued_ -= e.packet->size;
    if (e.at != AV_NOPTS_VALUE) q.lastTaken = std::max(q.lastTaken, e.at);
    q.taken = true;
    q.due = false;
    if (gap != nullptr) *gap = q.gap;
    q.gap = false;
    Ffmpeg().av_packet_move_ref(to, e.packet);
    Ffmpeg().av_packet_free(&e.packet);
    // Room for the read thread.
    wake_.notify_all();
    return true;
}

// A stream due with nothing queued whose next packet is not at hand: none
// in a look's worth of the file past its last, the hard bound reached, or
// the stream past its end.
bool MovieReader::AbsentLocked(const Queue& q) const
{
    if (!q.due || !q.packets.empty() || ended_) return false;
    if (BytesRead() - q.filedAt > movie_bounds::kLookBytes || queued_ >= movie_bounds::kReadAheadHard) return true;
    return PastEndLocked(q);
}

// The other streams are well past the end the stream is known to have:
// muxers keep the streams' packets closer in time, so none of its own
// follows.
bool MovieReader::PastEndLocked(const Queue& q) const
{
    if (q.end == AV_NOPTS_VALUE) return false;
    for (std::size_t i = 0; i < furthest_.size(); ++i) {
        if (static_cast<int>(i) != q.index && furthest_[i] != AV_NOPTS_VALUE &&
            furthest_[i] >= q.end + movie_bounds::kDrainAfter) {
            return true;
        }
    }
    return false;
}

// What a held read thread still reads: the picture a draw waits on, due with
// nothing queued, until it is absent. Its decode thread wants packets
// whenever its frames ahead have room: held, that alone reads nothing.
bool MovieReader::HeldReadLocked() const
{
    for (const Queue& q : queues_) {
        if (q.picture && q.drawWaits && q.due && q.packets.empty() && !AbsentLocked(q)) return true;
    }
    return false;
}

MovieReader::Took MovieReader::Take(int index, AVPacket* to, std::chrono::milliseconds wait, bool* gap)
{
    if (gap != nullptr) *gap = false;
    std::unique_lock<std::mutex> hold(lock_);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        Queue* q = QueueOf(index);
        if (q == nullptr) return Took::Ended;
        // A picture a key frame or more behind the clock starts again there:
        // the next draw shows the frame due, not all those it missed.
        DropLateLocked(*q);
        if (Pop(*q, to, gap)) return Took::Packet;
        if (ended_) return Took::Ended;
        if (!q->due) {
            q->due = true;
            wake_.notify_all();
        }
        // The picture is told at once: its decoder gives up what it holds.
        // Others wait on while the reader reads for them.
        if (q->picture && AbsentLocked(*q)) return Took::Absent;
        if (!started_ || filed_.wait_until(hold, deadline) == std::cv_status::timeout) {
            q = QueueOf(index);
            if (q != nullptr && Pop(*q, to, gap)) return Took::Packet;
            if (q == nullptr || ended_) return Took::Ended;
            return AbsentLocked(*q) ? Took::Absent : Took::Later;
        }
    }
}

// Whether the read thread reads on: for a stream that is due and has nothing
// queued, up to the hard bound, having first dropped the picture's packets
// that were never taken in time; else, below the soft bound, for a stream
// taken from that holds less than the read-ahead span. A stream past its
// end is not due: nothing of its own is read for.
MovieReader::Want MovieReader::WantLocked()
{
    if (ended_) return Want::Nothing;
    bool due = false;
    for (const Queue& q : queues_) due = due || (q.due && q.packets.empty() && !PastEndLocked(q));
    if (due) {
        if (queued_ >= movie_bounds::kReadAheadSoft) {
            for (Queue& q : queues_) DropLateLocked(q);
        }
        if (queued_ < movie_bounds::kReadAheadHard) return Want::Read;
        if (!hardLogged_) {
            hardLogged_ = true;
            OutputDebugStringA("movie: a stream found nothing of its own in 150 MiB read ahead; it waits and the "
                               "others play on\n");
        }
        return Want::Nothing;
    }
    if (queued_ >= movie_bounds::kReadAheadSoft) return Want::Nothing;
    for (const Queue& q : queues_) {
        if (!q.taken) continue;
        if (q.end != AV_NOPTS_VALUE && q.newest != AV_NOPTS_VALUE && q.newest >= q.end) continue;
        if (q.packets.empty()) return Want::Read;
        const std::int64_t from = q.lastTaken != AV_NOPTS_VALUE ? q.lastTaken : q.packets.front().at;
        if (q.newest == AV_NOPTS_VALUE || from == AV_NOPTS_VALUE) {
            if (q.packets.size() < kAheadPackets) return Want::Read;
        } else if (q.newest - from < movie_bounds::kReadAheadSpan) {
            return Want::Read;
        }
    }
    return Want::Nothing;
}

// Where the picture's packets behind the clock start again: its last key
// frame at or before the clock, past its first packet; 0 for none.
std::size_t MovieReader::LateKeyLocked(const Queue& q) const
{
    if (clock_ == AV_NOPTS_VALUE || !q.picture) return 0;
    std::size_t key = 0;
    for (std::size_t i = 0; i < q.packets.size(); ++i) {
        const Queued& e = q.packets[i];
        if (e.at != AV_NOPTS_VALUE && e.at > clock_) break;
        if (e.key && e.at != AV_NOPTS_VALUE) key = i;
    }
    return key;
}

// The picture's packets that lie behind the clock, up to its last key frame
// at or before the clock: what a picture not drawn would never show. The
// next take of it starts on that key frame and is told of the gap.
void MovieReader::DropLateLocked(Queue& q)
{
    const std::size_t key = LateKeyLocked(q);
    if (key == 0) return;
    for (std::size_t i = 0; i < key; ++i) DropFirstLocked(q);
    q.gap = true;
}

bool MovieReader::ReadOne(const Demux::Seen& seen, bool* stop, int* index)
{
    *stop = false;
    *index = -1;
    const int r = Ffmpeg().av_read_frame(format_, read_);
    bytesRead_.store(format_->pb != nullptr ? format_->pb->bytes_read : 0, std::memory_order_relaxed);
    std::int64_t at = AV_NOPTS_VALUE;
    if (r >= 0 && read_->stream_index >= 0 && static_cast<unsigned>(read_->stream_index) < format_->nb_streams) {
        const std::int64_t stamp = PacketStamp(read_);
        if (stamp != AV_NOPTS_VALUE) {
            at = Ffmpeg().av_rescale_q(stamp, format_->streams[read_->stream_index]->time_base, kStreamTimeBase);
        }
    }
    if (r >= 0 && seen != nullptr) *stop = seen(*read_);
    std::lock_guard<std::mutex> hold(lock_);
    if (format_->nb_streams > infos_.size()) NoteStreamsLocked();
    if (r < 0) {
        // A read error ends the data as its end does: nothing after it can
        // be placed.
        ended_ = true;
        filed_.notify_all();
        return false;
    }
    *index = read_->stream_index;
    FileLocked(read_, at);
    filed_.notify_all();
    return true;
}

void MovieReader::FileLocked(AVPacket* packet, std::int64_t at)
{
    const int index = packet->stream_index;
    if (index >= 0 && static_cast<std::size_t>(index) < furthest_.size() && at != AV_NOPTS_VALUE &&
        (furthest_[static_cast<std::size_t>(index)] == AV_NOPTS_VALUE || at > furthest_[static_cast<std::size_t>(index)])) {
        furthest_[static_cast<std::size_t>(index)] = at;
    }
    Queue* q = QueueOf(index);
    AVPacket* kept = q != nullptr ? Ffmpeg().av_packet_alloc() : nullptr;
    if (kept == nullptr) {
        Ffmpeg().av_packet_unref(packet);
        return;
    }
    Ffmpeg().av_packet_move_ref(kept, packet);
    AddLocked(*q, kept, at, false);
    q->filedAt = BytesRead();
}

void MovieReader::AddLocked(Queue& q, AVPacket* packet, std::int64_t at, bool first)
{
    const Queued e{packet, at, (packet->flags & AV_PKT_FLAG_KEY) != 0};
    if (first) {
        q.packets.push_front(e);
    } else {
        q.packets.push_back(e);
    }
    q.bytes += packet->size;
    queued_ += packet->size;
    if (at != AV_NOPTS_VALUE && (q.newest == AV_NOPTS_VALUE || at > q.newest)) q.newest = at;
}

void MovieReader::DropFirstLocked(Queue& q)
{
    Queued& e = q.packets.front();
    q.bytes -= e.packet->size;
    queued_ -= e.packet->size;
    Ffmpeg().av_packet_free(&e.packet);
    q.packets.pop_front();
}

void MovieReader::ClearLocked()
{
    for (Queue& q : queues_) {
        for (Queued& e : q.packets) Ffmpeg().av_packet_free(&e.packet);
        q.packets.clear();
        q.bytes = 0;
        q.due = false;
        q.taken = false;
        q.gap = false;
        q.lastTaken = AV_NOPTS_VALUE;
        q.newest = AV_NOPTS_VALUE;
        q.filedAt = BytesRead();
    }
    std::fill(furthest_.begin(), furthest_.end(), AV_NOPTS_VALUE);
    queued_ = 0;
    ended_ = false;
    // The clock of the place left behind judges nothing of the new one.
    clock_ = AV_NOPTS_VALUE;
    filed_.notify_all();
}

// --- The demuxer read in the calling thread ---------------------------------

AVFormatContext* MovieReader::Demux::Format() const
{
    return reader_.format_;
}

const MovieInput& MovieReader::Demux::Input() const
{
    return *reader_.input_;
}

std::int64_t MovieReader::Demux::BytesRead() const
{
    return reader_.BytesRead();
}

MovieReader::Demux::Read MovieReader::Demux::Take(int index, AVPacket* to, std::int64_t readUntil, const Seen& seen)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(reader_.lock_);
            Queue* own = reader_.QueueOf(index);
            if (own != nullptr && reader_.Pop(*own, to, nullptr)) return Read::Packet;
            if (reader_.ended_) return Read::Ended;
            if (reader_.queued_ >= movie_bounds::kReadAheadHard || reader_.BytesRead() > readUntil) return Read::Later;
        }
        bool stop = false;
        int read = -1;
        if (!reader_.ReadOne(seen, &stop, &read)) continue;
        if (read == index) continue;
        if (stop) return Read::Stopped;
    }
}

MovieReader::Demux::Read MovieReader::Demux::ReadOn(std::int64_t readUntil, const Seen& seen)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(reader_.lock_);
            if (reader_.ended_) return Read::Ended;
            if (reader_.queued_ >= movie_bounds::kReadAheadHard || reader_.BytesRead() > readUntil) return Read::Later;
        }
        bool stop = false;
        int read = -1;
        if (!reader_.ReadOne(seen, &stop, &read)) return Read::Ended;
        if (stop) return Read::Stopped;
    }
}

bool MovieReader::Demux::Seek(int stream, std::int64_t stamp, int flags)
{
    {
        std::lock_guard<std::mutex> hold(reader_.lock_);
        reader_.ClearLocked();
    }
    const bool placed = Ffmpeg().av_seek_frame(reader_.format_, stream, stamp, flags) >= 0;
    reader_.bytesRead_.store(reader_.format_->pb != nullptr ? reader_.format_->pb->bytes_read : 0,
                             std::memory_order_relaxed);
    return placed;
}

void MovieReader::Demux::TrimBefore(int index, std::int64_t fileTime)
{
    std::lock_guard<std::mutex> hold(reader_.lock_);
    for (Queue& q : reader_.queues_) {
        if (q.index == index) continue;
        while (!q.packets.empty() && q.packets.front().at != AV_NOPTS_VALUE && q.packets.front().at < fileTime) {
            reader_.DropFirstLocked(q);
        }
    }
}

void MovieReader::Demux::PutBack(int index, std::vector<AVPacket*>& packets)
{
    std::lock_guard<std::mutex> hold(reader_.lock_);
    Queue* q = reader_.QueueOf(index);
    const AVRational base = index >= 0 && static_cast<std::size_t>(index) < reader_.infos_.size()
                                ? reader_.infos_[static_cast<std::size_t>(index)]->timeBase
                                : AVRational{0, 1};
    for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
        AVPacket* p = *it;
        if (q == nullptr) {
            Ffmpeg().av_packet_free(&p);
            continue;
        }
        const std::int64_t stamp = PacketStamp(p);
        const std::int64_t at =
            stamp != AV_NOPTS_VALUE && base.num > 0 ? Ffmpeg().av_rescale_q(stamp, base, kStreamTimeBase) : AV_NOPTS_VALUE;
        reader_.AddLocked(*q, p, at, true);
    }
    packets.clear();
}

void MovieReader::Demux::Clear()
{
    std::lock_guard<std::mutex> hold(reader_.lock_);
    reader_.ClearLocked();
}
