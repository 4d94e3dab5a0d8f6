#pragma once

// Registers every rectangle decoder of the display with the session's update loop. Called
// once at start-up (and by tests) before any session runs; calling it again does no harm.
void RegisterDisplayDecoders();

// The families, each defined beside its decoders.
void RegisterClassicDecoders();        // Raw, CopyRect, RRE, CoRRE, Hextile
void RegisterZlibDecoders();           // Zlib, ZlibHex
void RegisterTightDecoder();           // Tight
void RegisterCodecRectangleDecoder();  // Quarlin codec rectangles
void RegisterCursorShapeDecoders();    // cursor shape pseudo-encodings
