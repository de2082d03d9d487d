/*
 * Turns sound files and http(s) addresses into interleaved 16-bit PCM at kRate and kChannels, and
 * writes such PCM out as encoded files, both through FFmpeg. On the way in, open() builds demuxer,
 * codec and resampler, and read() drives produce() and convert(), which collect samples in a
 * pending buffer until the caller takes them. On the way out, samples pass from the resampler into
 * a FIFO, then in encoder-sized frames to the encoder and the muxer. The encoder needs open(),
 * write() and finish() in that order, as an unfinished file is deleted. The exported function at
 * the end offers all this as a table of function pointers.
 */
#include "platform/media/codec.h"
#include "platform/media/codec_module.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace platform::media {

namespace {

bool isNetworkAddress(const std::string& s) {
    auto lower = s.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// The layout must be zeroed or valid on entry, because it is released before being overwritten.
void setStereo(AVChannelLayout* layout, int channels) {
    av_channel_layout_uninit(layout);
    av_channel_layout_default(layout, channels);
}

}  // namespace

// ---------------------------------------------------------------- Decoder

struct Decoder::Impl {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    // Index into fmt->streams, negative until open() has found an audio stream.
    int stream = -1;
    bool inputDone = false;  // no more packets
    bool decoderDone = false;
    // Set once the resampler's tail has been asked for, so that produce() flushes it a single
    // time.
    bool drained = false;
    // Decides in readFailure() whether a broken read is reported as Unavailable or as InvalidFile.
    bool network = false;
    bool unsizedBody = false;  // an address that announced no length
    int failed = 0;  // the error that broke the input off, given once what came before is out
    std::int64_t skipToFrame = -1;  // after a seek: drop output before this frame
    // Interleaved samples converted but not yet handed out: convert() appends at the back, read()
    // takes from the front.
    Samples pending;

    ~Impl() {
        // FFmpeg's free functions accept null pointers, so this also clears up after an open()
        // that stopped halfway.
        swr_free(&swr);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }

    // Converts one decoded frame (or flushes the resampler with f == nullptr) into pending.
    int convert(AVFrame* f) {
        int inCount = f ? f->nb_samples : 0;
        // An upper bound that includes samples the resampler still holds from earlier calls, plus
        // some slack.
        int outMax = swr_get_out_samples(swr, inCount) + 32;
        std::size_t base = pending.size();
        // The buffer grows to the upper bound and is cut back to what really came. With two
        // channels, 2000 samples pending, room for 1000 frames and 900 delivered, the size goes to
        // 4000 and then to 3800.
        pending.resize(base + static_cast<std::size_t>(outMax) * kChannels);
        auto* dst = reinterpret_cast<std::uint8_t*>(pending.data() + base);
        int got =
            swr_convert(swr, &dst, outMax,
                        f ? const_cast<const std::uint8_t**>(f->extended_data) : nullptr, inCount);
        if (got < 0) {
            pending.resize(base);
            return err::InvalidFile;
        }
        pending.resize(base + static_cast<std::size_t>(got) * kChannels);
        // A seek usually lands before its target, so the surplus is cut here. With a target of
        // 1000, a block of 500 frames starting at 600 loses 400 and ends the skipping, as 1100 is
        // past the target. A block of 300 starting at 600 is dropped whole and the skipping goes
        // on. A frame without a timestamp is kept, as its place is unknown.
        if (f && skipToFrame >= 0 && f->best_effort_timestamp != AV_NOPTS_VALUE) {
            AVRational tb = fmt->streams[stream]->time_base;
            std::int64_t start = av_rescale_q(f->best_effort_timestamp, tb, AVRational{1, kRate});
            std::int64_t drop = std::clamp<std::int64_t>(skipToFrame - start, 0, got);
            pending.erase(pending.begin() + static_cast<long>(base),
                          pending.begin() + static_cast<long>(base + drop * kChannels));
            if (start + got >= skipToFrame) skipToFrame = -1;
        }
        return 0;
    }

