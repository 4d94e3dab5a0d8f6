/*
 * Checks how Qt key events become the keysym presses and releases sent to the server.
 * KeyboardDriver feeds each event to one QtKeyMapper, which may split it into several KeyMessages.
 * Each message is applied to the mapper's keyboard state and then translated by SendKeyMessage
 * against that state, so modifiers held by earlier calls change later results. Other tests call
 * DeadKeysym, SendFocusLossReleases and TranslateKey directly to check the dead-key table, the
 * releases sent on focus loss and which modifiers are faked.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <vector>

#include "display/keyboard.h"

namespace {

// One key event as the server would receive it; equality lets whole sequences be compared with
// EXPECT_EQ.
struct Sent {
  uint32_t keysym;
  bool down;
  bool operator==(const Sent&) const = default;
};

// Printed by gtest when a comparison fails, with the keysym in hex to match the test tables.
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << std::hex << "0x" << s.keysym << (s.down ? " down" : " up");
}

// Runs Qt key events through the mapper and the translation as the window does, and records
// the KeyEvents that would go to the server.
class KeyboardDriver {
 public:
  std::vector<Sent> Press(int key, const QString& text = {}, Qt::KeyboardModifiers mods = {},
                          quint32 nativeKeysym = 0) {
    return Send(QEvent::KeyPress, key, text, mods, nativeKeysym);
  }
  std::vector<Sent> Release(int key, const QString& text = {}, Qt::KeyboardModifiers mods = {},
                            quint32 nativeKeysym = 0) {
    return Send(QEvent::KeyRelease, key, text, mods, nativeKeysym);
  }
  // Builds the event with no scan code or native modifiers; nativeKeysym goes in as the native
  // virtual key, from which the mapper tells left-hand from right-hand keys.
  std::vector<Sent> Send(QEvent::Type type, int key, const QString& text,
                         Qt::KeyboardModifiers mods, quint32 nativeKeysym, bool repeat = false) {
    QKeyEvent e(type, key, mods, 0, nativeKeysym, 0, text, repeat);
    std::vector<Sent> sent;
    for (const KeyMessage& m : mapper.Map(e)) {
      // Apply runs before the send, so the translation sees the state with this message's key
      // already counted.
      mapper.Apply(m);
      SendKeyMessage(m, mapper.State(), [&](uint32_t k, bool down) { sent.push_back({k, down}); });
    }
    return sent;
  }
  // Kept across calls so that modifier and AltGr state persists between presses, as in a real
  // window.
  QtKeyMapper mapper;
};

TEST(KeyTranslation, NamedAndKeypadKeysSendTheirKeysymsWhateverCharacterTheyType) {
  // The text is what Qt reports for the key; a named key's keysym wins over it.
  struct Case {
    const char* name;
    int key;
    QString text;
    Qt::KeyboardModifiers mods;
    uint32_t keysym;
  };
  const Case cases[] = {
      {"Backspace", Qt::Key_Backspace, "\b", {}, 0xFF08},
      {"Tab", Qt::Key_Tab, "\t", {}, 0xFF09},
      {"Clear", Qt::Key_Clear, {}, {}, 0xFF0B},
      {"Return", Qt::Key_Return, "\r", {}, 0xFF0D},
      {"Pause", Qt::Key_Pause, {}, {}, 0xFF13},
      {"Caps Lock", Qt::Key_CapsLock, {}, {}, 0xFFE5},
      {"Escape", Qt::Key_Escape, "\x1b", {}, 0xFF1B},
      {"Space", Qt::Key_Space, " ", {}, 0x20},
      {"Page Up", Qt::Key_PageUp, {}, {}, 0xFF55},
      {"Page Down", Qt::Key_PageDown, {}, {}, 0xFF56},
      {"End", Qt::Key_End, {}, {}, 0xFF57},
      {"Home", Qt::Key_Home, {}, {}, 0xFF50},
      {"Left", Qt::Key_Left, {}, {}, 0xFF51},
      {"Up", Qt::Key_Up, {}, {}, 0xFF52},
      {"Right", Qt::Key_Right, {}, {}, 0xFF53},
      {"Down", Qt::Key_Down, {}, {}, 0xFF54},
      {"Select", Qt::Key_Select, {}, {}, 0xFF60},
      {"Execute", Qt::Key_Execute, {}, {}, 0xFF62},
      {"SysReq", Qt::Key_SysReq, {}, {}, 0xFF61},
      {"Insert", Qt::Key_Insert, {}, {}, 0xFF63},
      {"Delete", Qt::Key_Delete, "\x7f", {}, 0xFFFF},
      {"Help", Qt::Key_Help, {}, {}, 0xFF6A},
      {"F1", Qt::Key_F1, {}, {}, 0xFFBE},
      {"F24", Qt::Key_F24, {}, {}, 0xFFD5},
      {"Num Lock", Qt::Key_NumLock, {}, {}, 0xFF7F},
      {"Scroll Lock", Qt::Key_ScrollLock, {}, {}, 0xFF14},
      {"keypad 0", Qt::Key_0, "0", Qt::KeypadModifier, 0xFFB0},
      {"keypad 9", Qt::Key_9, "9", Qt::KeypadModifier, 0xFFB9},
      {"keypad plus", Qt::Key_Plus, "+", Qt::KeypadModifier, 0xFFAB},
      {"keypad minus", Qt::Key_Minus, "-", Qt::KeypadModifier, 0xFFAD},
      {"keypad slash", Qt::Key_Slash, "/", Qt::KeypadModifier, 0xFFAF},
      // The same keys on the main keyboard type their characters.
      {"9", Qt::Key_9, "9", {}, 0x39},
      {"plus", Qt::Key_Plus, "+", {}, 0x2B},
  };
  KeyboardDriver k;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same driver serves every case, so each key is released before the next case to leave no
    // state behind.
    EXPECT_EQ(k.Press(c.key, c.text, c.mods), (std::vector<Sent>{{c.keysym, true}}));
    EXPECT_EQ(k.Release(c.key, c.text, c.mods), (std::vector<Sent>{{c.keysym, false}}));
  }
}

TEST(KeyTranslation, DeadKeysGiveTheirDeadKeysymsOrNothing) {
  // Only the listed accents have dead keysyms; a double quote gives 0, and the dead diaeresis key
  // then sends nothing at all.
  EXPECT_EQ(DeadKeysym('\''), 0xFE51u);
  EXPECT_EQ(DeadKeysym('^'), 0xFE52u);
  EXPECT_EQ(DeadKeysym('`'), 0xFE50u);
  EXPECT_EQ(DeadKeysym('~'), 0xFE53u);
  EXPECT_EQ(DeadKeysym('"'), 0u);

  KeyboardDriver k;
  EXPECT_EQ(k.Press(Qt::Key_Dead_Circumflex), (std::vector<Sent>{{0xFE52, true}}));
  EXPECT_EQ(k.Release(Qt::Key_Dead_Circumflex), (std::vector<Sent>{{0xFE52, false}}));
  EXPECT_TRUE(k.Press(Qt::Key_Dead_Diaeresis).empty());
}

TEST(KeyTranslation, AltGrCharacterHidesCtrlAndAltFromTheServer) {
  // German layout: AltGr+Q types the at sign; the system reports left Ctrl and right Alt held.
  KeyboardDriver k;
  // AltGr is held as left Ctrl plus right Alt, and both are sent down.
  EXPECT_EQ(k.Press(Qt::Key_AltGr), (std::vector<Sent>{{0xFFE3, true}, {0xFFEA, true}}));
  const std::vector<Sent> press = k.Press(Qt::Key_Q, "@");
  // A printable AltGr character is wrapped: both modifiers are released, the character is sent,
  // then the modifiers are pressed again in reverse order, so the server sees the plain character.
  EXPECT_EQ(press,
            (std::vector<Sent>{
                {0xFFE3, false}, {0xFFEA, false}, {0x40, true}, {0xFFEA, true}, {0xFFE3, true}}));
  const std::vector<Sent> release = k.Release(Qt::Key_Q, "@");
  EXPECT_EQ(release,
            (std::vector<Sent>{
                {0xFFE3, false}, {0xFFEA, false}, {0x40, false}, {0xFFEA, true}, {0xFFE3, true}}));
  EXPECT_EQ(k.Release(Qt::Key_AltGr), (std::vector<Sent>{{0xFFE3, false}, {0xFFEA, false}}));
}

TEST(KeyTranslation, CtrlLetterSendsThePlainLetterAfterTheCtrlKey) {
  KeyboardDriver k;
  std::vector<Sent> all;
  // Collects the four results in order; the Ctrl+C text is the control character 0x03, yet c
  // (0x63) goes out.
  for (auto v : {k.Press(Qt::Key_Control, {}, Qt::ControlModifier),
                 k.Press(Qt::Key_C, QString(QChar(0x03)), Qt::ControlModifier),
                 k.Release(Qt::Key_C, QString(QChar(0x03)), Qt::ControlModifier),
                 k.Release(Qt::Key_Control)})
    all.insert(all.end(), v.begin(), v.end());
  EXPECT_EQ(all, (std::vector<Sent>{{0xFFE3, true}, {0x63, true}, {0x63, false}, {0xFFE3, false}}));

  // With Shift as well, the letter keeps its case; the platform's keysym is used when given.
  EXPECT_EQ(k.Press(Qt::Key_C, QString(QChar(0x03)), Qt::ControlModifier | Qt::ShiftModifier),
            (std::vector<Sent>{{0x43, true}}));
  EXPECT_EQ(k.Press(Qt::Key_5, "5", Qt::ControlModifier, 0x35), (std::vector<Sent>{{0x35, true}}));
}

TEST(KeyTranslation, CtrlAltWithAControlCharacterIsNotAnAltGrCharacter) {
  KeyboardDriver k;
  k.Press(Qt::Key_Control, {}, Qt::ControlModifier);
  k.Press(Qt::Key_Alt, {}, Qt::ControlModifier | Qt::AltModifier);
  // Ctrl+Alt+T types 0x14: not printable, so t goes out with the modifiers left held.
  EXPECT_EQ(k.Press(Qt::Key_T, QString(QChar(0x14)), Qt::ControlModifier | Qt::AltModifier),
            (std::vector<Sent>{{0x74, true}}));
}

TEST(KeyTranslation, RightHandModifiersAndKeypadKeys) {
  KeyboardDriver k;
  struct Case {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    quint32 native;
    uint32_t keysym;
  };
  // Native keysyms choose the left or right modifier; Shift with none falls back to left Shift
  // 0xFFE1, and the KeypadModifier flag sends keypad keysyms for the digit and symbol keys.
  const Case cases[] = {
      {"right Ctrl", Qt::Key_Control, {}, 0xFFE4, 0xFFE4},
      {"left Ctrl", Qt::Key_Control, {}, 0xFFE3, 0xFFE3},
      {"right Alt", Qt::Key_Alt, {}, 0xFFEA, 0xFFEA},
      {"right Shift", Qt::Key_Shift, {}, 0xFFE2, 0xFFE2},
      {"Shift without a keysym", Qt::Key_Shift, {}, 0, 0xFFE1},
      {"keypad 7", Qt::Key_7, Qt::KeypadModifier, 0, 0xFFB7},
      {"keypad star", Qt::Key_Asterisk, Qt::KeypadModifier, 0, 0xFFAA},
      {"keypad decimal", Qt::Key_Period, Qt::KeypadModifier, 0, 0xFFAE},
      {"keypad separator", Qt::Key_Comma, Qt::KeypadModifier, 0xFFAC, 0xFFAC},
      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, 0, 0xFF0D},
      {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, 0, 0xFF09},
      {"F12", Qt::Key_F12, {}, 0, 0xFFC9},
      {"Print Screen", Qt::Key_Print, {}, 0, 0xFF61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(k.Press(c.key, {}, c.mods, c.native), (std::vector<Sent>{{c.keysym, true}}));
    // Released so the modifier does not stay held into the next case.
    k.Release(c.key, {}, c.mods, c.native);
  }
}

TEST(KeyTranslation, KeysTheLayoutGivesNoCharacterForSendNothing) {
  KeyboardDriver k;
  // Super and Menu have no keysym here, so they send nothing.
  EXPECT_TRUE(k.Press(Qt::Key_Super_L).empty());
  EXPECT_TRUE(k.Press(Qt::Key_Menu).empty());
  // A character beyond the 8-bit set has no keysym of its byte value.
  EXPECT_TRUE(k.Press(Qt::Key_unknown, QString(QChar(0x20AC))).empty());
  // An 8-bit character such as 0xE4 is sent as the keysym of the same value.
  EXPECT_EQ(k.Press(Qt::Key_Adiaeresis, QString(QChar(0xE4))), (std::vector<Sent>{{0xE4, true}}));
}

TEST(KeyTranslation, AutoRepeatSendsPressesOnly) {
  KeyboardDriver k;
  EXPECT_EQ(k.Press(Qt::Key_A, "a"), (std::vector<Sent>{{0x61, true}}));
  // An auto-repeat release is dropped and the repeat press is sent again, so the server sees
  // repeated presses and one final release.
  EXPECT_TRUE(k.Send(QEvent::KeyRelease, Qt::Key_A, "a", {}, 0, true).empty());
  EXPECT_EQ(k.Send(QEvent::KeyPress, Qt::Key_A, "a", {}, 0, true),
            (std::vector<Sent>{{0x61, true}}));
  EXPECT_EQ(k.Release(Qt::Key_A, "a"), (std::vector<Sent>{{0x61, false}}));
}

TEST(KeyTranslation, FocusLossReleasesEveryModifier) {
  std::vector<Sent> sent;
  SendFocusLossReleases([&](uint32_t k, bool down) { sent.push_back({k, down}); });
  // Releases left Alt, left Ctrl, left Shift, right Alt, right Ctrl and right Shift in this order;
  // the call takes no state, so it sends all six whatever is held.
  EXPECT_EQ(sent, (std::vector<Sent>{{0xFFE9, false},
                                     {0xFFE3, false},
                                     {0xFFE1, false},
                                     {0xFFEA, false},
                                     {0xFFE4, false},
                                     {0xFFE2, false}}));
}

TEST(KeyTranslation, FakeModifiersFollowTheKeysHeld) {
  KeyMessage at{vk::kOemCharacter, 0, {"@", "q", false, 0}};
  KeyboardState state;
  state.Set(vk::kLControl, true);
  state.Set(vk::kLMenu, true);
  // Left Ctrl and left Alt (vk::kLMenu) held map to both left fake flags.
  EXPECT_EQ(TranslateKey(at, state).fakeModifiers, kFakeLeftCtrl | kFakeLeftAlt);
  // Right Ctrl with right Alt: right Ctrl is not among the keys that are faked.
  KeyboardState right;
  right.Set(vk::kRControl, true);
  right.Set(vk::kRMenu, true);
  EXPECT_EQ(TranslateKey(at, right).fakeModifiers, kFakeRightAlt);
}

}  // namespace
