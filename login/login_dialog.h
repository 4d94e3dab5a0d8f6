#pragma once

#include <QDialog>
#include <string>

#include "core/mru.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The login dialog (dialog 165): user name, password, cluster, language and session type, with
// the recent choices kept in the registry store. Controls carry their numbers as object names
// ("1041" user, "1042" password, "1061" cluster, "1071" language, "1" Login, "2" Cancel,
// "3" Help, "1051"/"1052"/"1062" New session/Resume/Collaborate, "1028" full screen, "1056"
// prompt, "1074" version). The dialog does no network work and never logs the password.
class HVLoginDialog : public QDialog {
  Q_OBJECT
 public:
  // In single sign-on mode the user field opens with the initial name (and "@realm" when a
  // realm is given), the password field is disabled and the domain-logon prompt is shown.
  HVLoginDialog(const std::string& initialName, const std::string& realm, bool singleSignOn);

  // Shows the dialog modally without an owner window; true when "&Login" was chosen.
  bool Run();

  // The choices made at "&Login".
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  const std::string& Cluster() const { return cluster_; }
  const std::string& LanguageId() const { return language_; }
  // 1 new session, 2 collaborate, 3 resume.
  int SessionType() const { return sessionType_; }
  bool FullScreen() const { return fullScreen_; }

  void accept() override;
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  void FillUsers();
  void FillClusters();
  void FillLanguages();
  void OnUserTextChanged(const QString& text);
  void OnSessionTypeChosen(bool newSession);
  void PlaceOnScreen();
  void SetInitialFocus();

  const std::string initialName_;
  const bool singleSignOn_;
  std::string user_;
  std::string password_;
  std::string cluster_;
  std::string language_;
  int sessionType_ = 1;
  bool fullScreen_ = false;
  bool placed_ = false;

  MRU users_;
  MRU clusters_;
  MRU languages_;

  QLabel* prompt_ = nullptr;
  QComboBox* userBox_ = nullptr;
  QLineEdit* passwordEdit_ = nullptr;
  QComboBox* clusterBox_ = nullptr;
  QComboBox* languageBox_ = nullptr;
  QRadioButton* newSession_ = nullptr;
  QRadioButton* resume_ = nullptr;
  QRadioButton* collaborate_ = nullptr;
  QCheckBox* fullScreenBox_ = nullptr;
  QPushButton* loginButton_ = nullptr;
};
