// The tune player on MOD bytes.
//
// Properties: a load either fails cleanly (nothing loaded, a message, silence from
// Render, no channels) or succeeds with channels; a loaded tune renders: Render
// reports at most the frames asked for and leaves silence after the ones it reports,
// and after Stop it reports none and gives silence only.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "driver/tune_player.h"
#include "fuzz/fuzz_support.h"

using namespace demopack;
using namespace demopack::driver;

namespace {

constexpr std::size_t kFrames = 1024;

bool SilentFrom(const std::vector<std::int16_t>& samples, std::size_t from) {
  return std::all_of(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end(),
                     [](std::int16_t s) { return s == 0; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TunePlayer player;
  // The last bytes, when there are enough, also set the channels.
  if (size >= 8) {
    for (std::size_t ch = 0; ch < TunePlayer::kControlledChannels; ++ch) {
      player.SetChannelLevel(ch, ChannelLevel{data[size - 1 - ch]});
      player.SetChannelPan(ch, ChannelPan{data[size - 5 - ch]});
    }
  }
  const auto result = player.Load(fuzz::Bytes(data, size));
  std::vector<std::int16_t> samples(kFrames * 2, 1);
  if (!result) {
    fuzz::Require(!player.IsLoaded() && player.ChannelCount() == 0, "a failed load loads nothing");
    fuzz::Require(!result.message().empty(), "a failed load says why");
    player.Start();
    fuzz::Require(player.Render(samples) == 0 && SilentFrom(samples, 0),
                  "nothing loaded renders silence");
    return 0;
  }
  fuzz::Require(player.IsLoaded() && player.ChannelCount() > 0, "a loaded tune has channels");
  fuzz::Require(result.message().empty(), "a load that worked has no message");
  player.Start();
  for (int round = 0; round < 2; ++round) {
    std::fill(samples.begin(), samples.end(), std::int16_t{1});
    const auto frames = player.Render(samples);
    fuzz::Require(frames <= kFrames, "at most the frames asked for");
    fuzz::Require(SilentFrom(samples, frames * 2), "silence after the frames reported");
  }
  player.Stop();
  std::fill(samples.begin(), samples.end(), std::int16_t{1});
  fuzz::Require(player.Render(samples) == 0 && SilentFrom(samples, 0), "a stopped tune is silent");
  return 0;
}