    // Produces more PCM into pending; returns false at the very end, negative on damage.
    int produce() {
        while (true) {
            // The decoder is asked for a frame first and a packet is read only when it answers
            // EAGAIN, since one packet may yield several frames or none. A return of 1 means
            // progress, even if trimming left nothing in pending, so the caller has to loop.
            int r = avcodec_receive_frame(dec, frame);
            if (r == 0) {
                int c = convert(frame);
                av_frame_unref(frame);
                return c < 0 ? c : 1;
            }
            if (r == AVERROR_EOF) {
                // The first end from the decoder flushes the resampler and still counts as
                // progress; the next call gets here again and reports the real end.
                if (!drained) {
                    drained = true;
                    skipToFrame = -1;
                    int c = convert(nullptr);
                    return c < 0 ? c : 1;
                }
                return 0;
            }
            if (r != AVERROR(EAGAIN)) return err::InvalidFile;
            // The decoder has already been told that no input follows, so nothing more can come
            // and the file must not be read again.
            if (inputDone) return 0;
            int rr = av_read_frame(fmt, pkt);
            if (rr < 0) {
                if (const int e = readFailure(rr); e != 0) return e;
                inputDone = true;
                // A null packet starts draining: the decoder gives out the frames it held back and
                // then answers AVERROR_EOF.
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            // Packets of other streams, such as an embedded cover, are dropped unread.
            if (pkt->stream_index == stream) {
                int s = avcodec_send_packet(dec, pkt);
                // A damaged packet is skipped, as players do; the rest still decodes.
                if (s < 0 && s != AVERROR(EAGAIN) && s != AVERROR_INVALIDDATA) {
                    av_packet_unref(pkt);
                    return err::InvalidFile;
                }
            }
            av_packet_unref(pkt);
        }
    }

    // Only a plain end of the input ends the sound. A read the network or the disk broke off
    // would otherwise pass for the whole sound; a damaged tail still ends it where it breaks.
    int readFailure(int rr) const {
        // The library's HTTP reader says EIO at the close of a body whose length it was never
        // told: there that is the body's plain end, as nothing tells it from one cut short.
        auto plainEnd = [this](int e) {
            return e == AVERROR_EOF || (unsizedBody && e == AVERROR(EIO));
        };
        // The demuxer can report a plain end although the transfer below it broke, so the I/O
        // layer's own error is looked at as well. An AVERROR_EOF from the read with a timeout
        // stored in pb still counts as a failure.
        const int io = fmt->pb ? fmt->pb->error : 0;
        const bool inputWhole = io == 0 || plainEnd(io);
        if (inputWhole && (plainEnd(rr) || rr == AVERROR_INVALIDDATA)) return 0;
        if (inputWhole && rr == AVERROR(ENOMEM)) return err::NoMemory;
        return network ? err::Unavailable : err::InvalidFile;
    }
};

namespace {
// FFmpeg's own chatter would land on the programs' consoles; errors come back as codes.
void quietLibraries() {
    // The log level belongs to the whole process, so it is set once, whichever thread gets here
    // first. Fatal messages still appear.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}
}  // namespace

// An empty Impl exists from the start, so read() and the other methods can test its pointers
// before any open().
Decoder::Decoder() : d(std::make_unique<Impl>()) {
    quietLibraries();
}
// Defined here because destroying the unique_ptr needs the complete Impl.
Decoder::~Decoder() = default;

int Decoder::open(const std::string& pathOrUrl, bool allowNetwork) {
    // A fresh Impl releases the previous sound and resets every flag, even if this open then
    // fails.
    d = std::make_unique<Impl>();
    AVDictionary* opts = nullptr;
    std::string target;
    if (isNetworkAddress(pathOrUrl)) {
        if (!allowNetwork) return err::InvalidFile;
        // With only these protocols allowed, an address cannot lead the library on to a local
        // file.
        av_dict_set(&opts, "protocol_whitelist", "http,https,tcp,tls", 0);
        // The library counts this in microseconds, so a read or write that stalls for 15 seconds
        // fails instead of hanging.
        av_dict_set(&opts, "rw_timeout", "15000000", 0);
        target = pathOrUrl;
        d->network = true;
    } else {
        // A path the system cannot look at (a loop of links, a name too long) is no sound file,
        // like a missing one: never an exception out of a job or a window's event.
        std::error_code ec;
        if (pathOrUrl.empty() || !std::filesystem::is_regular_file(pathOrUrl, ec))
            return err::InvalidFile;
        const std::filesystem::path whole = std::filesystem::absolute(pathOrUrl, ec);
        if (ec) return err::InvalidFile;
        // "file:" keeps a name such as "concat:a|b" from being read as a protocol.
        av_dict_set(&opts, "protocol_whitelist", "file", 0);
        target = "file:" + whole.string();
    }
    if (giveUp_) {
        // The context is made by hand because the callback has to be in place before
        // avformat_open_input starts to connect.
        d->fmt = avformat_alloc_context();
        if (!d->fmt) {
            av_dict_free(&opts);
            return err::NoMemory;
        }
        // The library asks this during blocking I/O, in later reads as well as here, and a result
        // of 1 breaks the operation off. It takes a plain function pointer, so the lambda captures
        // nothing and gets its function through opaque.
        d->fmt->interrupt_callback.callback = [](void* giveUp) -> int {
            return (*static_cast<const std::function<bool()>*>(giveUp))() ? 1 : 0;
        };
        // This points at the member itself, so the Decoder must stay at its address while the
        // context is open.
        d->fmt->interrupt_callback.opaque = &giveUp_;
    }
    // On failure the library frees the context and nulls d->fmt, so the destructor does not free
    // it again. Options it did not use stay in opts and are freed in either case.
    int r = avformat_open_input(&d->fmt, target.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0) return err::InvalidFile;
    // Reads some packets ahead, as certain formats reveal their stream parameters only there.
    if (avformat_find_stream_info(d->fmt, nullptr) < 0) return err::InvalidFile;
    // The answer's head tells it; asked once, before any sound is read.
    d->unsizedBody = d->network && d->fmt->pb && avio_size(d->fmt->pb) < 0;
    const AVCodec* codec = nullptr;
    d->stream = av_find_best_stream(d->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (d->stream < 0 || !codec) return err::InvalidFile;
    d->dec = avcodec_alloc_context3(codec);
    if (!d->dec) return err::NoMemory;
    if (avcodec_parameters_to_context(d->dec, d->fmt->streams[d->stream]->codecpar) < 0)
        return err::InvalidFile;
    if (avcodec_open2(d->dec, codec, nullptr) < 0) return err::InvalidFile;
    // The resampler cannot be set up without a channel count and a rate.
    if (d->dec->ch_layout.nb_channels <= 0 || d->dec->sample_rate <= 0) return err::InvalidFile;
    AVChannelLayout outLayout{};
    setStereo(&outLayout, kChannels);
    AVChannelLayout inLayout{};
    // Some files give only a number of channels and not their positions. The usual layout for that
    // number is assumed then, so two channels become left and right.
    if (d->dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, d->dec->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&inLayout, &d->dec->ch_layout);
    // Whatever the source holds, everything after this point sees only 16-bit interleaved samples
    // at kRate.
    r = swr_alloc_set_opts2(&d->swr, &outLayout, AV_SAMPLE_FMT_S16, kRate, &inLayout,
                            d->dec->sample_fmt, d->dec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (r < 0 || swr_init(d->swr) < 0) return err::InvalidFile;
    d->pkt = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->pkt || !d->frame) return err::NoMemory;
    return err::Ok;
}

// Appends up to maxFrames frames to out and returns how many. Zero is the end of the sound and a
// negative value an error; a short count alone is neither.
long Decoder::read(Samples& out, long maxFrames) {
    if (!d->dec) return err::NoSound;
    while (!d->failed && static_cast<long>(d->pending.size() / kChannels) < maxFrames) {
        int r = d->produce();
        // The error is kept back until the sound decoded before it has gone out. If 300 frames are
        // pending when produce() fails, this call returns 300 and the next one the error. It then
        // stays until a seek or a new open.
        if (r < 0) d->failed = r;
        if (r <= 0) break;
    }
    long n = std::min<long>(maxFrames, static_cast<long>(d->pending.size() / kChannels));
    if (n == 0 && d->failed) return d->failed;
    out.insert(out.end(), d->pending.begin(), d->pending.begin() + n * kChannels);
    d->pending.erase(d->pending.begin(), d->pending.begin() + n * kChannels);
    return n;
}

bool Decoder::seekMs(std::int64_t ms) {
    if (!d->dec) return false;
    // Stream -1 in the seek below means the time is in AV_TIME_BASE units, so 1500 ms becomes
    // 1500000.
    std::int64_t ts = av_rescale(ms, AV_TIME_BASE, 1000);
    // Seeking backward lands at or before the target, which lets convert() trim up to the exact
    // frame. Landing on any frame is the fallback for files where that fails.
    if (av_seek_frame(d->fmt, -1, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(d->fmt, -1, ts, AVSEEK_FLAG_ANY) < 0)
        return false;
    // Drops frames from the old position and ends draining, so a decoder that had reached the end
    // can be used again.
    avcodec_flush_buffers(d->dec);
    // Closing and initialising again empties the resampler of old samples while keeping its
    // settings.
    swr_close(d->swr);
    swr_init(d->swr);
    d->pending.clear();
    d->inputDone = d->decoderDone = d->drained = false;
    d->failed = 0;
    // Counted in output frames, the unit convert() compares with.
    d->skipToFrame = msToFrames(ms);
    return true;
}

// The chosen stream's own length comes first, converted from its time base: 441000 ticks of
// 1/44100 second give 10000 ms. The container's length, in microseconds, is the fallback, and 0
// means unknown.
std::int64_t Decoder::durationMs() const {
    if (!d->fmt) return 0;
    const AVStream* st = d->fmt->streams[d->stream];
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        return av_rescale_q(st->duration, st->time_base, AVRational{1, 1000});
    if (d->fmt->duration != AV_NOPTS_VALUE && d->fmt->duration > 0) return d->fmt->duration / 1000;
    return 0;
}

std::map<std::string, std::string> Decoder::tags() const {
    std::map<std::string, std::string> out;
    if (!d->fmt) return out;
    // The container's tags are read before the stream's and emplace() keeps the first value, so a
    // title in both places comes from the container. Lowering the keys makes "TITLE" and "title"
    // the same tag.
    for (AVDictionary* dict : {d->fmt->metadata, d->fmt->streams[d->stream]->metadata}) {
        const AVDictionaryEntry* e = nullptr;
        // An empty key with this flag matches every entry, and passing the last entry back in
        // moves on to the next.
        while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) {
            std::string key = e->key;
            std::transform(key.begin(), key.end(), key.begin(), ::tolower);
            out.emplace(key, e->value);
        }
    }
    return out;
}

// Gives -1 for a file that cannot be opened, as distinct from 0 for one that does not tell its
// length.
std::int64_t probeDurationMs(const std::string& path) {
    Decoder dec;
    if (dec.open(path) != 0) return -1;
    return dec.durationMs();
}

// Returns the first attached picture's bytes still encoded, or an empty string. ext is written
// only when a picture was found.
std::string embeddedPicture(const std::string& path, std::string* ext) {
    // No Decoder is constructed on this path, so the log level has to be set here.
    quietLibraries();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    if (ec) return {};
    AVFormatContext* fmt = nullptr;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    std::string target = "file:" + whole.string();
    int r = avformat_open_input(&fmt, target.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0) return {};
    std::string out;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            const AVStream* st = fmt->streams[i];
            if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC) || st->attached_pic.size <= 0)
                continue;
            out.assign(reinterpret_cast<const char*>(st->attached_pic.data),
                       static_cast<std::size_t>(st->attached_pic.size));
            if (ext) *ext = st->codecpar->codec_id == AV_CODEC_ID_PNG ? ".png" : ".jpg";
            break;
        }
    }
    avformat_close_input(&fmt);
    return out;
}

