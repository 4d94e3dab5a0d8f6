/*
 * Builds the connection-options form from the options it is given, fills it in Load, and writes it
 * back only in accept, which the OK button reaches, so Cancel leaves the options as they were.
 * Check boxes are found again by object names made from their numbers, so the number passed to
 * AddCheck must match the one Load and accept look up. The kChecks table drives both directions
 * for the plain flags, so a row added there is shown, loaded and stored with no other change.
 */
#include "app/options_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <optional>

#include "app/command_line.h"
#include "platform/work_area.h"

namespace {

// One flag check box: its number, which becomes its object name, its label, and the bool member of
// the options it mirrors, read and written through the member pointer.
struct CheckRow {
  int id;
  const char* text;
  bool QRDOptionsFields::*field;
};

// The check boxes that mirror one flag each.
const CheckRow kChecks[] = {
    {1000, "Request shared session", &QRDOptionsFields::shared},
    {1005, "View only (inputs ignored)", &QRDOptionsFields::viewOnly},
    {1028, "Full-screen mode", &QRDOptionsFields::fullScreen},
    {1013, "Restrict pixels to 8-bit (for slow networks)", &QRDOptionsFields::eightBit},
    {32785, "Swap mouse buttons 2 and 3", &QRDOptionsFields::swapMouse},
    {1027, "Emulate 3 Buttons (with 2-button click)", &QRDOptionsFields::emulate3},
    {1001, "Deiconify on Bell", &QRDOptionsFields::bellDeiconify},
    {1029, "Disable clipboard transfer", &QRDOptionsFields::disableClipboard},
    {1041, "Tint areas that are not exact (lossy)", &QRDOptionsFields::showLossy},
};

// Labels for the encoding radio buttons, indexed by encoding number; radio e gets the object name
// 1018 + e.
const char* const kEncodingNames[9] = {"Raw",     "CopyRect", "RRE",   "",       "CoRRE",
                                       "Hextile", "Zlib",     "Tight", "ZlibHex"};

QString Name(int id) { return QString::number(id); }

// Surrounding spaces are ignored; empty, non-numeric or out-of-int-range text, such as "4x", gives
// no value, so each caller picks its own fallback.
std::optional<int32_t> ReadNumber(const QLineEdit* edit) {
  bool ok = false;
  const int value = edit->text().trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

// Keeps a reference to the caller's options, so they must outlive the dialog.
OptionsDialog::OptionsDialog(QRDOptions& options, QWidget* parent)
    : QDialog(parent), options_(options) {
  setObjectName("151");
  setWindowTitle("Connection Options");
  // Two columns: encodings, CopyRect, scaling and levels on the left; flag boxes, cursor choice
  // and the buttons on the right.
  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  layout->addLayout(left);
  layout->addLayout(right);

  auto* encodingBox = new QGroupBox("Preferred encoding", this);
  auto* encodingLayout = new QVBoxLayout(encodingBox);
  // Every encoding gets a button, hidden ones too, so encodings_ can be indexed by encoding number
  // in Load and accept.
  for (int e = 0; e < 9; ++e) {
    encodings_[e] = new QRadioButton(kEncodingNames[e], encodingBox);
    encodings_[e]->setObjectName(Name(1018 + e));
    encodingLayout->addWidget(encodings_[e]);
    // CopyRect is never preferred (it has its own check box), and 3 is not an encoding.
    if (e == 1 || e == 3) encodings_[e]->hide();
  }
  left->addWidget(encodingBox);
  left->addWidget(AddCheck(32777, "Allow CopyRect encoding"));

  auto* scaleRow = new QHBoxLayout;
  scaleRow->addWidget(AddCheck(1030, "Scale by"));
  scaleNum_ = new QLineEdit(this);
  scaleNum_->setObjectName(Name(1031));
  scaleDen_ = new QLineEdit(this);
  scaleDen_->setObjectName(Name(1032));
  scaleRow->addWidget(scaleNum_);
  scaleRow->addWidget(new QLabel("/", this));
  scaleRow->addWidget(scaleDen_);
  left->addLayout(scaleRow);

  auto* levels = new QGridLayout;
  levels->addWidget(AddCheck(32778, "Custom compression level:"), 0, 0);
  compressLevel_ = new QLineEdit(this);
  compressLevel_->setObjectName(Name(1035));
  levels->addWidget(compressLevel_, 0, 1);
  levels->addWidget(AddCheck(32779, "Allow JPEG compression:"), 1, 0);
  qualityLevel_ = new QLineEdit(this);
  qualityLevel_->setObjectName(Name(1034));
  levels->addWidget(qualityLevel_, 1, 1);
  left->addLayout(levels);

  for (const CheckRow& row : kChecks) right->addWidget(AddCheck(row.id, row.text));

  auto* cursorBox = new QGroupBox("Mouse cursor", this);
  auto* cursorLayout = new QVBoxLayout(cursorBox);
  trackCursor_ = new QRadioButton("Track remote cursor locally", cursorBox);
  trackCursor_->setObjectName(Name(1036));
  serverCursor_ = new QRadioButton("Let remote server deal with mouse cursor", cursorBox);
  serverCursor_->setObjectName(Name(1033));
  hideCursor_ = new QRadioButton("Don't show remote cursor", cursorBox);
  hideCursor_->setObjectName(Name(1037));
  cursorLayout->addWidget(trackCursor_);
  cursorLayout->addWidget(serverCursor_);
  cursorLayout->addWidget(hideCursor_);
  right->addWidget(cursorBox);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  connect(buttons, &QDialogButtonBox::accepted, this, &OptionsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &OptionsDialog::reject);
  right->addStretch();
  right->addWidget(buttons);

  // Load runs last because it looks up each check box by name, so every AddCheck must already have
  // run.
  Load();
}

// The box is parented to the dialog, which owns it; the caller only places it in a layout.
QCheckBox* OptionsDialog::AddCheck(int id, const char* text) {
  auto* box = new QCheckBox(text, this);
  box->setObjectName(Name(id));
  return box;
}

void OptionsDialog::Load() {
  const auto check = [this](int id) { return findChild<QCheckBox*>(Name(id)); };
  for (int e = 0; e < 9; ++e) {
    // An encoding the options do not allow is greyed out but still shows as chosen if it is the
    // preferred one; preferredEncoding 7, for example, checks the Tight button.
    encodings_[e]->setEnabled(options_.useEncoding[e]);
    encodings_[e]->setChecked(options_.preferredEncoding == e);
  }
  // CopyRect's use is held by its own check box rather than a radio button.
  check(32777)->setChecked(options_.useEncoding[1]);
  for (const CheckRow& row : kChecks) check(row.id)->setChecked(options_.*row.field);
  check(1030)->setChecked(options_.scaling);
  scaleNum_->setText(QString::number(options_.scaleNum));
  scaleDen_->setText(QString::number(options_.scaleDen));
  check(32778)->setChecked(options_.useCompressLevel);
  compressLevel_->setText(QString::number(options_.compressLevel));
  check(32779)->setChecked(options_.useQuality);
  qualityLevel_->setText(QString::number(options_.qualityLevel));
  // Exactly one cursor button is checked: no cursor shape means the server handles it; otherwise
  // noRemoteCursor chooses hidden over tracked.
  if (!options_.cursorShape)
    serverCursor_->setChecked(true);
  else if (options_.noRemoteCursor)
    hideCursor_->setChecked(true);
  else
    trackCursor_->setChecked(true);
}

void OptionsDialog::accept() {
  const auto check = [this](int id) { return findChild<QCheckBox*>(Name(id))->isChecked(); };
  QRDOptions& o = options_;
  // The radios in one group are exclusive, so at most one sets preferredEncoding; if none is
  // checked the old value stays.
  for (int e = 0; e < 9; ++e)
    if (encodings_[e]->isChecked()) o.preferredEncoding = e;
  o.useEncoding[1] = check(32777);
  for (const CheckRow& row : kChecks) o.*row.field = check(row.id);

  if (check(1030)) {
    // Unreadable numbers count as 0, which the normalisation resets to 1/1 with a warning.
    o.scaleNum = ReadNumber(scaleNum_).value_or(0);
    o.scaleDen = ReadNumber(scaleDen_).value_or(0);
    o.scaling = true;
    NormaliseScale(o);
  } else {
    // With scaling unchecked, 1/1 is stored whatever the fields hold.
    o.scaleNum = o.scaleDen = 1;
    o.scaling = false;
  }

  o.useCompressLevel = check(32778);
  // An unreadable level keeps the previous value, unlike the scale fields; the use flags are
  // stored whatever the text holds.
  o.compressLevel = ReadNumber(compressLevel_).value_or(o.compressLevel);
  o.useQuality = check(32779);
  o.qualityLevel = ReadNumber(qualityLevel_).value_or(o.qualityLevel);

  // The reverse of Load's mapping; if no cursor button is checked, both flags stay as they were.
  if (serverCursor_->isChecked()) {
    o.cursorShape = false;
    o.noRemoteCursor = false;
  } else if (hideCursor_->isChecked()) {
    o.cursorShape = true;
    o.noRemoteCursor = true;
  } else if (trackCursor_->isChecked()) {
    o.cursorShape = true;
    o.noRemoteCursor = false;
  }
  // The base accept closes with Accepted only after the options are written.
  QDialog::accept();
}

void OptionsDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  platform::CenterOnWorkArea(this);
}

bool ShowOptionsDialog(QRDOptions& options, QWidget* parent) {
  // Modal and on the stack; the options change only if accept ran.
  OptionsDialog dialog(options, parent);
  return dialog.exec() == QDialog::Accepted;
}
