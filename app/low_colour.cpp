/*
 * Shows the low-colour warning when the screen has fewer than 24 bits per pixel or uses a palette,
 * keeping the last depth and the silence flag in the registry store. CheckLowColour records the
 * current depth, clears the flag when the depth differs from the stored one, and runs ColorWarn.
 * Run skips a silenced warning, and accept writes the check box state back.
 */
#include "app/low_colour.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>

#include "core/registry_text.h"
#include "core/strings.h"
#include "platform/message_box.h"
#include "platform/work_area.h"

namespace {

constexpr const char* kKey = "Software\\Halvora";
constexpr const char* kLastDepth = "lastbpp";
constexpr const char* kSilent = "lowcolorsilent";

bool Silenced() { return ReadRegistryText(kKey, kSilent, 4).value_or("") == "Y"; }

}  // namespace

ColorWarn::ColorWarn(QWidget* parent) : QDialog(parent) {
  setObjectName("185");
  setWindowTitle(QString::fromStdString(LoadString(IDS_CAPTION)));
  auto* text = new QLabel(QString::fromStdString(LoadString(IDS_LOW_COLOUR)), this);
  text->setObjectName("1067");
  text->setWordWrap(true);
  text->setMinimumWidth(360);
  silence_ = new QCheckBox(QString::fromStdString(LoadString(IDS_DONT_SHOW_AGAIN)), this);
  silence_->setObjectName("1068");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  connect(buttons, &QDialogButtonBox::accepted, this, &ColorWarn::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(silence_);
  layout->addWidget(buttons);
}

ColorWarn::~ColorWarn() = default;

void ColorWarn::Run() {
  if (Silenced()) return;
  // Without a display accept() is called directly, which stores "N" because the box was never
  // ticked.
  if (platform::IsHeadless()) {
    platform::ShowMessageBox(platform::MessageKind::Information, windowTitle().toStdString(),
                             LoadString(IDS_LOW_COLOUR));
    accept();
    return;
  }
  platform::CenterOnWorkArea(this);
  exec();
}

void ColorWarn::accept() {
  // The flag is rewritten on each OK: "Y" when ticked, otherwise "N".
  WriteRegistryText(kKey, kSilent, silence_->isChecked() ? "Y" : "N");
  QDialog::accept();
}

void CheckLowColour() {
  CheckLowColour(platform::ScreenBitsPerPixel(), platform::ScreenIsPaletteBased());
}

void CheckLowColour(int bitsPerPixel, bool paletteBased) {
  int last = bitsPerPixel;
  // With nothing stored, last equals the current depth, so a first start does not clear the flag.
  if (const auto stored = ReadRegistryText(kKey, kLastDepth, 3)) last = std::atoi(stored->c_str());
  WriteRegistryText(kKey, kLastDepth, std::to_string(bitsPerPixel));
  // The depth is stored before this return, so good screens still update lastbpp: starts at 16,
  // then 32, then 16 show the warning again on the third start even if it was silenced on the
  // first.
  if (bitsPerPixel >= 24 && !paletteBased) return;
  // A new depth deserves the warning again, whatever was chosen for the old one.
  if (bitsPerPixel != last) WriteRegistryText(kKey, kSilent, "N");
  ColorWarn dialog;
  dialog.Run();
}
