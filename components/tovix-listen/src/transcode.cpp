/*
 * Turns an audio clip held in memory into the bytes of a 16-bit PCM WAV file. Input that already
 * starts as RIFF/WAVE is copied through as it is; other input goes through libavformat and
 * libavcodec. The decoder path reads the clip through in-memory read and seek callbacks, picks one
 * audio stream, converts its decoded blocks to interleaved 16-bit samples in a growing vector, and
 * hands that vector to the WAV writer. Sample rate and channel count are passed on as they were
 * decoded, with no resampling or downmixing. Failures come back as error values, and the libav
 * objects are freed by their owning pointers.
 */
#include "tovix/listen/transcode.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "tovix/json/error.hpp"

namespace tovix::listen::transcode {

namespace {

constexpr int READ_AHEAD_BYTES = 65536;
// Only the containers a clip may come in; a demuxer that follows references to other files or
// URLs is never chosen, and no demuxer may open anything (see refuse_io_open).
constexpr const char* FORMAT_WHITELIST = "wav,aiff,flac,mov,mp3,ogg,caf,matroska";

std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE]{};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// Gives the decoding errors one shape that names the clip. The WAV writer knows no label, so its
// own error goes without this prefix.
ListenError clip_error(std::string_view label, std::string_view text) {
  return ListenError::message("clip " + json::debug_quoted(label) + ": " + std::string(text));
}

// The bytes as a seekable in-memory source.
struct MemorySource {
  std::span<const std::uint8_t> bytes;
  // Read position, kept within 0 to bytes.size(): read advances it by no more than what is left,
  // and seek refuses a target outside the range. The subtraction in read relies on this.
  std::size_t at = 0;

  static int read(void* opaque, std::uint8_t* buf, int size) {
    auto* s = static_cast<MemorySource*>(opaque);
    const std::size_t left = s->bytes.size() - s->at;
    // The end must be reported as AVERROR_EOF; libavformat does not take a return of 0 as the end
    // of the data.
    if (left == 0) return AVERROR_EOF;
    const std::size_t n = std::min(left, static_cast<std::size_t>(std::max(size, 0)));
    std::memcpy(buf, s->bytes.data() + s->at, n);
    s->at += n;
    return static_cast<int>(n);
  }
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* s = static_cast<MemorySource*>(opaque);
    const auto size = static_cast<std::int64_t>(s->bytes.size());
    // A size query, not a move: it answers with the total length and leaves the position alone.
    if ((whence & AVSEEK_SIZE) != 0) return size;
    std::int64_t base = 0;
    // AVSEEK_FORCE is only a hint that may be set along with whence, so it is masked off before
    // the comparison.
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = static_cast<std::int64_t>(s->at); break;
      case SEEK_END: base = size; break;
      default: return AVERROR(EINVAL);
    }
    const std::int64_t target = base + offset;
    // A target equal to size is allowed: it stands at the end, and the next read reports EOF.
    if (target < 0 || target > size) return AVERROR(EINVAL);
    s->at = static_cast<std::size_t>(target);
    return target;
  }
};

// Stands in for the callback a demuxer uses to open further inputs. The clip itself does not pass
// through here, because its pb is set before the container is opened.
int refuse_io_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

