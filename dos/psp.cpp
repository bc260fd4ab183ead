/*
 * Writes and reads the PSP and the environment block as raw bytes in guest memory. PspView keeps
 * no copy of the fields: its getters go back to memory, so they see what a running program has
 * changed there. The environment functions work apart from it: Encode returns bytes for the caller
 * to place, and Read parses such a block back within a byte limit.
 */
#include "dos/psp.h"

#include <algorithm>

namespace demopack {

void PspView::Build(const PspFields& fields) {
  memory_.Fill(Memory::Linear(segment_, 0), psp::kBytes, 0);
  memory_.Write8(At(psp::kExitCall), psp::kInt);
  memory_.Write8(At(psp::kExitCall + 1), psp::kExitVector);
  memory_.Write16(At(psp::kMemoryTop), fields.memory_top);
  memory_.Write16(At(psp::kParent), fields.parent);
  // The whole table is written, because the zeros left by Fill would name system file 0 instead of
  // an unused entry.
  for (std::size_t n = 0; n < psp::kHandles; ++n) {
    set_handle(n, n < fields.handles.size() ? fields.handles[n] : psp::kUnusedHandle);
  }
  set_environment(fields.environment);
  memory_.Write16(At(psp::kHandleCount), static_cast<std::uint16_t>(psp::kHandles));
  memory_.WriteFarPtr(At(psp::kHandlePointer), FarPtr{psp::kHandleTable, segment_});

  // At most 126 characters fit: the text starts at 81h, so the CR then lands on FFh, the last byte
  // of the PSP.
  const auto length = std::min(fields.tail.size(), psp::kMaxTail);
  memory_.Write8(At(psp::kTailLength), static_cast<std::uint8_t>(length));
  for (std::size_t i = 0; i < length; ++i) {
    memory_.Write8(At(static_cast<std::uint16_t>(psp::kTailText + i)),
                   static_cast<std::uint8_t>(fields.tail[i]));
  }
  memory_.Write8(At(static_cast<std::uint16_t>(psp::kTailText + length)), psp::kTailEnd);
}

std::uint8_t PspView::handle(std::size_t n) const {
  if (n >= psp::kHandles) return psp::kUnusedHandle;
  return memory_.Read8(At(static_cast<std::uint16_t>(psp::kHandleTable + n)));
}

// Without the range check, entry 20 would land on 2Ch, the low byte of the environment segment.
void PspView::set_handle(std::size_t n, std::uint8_t system_file) {
  if (n >= psp::kHandles) return;
  memory_.Write8(At(static_cast<std::uint16_t>(psp::kHandleTable + n)), system_file);
}

std::string PspView::tail() const {
  const auto length = std::min<std::size_t>(tail_length(), psp::kMaxTail);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text.push_back(
        static_cast<char>(memory_.Read8(At(static_cast<std::uint16_t>(psp::kTailText + i)))));
  }
  return text;
}

namespace environment {

std::size_t EncodedSize(std::span<const std::string> strings,
                        std::optional<std::string_view> program_path) {
  // For example, "A=1" takes 1 + 4 = 5 bytes; the path "C:\X.EXE" adds 2 + 8 + 1 = 11, making 16.
  std::size_t size = strings.empty() ? 2 : 1;
  for (const auto& s : strings) size += s.size() + 1;
  if (program_path) size += 2 + program_path->size() + 1;
  return size;
}

// No string may be empty, since Read would take its lone NUL for the end mark.
std::vector<std::uint8_t> Encode(std::span<const std::string> strings,
                                 std::optional<std::string_view> program_path) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(EncodedSize(strings, program_path));
  for (const auto& s : strings) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
  }
  if (strings.empty()) bytes.push_back(0);
  bytes.push_back(0);
  if (program_path) {
    bytes.push_back(static_cast<std::uint8_t>(kPathMarker & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(kPathMarker >> 8));
    bytes.insert(bytes.end(), program_path->begin(), program_path->end());
    bytes.push_back(0);
  }
  return bytes;
}

Contents Read(const Memory& memory, std::uint16_t segment, std::size_t limit) {
  limit = std::min(limit, kMaxBytes);
  const std::uint32_t base = Memory::Linear(segment, 0);
  auto byte = [&](std::size_t i) { return memory.Read8(base + static_cast<std::uint32_t>(i)); };

  Contents contents;
  std::size_t at = 0;
  std::string current;
  while (at < limit) {
    const auto c = byte(at++);
    if (c != 0) {
      current.push_back(static_cast<char>(c));
      continue;
    }
    if (current.empty()) {
      // The end mark. An environment without strings has one empty string first.
      if (at == 1 && at < limit && byte(at) == 0) ++at;
      // Without this mark, the strings completed so far are returned and a cut-off last one is
      // dropped.
      contents.terminated = true;
      break;
    }
    contents.strings.push_back(std::move(current));
    current.clear();
  }
  if (!contents.terminated) return contents;
  if (at + 2 <= limit && (byte(at) | (byte(at + 1) << 8)) == kPathMarker) {
    at += 2;
    std::string path;
    while (at < limit && byte(at) != 0) path.push_back(static_cast<char>(byte(at++)));
    // A path whose NUL lies beyond the limit is left out instead of being returned cut.
    if (at < limit) contents.program_path = std::move(path);
  }
  return contents;
}

// An entry that starts with "=" has an empty name.
std::string_view NameOf(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

}  // namespace environment

}  // namespace demopack
