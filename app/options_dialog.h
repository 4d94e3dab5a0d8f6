#pragma once

#include <QDialog>

#include "core/options.h"

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QRadioButton;

// The connection-options dialog (dialog 151). Controls carry their numbers as object names
// ("1018" and so on, OK is "1" and Cancel "2"). The options change only when OK is pressed.
class OptionsDialog : public QDialog {
  Q_OBJECT
 public:
  explicit OptionsDialog(QRDOptions& options, QWidget* parent = nullptr);

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QCheckBox* AddCheck(int id, const char* text);
  void Load();

  QRDOptions& options_;
  QRadioButton* encodings_[9] = {};
  QRadioButton* trackCursor_ = nullptr;
  QRadioButton* serverCursor_ = nullptr;
  QRadioButton* hideCursor_ = nullptr;
  QLineEdit* scaleNum_ = nullptr;
  QLineEdit* scaleDen_ = nullptr;
  QLineEdit* compressLevel_ = nullptr;
  QLineEdit* qualityLevel_ = nullptr;
};

// Shows the dialog modally, centred on the work area; true when OK was pressed.
bool ShowOptionsDialog(QRDOptions& options, QWidget* parent = nullptr);
