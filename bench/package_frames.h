#pragma once
// The package's frames for the encoder benchmarks: every frame it shows, as the
// recorder sees it, made once on virtual time; a frame equal to the one before it
// shares its storage.

#include <memory>
#include <string_view>
#include <vector>

#include "app/session.h"
#include "display/closing_frame.h"
#include "display/display_image.h"
#include "machine/clock.h"

namespace demopack::bench {

inline const std::vector<std::shared_ptr<const display::DisplayFrame>>& PackageFrames() {
  static const auto frames = [] {
    std::vector<std::shared_ptr<const display::DisplayFrame>> out;
    app::RunOptions options;
    options.headless = true;
    options.mute = true;
    options.console_out = [](std::string_view) {};
    app::Session session(options);
    display::DisplayFrame frame;
    const auto keep = [&out](const display::DisplayFrame& f) {
      if (out.empty() || *out.back() != f) {
        out.push_back(std::make_shared<const display::DisplayFrame>(f));
      } else {
        out.push_back(out.back());
      }
    };
    const auto observer = session.machine().AddFrameObserver([&](const FrameEvent& event) {
      display::RenderDisplay(event, frame);
      keep(frame);
    });
    session.RunCommands();
    if (auto closing =
            display::ClosingFrame(session.machine(), out.empty() ? nullptr : out.back().get())) {
      keep(*closing);
    }
    return out;
  }();
  return frames;
}

}  // namespace demopack::bench