int decodeFile(const std::string& path, Samples& out) {
    Decoder dec;
    int r = dec.open(path);
    if (r != 0) return r;
    // Cleared only after the open succeeded, so a file that cannot be opened leaves out untouched.
    // If decoding breaks off later, out keeps what came before the error.
    out.clear();
    while (true) {
        long n = dec.read(out, 65536);
        if (n < 0) return static_cast<int>(n);
        if (n == 0) return 0;
    }
}

// ---------------------------------------------------------------- Encoder

struct Encoder::Impl {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* enc = nullptr;
    AVStream* st = nullptr;
    SwrContext* swr = nullptr;
    // Holds converted samples until there are enough for a full encoder frame.
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    // Time of the next frame, counted in samples at the encoder's rate to suit its time base.
    std::int64_t pts = 0;
    bool headerWritten = false;
    // The muxer's trailer was asked for: whether or not it reached the disk, the muxer is
    // done with and must not be asked again.
    bool trailerTried = false;
    bool finished = false;
    // A finish failed: the file is incomplete and takes no more sound.
    bool failed = false;
    // Non-empty only while the file at this path is ours to delete.
    std::string path;

    ~Impl() {
        // The order matters: the trailer is written through pb, so it comes before closing. pb is
        // closed before the context is freed, since freeing the context does not close it, and the
        // file is removed last.
        if (fmt && headerWritten && !trailerTried) av_write_trailer(fmt);
        if (fmt && fmt->pb) avio_closep(&fmt->pb);
        avformat_free_context(fmt);
        avcodec_free_context(&enc);
        swr_free(&swr);
        if (fifo) av_audio_fifo_free(fifo);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        if (!finished && !path.empty()) {
            std::error_code ec;
            std::filesystem::remove(path, ec);  // a half-written file is no export
        }
    }