struct IoContextFree {
  void operator()(AVIOContext* io) const {
    // libavformat may replace the buffer it was given with another one, so the one freed is the
    // context's current buffer, not the pointer first allocated. avio_context_free does not free
    // it.
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FormatFree {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Copies the bytes instead of casting the pointer, so p needs no particular alignment for T.
template <class T>
T read_sample(const std::uint8_t* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Appends one decoded block, interleaved frame by frame; false for a sample format we cannot read.
bool append_block(const AVFrame& frame, int channels, std::vector<std::int16_t>& out) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int bytes = av_get_bytes_per_sample(format);
  if (bytes <= 0) return false;
  const std::size_t frames = static_cast<std::size_t>(frame.nb_samples);
  const std::size_t start = out.size();
  // Grows the output once for the whole block, and the loop then fills it through dst. When false
  // is returned the new part may be unfilled, so the caller must drop the samples, as
  // decode_to_wav does.
  out.resize(start + frames * static_cast<std::size_t>(channels));
  std::int16_t* dst = out.data() + start;
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      // Planar formats keep one plane per channel, so sample i lies at i * bytes in plane c.
      // Packed formats keep all channels in plane 0: for 16-bit stereo, frame 3 of channel 1 lies
      // at (3 * 2 + 1) * 2 = byte 14.
      const std::uint8_t* p = planar ? frame.extended_data[c] + i * static_cast<std::size_t>(bytes)
                                     : frame.extended_data[0] + (i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)) *
                                                                    static_cast<std::size_t>(bytes);
      std::int16_t v = 0;
      switch (format) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P: v = from_u8(*p); break;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P: v = read_sample<std::int16_t>(p); break;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P: v = from_s32(read_sample<std::int32_t>(p)); break;
        case AV_SAMPLE_FMT_S64:
        // Keeps the top 16 of the 64 bits, as from_s32 does for 32.
        case AV_SAMPLE_FMT_S64P: v = static_cast<std::int16_t>(read_sample<std::int64_t>(p) >> 48); break;
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP: v = from_float(read_sample<float>(p)); break;
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_DBLP: v = from_float(read_sample<double>(p)); break;
        default: return false;
      }
      *dst++ = v;
    }
  }
  return true;
}

// Low byte first, as RIFF requires, whatever the byte order of the machine: 0x1234 becomes 34 12.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The array type admits four-character literals; the fifth element is the terminating NUL, which
// is not written.
void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }
// Overwrites four bytes already in the vector, so at + 4 must not exceed its size. Used to fill in
// lengths written as 0 at first.
void set_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Looks only at the two tags, skipping the size field at bytes 4 to 7; the size test keeps both
// comparisons inside the input.
bool is_riff_wave(std::span<const std::uint8_t> bytes) noexcept {
  return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WAVE", 4) == 0;
}

// Unsigned 8-bit audio has its zero level at 128: 0 gives -32768, 128 gives 0 and 255 gives 32512.
std::int16_t from_u8(std::uint8_t x) noexcept { return static_cast<std::int16_t>((static_cast<int>(x) - 128) * 256); }

// Drops the low 16 bits without rounding: 65535 gives 0, 65536 gives 1 and -1 stays -1.
std::int16_t from_s32(std::int32_t x) noexcept { return static_cast<std::int16_t>(x >> 16); }

std::int16_t from_float(double x) noexcept {
  // std::clamp would let a NaN through, and converting it to an integer is undefined, so it
  // becomes silence.
  if (std::isnan(x)) return 0;
  // The outer clamp is needed for full scale: 1.0 * 32768 is one more than an int16 holds, so it
  // becomes 32767, while -1.0 gives exactly -32768. 0.5 gives 16384.
  const double scaled = std::clamp(std::clamp(x, -1.0, 1.0) * 32768.0, -32768.0, 32767.0);
  return static_cast<std::int16_t>(std::trunc(scaled));
}

ListenResult<std::vector<std::uint8_t>> to_wav(std::string_view label, std::span<const std::uint8_t> bytes) {
  // The samples are not examined here, so a WAV of another bit depth or codec is returned byte for
  // byte too.
  if (is_riff_wave(bytes)) return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  return decode_to_wav(label, bytes);
}

