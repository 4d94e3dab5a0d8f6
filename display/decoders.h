#pragma once

// Registers every rectangle decoder of the display with the session's update loop. Called
// once at start-up (and by tests) before any session runs; calling it again does no harm.
void RegisterDisplayDecoders();