    int drainPackets() {
        while (true) {
            int r = avcodec_receive_packet(enc, pkt);
            // EAGAIN means the encoder wants more sound and AVERROR_EOF that it is drained;
            // neither is an error.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
            if (r < 0) return err::Unknown;
            // The muxer may have changed the stream's time base while writing the header, so
            // packet times are converted: 4410 at 1/44100 becomes 100 at 1/1000.
            av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            // The muxer takes over the packet's contents, leaving pkt blank for the next round.
            if (av_interleaved_write_frame(fmt, pkt) < 0) return err::FileCreation;
        }
    }

    // Flushes the encoder and writes the trailer; the file is whole when this returns 0.
    int finishStream();

    int sendFrames(bool flush) {
        // Encoders that accept any length, such as PCM, report a frame size of 0 and get pieces of
        // 4096.
        int frameSize = enc->frame_size > 0 ? enc->frame_size : 4096;
        // With a frame size of 1152 and 3000 samples waiting, two full frames go out and 696 stay
        // for the next write. With flush set, those 696 follow as a short last frame.
        while (av_audio_fifo_size(fifo) >= frameSize || (flush && av_audio_fifo_size(fifo) > 0)) {
            int n = std::min(frameSize, av_audio_fifo_size(fifo));
            // The encoder may still hold the previous buffer, so each round gets a new one.
            // Unreferencing also resets the fields, which must be filled in again before
            // av_frame_get_buffer can size the buffer.
            av_frame_unref(frame);
            frame->nb_samples = n;
            frame->format = enc->sample_fmt;
            frame->sample_rate = enc->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
            if (av_frame_get_buffer(frame, 0) < 0) return err::NoMemory;
            av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n);
            frame->pts = pts;
            pts += n;
            if (avcodec_send_frame(enc, frame) < 0) return err::Unknown;
            // Emptying the encoder after each frame keeps it ready to accept the next.
            int r = drainPackets();
            if (r < 0) return r;
        }
        return 0;
    }
};

