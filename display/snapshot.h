#pragma once

#include <omnithread.h>

#include <string>

class Framebuffer;

// Writes the framebuffer as a PNG file for the headless capture, row by row from the
// framebuffer itself under the bitmap lock: no copy of the whole image is made, whatever its
// size. A failure is shown as an error, so that the program's exit status tells the caller.
bool WriteSnapshot(const Framebuffer& framebuffer, omni_mutex& bitmapLock, const std::string& path);