ListenResult<std::vector<std::uint8_t>> decode_to_wav(std::string_view label, std::span<const std::uint8_t> bytes) {
  // The libav log level is global to the process, so this silences its other users as well; once
  // is enough.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

  // The I/O context keeps a pointer to this local, so it must be declared before io and stay in
  // place until io is gone.
  MemorySource source{bytes, 0};
  auto* buffer = static_cast<unsigned char*>(av_malloc(READ_AHEAD_BYTES));
  if (buffer == nullptr) return std::unexpected(clip_error(label, "unrecognized/undecodable audio format (out of memory)"));
  std::unique_ptr<AVIOContext, IoContextFree> io(
      avio_alloc_context(buffer, READ_AHEAD_BYTES, 0, &source, &MemorySource::read, nullptr, &MemorySource::seek));
  if (!io) {
    // The context takes over the buffer only when it is created; on failure the buffer is still
    // ours to free.
    av_free(buffer);
    return std::unexpected(clip_error(label, "unrecognized/undecodable audio format (out of memory)"));
  }
  AVFormatContext* raw_format = avformat_alloc_context();
  if (raw_format == nullptr) return std::unexpected(clip_error(label, "unrecognized/undecodable audio format (out of memory)"));
  raw_format->pb = io.get();
  raw_format->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw_format->io_open = &refuse_io_open;
  // The context frees this string itself with libav's allocator, so it must be a heap copy and not
  // the constant.
  raw_format->format_whitelist = av_strdup(FORMAT_WHITELIST);
  if (int rc = avformat_open_input(&raw_format, nullptr, nullptr, nullptr); rc < 0)  // frees the context on failure
    return std::unexpected(clip_error(label, "unrecognized/undecodable audio format (" + av_error_text(rc) + ")"));
  // Declared after io, so it is destroyed first, while its pb is still valid. With the custom I/O
  // flag, closing it leaves pb for io to free.
  std::unique_ptr<AVFormatContext, FormatFree> format(raw_format);
  (void)avformat_find_stream_info(format.get(), nullptr);

  int stream_index = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* par = format->streams[i]->codecpar;
    // Takes the first audio stream whose codec was recognised; cover art and other tracks are
    // passed over.
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) {
      stream_index = static_cast<int>(i);
      break;
    }
  }
  if (stream_index < 0) return std::unexpected(clip_error(label, "no decodable audio track"));

  const AVCodecParameters* par = format->streams[stream_index]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (codec == nullptr)
    return std::unexpected(clip_error(label, std::string("no decoder for this codec (") + avcodec_get_name(par->codec_id) + ")"));
  std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(codec));
  if (!decoder) return std::unexpected(clip_error(label, "no decoder for this codec (out of memory)"));
  // Must come before avcodec_open2: many decoders need the stream's setup data when they are
  // opened.
  if (int rc = avcodec_parameters_to_context(decoder.get(), par); rc < 0)
    return std::unexpected(clip_error(label, "no decoder for this codec (" + av_error_text(rc) + ")"));
  if (int rc = avcodec_open2(decoder.get(), codec, nullptr); rc < 0)
    return std::unexpected(clip_error(label, "no decoder for this codec (" + av_error_text(rc) + ")"));

  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!packet || !frame) return std::unexpected(clip_error(label, "decode error (out of memory)"));

  std::vector<std::int16_t> samples;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 1;

  // Takes every block the decoder has ready.
  auto drain = [&]() -> std::optional<ListenError> {
    for (;;) {
      const int rc = avcodec_receive_frame(decoder.get(), frame.get());
      // EAGAIN means the decoder wants another packet, and EOF that it has been flushed; both end
      // this round without an error.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return std::nullopt;
      if (rc == AVERROR_INVALIDDATA) continue;  // a damaged packet: skipped
      if (rc < 0) return clip_error(label, "decode error (" + av_error_text(rc) + ")");
      const int block_channels = std::max(frame->ch_layout.nb_channels, 1);
      if (frame->sample_rate <= 0 || block_channels > 65535)
        return clip_error(label, "decode error (a block without a usable sample rate or channel count)");
      sample_rate = static_cast<std::uint32_t>(frame->sample_rate);
      channels = static_cast<std::uint16_t>(block_channels);
      if (!append_block(*frame, block_channels, samples))
        return clip_error(label, "decode error (unsupported sample format)");
      av_frame_unref(frame.get());
      // Checked after each block, so a small compressed clip cannot expand without limit; the
      // total passes the cap by at most one block before decoding stops.
      if (samples.size() > MAX_DECODED_SAMPLES)
        return clip_error(label, "decoded audio exceeds the " + std::to_string(MAX_DECODED_BYTES) + "-byte cap");
    }
  };

  for (;;) {
    const int rc = av_read_frame(format.get(), packet.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return std::unexpected(clip_error(label, "read error (" + av_error_text(rc) + ")"));
    if (packet->stream_index != stream_index) {
      av_packet_unref(packet.get());
      continue;
    }
    const int sent = avcodec_send_packet(decoder.get(), packet.get());
    // The decoder holds its own reference to what it needs, so ours is released at once, also when
    // sending failed.
    av_packet_unref(packet.get());
    // A damaged packet does not end the decoding: the loop drains what is ready and goes on to the
    // next one.
    if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN))
      return std::unexpected(clip_error(label, "decode error (" + av_error_text(sent) + ")"));
    if (auto failure = drain()) return std::unexpected(std::move(*failure));
  }
  // Blocks the decoder still holds.
  if (avcodec_send_packet(decoder.get(), nullptr) >= 0) {
    if (auto failure = drain()) return std::unexpected(std::move(*failure));
  }
  // Reached, for example, when the stream held no packets or all of them were skipped as damaged.
  if (samples.empty()) return std::unexpected(clip_error(label, "decoded to zero samples"));
  return encode_wav_i16(samples, sample_rate, channels);
}

