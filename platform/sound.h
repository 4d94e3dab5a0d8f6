#pragma once

#include <string>

namespace platform {

// The bell event as the sound settings know it: its name, its label and the application key
// that holds the user's choice of sound.
constexpr const char* kBellEvent = "VADovadedBell";
constexpr const char* kBellApplicationKey = "AppEvents\\Schemes\\Apps\\VADovaded";
// The value name that stands for a key's default value in the settings store.
constexpr const char* kDefaultValueName = "@";

// Makes the bell event known in the settings store with the label "Bell" and the sound
// "ding.wav" for its current and default choice; a choice already made is kept.
void RegisterBellSound();

// The sound file chosen for the bell event, when the user named a file that exists; empty
// otherwise (the desktop's own bell then sounds).
std::string ChosenBellSound();

// Rings the bell: the chosen sound file through the desktop's sound player when there is one,
// otherwise the desktop's notification bell. May be called from any thread.
void PlayBell();

// The desktop's short notification sound, for signals that are not the session's bell (the
// flasher's). GUI thread only.
void PlayNotificationSound();

}  // namespace platform
