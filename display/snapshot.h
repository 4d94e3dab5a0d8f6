#pragma once

#include <omnithread.h>

#include <QImage>
#include <string>

class Framebuffer;

// The framebuffer as an RGB image (a copy), taken under the bitmap lock; null when there is
// no framebuffer.
QImage FramebufferSnapshot(const Framebuffer& framebuffer, omni_mutex& bitmapLock);

// Writes the framebuffer as a PNG file for the headless capture. A failure is shown as an
// error, so that the program's exit status tells the caller.
bool WriteSnapshot(const Framebuffer& framebuffer, omni_mutex& bitmapLock, const std::string& path);
