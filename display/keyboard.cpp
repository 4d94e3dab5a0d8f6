/*
 * Turns Qt key events into X keysyms sent to the server. QtKeyMapper::Map turns one Qt event into
 * virtual-key messages. TranslateKey turns each message, under the KeyboardState the mapper keeps,
 * into up to four keysyms plus fake-modifier flags, and SendKeyMessage sends them through a
 * KeySender. Apply updates the held-key state only after a message is translated, so a modifier's
 * own message is translated under the state from before it went down. The special-key table comes
 * first in translation, ahead of the layout's characters, so named keys never depend on the
 * keyboard layout.
 */
#include "display/keyboard.h"

#include <QKeyEvent>
#include <algorithm>

#include "core/log.h"

namespace {

// One row of the table below. The generic and left-hand modifier codes share one keysym (kShift
// and kLShift both give kShiftL), and the keypad and function keys are laid out as offsets from
// their first code.
struct SpecialKey {
  int vkCode;
  uint32_t keysym;
};

// Searched in order; the first match wins.
constexpr SpecialKey kSpecialKeys[] = {
    {vk::kBack, 0xFF08},        {vk::kTab, 0xFF09},         {vk::kClear, 0xFF0B},
    {vk::kReturn, 0xFF0D},      {vk::kLShift, 0xFFE1},      {vk::kShift, 0xFFE1},
    {vk::kRShift, 0xFFE2},      {vk::kLControl, 0xFFE3},    {vk::kControl, 0xFFE3},
    {vk::kRControl, 0xFFE4},    {vk::kLMenu, 0xFFE9},       {vk::kMenu, 0xFFE9},
    {vk::kRMenu, 0xFFEA},       {vk::kPause, 0xFF13},       {vk::kCapital, 0xFFE5},
    {vk::kEscape, 0xFF1B},      {vk::kSpace, 0x0020},       {vk::kPrior, 0xFF55},
    {vk::kNext, 0xFF56},        {vk::kEnd, 0xFF57},         {vk::kHome, 0xFF50},
    {vk::kLeft, 0xFF51},        {vk::kUp, 0xFF52},          {vk::kRight, 0xFF53},
    {vk::kDown, 0xFF54},        {vk::kSelect, 0xFF60},      {vk::kExecute, 0xFF62},
    {vk::kSnapshot, 0xFF61},    {vk::kInsert, 0xFF63},      {vk::kDelete, 0xFFFF},
    {vk::kHelp, 0xFF6A},        {vk::kNumpad0 + 0, 0xFFB0}, {vk::kNumpad0 + 1, 0xFFB1},
    {vk::kNumpad0 + 2, 0xFFB2}, {vk::kNumpad0 + 3, 0xFFB3}, {vk::kNumpad0 + 4, 0xFFB4},
    {vk::kNumpad0 + 5, 0xFFB5}, {vk::kNumpad0 + 6, 0xFFB6}, {vk::kNumpad0 + 7, 0xFFB7},
    {vk::kNumpad0 + 8, 0xFFB8}, {vk::kNumpad0 + 9, 0xFFB9}, {vk::kMultiply, 0xFFAA},
    {vk::kAdd, 0xFFAB},         {vk::kSeparator, 0xFFAC},   {vk::kSubtract, 0xFFAD},
    {vk::kDecimal, 0xFFAE},     {vk::kDivide, 0xFFAF},      {vk::kF1 + 0, 0xFFBE},
    {vk::kF1 + 1, 0xFFBF},      {vk::kF1 + 2, 0xFFC0},      {vk::kF1 + 3, 0xFFC1},
    {vk::kF1 + 4, 0xFFC2},      {vk::kF1 + 5, 0xFFC3},      {vk::kF1 + 6, 0xFFC4},
    {vk::kF1 + 7, 0xFFC5},      {vk::kF1 + 8, 0xFFC6},      {vk::kF1 + 9, 0xFFC7},
    {vk::kF1 + 10, 0xFFC8},     {vk::kF1 + 11, 0xFFC9},     {vk::kF1 + 12, 0xFFCA},
    {vk::kF1 + 13, 0xFFCB},     {vk::kF1 + 14, 0xFFCC},     {vk::kF1 + 15, 0xFFCD},
    {vk::kF1 + 16, 0xFFCE},     {vk::kF1 + 17, 0xFFCF},     {vk::kF1 + 18, 0xFFD0},
    {vk::kF1 + 19, 0xFFD1},     {vk::kF1 + 20, 0xFFD2},     {vk::kF1 + 21, 0xFFD3},
    {vk::kF1 + 22, 0xFFD4},     {vk::kF1 + 23, 0xFFD5},     {vk::kNumLock, 0xFF7F},
    {vk::kScroll, 0xFF14},
};
// The row count is pinned, so adding or dropping a row means changing this count as well.
static_assert(std::size(kSpecialKeys) == 73);

// Accepts 0x20–0x7E and every byte from 0xA0, which rejects control bytes such as the 0x03 that
// Ctrl+C types.
bool Printable(unsigned char c) { return (c >= 0x20 && c <= 0x7E) || c >= 0xA0; }

void LogCharacters(const std::string& chars) {
  for (unsigned char c : chars) viewerLog.WriteLine(8, "%02x (%c) ", c, c);
  viewerLog.WriteLine(8, "\n");
}

// Holds a bit of KeyTranslation::fakeModifiers, the keysym sent for it, and the log lines for its
// release and re-press.
struct FakeModifier {
  int flag;
  uint32_t keysym;
  const char* raised;
  const char* pressed;
};

// Released in this order and pressed again in the reverse order.
constexpr FakeModifier kFakeModifiers[] = {
    {kFakeLeftCtrl, keysym::kControlL, "fake L Ctrl raised\n", "fake L Ctrl pressed\n"},
    {kFakeLeftAlt, keysym::kAltL, "fake L Alt raised\n", "fake L Alt pressed\n"},
    {kFakeRightCtrl, keysym::kControlR, "fake R Ctrl raised\n", "fake R Ctrl pressed\n"},
    {kFakeRightAlt, keysym::kAltR, "fake R Alt raised\n", "fake R Alt pressed\n"},
};

}  // namespace

