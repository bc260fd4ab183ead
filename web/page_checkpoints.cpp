/*
 * Connects the page's runs to the generic checkpoint store. Use hands the store a text that
 * identifies the run and a maker for its parked runs; Serve takes one of those back as a PageRun
 * and joins it to the page by setting the link's `page`, the one field that switches every answer
 * but Wait and EndsOnTheWay.
 */
#include "web/page_checkpoints.h"

#include <fstream>
#include <iterator>
#include <string>

namespace demopack::web {

namespace {

// What a parked run sees of the page (see page_checkpoints.h).
class ParkedLink : public PageLink {
 public:
  explicit ParkedLink(package::ParkedRun& parked) : parked_(parked) {}
  void Sound(std::span<const std::int16_t> samples) override {
    if (page != nullptr) page->Sound(samples);
  }
  void Wait() override { parked_.Wait(); }
  // Without a page the target is the largest 64-bit value, so no count of samples makes PageRun
  // wait for sound.
  std::uint64_t SoundTarget() override { return page != nullptr ? page->SoundTarget() : ~0ull; }
  bool StopWanted() override { return page != nullptr ? page->StopWanted() : parked_.dropping(); }
  void Held(std::uint64_t number) override {
    if (page != nullptr) page->Held(number);
  }
  void Arrived(std::uint64_t number) override {
    if (page != nullptr) page->Arrived(number);
  }
  bool EndsOnTheWay(std::uint64_t number) override { return parked_.OnTheWay(number); }

  // Not owned: the page's link must outlive the run it is set for.
  PageLink* page = nullptr;  // once it serves a seek

 private:
  package::ParkedRun& parked_;
};

// A run that is only built is seen from no frame at all.
constexpr std::uint64_t kNeverSeen = std::uint64_t{1} << 62;

std::string FileText(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

void PageCheckpoints::Use(const PageRunOptions& options) {
  // Which run: its commands, its clock and sound, and the tune's bytes themselves.
  std::string identity;
  for (const auto& command : options.commands) identity += command + '\n';
  identity += options.virtual_clock ? "virtual\n" : "page\n";
  identity += options.listen ? "heard\n" : "unheard\n";
  // The bytes count as well as the path, so a new tune under the same name gives another identity.
  identity += options.tune_host_path + '\n' + FileText(options.tune_host_path);
  PageRunOptions parked = options;
  // PageRun is quiet from `start_at` 1 on and stays so until that frame; GoOnTo later puts the
  // sought frame here.
  parked.start_at = kNeverSeen;
  parked.stop_after = 0;
  checkpoints_.Use(
      std::move(identity),
      [parked](package::ParkedRun& link) -> std::unique_ptr<package::ParkableRun> {
        return std::make_unique<PageRun>(parked, std::make_unique<ParkedLink>(link));
      },
      options.start_at == 0);
}

std::optional<PageCheckpoints::Served> PageCheckpoints::Serve(PageLink& page, std::uint64_t frame) {
  auto parked = checkpoints_.Take(frame);
  if (!parked) return std::nullopt;
  const auto from = parked->at();
  auto run = parked->Serve(frame);
  if (!run) return std::nullopt;
  // The cast holds because the maker in Use builds nothing but PageRun, each with a ParkedLink.
  auto page_run = std::unique_ptr<PageRun>(static_cast<PageRun*>(run.release()));
  static_cast<ParkedLink&>(page_run->link()).page = &page;
  return Served{std::move(parked), std::move(page_run), from};
}

}  // namespace demopack::web
