#pragma once
// Encoded packets kept aside in a file of their own until a recording is joined: one
// stretch of a recording's video, or its whole sound, in the order the encoder gave
// them, with their timestamps in the encoder's time base.
//
// The file has no name: it is made in the output's folder (on the same disk as the
// recording it becomes part of) and disappears when the spool goes, or when the
// process ends however it ends. Packets are stored as their timestamps, flags, bytes
// and side data (the samples an audio encoder's last packet pads with, which the
// container must say). One thread may write while another reads what is there.

#include <cstdint>
#include <filesystem>
#include <mutex>

extern "C" {
#include <libavcodec/packet.h>
}

namespace demopack::host {

class PacketSpool {
 public:
  // Throws VideoError (with the system's error) when no file can be made in `folder`.
  explicit PacketSpool(const std::filesystem::path& folder);
  ~PacketSpool();
  PacketSpool(const PacketSpool&) = delete;
  PacketSpool& operator=(const PacketSpool&) = delete;

  // Appends one packet. Throws VideoError when the write fails (a full disk).
  void Write(const AVPacket& packet);
  // From now on Read gives the packets from the first.
  void Rewind();
  // The next packet into `packet` (replacing what it held); false when every packet
  // written so far has been read.
  bool Read(AVPacket& packet);

 private:
  std::mutex mutex_;
  int fd_ = -1;
  std::uint64_t written_ = 0;  // bytes
  std::uint64_t read_ = 0;     // bytes
};

}  // namespace demopack::host
