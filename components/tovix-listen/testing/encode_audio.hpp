// Test and benchmark helper: encodes a generated signal into an audio file image in memory with
// the system's encoders and muxers, so tests hold no binary fixtures.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovix::listen::testing {

// The sample of `channel` at `frame`, in -1..1.
using Signal = std::function<double(int frame, int channel)>;

// Each channel gets its own multiple of `hz`, so channels can be told apart in the decoded result:
// with 440 Hz, channel 0 carries 440 Hz and channel 1 carries 880 Hz.
inline Signal sine(double hz, int rate) {
  return [hz, rate](int frame, int channel) {
    return 0.5 * std::sin(2.0 * M_PI * hz * (channel + 1) * frame / rate);
  };
}

// Encodes `frames` frames; throws std::runtime_error when the system lacks the encoder or muxer.
inline std::vector<std::uint8_t> encode_audio(const char* muxer, AVCodecID codec_id, int rate, int channels, int frames,
                                              const Signal& signal) {
  // FFmpeg calls report failure as a negative code. Zero and positive results are both successes,
  // so only `rc < 0` throws.
  auto check = [](int rc, const char* what) {
    if (rc < 0) throw std::runtime_error(std::string("encode_audio: ") + what + " failed (" + std::to_string(rc) + ")");
  };
  AVFormatContext* oc = nullptr;
  check(avformat_alloc_output_context2(&oc, nullptr, muxer, nullptr), "muxer");
  const AVCodec* codec = avcodec_find_encoder(codec_id);
  if (codec == nullptr) throw std::runtime_error("encode_audio: no encoder");
  AVStream* stream = avformat_new_stream(oc, nullptr);
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  enc->sample_rate = rate;
  av_channel_layout_default(&enc->ch_layout, channels);
  // The encoder's first listed format is taken, which may be planar or interleaved, so the sample
  // loop below handles both.
  enc->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  if (codec_id == AV_CODEC_ID_AAC || codec_id == AV_CODEC_ID_MP3 || codec_id == AV_CODEC_ID_VORBIS)
    enc->bit_rate = 128000;
  // One tick is one sample frame, so a frame's pts is simply the index of its first sample.
  enc->time_base = AVRational{1, rate};
  // Such muxers keep the codec's setup data in the file header instead of in the packets. The flag
  // must be set before the encoder is opened, because that data is produced there.
  if ((oc->oformat->flags & AVFMT_GLOBALHEADER) != 0) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  check(avcodec_open2(enc, codec, nullptr), "encoder");
  check(avcodec_parameters_from_context(stream->codecpar, enc), "parameters");
  // This is only a request: writing the header may let the muxer choose another time base, which
  // is why `drain` rescales every packet.
  stream->time_base = enc->time_base;
  // A real (seekable) file, so that muxers can fill in their headers' sizes at the end.
  std::string name = (std::filesystem::temp_directory_path() / "tovix-encode-XXXXXX").string();
  // mkstemp creates the file and replaces the X's inside `name`, so `name` is the real path from
  // here on. The descriptor isn't needed, as avio opens the file by path.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("encode_audio: temporary file");
  ::close(fd);
  check(avio_open(&oc->pb, name.c_str(), AVIO_FLAG_WRITE), "open");
  check(avformat_write_header(oc, nullptr), "header");

  AVPacket* packet = av_packet_alloc();
  // Writes out every packet the encoder has ready. EAGAIN means it wants more input and EOF that
  // it is fully flushed; both end the loop normally.
  auto drain = [&] {
    for (;;) {
      const int rc = avcodec_receive_packet(enc, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      check(rc, "encode");
      av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // The call takes over the packet's data and leaves the packet blank, so the same one can be
      // received into again.
      check(av_interleaved_write_frame(oc, packet), "write");
    }
  };
  // A frame size of 0 means that the encoder takes blocks of any length, as PCM does.
  const int block = enc->frame_size > 0 ? enc->frame_size : 1024;
  AVFrame* frame = av_frame_alloc();
  for (int at = 0; at < frames; at += block) {
    // Only the last block may be short: 2500 frames in blocks of 1024 are sent as 1024, 1024 and
    // 452.
    const int n = std::min(block, frames - at);
    frame->nb_samples = n;
    frame->format = enc->sample_fmt;
    frame->sample_rate = rate;
    av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
    // The buffer is sized from the sample count, format and layout set just above. The unref after
    // sending clears them, so they are set again for each block.
    check(av_frame_get_buffer(frame, 0), "frame");
    const bool planar = av_sample_fmt_is_planar(enc->sample_fmt) != 0;
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < channels; ++c) {
        const double x = signal(at + i, c);
        // Planar formats have one buffer per channel, indexed by frame. Interleaved ones share
        // buffer 0: in stereo, frame 3 of channel 1 is at 3 * 2 + 1 = 7.
        const std::size_t index = planar ? static_cast<std::size_t>(i) : static_cast<std::size_t>(i * channels + c);
        std::uint8_t* base = frame->extended_data[planar ? c : 0];
        switch (enc->sample_fmt) {
          case AV_SAMPLE_FMT_S16:
          case AV_SAMPLE_FMT_S16P: reinterpret_cast<std::int16_t*>(base)[index] = static_cast<std::int16_t>(x * 32767); break;
          case AV_SAMPLE_FMT_S32:
          case AV_SAMPLE_FMT_S32P:
            reinterpret_cast<std::int32_t*>(base)[index] = static_cast<std::int32_t>(x * 2147483647.0);
            break;
          case AV_SAMPLE_FMT_FLT:
          case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(base)[index] = static_cast<float>(x); break;
          default: throw std::runtime_error("encode_audio: sample format");
        }
      }
    }
    frame->pts = at;
    check(avcodec_send_frame(enc, frame), "send");
    av_frame_unref(frame);
    drain();
  }
  // A null frame marks the end of input. The encoder then releases the packets it held back, and
  // `drain` runs until EOF.
  check(avcodec_send_frame(enc, nullptr), "flush");
  drain();
  // The trailer needs the file still open, since muxers may go back to patch the header. Closing
  // then flushes the buffered bytes, so it has to come before the file is read.
  check(av_write_trailer(oc), "trailer");
  avio_closep(&oc->pb);
  std::ifstream in(name, std::ios::binary);
  std::vector<std::uint8_t> out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(name);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&enc);
  avformat_free_context(oc);
  return out;
}

