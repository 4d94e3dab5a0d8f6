#pragma once

#include <omnithread.h>

#include <string>

class ClientConnection;
class FidelityMap;
class Framebuffer;

// Writes the framebuffer as a PNG file for the headless capture, row by row from the
// framebuffer itself under the bitmap lock: no copy of the whole image is made, whatever its
// size. A failure is shown as an error, so that the program's exit status tells the caller.
bool WriteSnapshot(const Framebuffer& framebuffer, omni_mutex& bitmapLock, const std::string& path);

// Writes the fidelity map as a one-bit PNG of the framebuffer's size, white where a pixel
// arrived through a lossy path; failures are shown like the snapshot's.
bool WriteLossyMask(const FidelityMap& map, omni_mutex& bitmapLock, const std::string& path);
// Where the mask of a snapshot goes: ".lossy.png" in place of the snapshot's ".png" (added to a
// name without it).
std::string LossyMaskPath(const std::string& snapshotPath);

// The headless capture at the end of a session: the snapshot, its mask beside it, and one
// summary line on standard error that ends with the share of lossy pixels.
void WriteCapture(ClientConnection& session, const std::string& snapshotPath);
