#include "platform/dshow/movie_reader.h"

#include "platform/dshow/ffmpeg_calls.h"
#include "platform/dshow/movie_open.h"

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
    return reader;
}

MovieReader::~MovieReader()
{
    ClearLocked();
    Ffmpeg().av_packet_free(&read_);
    if (format_ != nullptr) Ffmpeg().avformat_close_input(&format_);
}

void MovieReader::Keep(int index)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (QueueOf(index) == nullptr) queues_.push_back(Queue{index, {}, 0});
}

void MovieReader::Drop(int index)
{
    std::lock_guard<std::mutex> hold(lock_);
    for (auto q = queues_.begin(); q != queues_.end(); ++q) {
        if (q->index != index) continue;
        for (AVPacket* p : q->packets) Ffmpeg().av_packet_free(&p);
        queued_ -= q->bytes;
        queues_.erase(q);
        return;
    }
}

MovieReader::Queue* MovieReader::QueueOf(int index)
{
    for (Queue& q : queues_) {
        if (q.index == index) return &q;
    }
    return nullptr;
}

MovieReader::Took MovieReader::Take(int index, AVPacket* to, std::int64_t readUntil, const Seen& seen)
{
    std::lock_guard<std::mutex> hold(lock_);
    Queue* own = QueueOf(index);
    for (;;) {
        if (own != nullptr && !own->packets.empty()) {
            AVPacket* p = own->packets.front();
            own->packets.pop_front();
            own->bytes -= p->size;
            queued_ -= p->size;
            Ffmpeg().av_packet_move_ref(to, p);
            Ffmpeg().av_packet_free(&p);
            return Took::Packet;
        }
        if (ended_) return Took::Ended;
        const std::int64_t othersQueued = queued_ - (own != nullptr ? own->bytes : 0);
        if (othersQueued >= kQueueBytes || BytesRead() > readUntil) return Took::Later;
        const int r = Ffmpeg().av_read_frame(format_, read_);
        if (r < 0) {
            // A read error ends the data as its end does: nothing after it
            // can be placed.
            ended_ = true;
            continue;
        }
        const bool stop = seen != nullptr && seen(*read_);
        if (read_->stream_index == index) {
            Ffmpeg().av_packet_move_ref(to, read_);
            return Took::Packet;
        }
        Queue* other = QueueOf(read_->stream_index);
        if (other != nullptr) {
            AVPacket* kept = Ffmpeg().av_packet_alloc();
            if (kept != nullptr) {
                Ffmpeg().av_packet_move_ref(kept, read_);
                other->packets.push_back(kept);
                other->bytes += kept->size;
                queued_ += kept->size;
            }
        }
        Ffmpeg().av_packet_unref(read_);
        if (stop) return Took::Stopped;
    }
}

bool MovieReader::Seek(int stream, std::int64_t stamp, int flags)
{
    std::lock_guard<std::mutex> hold(lock_);
    ClearLocked();
    return Ffmpeg().av_seek_frame(format_, stream, stamp, flags) >= 0;
}

void MovieReader::Clear()
{
    std::lock_guard<std::mutex> hold(lock_);
    ClearLocked();
}

void MovieReader::ClearLocked()
{
    for (Queue& q : queues_) {
        for (AVPacket* p : q.packets) Ffmpeg().av_packet_free(&p);
        q.packets.clear();
        q.bytes = 0;
    }
    queued_ = 0;
    ended_ = false;
}

std::int64_t MovieReader::BytesRead() const
{
    return format_ != nullptr && format_->pb != nullptr ? format_->pb->bytes_read : 0;
}

std::int64_t MovieReader::QueuedBytes(int index) const
{
    std::lock_guard<std::mutex> hold(lock_);
    for (const Queue& q : queues_) {
        if (q.index == index) return q.bytes;
    }
    return 0;
}
