/*
 * Gives outputs their final names only when they are complete. A place (open folder, name, and
 * whether the name existed) is looked up once, either early by HeldOutputs or when the OutputFile
 * is made, and Commit later relies on that record to tell a file it may replace from one that
 * appeared meanwhile. Held places sit in a process-wide table behind a mutex, and their owners
 * keep them alive. Hooks report each temporary file as it comes and goes.
 */
#include "host/output_file.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

namespace demopack::host {

namespace fs = std::filesystem;

// Where an output goes: its folder, open, the name in it, and whether that name was
// taken when the place was held.
struct OutputPlace {
  std::shared_ptr<const package::OpenFolder> folder;
  std::string name;
  // Passed on as permission to replace: a name free at this moment must still be free at the
  // commit.
  bool taken = false;
};

namespace {
// Null means nobody is watching.
std::atomic<OutputFileHook> made_hook{nullptr};
std::atomic<OutputFileHook> gone_hook{nullptr};

void Tell(const std::atomic<OutputFileHook>& hook, const fs::path& temporary) {
  if (const auto call = hook.load()) call(temporary);
}

std::shared_ptr<const OutputPlace> PlaceNow(const fs::path& final_path) {
  fs::path file = final_path;
  std::error_code error;
  // A link is followed, so the file goes where the link points. If it can't be resolved, the path
  // is used as given.
  if (fs::is_symlink(fs::symlink_status(final_path, error))) {
    const auto resolved = fs::canonical(final_path, error);
    if (!error) file = resolved;
  }
  auto place = std::make_shared<OutputPlace>();
  try {
    place->folder =
        package::OpenFolder::Open(file.has_parent_path() ? file.parent_path() : fs::path());
  } catch (const package::FileError& e) {
    throw std::runtime_error("cannot create " + final_path.string() + ": " +
                             WriteFailure(e.error()));
  }
  place->name = file.filename().string();
  place->taken = package::IdentityAt(*place->folder, place->name).has_value();
  return place;
}

// The places held now, by the path as given.
struct Held {
  std::mutex mutex;
  // Weak pointers, so the table keeps no folder open by itself. Keys are compared as text: "a.bin"
  // and "./a.bin" are two entries.
  std::map<std::string, std::weak_ptr<const OutputPlace>> places;

  // The caller holds the mutex. Null means the path was never held or its last owner is gone.
  std::shared_ptr<const OutputPlace> Find(const std::string& path) {
    const auto found = places.find(path);
    return found == places.end() ? nullptr : found->second.lock();
  }
};

Held& HeldPlaces() {
  static Held held;
  return held;
}
}  // namespace

void SetOutputFileWatch(OutputFileHook made, OutputFileHook gone) {
  made_hook.store(made);
  gone_hook.store(gone);
}

// out/clip.mp4 becomes out/clip.partial.mp4, so the extension still tells the type.
fs::path PartialNameOf(const fs::path& final_path) {
  fs::path name = final_path.stem();
  name += ".partial";
  name += final_path.extension();
  return final_path.parent_path() / name;
}

OutputError::OutputError(const fs::path& path, int error)
    : OutputError(path, WriteFailure(error)) {}

OutputError::OutputError(const fs::path& path, const std::string& reason)
    : std::runtime_error("cannot write " + path.string() + ": " + reason) {}

OutputTaken::OutputTaken(const fs::path& path, const fs::path& kept_as)
    : OutputError(path,
                  "something else made " + path.string() + " while the run wrote it" +
                      (kept_as.empty() ? std::string()
                                       : "; what was written is kept as " + kept_as.string())) {}

HeldOutputs::HeldOutputs(const std::vector<std::string>& paths) {
  Held& held = HeldPlaces();
  const std::lock_guard lock(held.mutex);
  // Expired entries are swept here, or the table would keep one for every path ever held.
  for (auto it = held.places.begin(); it != held.places.end();) {
    it = it->second.expired() ? held.places.erase(it) : std::next(it);
  }
  for (const auto& path : paths) {
    if (path.empty()) continue;
    auto place = held.Find(path);
    // A path already held shares the existing place, along with its earlier record of whether the
    // name was taken.
    if (!place) {
      place = PlaceNow(path);
      held.places[path] = place;
    }
    places_.push_back(std::move(place));
  }
}

HeldOutputs::~HeldOutputs() = default;
HeldOutputs::HeldOutputs(HeldOutputs&&) noexcept = default;
HeldOutputs& HeldOutputs::operator=(HeldOutputs&&) noexcept = default;

OutputFile::OutputFile(const fs::path& final_path) : final_(final_path) {
  {
    Held& held = HeldPlaces();
    const std::lock_guard lock(held.mutex);
    // A held place wins over a fresh look, so a file that appeared since it was held isn't
    // mistaken for one to replace.
    place_ = held.Find(final_path.string());
  }
  if (!place_) place_ = PlaceNow(final_path);
  try {
    file_ = std::make_unique<package::WholeFile>(place_->folder, place_->name, final_path);
  } catch (const package::FileError& e) {
    throw std::runtime_error("cannot create " + final_path.string() + ": " +
                             WriteFailure(e.error()));
  }
  Tell(made_hook, path());
}

OutputFile::~OutputFile() {
  Discard();
}

void OutputFile::Commit() {
  const fs::path temporary = path();
  try {
    file_->PutInPlace(place_->name, place_->taken, final_);
  } catch (const package::NameTaken&) {
    // What was written is not lost: it is kept under the partial name.
    const auto kept = KeepPartial();
    throw OutputTaken(final_, kept);
  } catch (const package::FileError& e) {
    Tell(gone_hook, temporary);
    throw OutputError(final_, e.error());
  }
  Tell(gone_hook, temporary);
}

fs::path OutputFile::KeepPartial() {
  const fs::path temporary = path();
  const auto partial = PartialNameOf(fs::path(place_->name)).string();
  try {
    // Replacing is allowed here, so a partial file left by an earlier run gives way.
    file_->PutInPlace(partial, /*replace=*/true, PartialNameOf(final_));
  } catch (...) {
    Tell(gone_hook, temporary);
    throw;
  }
  Tell(gone_hook, temporary);
  return PartialNameOf(final_);
}

void OutputFile::Discard() {
  // The destructor comes through here after a commit too, when nothing is left to remove.
  if (!file_->pending()) return;
  const fs::path temporary = path();
  file_->Discard();
  Tell(gone_hook, temporary);
}

// Names all the files or none. The pointers must stay valid throughout, and their order decides
// which failure is reported.
void CommitTogether(std::span<OutputFile* const> files) {
  std::size_t named = 0;
  try {
    for (; named < files.size(); ++named) {
      OutputFile& file = *files[named];
      file.file_->PutInPlace(file.place_->name, file.place_->taken, file.final_);
    }
  } catch (...) {
    // named is the index of the file that failed. If the third of three fails it is 2, and files 1
    // and 0 are taken back, newest first.
    for (std::size_t i = named; i-- > 0;) files[i]->file_->TakeBack();
    OutputFile& failed = *files[named];
    try {
      // Rethrown to sort it by type with the failed file's path at hand; other exceptions pass
      // through unchanged.
      throw;
    } catch (const package::NameTaken&) {
      throw OutputTaken(failed.final_);
    } catch (const package::FileError& e) {
      throw OutputError(failed.final_, e.error());
    }
  }
  // Told only once every file has its name, since until then a failure could still take them back.
  for (OutputFile* file : files) Tell(gone_hook, file->path());
}

}  // namespace demopack::host
