// One fuzz input through the readers of what the user hands the program: the command line
// (with an options file it names), an options file alone, or a message file. Whatever scale
// factor comes out is then taken through the window's geometry, which must stay inside the
// window's range for every factor the parser accepts.
//
// Input: a control byte, then the text. The control byte's low two bits choose the reader
// (0: command line, 1: options file, 2 and 3: message file); its upper bits choose the
// framebuffer size for the geometry. For the command line the text up to the first NUL is the
// command line and the rest the content of an options file that "-config" then reads.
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
#include "display/window_geometry.h"

namespace command_line_fuzz {

inline void Check(bool holds) {
  if (!holds) std::abort();
}

inline bool InRange(const IntRect& r) {
  const auto in = [](int v) { return v >= -kMaxWindowExtent && v <= kMaxWindowExtent; };
  return in(r.x) && in(r.y) && in(r.width) && in(r.height);
}

// The geometry of a session with this scale on a 1280 x 994 work area, scrolled to its end.
inline void RunGeometry(const QRDOptions& options, uint8_t sizeChoice) {
  if (!options.scaling) return;
  Check(options.scaleNum > 0 && options.scaleDen > 0);
  const ScaleFactor scale{options.scaleNum, options.scaleDen};
  static const IntPoint kSizes[] = {{1, 1}, {320, 240}, {6603, 23743}, {65535, 65535}};
  const IntPoint fb = kSizes[sizeChoice % 4];
  FitInput in;
  in.framebufferWidth = fb.x;
  in.framebufferHeight = fb.y;
  in.scale = scale;
  in.workArea = {0, 0, 1280, 994};
  in.frame = {3, 22, 3, 3, 19, 3, 3};
  in.centre = (sizeChoice & 4) != 0;
  in.haveCurrent = true;
  in.current = {100, 100, 640, 480};
  const WindowPlacement p = ComputeFitWindowToScreen(in);
  Check(InRange(p.outer) && p.outer.width >= 0 && p.outer.height >= 0);

  ScrollState old;
  old.h.position = old.v.position = INT32_MAX;
  const ScrollState s = UpdateScrollRange(old, 1280, 994, fb.x, fb.y, scale);
  for (const ScrollAxis& a : {s.h, s.v})
    Check(a.page >= 0 && a.page <= a.maximum && a.position >= 0 &&
          a.position <= a.maximum - a.page && a.maximum <= kMaxWindowExtent);
  Check(InRange(InvalidationRect({0, 0, fb.x, fb.y}, scale, s)));
  Check(InRange(InvalidationRect({fb.x - 1, fb.y - 1, 1, 1}, scale, s)));
  const PaintBlit b = PaintBlitFor({0, 0, 1280, 994}, scale, s);
  Check(InRange(b.target) && InRange(b.source));
  const IntPoint corner = ClientToFramebuffer({1279, 993}, scale, s);
  Check(corner.x >= 0 && corner.y >= 0);
  const IntPoint edge = EdgeScrollAmount(1279, 993, 1280, 1024, scale);
  Check(edge.x >= 0 && edge.x <= kMaxWindowExtent && edge.y >= 0);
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
      Check(r.exitCode >= 0 && r.exitCode <= 2);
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
    default: {
      const MessageFile m = ReadMessageFile(write("m.xml", text));
      Check(m.valid != !m.error.empty());
      break;
    }
  }
}

}  // namespace command_line_fuzz
