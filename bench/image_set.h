#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "codec_support/image_files.h"
#include "codec_support/images.h"

namespace bench {

// The synthetic images asked for, at 32 bits per pixel, then the benchmark image files that are
// present: screens, a grey slice and the photo, the content a user's frames hold.
inline std::vector<quarlin_test::SpeedImage> image_set(
    std::initializer_list<quarlin_test::Content> synthetic) {
  using quarlin_test::Content;
  std::vector<quarlin_test::SpeedImage> images;
  for (Content content : synthetic) {
    const int width = content == Content::screen ? 1920 : content == Content::medical ? 2048 : 1024;
    const int height = content == Content::screen ? 1080 : width;
    images.push_back({std::string(quarlin_test::content_name(content)) + " " +
                          std::to_string(width) + "x" + std::to_string(height),
                      quarlin_test::make_image(content, width, height, 32, 1)});
  }
  for (const char* file : {"desktop-1080p-rgb.png", "ct-slice-1080p-grey8.png",
                           "desktop-2048-rgb.png", "photo-2048-rgb.png"}) {
    quarlin_test::Image image = quarlin_test::load_image_file(
        std::string(quarlin_test::default_image_folder()) + "/" + file, 32);
    if (image.width) images.push_back({file, std::move(image)});
  }
  return images;
}

}  // namespace bench