void KeyboardState::Set(int vkCode, bool down) {
  // The generic modifier codes stand for their left-hand keys.
  switch (vkCode) {
    // The generic codes are folded here, so Down(kLControl) is true after a generic Control
    // message; right-hand keys reach Set already as kRControl or kRMenu.
    case vk::kShift:
      vkCode = vk::kLShift;
      break;
    case vk::kControl:
      vkCode = vk::kLControl;
      break;
    case vk::kMenu:
      vkCode = vk::kLMenu;
      break;
    default:
      break;
  }
  // Codes outside 0–255 are dropped, just as Down reports them as not held.
  if (vkCode >= 0 && vkCode < 256) held_[vkCode] = down;
}

// Keeps at most four keysyms and drops any further ones silently. The array has five slots, so the
// write at keysyms[count] after the fourth key stays in bounds and the list always ends with kEnd.
void KeyTranslation::Add(uint32_t k) {
  if (count < 4) {
    keysyms[count++] = k;
    keysyms[count] = keysym::kEnd;
  }
}

// Linear scan; the first match wins. No row holds keysym 0, so TranslateKey can take 0 to mean the
// key is not special.
uint32_t SpecialKeysym(int vkCode) {
  for (const auto& k : kSpecialKeys)
    if (k.vkCode == vkCode) return k.keysym;
  return 0;
}

// Any other spacing character gives 0, and TranslateKey then sends nothing for that dead key.
uint32_t DeadKeysym(char spacing) {
  switch (spacing) {
    case '\'':
      return 0xFE51;  // dead_acute
    case '^':
      return 0xFE52;  // dead_circumflex
    case '`':
      return 0xFE50;  // dead_grave
    case '~':
      return 0xFE53;  // dead_tilde
    default:
      return 0;
  }
}

