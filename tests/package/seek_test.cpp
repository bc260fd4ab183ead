// Seeking in a run (package/seek.h): the frames after a seek are the straight run's
// frames and the sound from there its sound, from a checkpoint or from the start.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "package/rig.h"
#include "package/seek.h"

namespace demopack::package {
namespace {

using FrameBytes = std::vector<std::uint8_t>;

FrameBytes BytesOf(const FrameEvent& event) {
  FrameBytes bytes(event.frame_buffer.begin(), event.frame_buffer.end());
  for (const auto& entry : *event.dac) {
    bytes.insert(bytes.end(), {entry.red, entry.green, entry.blue});
  }
  return bytes;
}

// What a run shows and plays from the moment it is attached to, until `frames` frames
// were shown.
struct Seen {
  std::vector<FrameBytes> frames;
  std::vector<std::int16_t> sound;
  Registration frame_watch;
  Registration sound_watch;

  void Attach(Rig& rig, std::size_t count) {
    frame_watch = rig.machine().AddFrameObserver([this, &rig, count](const FrameEvent& event) {
      frames.push_back(BytesOf(event));
      if (frames.size() == count) rig.machine().RequestStop();
    });
    sound_watch = rig.card()->AddSink([this](std::span<const std::int16_t> samples) {
      sound.insert(sound.end(), samples.begin(), samples.end());
    });
  }
};

constexpr std::size_t kFramesCompared = 3;

class Seek : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The package straight through: every frame and all its sound.
    Rig rig({});
    straight_ = new Seen;
    straight_->Attach(rig, ~std::size_t{0});
    rig.RunCommands();
    straight_->frame_watch.Reset();
    straight_->sound_watch.Reset();
  }
  static void TearDownTestSuite() { delete straight_; }

  static void ExpectAsStraight(const Seen& seen, std::uint64_t frame) {
    ASSERT_EQ(seen.frames.size(), kFramesCompared);
    for (std::size_t i = 0; i < kFramesCompared; ++i) {
      EXPECT_TRUE(seen.frames[i] == straight_->frames[frame - 1 + i]) << "frame " << frame + i;
    }
    const auto start = 2 * RunAccount::SoundStartOf(frame);
    ASSERT_GE(seen.sound.size(), 2 * 684 * (kFramesCompared - 1));
    ASSERT_LE(start + seen.sound.size(), straight_->sound.size());
    EXPECT_TRUE(std::equal(seen.sound.begin(), seen.sound.end(), straight_->sound.begin() + static_cast<std::ptrdiff_t>(start)))
        << "the sound from frame " << frame;
  }

  static Seen* straight_;
};
Seen* Seek::straight_ = nullptr;

TEST_F(Seek, FramesAndSoundAreTheStraightRunsFromTheCheckpointsAndFromTheStart) {
  Seeker seeker({});
  ASSERT_EQ(seeker.frames(), 4476u);
  while (seeker.Work(1000)) {
  }
  struct Case {
    std::uint64_t frame;
    std::uint64_t from;  // the checkpoint it goes on from
  };
  for (const auto& c : {Case{1, 0}, Case{2, 0}, Case{462, 0}, Case{1000, 0}, Case{1001, 1000},
                        Case{2345, 2000}, Case{4001, 4000}, Case{4473, 4000}}) {
    SCOPED_TRACE(c.frame);
    auto sought = seeker.Seek(c.frame);
    EXPECT_EQ(sought->frame(), c.frame);
    EXPECT_EQ(sought->from(), c.from);
    Seen seen;
    seen.Attach(sought->rig(), kFramesCompared);
    EXPECT_EQ(sought->Play(), 0);
    ExpectAsStraight(seen, c.frame);
    while (seeker.Work(1000)) {  // the checkpoint taken is built again
    }
  }
}

TEST_F(Seek, ARunNeverLetGoEndsWhereItStands) {
  Seeker seeker({});
  for (const std::uint64_t frame : {1, 700, 999999}) {
    auto sought = seeker.Seek(frame);
    EXPECT_EQ(sought->frame(), std::min<std::uint64_t>(frame, 4476));
  }
}

// The previous and next program keys over the package's chapters (RECFILL 1, GLOWTYPE
// 462, HYPZOOM 3498, LOGOSHOW 4198).
TEST(ProgramKeys, GoToTheProgramsFirstFrameOrTheOneBeforeAndToTheNext) {
  Seeker seeker({});
  const auto& programs = seeker.programs();
  struct Case {
    std::uint64_t frame, back;
    std::optional<std::uint64_t> on;
  };
  for (const auto& c : {Case{1, 1, 462}, Case{300, 1, 462}, Case{462, 1, 3498}, Case{463, 462, 3498},
                        Case{4198, 3498, std::nullopt}, Case{4476, 4198, std::nullopt}}) {
    EXPECT_EQ(ProgramBackFrom(programs, c.frame), c.back) << c.frame;
    EXPECT_EQ(ProgramOnFrom(programs, c.frame), c.on) << c.frame;
  }
}

}  // namespace
}  // namespace demopack::package