Encoder::Encoder() : d(std::make_unique<Impl>()) {
    quietLibraries();
}
Encoder::~Encoder() = default;

namespace {

struct Target {
    const char* muxer;
    std::string encoder;
};

// Gives FFmpeg's muxer and encoder names for a format. For AcmWav the encoder name comes straight
// from the settings, and open() refuses one the library does not have.
Target targetFor(const EncodeSettings& s) {
    switch (s.format) {
        case Format::Mp3:
            return {"mp3", "libmp3lame"};
        case Format::Aac:
            return {"ipod", "aac"};
        case Format::Ogg:
            return {"ogg", "libvorbis"};
        case Format::Wma:
            return {"asf", "wmav2"};
        case Format::AcmWav:
            return {"wav", s.acmCodec};
        case Format::Wav:
            break;
    }
    // Any depth other than 8 is written as 16 bits. WAV stores 8-bit samples unsigned, hence
    // pcm_u8.
    return {"wav", s.bits == 8 ? "pcm_u8" : "pcm_s16le"};
}

int nearestRate(const AVCodec* codec, int wanted) {
    if (!codec->supported_samplerates) return wanted;
    int best = 0;
    // The list ends with a zero. For a wanted 40000 and a list of 48000, 44100 and 32000, the
    // distances are 8000, 4100 and 8000, so 44100 is taken; on a tie the earlier entry stays.
    for (const int* r = codec->supported_samplerates; *r; ++r)
        if (best == 0 || std::abs(*r - wanted) < std::abs(best - wanted)) best = *r;
    return best;
}

// Adds the picture as a stream of its own, which must happen before the header is written. Its
// packet can only be written afterwards, so it is handed back through picture and the caller frees
// it.
int addCoverArt(AVFormatContext* fmt, const std::string& path, AVPacket** picture) {
    // A pipe or a device named like a picture would keep the export waiting.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return -1;
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The kind is judged by the leading bytes, not by the file's name.
    bool png = bytes.size() > 8 && bytes.compare(1, 3, "PNG") == 0;
    bool jpeg = bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                static_cast<unsigned char>(bytes[1]) == 0xD8;
    if (!png && !jpeg) return -1;  // not a picture: left out, the sound still exports
    AVStream* st = avformat_new_stream(fmt, nullptr);
    if (!st) return -1;
    st->disposition = AV_DISPOSITION_ATTACHED_PIC;
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = png ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG;
    // Writing the header refuses a video stream whose size is zero; the picture's real size is not
    // read here.
    st->codecpar->width = 1;
    st->codecpar->height = 1;
    st->time_base = AVRational{1, 90000};
    AVPacket* pkt = av_packet_alloc();
    if (av_new_packet(pkt, static_cast<int>(bytes.size())) < 0) {
        av_packet_free(&pkt);
        return -1;
    }
    std::memcpy(pkt->data, bytes.data(), bytes.size());
    pkt->stream_index = st->index;
    pkt->flags |= AV_PKT_FLAG_KEY;
    *picture = pkt;
    return 0;
}

}  // namespace