// The cases are tried in order: the special table, then Ctrl+Alt with a printable character, then
// dead keys, then the plain characters. Only the first case that applies is used.
KeyTranslation TranslateKey(const KeyMessage& key, const KeyboardState& state) {
  KeyTranslation t;
  int code = key.vkCode;
  viewerLog.WriteLine(8, " keyData %04x ", key.keyData);
  // The extended bit turns the generic Control and Alt into the right-hand codes, so right Ctrl
  // gets kRControl and then keysym 0xFFE4 from the table.
  if (key.keyData & kKeyDataExtended) {
    viewerLog.WriteLine(8, " (extended) ");
    if (code == vk::kControl)
      code = vk::kRControl;
    else if (code == vk::kMenu)
      code = vk::kRMenu;
  }
  if (const uint32_t k = SpecialKeysym(code)) {
    t.Add(k);
    viewerLog.WriteLine(8, "keymap gives %u (%x) ", k, k);
    return t;
  }
  viewerLog.WriteLine(8, "not in special keymap, ");

  const std::string& full = key.layout.withModifiers;
  // The character typed with both modifiers held counts only when its first byte is printable;
  // otherwise Ctrl+letter falls through to the characters without Ctrl.
  if (state.ControlDown() && state.AltDown() && !full.empty() &&
      Printable(static_cast<unsigned char>(full[0]))) {
    // AltGr: the layout needed Ctrl and Alt for this character; the server gets the
    // character alone.
    if (state.Down(vk::kLControl)) t.fakeModifiers |= kFakeLeftCtrl;
    if (state.Down(vk::kLMenu)) t.fakeModifiers |= kFakeLeftAlt;
    if (state.Down(vk::kRMenu)) t.fakeModifiers |= kFakeRightAlt;
    if (t.fakeModifiers == 0) t.fakeModifiers = kFakeLeftCtrl | kFakeLeftAlt | kFakeRightAlt;
    viewerLog.WriteLine(8, "Ctrl-Alt pressed: ToAscii (without modifiers) returns %d byte(s): ",
                        static_cast<int>(full.size()));
    LogCharacters(full);
    // Every byte of the full text is added, up to the four that Add keeps.
    for (unsigned char c : full) t.Add(c);
    return t;
  }

  // A dead key sends only its dead keysym and never its characters; an unknown spacing character
  // leaves the translation empty.
  if (key.layout.dead) {
    if (const uint32_t k = DeadKeysym(key.layout.deadSpacing)) t.Add(k);
    return t;
  }
  // An empty string here means the key sends no keysym at all.
  const std::string& plain = key.layout.withoutCtrl;
  if (!plain.empty()) {
    viewerLog.WriteLine(
        8, "ToAscii (without ctrl) returns %d byte(s): ", static_cast<int>(plain.size()));
    LogCharacters(plain);
    for (unsigned char c : plain) t.Add(c);
  }
  return t;
}

void SendKeyMessage(const KeyMessage& key, const KeyboardState& state, const KeySender& send) {
  const KeyTranslation t = TranslateKey(key, state);
  // Both the press and the release of the character key are wrapped in these releases, in table
  // order.
  for (const auto& m : kFakeModifiers) {
    if (t.fakeModifiers & m.flag) {
      send(m.keysym, false);
      viewerLog.WriteLine(5, "%s", m.raised);
    }
  }
  // Every keysym goes in the same direction as the message: a press sends presses and a release
  // sends releases.
  const bool down = (key.keyData & kKeyDataReleased) == 0;
  for (int i = 0; i < t.count; ++i) {
    send(t.keysyms[i], down);
    viewerLog.WriteLine(4, "Sent keysym %04x (%s)\n", t.keysyms[i], down ? "press" : "release");
  }
  // The modifiers are pressed again in reverse order, so the server ends with the modifiers that
  // are held locally.
  for (auto m = std::rbegin(kFakeModifiers); m != std::rend(kFakeModifiers); ++m) {
    if (t.fakeModifiers & m->flag) {
      send(m->keysym, true);
      viewerLog.WriteLine(5, "%s", m->pressed);
    }
  }
}

// Releases all six modifier keysyms whatever the state says. The local KeyboardState is not
// touched here; QtKeyMapper::Reset clears it.
void SendFocusLossReleases(const KeySender& send) {
  viewerLog.WriteLine(6, "Losing focus - cancelling modifiers\n");
  for (uint32_t k : {keysym::kAltL, keysym::kControlL, keysym::kShiftL, keysym::kAltR,
                     keysym::kControlR, keysym::kShiftR})
    send(k, false);
}

// ---- Qt key events to virtual-key messages -------------------------------------------------

