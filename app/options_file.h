#pragma once

#include <string>

#include "core/options.h"

// Reads the "options" section of an options file (private-profile form: "[section]" lines,
// "key=value" lines, decimal values) into the options. Keys that are missing, or whose value
// is not a decimal number, keep the current values. Returns false when the file cannot be
// read; the options are then unchanged.
bool LoadOptionsFile(const std::string& path, QRDOptions& options);