int Encoder::open(const std::string& path, const EncodeSettings& s) {
    // Everything that depends on the settings is set up before the file is created, so unusable
    // settings leave nothing on the disk.
    d = std::make_unique<Impl>();
    Target t = targetFor(s);
    const AVCodec* codec = avcodec_find_encoder_by_name(t.encoder.c_str());
    if (!codec) return err::Unsupported;
    if (avformat_alloc_output_context2(&d->fmt, nullptr, t.muxer, nullptr) < 0 || !d->fmt)
        return err::Unsupported;
    d->st = avformat_new_stream(d->fmt, nullptr);
    d->enc = avcodec_alloc_context3(codec);
    if (!d->st || !d->enc) return err::NoMemory;
    // The encoder's first listed sample format is the default; the resampler later converts to
    // whatever is chosen.
    d->enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    if (s.format == Format::Wav || s.format == Format::AcmWav) {
        // Keep what the user chose where the encoder offers it.
        for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == AV_SAMPLE_FMT_S16) d->enc->sample_fmt = *f;
    }
    d->enc->sample_rate = nearestRate(codec, s.sampleRate > 0 ? s.sampleRate : kRate);
    setStereo(&d->enc->ch_layout, s.channels == 1 ? 1 : 2);
    // One tick per sample, which lets pts simply count samples.
    d->enc->time_base = AVRational{1, d->enc->sample_rate};
    // A positive bitrate overrides the quality settings, for Ogg and MP3 alike.
    if (s.format == Format::Ogg && s.bitrateKbps <= 0) {
        // -100 marks a quality that was not chosen and gives 3. Other values are limited, so 12
        // becomes 10.
        int q = s.oggQuality == -100 ? 3 : std::clamp(s.oggQuality, -1, 10);
        d->enc->flags |= AV_CODEC_FLAG_QSCALE;
        d->enc->global_quality = q * FF_QP2LAMBDA;
    } else if (s.format == Format::Mp3 && s.vbrQuality >= 0 && s.bitrateKbps <= 0) {
        d->enc->flags |= AV_CODEC_FLAG_QSCALE;
        d->enc->global_quality = std::clamp(s.vbrQuality, 0, 9) * FF_QP2LAMBDA;
    } else if (s.bitrateKbps > 0) {
        d->enc->bit_rate = static_cast<std::int64_t>(s.bitrateKbps) * 1000;
    } else if (s.format == Format::Mp3 || s.format == Format::Aac || s.format == Format::Wma) {
        d->enc->bit_rate = 128000;
    }
    // Containers such as MP4 keep the codec's setup data in their own header, so the encoder has
    // to be told before it is opened not to put it in the stream.
    if (d->fmt->oformat->flags & AVFMT_GLOBALHEADER) d->enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(d->enc, codec, nullptr) < 0) return err::OutOfRange;
    // Only after avcodec_open2 are the parameters complete, including the setup data the muxer
    // needs.
    avcodec_parameters_from_context(d->st->codecpar, d->enc);
    d->st->time_base = d->enc->time_base;

    for (const auto& [key, value] : s.tags)
        if (!value.empty()) av_dict_set(&d->fmt->metadata, key.c_str(), value.c_str(), 0);
    AVPacket* picture = nullptr;
    if (!s.coverArtPath.empty() && (s.format == Format::Mp3 || s.format == Format::Aac))
        addCoverArt(d->fmt, s.coverArtPath, &picture);

    AVChannelLayout inLayout{};
    setStereo(&inLayout, kChannels);
    int r =
        swr_alloc_set_opts2(&d->swr, &d->enc->ch_layout, d->enc->sample_fmt, d->enc->sample_rate,
                            &inLayout, AV_SAMPLE_FMT_S16, kRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (r < 0 || swr_init(d->swr) < 0) return err::OutOfRange;
    // 8192 is only the starting size; the FIFO grows when more is written.
    d->fifo = av_audio_fifo_alloc(d->enc->sample_fmt, d->enc->ch_layout.nb_channels, 8192);
    d->frame = av_frame_alloc();
    d->pkt = av_packet_alloc();
    if (!d->fifo || !d->frame || !d->pkt) return err::NoMemory;

    // From here on the destructor deletes the file unless finish() succeeds.
    d->path = path;
    d->fmt->url = av_strdup(path.c_str());
    if (avio_open(&d->fmt->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
        d->path.clear();  // nothing of ours to remove
        if (picture) av_packet_free(&picture);
        return err::FileCreation;
    }
    AVDictionary* opts = nullptr;
    // Asks for ID3v2.3 tags instead of the muxer's default version.
    if (s.format == Format::Mp3) av_dict_set(&opts, "id3v2_version", "3", 0);
    r = avformat_write_header(d->fmt, &opts);
    av_dict_free(&opts);
    // headerWritten stays false here, so write() and finish() refuse and the destructor removes
    // the file without trying a trailer.
    if (r < 0) {
        if (picture) av_packet_free(&picture);
        return err::FileCreation;
    }
    d->headerWritten = true;
    if (picture) {
        av_interleaved_write_frame(d->fmt, picture);
        av_packet_free(&picture);
    }
    return err::Ok;
}

// count is in frames, not samples. Sound is refused before a successful open and after any finish,
// whether that worked or failed.
int Encoder::write(const std::int16_t* frames, long count) {
    if (!d->headerWritten || d->finished || d->failed) return err::NoSound;
    if (count <= 0) return 0;
    int outMax = swr_get_out_samples(d->swr, static_cast<int>(count)) + 32;
    std::uint8_t** buf = nullptr;
    // Allocates the array of plane pointers and one block for all the planes, which is why buf[0]
    // and then buf are freed below.
    if (av_samples_alloc_array_and_samples(&buf, nullptr, d->enc->ch_layout.nb_channels, outMax,
                                           d->enc->sample_fmt, 0) < 0)
        return err::NoMemory;
    const auto* in = reinterpret_cast<const std::uint8_t*>(frames);
    // Zero output is no error, as the resampler may keep a small input back for its filter.
    int got = swr_convert(d->swr, buf, outMax, &in, static_cast<int>(count));
    int r = 0;
    if (got < 0)
        r = err::Unknown;
    else if (got > 0)
        av_audio_fifo_write(d->fifo, reinterpret_cast<void**>(buf), got);
    av_freep(&buf[0]);
    av_freep(&buf);
    return r < 0 ? r : d->sendFrames(false);
}

// Can be called once per open; a second call returns NoSound.
int Encoder::finish() {
    if (!d->headerWritten || d->finished || d->failed) return err::NoSound;
    // A disk that fills now fails the file like any failed write: the encoder keeps no
    // half-finished state for its destructor to write again, and the file goes.
    int r = d->finishStream();
    if (r < 0)
        d->failed = true;
    else
        d->finished = true;
    return r;
}

int Encoder::Impl::finishStream() {
    // The resampler may still hold a few samples of its filter.
    int outMax = swr_get_out_samples(swr, 0) + 32;
    std::uint8_t** buf = nullptr;
    if (av_samples_alloc_array_and_samples(&buf, nullptr, enc->ch_layout.nb_channels, outMax,
                                           enc->sample_fmt, 0) >= 0) {
        int got = swr_convert(swr, buf, outMax, nullptr, 0);
        // The tail must reach the FIFO before sendFrames(true) below empties it, or the last
        // samples would be lost.
        if (got > 0) av_audio_fifo_write(fifo, reinterpret_cast<void**>(buf), got);
        av_freep(&buf[0]);
        av_freep(&buf);
    }
    int r = sendFrames(true);
    if (r < 0) return r;
    // A null frame makes the encoder give up the packets it was still delaying. No sound can be
    // sent after it.
    avcodec_send_frame(enc, nullptr);
    r = drainPackets();
    if (r < 0) return r;
    // Set before the call, so that a failing trailer is not written a second time by the
    // destructor.
    trailerTried = true;
    if (av_write_trailer(fmt) < 0) return err::FileCreation;
    // Closing writes out the last buffered bytes, so a full disk may show only here. It also nulls
    // pb, which keeps the destructor from closing it twice.
    if (avio_closep(&fmt->pb) < 0) return err::FileCreation;
    return err::Ok;
}

bool haveEncoder(const std::string& ffmpegName) {
    return avcodec_find_encoder_by_name(ffmpegName.c_str()) != nullptr;
}

// Built once, on the first call, and limited to encoders the linked FFmpeg has. Positions in the
// list can therefore differ between machines.
const std::vector<AcmCodec>& acmCodecs() {
    static const std::vector<AcmCodec> list = [] {
        // Pairs of sample rate and channel count.
        const std::vector<std::pair<int, int>> common = {
            {8000, 1}, {11025, 1}, {11025, 2}, {22050, 1}, {22050, 2}, {44100, 1}, {44100, 2}};
        std::vector<AcmCodec> all = {
            {"PCM", "pcm_s16le", common},
            {"Microsoft ADPCM", "adpcm_ms", common},
            {"IMA ADPCM", "adpcm_ima_wav", common},
            {"CCITT A-Law", "pcm_alaw", common},
            {"CCITT u-Law", "pcm_mulaw", common},
            {"MPEG Layer-3", "libmp3lame", {{22050, 1}, {22050, 2}, {44100, 1}, {44100, 2}}},
        };
        std::vector<AcmCodec> present;
        for (auto& c : all)
            if (haveEncoder(c.encoder)) present.push_back(c);
        return present;
    }();
    return list;
}

}  // namespace platform::media