namespace {

// X keysyms that tell the right-hand modifier keys and the keypad separator apart; Qt gives
// them as the native virtual key on X11 and Wayland, and 0 elsewhere.
constexpr quint32 kXShiftR = 0xFFE2, kXControlR = 0xFFE4, kXAltR = 0xFFEA;
// Told apart from the decimal point in KeypadVirtualKey, where Qt gives both keys as Period or
// Comma.
constexpr quint32 kXKpSeparator = 0xFFAC;

// Returns an empty string, never a partial one, if any character is above 0xFF; TranslateKey then
// has no character to send.
std::string ToLatin1(const QString& text) {
  std::string out;
  for (QChar c : text) {
    if (c.unicode() > 0xFF) return {};  // the layout gives no 8-bit character for this key
    out.push_back(static_cast<char>(c.unicode()));
  }
  return out;
}

// Only the four dead keys that DeadKeysym maps get a spacing character; any other key gives 0.
char DeadSpacing(int key) {
  switch (key) {
    case Qt::Key_Dead_Acute:
      return '\'';
    case Qt::Key_Dead_Circumflex:
      return '^';
    case Qt::Key_Dead_Grave:
      return '`';
    case Qt::Key_Dead_Tilde:
      return '~';
    default:
      return 0;
  }
}

// Used only for events carrying KeypadModifier. A 0 result falls back to NamedVirtualKey, so
// keypad Enter ends up as kReturn.
int KeypadVirtualKey(int key, quint32 native) {
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return vk::kNumpad0 + (key - Qt::Key_0);
  switch (key) {
    case Qt::Key_Asterisk:
      return vk::kMultiply;
    case Qt::Key_Plus:
      return vk::kAdd;
    case Qt::Key_Minus:
      return vk::kSubtract;
    case Qt::Key_Slash:
      return vk::kDivide;
    case Qt::Key_Period:
    case Qt::Key_Comma:
      return native == kXKpSeparator ? vk::kSeparator : vk::kDecimal;
    default:
      return 0;
  }
}

// Function keys come first, then the named keys, then letters and digits; anything else becomes
// kOemCharacter, which has no row in the special table and so is typed from the layout.
int NamedVirtualKey(int key) {
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return vk::kF1 + (key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Backspace:
      return vk::kBack;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return vk::kTab;
    case Qt::Key_Clear:
      return vk::kClear;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return vk::kReturn;
    case Qt::Key_Pause:
      return vk::kPause;
    case Qt::Key_CapsLock:
      return vk::kCapital;
    case Qt::Key_Escape:
      return vk::kEscape;
    case Qt::Key_Space:
      return vk::kSpace;
    case Qt::Key_PageUp:
      return vk::kPrior;
    case Qt::Key_PageDown:
      return vk::kNext;
    case Qt::Key_End:
      return vk::kEnd;
    case Qt::Key_Home:
      return vk::kHome;
    case Qt::Key_Left:
      return vk::kLeft;
    case Qt::Key_Up:
      return vk::kUp;
    case Qt::Key_Right:
      return vk::kRight;
    case Qt::Key_Down:
      return vk::kDown;
    case Qt::Key_Select:
      return vk::kSelect;
    case Qt::Key_Execute:
      return vk::kExecute;
    case Qt::Key_Print:
    case Qt::Key_SysReq:
      return vk::kSnapshot;
    case Qt::Key_Insert:
      return vk::kInsert;
    case Qt::Key_Delete:
      return vk::kDelete;
    case Qt::Key_Help:
      return vk::kHelp;
    case Qt::Key_NumLock:
      return vk::kNumLock;
    case Qt::Key_ScrollLock:
      return vk::kScroll;
    case Qt::Key_Super_L:
    case Qt::Key_Meta:
      return vk::kLWin;
    case Qt::Key_Super_R:
      return vk::kRWin;
    case Qt::Key_Menu:
      return vk::kApps;
    default:
      break;
  }
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return vk::kA + (key - Qt::Key_A);
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return vk::k0 + (key - Qt::Key_0);
  return vk::kOemCharacter;
}

// What the key types once Ctrl is taken out of the state. Qt reports the text with Ctrl
// applied (Ctrl+C types 0x03), so the plain character comes from the layout's keysym when the
// platform gives one, else from the text or the key code.
std::string CharactersWithoutCtrl(const QKeyEvent& e, const std::string& full) {
  if (!(e.modifiers() & Qt::ControlModifier)) return full;
  const quint32 native = e.nativeVirtualKey();
  // The native keysym serves as the character only when it is a byte in its own right. Native
  // 0xFF51 would truncate to 0x51, which is printable, but the <= 0xFF test rejects it; native
  // 0x63 with Ctrl+C gives "c".
  if (Printable(static_cast<unsigned char>(native)) && native <= 0xFF) {
    return std::string(1, static_cast<char>(native));
  }
  if (full.size() == 1 && Printable(static_cast<unsigned char>(full[0]))) return full;
  const int key = e.key();
  // The case follows Shift alone.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    const char base = (e.modifiers() & Qt::ShiftModifier) ? 'A' : 'a';
    return std::string(1, static_cast<char>(base + (key - Qt::Key_A)));
  }
  if (key >= 0x20 && key <= 0xFF && Printable(static_cast<unsigned char>(key)))
    return std::string(1, static_cast<char>(key));
  return {};
}

}  // namespace