ListenResult<std::vector<std::uint8_t>> encode_wav_i16(std::span<const std::int16_t> samples, std::uint32_t sample_rate,
                                                       std::uint16_t channels) {
  if (channels == 0) channels = 1;
  const bool extensible = channels > 2;
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(samples.size()) * 2;
  // 12 bytes of RIFF start, 8 + 16 of format chunk and 8 of data chunk head make 44; the
  // extensible format chunk has 40 bytes instead of 16, which makes 68.
  const std::uint32_t header = extensible ? 68 : 44;
  // The RIFF size field is 32 bits wide and counts all but the file's first 8 bytes. The sum is
  // made in 64 bits, so it cannot wrap before the test.
  if (data_bytes + header - 8 > 0xFFFFFFFFull) return std::unexpected(ListenError::message("WAV finalize (audio too long for a WAV file)"));
  std::vector<std::uint8_t> out;
  out.reserve(header + data_bytes);
  put_tag(out, "RIFF");
  // Filled in at the end, as is the length of the data chunk.
  put_u32(out, 0);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  const std::uint32_t byte_rate = static_cast<std::uint32_t>(static_cast<std::uint64_t>(sample_rate) * channels * 2);
  if (!extensible) {
    put_u32(out, 16);
    put_u16(out, 1);
  } else {
    put_u32(out, 40);
    put_u16(out, 0xFFFE);
  }
  put_u16(out, channels);
  put_u32(out, sample_rate);
  put_u32(out, byte_rate);
  put_u16(out, static_cast<std::uint16_t>(channels * 2));
  put_u16(out, 16);
  if (extensible) {
    // Length of the extension that follows: 2 bytes of valid bits, 4 of channel mask and 16 of
    // subformat.
    put_u16(out, 22);
    put_u16(out, 16);
    // The mask sets one bit per channel from the lowest up, so 6 channels give 0x3F. Channels
    // beyond the 18th get no speaker position.
    const unsigned bits = std::min<unsigned>(channels, 18);
    put_u32(out, (1u << bits) - 1u);
    static constexpr std::uint8_t PCM_SUBFORMAT[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    out.insert(out.end(), PCM_SUBFORMAT, PCM_SUBFORMAT + 16);
  }
  put_tag(out, "data");
  put_u32(out, 0);
  for (std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
  set_u32(out, 4, static_cast<std::uint32_t>(data_bytes + header - 8));
  // The data length is the last field of the header, so it starts at 40 or 64.
  set_u32(out, header - 4, static_cast<std::uint32_t>(data_bytes));
  return out;
}

}  // namespace tovix::listen::transcode