// The library's one entry point (see codec_module.h); everything else in it stays inside.
extern "C" __attribute__((visibility("default"))) const platform::media::CodecModule*
mlw_media_codec_module() {
    using namespace platform::media;
    // Callers hold objects as plain void pointers. Each must go back to the delete function
    // matching its new function, so that it is created and destroyed inside this library.
    static const CodecModule module{
        .version = kCodecModuleVersion,
        .newDecoder = []() -> void* { return new Decoder; },
        .deleteDecoder = [](void* d) { delete static_cast<Decoder*>(d); },
        .decoderOpen =
            [](void* d, const std::string& pathOrUrl, bool allowNetwork,
               const std::function<bool()>* giveUp) {
                auto* decoder = static_cast<Decoder*>(d);
                // The interrupt has to be set before open(), which installs the library callback
                // only if there is one. The caller's function is captured by pointer, so it must
                // outlive the reads too, and it is tested again at each call in case it was
                // emptied meanwhile. Without one, an interrupt left from an earlier open is
                // cleared.
                if (giveUp && *giveUp)
                    decoder->setInterrupt([giveUp] { return *giveUp && (*giveUp)(); });
                else
                    decoder->setInterrupt({});
                return decoder->open(pathOrUrl, allowNetwork);
            },
        .decoderRead =
            [](void* d, Samples& out, long maxFrames) {
                return static_cast<Decoder*>(d)->read(out, maxFrames);
            },
        .decoderSeekMs = [](void* d,
                            std::int64_t ms) { return static_cast<Decoder*>(d)->seekMs(ms); },
        .decoderDurationMs =
            [](const void* d) { return static_cast<const Decoder*>(d)->durationMs(); },
        .decoderTags = [](const void* d) { return static_cast<const Decoder*>(d)->tags(); },
        .newEncoder = []() -> void* { return new Encoder; },
        .deleteEncoder = [](void* e) { delete static_cast<Encoder*>(e); },
        .encoderOpen =
            [](void* e, const std::string& path, const EncodeSettings& s) {
                return static_cast<Encoder*>(e)->open(path, s);
            },
        .encoderWrite = [](void* e, const std::int16_t* frames,
                           long count) { return static_cast<Encoder*>(e)->write(frames, count); },
        .encoderFinish = [](void* e) { return static_cast<Encoder*>(e)->finish(); },
        .probeDurationMs = probeDurationMs,
        .embeddedPicture = embeddedPicture,
        .decodeFile = decodeFile,
        .acmCodecs = acmCodecs,
        .haveEncoder = haveEncoder,
    };
    return &module;
}
