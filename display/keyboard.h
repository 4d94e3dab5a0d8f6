#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QKeyEvent;

// Keyboard input: keys arrive as virtual-key codes with a key data word, are translated to X
// keysyms (a fixed table for the non-character keys, the keyboard layout for the others) and
// go to the server as KeyEvents. When a character needs Ctrl and Alt together (AltGr), those
// modifiers are released on the server around the character.

namespace vk {
// Virtual-key codes of the keys the translation knows by name.
constexpr int kBack = 0x08, kTab = 0x09, kClear = 0x0C, kReturn = 0x0D;
constexpr int kShift = 0x10, kControl = 0x11, kMenu = 0x12, kPause = 0x13, kCapital = 0x14;
constexpr int kEscape = 0x1B, kSpace = 0x20;
constexpr int kPrior = 0x21, kNext = 0x22, kEnd = 0x23, kHome = 0x24;
constexpr int kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28;
constexpr int kSelect = 0x29, kPrint = 0x2A, kExecute = 0x2B, kSnapshot = 0x2C;
constexpr int kInsert = 0x2D, kDelete = 0x2E, kHelp = 0x2F;
constexpr int k0 = 0x30, kA = 0x41;
constexpr int kLWin = 0x5B, kRWin = 0x5C, kApps = 0x5D;
constexpr int kNumpad0 = 0x60;
constexpr int kMultiply = 0x6A, kAdd = 0x6B, kSeparator = 0x6C, kSubtract = 0x6D;
constexpr int kDecimal = 0x6E, kDivide = 0x6F;
constexpr int kF1 = 0x70;  // to F24 = 0x87
constexpr int kNumLock = 0x90, kScroll = 0x91;
constexpr int kLShift = 0xA0, kRShift = 0xA1, kLControl = 0xA2, kRControl = 0xA3;
constexpr int kLMenu = 0xA4, kRMenu = 0xA5;
// Any other key that types a character.
constexpr int kOemCharacter = 0xBA;
}  // namespace vk

// Key data bits read by the translation.
constexpr uint32_t kKeyDataExtended = 1u << 24;
constexpr uint32_t kKeyDataReleased = 1u << 31;

// Keysyms of the modifiers.
namespace keysym {
constexpr uint32_t kShiftL = 0xFFE1, kShiftR = 0xFFE2, kControlL = 0xFFE3, kControlR = 0xFFE4;
constexpr uint32_t kAltL = 0xFFE9, kAltR = 0xFFEA;
constexpr uint32_t kEnd = 0xFFFFFF;  // ends a translation's keysym list
}  // namespace keysym

// Fake-modifier flags: modifiers held locally that the server must not see while the
// character they produced is sent.
constexpr int kFakeLeftCtrl = 1, kFakeRightCtrl = 2, kFakeLeftAlt = 4, kFakeRightAlt = 8;

// Which virtual keys are held down, as the translation sees the keyboard.
class KeyboardState {
 public:
  bool Down(int vkCode) const { return vkCode >= 0 && vkCode < 256 && held_[vkCode]; }
  void Set(int vkCode, bool down);
  void Clear() { held_.reset(); }
  bool ControlDown() const { return Down(vk::kLControl) || Down(vk::kRControl); }
  bool AltDown() const { return Down(vk::kLMenu) || Down(vk::kRMenu); }

 private:
  std::bitset<256> held_;
};

// The characters a key types, as the keyboard layout gives them (8-bit, Latin-1).
struct LayoutCharacters {
  // Under the full keyboard state (the Ctrl+Alt path).
  std::string withModifiers;
  // With Ctrl taken out of the state, so that Ctrl with a letter gives the plain letter.
  std::string withoutCtrl;
  // The layout reported a dead key whose spacing character is deadSpacing.
  bool dead = false;
  char deadSpacing = 0;
};

// One key message: what the window reports for a key going down or up.
struct KeyMessage {
  int vkCode = 0;
  uint32_t keyData = 0;
  LayoutCharacters layout;
};

struct KeyTranslation {
  std::array<uint32_t, 5> keysyms{keysym::kEnd, keysym::kEnd, keysym::kEnd, keysym::kEnd,
                                  keysym::kEnd};
  int count = 0;
  int fakeModifiers = 0;
  void Add(uint32_t k);
};

// The table of non-character keys; 0 when the key is not in it.
uint32_t SpecialKeysym(int vkCode);
// The dead-key map: spacing character to dead keysym, 0 when there is none.
uint32_t DeadKeysym(char spacing);

// `KeyTranslator`: keysyms and fake modifiers for one key message under a keyboard state.
KeyTranslation TranslateKey(const KeyMessage& key, const KeyboardState& state);

// Sends one KeyEvent to the server.
using KeySender = std::function<void(uint32_t keysym, bool down)>;

// Sends the KeyEvents of one key message: fake-modifier releases, the keysyms, then the fake
// modifiers pressed again.
void SendKeyMessage(const KeyMessage& key, const KeyboardState& state, const KeySender& send);

// The releases sent when the window loses the focus, so that no modifier sticks on the server.
void SendFocusLossReleases(const KeySender& send);

// Turns Qt's key events into the virtual-key messages above and keeps the keyboard state.
// This is the only place that knows Qt's key codes.
class QtKeyMapper {
 public:
  // The key messages for one Qt key event, in order; empty for events to be ignored (Qt's
  // auto-repeat releases: a held key repeats by key-down messages alone).
  std::vector<KeyMessage> Map(const QKeyEvent& event);
  const KeyboardState& State() const { return state_; }
  // Applies a mapped message to the held-key state; called after the message is translated.
  void Apply(const KeyMessage& message);
  void Reset() { state_.Clear(); }

 private:
  KeyboardState state_;
};
