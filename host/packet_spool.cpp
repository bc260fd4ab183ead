/*
 * Each packet is packed into one contiguous record, header first, and appended to an unnamed file;
 * reading walks the records from one header to the next. Two byte offsets drive it: the end of
 * what was written completely, and the start of the next record to read. One mutex guards both and
 * is held through the file calls, which take explicit positions, so writer and reader never
 * disturb each other through the descriptor's own file position.
 */
#include "host/packet_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/video_encoder.h"

namespace demopack::host {
namespace {

// What precedes a packet's bytes.
struct Record {
  // Stored as raw memory and read back through the same open descriptor, so field order and byte
  // order need no conversion. The fields fill 40 bytes without padding.
  std::int64_t pts;
  std::int64_t dts;
  std::int64_t duration;
  std::int32_t flags;
  std::int32_t size;
  std::int32_t side_data_elements;  // each a SideData and its bytes, after the packet's
  std::int32_t bytes;               // the record's, this header included
};

struct SideData {
  std::int32_t type;
  std::int32_t size;
};

[[noreturn]] void Fail(const std::string& what, int error) {
  throw VideoError("video: " + what + ": " + std::string(std::strerror(error)), error);
}

// A file in `folder` that no name leads to.
int AnonymousFile(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Only errors that can mean O_TMPFILE is unsupported go on to the fallback. Others, such as a
  // full disk or a refused permission, return -1 with errno intact for the caller's message.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without O_TMPFILE: a name of its own, removed at once.
  std::string name = (folder / ".demopack-stretch-XXXXXX").string();
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  // mkostemp has written the real name into `name`, and the open descriptor keeps the file alive
  // after the unlink.
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

void Append(std::vector<std::uint8_t>& out, const void* bytes, std::size_t size) {
  const auto* from = static_cast<const std::uint8_t*>(bytes);
  out.insert(out.end(), from, from + size);
}

}  // namespace

PacketSpool::PacketSpool(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which open would reject.
  const std::filesystem::path where = folder.empty() ? "." : folder;
  fd_ = AnonymousFile(where);
  // Throwing here means the destructor does not run, so close never sees -1.
  if (fd_ < 0) Fail("cannot keep encoded packets in " + where.string(), errno);
}

PacketSpool::~PacketSpool() { ::close(fd_); }

void PacketSpool::Write(const AVPacket& packet) {
  // Room for the header is left first and filled last, since the record's length is known only
  // after the side data. A 1000-byte packet with one 10-byte side data element takes 40 + 1000 + 8
  // + 10 = 1058 bytes.
  std::vector<std::uint8_t> bytes(sizeof(Record));
  Append(bytes, packet.data, static_cast<std::size_t>(packet.size));
  for (int i = 0; i < packet.side_data_elems; ++i) {
    const AVPacketSideData& side = packet.side_data[i];
    const SideData header{static_cast<std::int32_t>(side.type), static_cast<std::int32_t>(side.size)};
    Append(bytes, &header, sizeof header);
    Append(bytes, side.data, side.size);
  }
  const Record record{packet.pts,  packet.dts,           packet.duration,
                      packet.flags, packet.size, packet.side_data_elems,
                      static_cast<std::int32_t>(bytes.size())};
  std::memcpy(bytes.data(), &record, sizeof record);
  std::lock_guard lock(mutex_);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto wrote = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(written_ + done));
    if (wrote < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno and would loop forever, so it counts as EIO. After a
    // failure written_ has not moved: the reader never sees the partial record, and a later Write
    // starts over it.
    if (wrote <= 0) Fail("cannot keep encoded packets", wrote < 0 ? errno : EIO);
    done += static_cast<std::size_t>(wrote);
  }
  written_ += bytes.size();  // only now may it be read
}

void PacketSpool::Rewind() {
  std::lock_guard lock(mutex_);
  read_ = 0;
}

bool PacketSpool::Read(AVPacket& packet) {
  std::lock_guard lock(mutex_);
  // False is not final: a later Write makes Read succeed again.
  if (read_ >= written_) return false;
  const auto get = [&](void* to, std::size_t size, std::uint64_t at) {
    std::size_t done = 0;
    while (done < size) {
      const auto got = ::pread(fd_, static_cast<std::uint8_t*>(to) + done, size - done,
                               static_cast<off_t>(at + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) Fail("cannot read encoded packets back", got < 0 ? errno : EIO);
      done += static_cast<std::size_t>(got);
    }
  };
  Record record{};
  get(&record, sizeof record, read_);
  if (record.size < 0 || record.bytes < static_cast<std::int32_t>(sizeof record)) {
    Fail("cannot read encoded packets back", EIO);
  }
  // av_new_packet overwrites the fields without freeing, so the old buffer must be released first.
  av_packet_unref(&packet);
  if (av_new_packet(&packet, record.size) < 0) Fail("cannot read encoded packets back", ENOMEM);
  std::uint64_t at = read_ + sizeof record;
  get(packet.data, static_cast<std::size_t>(record.size), at);
  at += static_cast<std::uint64_t>(record.size);
  for (int i = 0; i < record.side_data_elements; ++i) {
    SideData header{};
    get(&header, sizeof header, at);
    at += sizeof header;
    if (header.size < 0) Fail("cannot read encoded packets back", EIO);
    std::uint8_t* bytes = av_packet_new_side_data(
        &packet, static_cast<AVPacketSideDataType>(header.type), static_cast<std::size_t>(header.size));
    if (bytes == nullptr) Fail("cannot read encoded packets back", ENOMEM);
    get(bytes, static_cast<std::size_t>(header.size), at);
    at += static_cast<std::uint64_t>(header.size);
  }
  // Set after av_new_packet, which resets these fields to defaults. Stream index and time base are
  // not in the record.
  packet.pts = record.pts;
  packet.dts = record.dts;
  packet.duration = record.duration;
  packet.flags = record.flags;
  // Moved only after the whole record was read, so a Read that throws leaves the offset on the
  // same record.
  read_ += static_cast<std::uint64_t>(record.bytes);
  return true;
}

}  // namespace demopack::host