// A canonical 16-bit PCM WAV image of `samples` (interleaved).
inline std::vector<std::uint8_t> pcm16_wav(const std::vector<std::int16_t>& samples, std::uint32_t rate,
                                           std::uint16_t channels) {
  // The 44 header bytes are 12 for RIFF and WAVE, 24 for the format chunk and 8 for the data
  // chunk's name and size.
  std::vector<std::uint8_t> out(44 + samples.size() * 2);
  // Stores the lowest byte first, as WAV requires: 44100 (0xAC44) becomes 44 AC 00 00.
  auto u32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  auto u16 = [&](std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  std::memcpy(out.data(), "RIFF", 4);
  // The RIFF size leaves out its own 8 bytes of name and size: 100 samples make a 244-byte image
  // and a field of 236.
  u32(4, static_cast<std::uint32_t>(out.size() - 8));
  std::memcpy(out.data() + 8, "WAVEfmt ", 8);
  u32(16, 16);
  u16(20, 1);
  u16(22, channels);
  u32(24, rate);
  // Bytes per second: 44100 Hz stereo gives 44100 * 2 * 2 = 176400. The next field is the size of
  // one frame, here 4.
  u32(28, rate * channels * 2);
  u16(32, static_cast<std::uint16_t>(channels * 2));
  u16(34, 16);
  std::memcpy(out.data() + 36, "data", 4);
  u32(40, static_cast<std::uint32_t>(samples.size() * 2));
  std::memcpy(out.data() + 44, samples.data(), samples.size() * 2);
  return out;
}

}  // namespace tovix::listen::testing
