// One fuzz input through the readers of what the user hands the program: the command line
// (with an options file it names), an options file alone, or a message file. Whatever scale
// factor comes out is then taken through the window's geometry, which must stay inside the
// window's range for every factor the parser accepts. A fourth kind of input drives the window
// geometry alone, with everything a view holds read from the input (see geometry_harness.h).
//
// Input: a control byte, then the text. The control byte's low two bits choose the reader
// (0: command line, 1: options file, 2: message file, 3: window geometry); its upper bits
// choose the framebuffer size for the geometry of the first two. For the command line the text
// up to the first NUL is the command line and the rest the content of an options file that
// "-config" then reads.
//
// Files are written to the caller's folder. Command lines naming system folders (dev/, proc/,
// sys/) are skipped: "-config /dev/stdin" would wait for input rather than test the parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/command_line.h"
#include "app/message_file.h"
#include "app/options_file.h"
#include "tests/fuzz/geometry_harness.h"

namespace command_line_fuzz {

// The geometry of a session with the options' scale on a 1280 x 994 work area, scrolled as far
// as it goes, for an update of the whole framebuffer and of its last pixel.
inline void RunGeometry(const QRDOptions& options, uint8_t sizeChoice) {
  if (!options.scaling) return;
  geometry_fuzz::Check(options.scaleNum > 0 && options.scaleDen > 0);
  static const IntPoint kSizes[] = {{1, 1}, {320, 240}, {6603, 23743}, {65535, 65535}};
  const IntPoint fb = kSizes[sizeChoice % 4];
  geometry_fuzz::View v;
  v.scale = {options.scaleNum, options.scaleDen};
  v.fit.framebufferWidth = fb.x;
  v.fit.framebufferHeight = fb.y;
  v.fit.workArea = {0, 0, 1280, 994};
  v.fit.frame = {3, 22, 3, 3, 19, 3, 3};
  v.fit.centre = (sizeChoice & 4) != 0;
  v.fit.haveCurrent = true;
  v.fit.current = {100, 100, 640, 480};
  v.client = {1280, 994};
  v.scroll.h.position = v.scroll.v.position = INT32_MAX;
  v.scrollBy = {INT32_MIN, INT32_MAX};
  v.painted = {0, 0, 1280, 994};
  v.pointer = {1279, 993};
  v.screen = {1280, 1024};
  for (const IntRect& changed : {IntRect{0, 0, fb.x, fb.y}, IntRect{fb.x - 1, fb.y - 1, 1, 1}}) {
    v.changed = changed;
    geometry_fuzz::CheckView(v);
  }
}

inline void RunInput(const uint8_t* data, size_t size, const std::string& folder) {
  if (size < 1) return;
  const uint8_t control = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto write = [&folder](const std::string& name, const std::string& content) {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  };
  switch (control & 3) {
    case 0: {
      const size_t nul = text.find('\0');
      std::string line = text.substr(0, nul);
      for (const char* system : {"dev/", "proc/", "sys/"})
        if (line.find(system) != std::string::npos) return;
      if (nul != std::string::npos)
        line += " -config \"" + write("o.qrd", text.substr(nul + 1)) + "\"";
      QRDOptions options;
      const CommandLineResult r = ParseCommandLine(line, options);
      geometry_fuzz::Check(r.exitCode >= 0 && r.exitCode <= 2);
      RunGeometry(options, static_cast<uint8_t>(control >> 2));
      break;
    }
    case 1: {
      QRDOptions options;
      if (!ReadOptionsText(text, options)) {
        // What the command line does after reading the file.
        options.scaling = options.scaleNum != 1 || options.scaleDen != 1;
        if (options.scaling) NormaliseScale(options);
        RunGeometry(options, static_cast<uint8_t>(control >> 2));
      }
      break;
    }
    case 2: {
      const MessageFile m = ReadMessageFile(write("m.xml", text));
      geometry_fuzz::Check(m.valid != !m.error.empty());
      break;
    }
    default:
      geometry_fuzz::CheckView(geometry_fuzz::ReadView(text));
      break;
  }
}

}  // namespace command_line_fuzz
