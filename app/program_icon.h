#pragma once

#include <string>

// The program's icon (resources/halvora.svg, built into the program) and its name in icon
// themes, which the desktop entries name.
constexpr const char* kProgramIconName = "halvora";

// Gives every window of the program the icon.
void InstallProgramIcon();

// The icon as SVG text, for installing it into the user's icon theme folder.
std::string ProgramIconSvg();
