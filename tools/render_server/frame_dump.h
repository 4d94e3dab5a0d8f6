// The client's expected screen as a PNG, converted the way the viewer converts its framebuffer.
#pragma once

#include <string>

#include "client_image.h"

namespace render_server {

bool WriteScreenPng(const ClientImage& screen, const std::string& path);

}  // namespace render_server