std::vector<KeyMessage> QtKeyMapper::Map(const QKeyEvent& e) {
  const bool released = e.type() == QEvent::KeyRelease;
  // Auto-repeat releases are dropped, so a held key repeats as a run of key-down messages.
  if (released && e.isAutoRepeat()) return {};
  const uint32_t data = released ? kKeyDataReleased : 0;
  const int key = e.key();
  const quint32 native = e.nativeVirtualKey();

  KeyMessage m;
  m.keyData = data;
  switch (key) {
    // Gives two messages: Control without the extended bit (left) and Alt with it (right). Once
    // both are applied, ControlDown and AltDown hold for the next key.
    case Qt::Key_AltGr: {
      // The desktop the client was designed on reports AltGr as left Ctrl plus right Alt,
      // which is what the translation's Ctrl+Alt rule expects.
      KeyMessage ctrl{vk::kControl, data, {}};
      KeyMessage alt{vk::kMenu, data | kKeyDataExtended, {}};
      return {ctrl, alt};
    }
    case Qt::Key_Control:
      m.vkCode = vk::kControl;
      // Right Ctrl is recognised only from an X keysym; where the native key is 0 it counts as the
      // left one.
      if (native == kXControlR) m.keyData |= kKeyDataExtended;
      return {m};
    case Qt::Key_Alt:
      m.vkCode = vk::kMenu;
      if (native == kXAltR) m.keyData |= kKeyDataExtended;
      return {m};
    case Qt::Key_Shift:
      // Right Shift is given its own code directly rather than through the extended bit.
      m.vkCode = native == kXShiftR ? vk::kRShift : vk::kShift;
      return {m};
    default:
      break;
  }

  // Every Qt dead key in this range becomes a dead message, with spacing 0 for those DeadSpacing
  // does not know.
  if (key >= Qt::Key_Dead_Grave && key <= Qt::Key_Dead_Longsolidusoverlay) {
    m.vkCode = vk::kOemCharacter;
    m.layout.dead = true;
    m.layout.deadSpacing = DeadSpacing(key);
    return {m};
  }

  m.vkCode = (e.modifiers() & Qt::KeypadModifier) ? KeypadVirtualKey(key, native) : 0;
  if (m.vkCode == 0) m.vkCode = NamedVirtualKey(key);
  m.layout.withModifiers = ToLatin1(e.text());
  m.layout.withoutCtrl = CharactersWithoutCtrl(e, m.layout.withModifiers);
  return {m};
}

// Applies the same extended-bit mapping as TranslateKey, so the right-hand keys are held under
// their own codes; Set then folds the generic codes to the left-hand ones.
void QtKeyMapper::Apply(const KeyMessage& message) {
  const bool down = (message.keyData & kKeyDataReleased) == 0;
  int code = message.vkCode;
  if (message.keyData & kKeyDataExtended) {
    if (code == vk::kControl)
      code = vk::kRControl;
    else if (code == vk::kMenu)
      code = vk::kRMenu;
  }
  state_.Set(code, down);
}
