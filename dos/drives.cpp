#include "dos/drives.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace demopack {

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Upper(x) == Upper(y); });
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsRefusedInName(char c) {
  constexpr std::string_view kRefused = "\"*+,:;<=>?[]|";
  return static_cast<unsigned char>(c) < 0x20 || kRefused.find(c) != std::string_view::npos;
}

std::optional<std::size_t> DriveIndex(char letter) {
  if (!IsLetter(letter)) return std::nullopt;
  return static_cast<std::size_t>(Upper(letter) - 'A');
}

// The entry of `folder` whose name matches `component`, symbolic links left out.
std::optional<std::filesystem::path> FindEntry(const std::filesystem::path& folder,
                                               std::string_view component) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<std::string> best;
  bool best_exact = false;
  for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    const auto name = it->path().filename().string();
    if (!SameNameIgnoringCase(name, component)) continue;
    std::error_code status_ec;
    const auto status = it->symlink_status(status_ec);
    if (status_ec || std::filesystem::is_symlink(status)) continue;
    const bool exact = name == component;
    if (!best || (exact && !best_exact) || (exact == best_exact && name < *best)) {
      best = name;
      best_exact = exact;
    }
  }
  if (!best) return std::nullopt;
  return folder / *best;
}

HostEntryKind KindOf(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec) return HostEntryKind::kOther;
  if (std::filesystem::is_regular_file(status)) return HostEntryKind::kFile;
  if (std::filesystem::is_directory(status)) return HostEntryKind::kDirectory;
  return HostEntryKind::kOther;
}

ResolvedPath Fail(DosError error) { return ResolvedPath{error, {}, HostEntryKind::kOther}; }

}  // namespace

void DriveMap::Map(char letter, const std::filesystem::path& folder) {
  const auto index = DriveIndex(letter);
  if (!index) throw std::invalid_argument(std::string("not a drive letter: ") + letter);
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(folder, ec);
  if (ec || !std::filesystem::is_directory(canonical, ec)) {
    throw std::invalid_argument("drive " + std::string(1, Upper(letter)) + ": \"" +
                                folder.string() + "\" is not a folder");
  }
  roots_[*index] = canonical;
}

void DriveMap::MapOption(std::string_view option) {
  if (option.size() < 3 || option[1] != '=' || !IsLetter(option[0])) {
    throw std::invalid_argument("a drive is given as LETTER=FOLDER, e.g. C=demo, not \"" +
                                std::string(option) + "\"");
  }
  Map(option[0], std::filesystem::path(std::string(option.substr(2))));
}

void DriveMap::Unmap(char letter) {
  if (const auto index = DriveIndex(letter)) roots_[*index].reset();
}

std::optional<std::filesystem::path> DriveMap::Root(char letter) const {
  const auto index = DriveIndex(letter);
  if (!index) return std::nullopt;
  return roots_[*index];
}

ResolvedPath DriveMap::Locate(std::string_view dos_path) const {
  if (dos_path.empty() || dos_path.size() > kMaxPathLength) return Fail(DosError::kPathNotFound);
  for (char c : dos_path) {
    if (static_cast<unsigned char>(c) < 0x20) return Fail(DosError::kPathNotFound);
  }

  char drive = kDefaultDrive;
  std::string_view rest = dos_path;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (!IsLetter(rest[0])) return Fail(DosError::kPathNotFound);
    drive = Upper(rest[0]);
    rest.remove_prefix(2);
  }
  const auto root = Root(drive);
  if (!root) return Fail(DosError::kPathNotFound);

  // Split into components; a leading separator means the root (as does none).
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto stop = std::find_if(rest.begin() + static_cast<std::ptrdiff_t>(start), rest.end(),
                                   IsSeparator) -
                      rest.begin();
    pieces.push_back(rest.substr(start, static_cast<std::size_t>(stop) - start));
    if (static_cast<std::size_t>(stop) == rest.size()) break;
    start = static_cast<std::size_t>(stop) + 1;
  }
  if (!rest.empty() && IsSeparator(rest.front())) pieces.erase(pieces.begin());
  bool names_directory = false;
  if (!pieces.empty() && pieces.back().empty()) {
    names_directory = true;
    pieces.pop_back();
  }

  std::vector<std::string_view> components;
  for (const auto piece : pieces) {
    if (piece.empty()) return Fail(DosError::kPathNotFound);
    if (piece == ".") continue;
    if (piece == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    if (std::any_of(piece.begin(), piece.end(), IsRefusedInName)) {
      return Fail(DosError::kPathNotFound);
    }
    components.push_back(piece);
  }

  std::filesystem::path current = *root;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    const auto found = FindEntry(current, components[i]);
    if (!found) return Fail(last ? DosError::kFileNotFound : DosError::kPathNotFound);
    if (!last && KindOf(*found) != HostEntryKind::kDirectory) {
      return Fail(DosError::kPathNotFound);
    }
    current = *found;
  }
  const auto kind = KindOf(current);
  if (names_directory && kind != HostEntryKind::kDirectory) return Fail(DosError::kPathNotFound);
  return ResolvedPath{DosError::kNone, current, kind};
}

std::optional<std::filesystem::path> DriveMap::Resolve(std::string_view dos_path) const {
  auto located = Locate(dos_path);
  if (!located.ok() || located.kind == HostEntryKind::kOther) return std::nullopt;
  return std::move(located.host);
}

std::optional<std::vector<std::uint8_t>> DriveMap::ReadFile(std::string_view dos_path,
                                                            std::size_t max_bytes) const {
  const auto located = Locate(dos_path);
  if (!located.ok() || located.kind != HostEntryKind::kFile) return std::nullopt;
  std::ifstream in(located.host, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  constexpr std::size_t kChunk = 64 * 1024;
  // One byte more than allowed tells a file that is too large.
  const std::size_t limit = max_bytes < SIZE_MAX ? max_bytes + 1 : max_bytes;
  while (true) {
    const auto old_size = bytes.size();
    const auto want = std::min(kChunk, limit - old_size);
    bytes.resize(old_size + want);
    in.read(reinterpret_cast<char*>(bytes.data() + old_size), static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(in.gcount());
    bytes.resize(old_size + got);
    if (bytes.size() > max_bytes) return std::nullopt;
    if (got < want || want == 0) break;
  }
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace demopack
