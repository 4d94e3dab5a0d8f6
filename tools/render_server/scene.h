// What the server shows: a sequence of frames, one per animation step.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame.h"

namespace render_server {

// Content that moved unchanged between two consecutive steps (sent as CopyRect when the
// client takes it).
struct Move {
  Rect from, to;
};

class Scene {
 public:
  virtual ~Scene() = default;
  // The frame of animation step `step` at the scene's current size.
  virtual void Render(int step, Frame& out) = 0;
  virtual std::optional<Move> MoveAt(int step) const {
    (void)step;
    return std::nullopt;
  }
  virtual void Resize(int width, int height) = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual std::string Name() const = 0;
};

// The synthetic scene typical of this product: a greyscale slice through a body with smooth
// tissue, noisy texture and bright structures; annotation text in the corners; and a
// measurement overlay that travels across it. Slices change every few steps and the whole
// animation repeats, so that the same images come again. Deterministic for its parameters.
std::unique_ptr<Scene> MakeSyntheticScene(int width, int height);

// A still scene: one slice, no overlay, no counters. Every step is the same frame.
std::unique_ptr<Scene> MakeStillScene(int width, int height);

// A cine loop through the volume: every step shows the next of many slices, whole, without
// annotations; no image repeats within the loop's length.
std::unique_ptr<Scene> MakeCineScene(int width, int height);

// The image files of a folder (PNG, JPEG, PPM, PGM, BMP), in name order, each shown for `hold`
// steps. The screen takes the first image's size unless width and height are given. Returns
// nullptr with *error set when the folder holds no readable image.
std::unique_ptr<Scene> MakeImageFolderScene(const std::string& folder, int width, int height,
                                            int hold, std::string* error);

}  // namespace render_server
