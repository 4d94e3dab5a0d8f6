#include "login/login_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "core/log.h"
#include "core/registry_text.h"
#include "core/strings.h"
#include "login/login_dialog_banner.h"

// The banner lives in a resource of this static library; nothing else references that object
// file, so the linker would drop it unless the resource is initialised explicitly.
static void InitLoginResources() { Q_INIT_RESOURCE(login_dialog); }

namespace {

const std::string kRootKey = "Software\\Halvora";
const std::string kPositionKey = "Software\\Halvora\\loginpos";
constexpr int kListEntries = 16;
// Flags and coordinates are short decimal texts; anything longer is not ours.
constexpr size_t kShortValueLength = 15;

QString Text(const std::string& s) { return QString::fromStdString(s); }
QString Text(int stringId) { return QString::fromStdString(LoadString(stringId)); }

std::string JoinRealm(const std::string& name, const std::string& realm) {
  return realm.empty() ? name : name + "@" + realm;
}

bool FlagSet(const char* name) {
  return ReadRegistryText(kRootKey, name, kShortValueLength).value_or("") == "1";
}

std::optional<int> StoredCoordinate(const char* name) {
  const auto text = ReadRegistryText(kPositionKey, name, kShortValueLength);
  if (!text) return std::nullopt;
  bool ok = false;
  const int value = QString::fromStdString(*text).toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

// A language entry is an id, a blank and a display name; an entry without a usable name
// shows as a whole.
std::string DisplayPart(const std::string& entry) {
  const size_t blank = entry.find(' ');
  if (blank != std::string::npos && entry.size() - blank > 1) return entry.substr(blank + 1);
  return entry;
}

std::string FirstWord(const std::string& entry) { return entry.substr(0, entry.find(' ')); }

// Keeps a window of the given size inside the area, its top-left corner winning when the area
// is too small for all of it.
int ClampInto(int value, int low, int extent, int size) {
  return std::max(low, std::min(value, low + extent - size - 1));
}

}  // namespace

HVLoginDialog::HVLoginDialog(const std::string& initialName, const std::string& realm,
                             bool singleSignOn)
    : QDialog(nullptr),
      initialName_(JoinRealm(initialName, realm)),
      singleSignOn_(singleSignOn),
      user_(initialName_),
      language_(LoadString(IDS_DEFAULT_LANGUAGE)),
      users_(kRootKey + "\\USER", kListEntries),
      clusters_(kRootKey + "\\CLUSTER", kListEntries),
      languages_(kRootKey + "\\LANG", kListEntries) {
  InitLoginResources();
  BuildControls();
  FillUsers();
  FillClusters();
  FillLanguages();

  newSession_->setChecked(true);
  fullScreenBox_->setChecked(FlagSet("fullscreen"));
  collaborate_->setEnabled(FlagSet("allowsharing"));

  // Connected only now, so that filling the lists above does not count as the user's choice.
  connect(userBox_, &QComboBox::editTextChanged, this, &HVLoginDialog::OnUserTextChanged);
  connect(newSession_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) OnSessionTypeChosen(true);
  });
  for (QRadioButton* shared : {resume_, collaborate_})
    connect(shared, &QRadioButton::toggled, this, [this](bool on) {
      if (on) OnSessionTypeChosen(false);
    });
  SetInitialFocus();
}

void HVLoginDialog::BuildControls() {
  setObjectName("165");
  setWindowTitle("Halvora");

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(new LoginBanner(":/halvora/login_banner.svg", this));

  auto* body = new QVBoxLayout;
  body->setContentsMargins(20, 16, 20, 16);
  body->setSpacing(12);
  outer->addLayout(body);

  prompt_ = new QLabel("Please type username and password", this);
  prompt_->setObjectName("1056");
  prompt_->setWordWrap(true);
  // Room for the longer domain-logon prompt, so that the form does not jump when it appears.
  prompt_->setMinimumHeight(prompt_->fontMetrics().lineSpacing() * 2);
  prompt_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  body->addWidget(prompt_);

  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setHorizontalSpacing(10);
  form->setVerticalSpacing(8);
  const auto editableList = [this](const char* id) {
    auto* box = new QComboBox(this);
    box->setObjectName(id);
    box->setEditable(true);
    // A typed text is taken as it stands at Login; it joins the list through the registry.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setMinimumContentsLength(24);
    return box;
  };
  userBox_ = editableList("1041");
  form->addRow("Username:", userBox_);
  passwordEdit_ = new QLineEdit(this);
  passwordEdit_->setObjectName("1042");
  passwordEdit_->setEchoMode(QLineEdit::Password);
  passwordEdit_->setMaxLength(255);
  form->addRow("Password:", passwordEdit_);
  clusterBox_ = editableList("1061");
  form->addRow("Log in to:", clusterBox_);
  languageBox_ = new QComboBox(this);
  languageBox_->setObjectName("1071");
  form->addRow("Language:", languageBox_);
  body->addLayout(form);

  auto* sessionGroup = new QGroupBox("Session type", this);
  auto* sessionLayout = new QHBoxLayout(sessionGroup);
  sessionLayout->setSpacing(18);
  newSession_ = new QRadioButton("New session", sessionGroup);
  newSession_->setObjectName("1051");
  resume_ = new QRadioButton("Resume", sessionGroup);
  resume_->setObjectName("1052");
  collaborate_ = new QRadioButton("Collaborate", sessionGroup);
  collaborate_->setObjectName("1062");
  for (QRadioButton* b : {newSession_, resume_, collaborate_}) sessionLayout->addWidget(b);
  sessionLayout->addStretch();
  body->addWidget(sessionGroup);

  fullScreenBox_ = new QCheckBox("Use full screen", this);
  fullScreenBox_->setObjectName("1028");
  body->addWidget(fullScreenBox_);
  body->addStretch();

  auto* bottom = new QHBoxLayout;
  auto* version = new QLabel("Version 2.8.2", this);
  version->setObjectName("1074");
  version->setEnabled(false);  // drawn in the muted text colour of the style
  bottom->addWidget(version);
  bottom->addStretch();
  auto* buttons = new QDialogButtonBox(this);
  loginButton_ = buttons->addButton("&Login", QDialogButtonBox::AcceptRole);
  loginButton_->setObjectName("1");
  loginButton_->setDefault(true);
  QPushButton* cancel = buttons->addButton("&Cancel", QDialogButtonBox::RejectRole);
  cancel->setObjectName("2");
  QPushButton* help = buttons->addButton("&Help", QDialogButtonBox::HelpRole);
  help->setObjectName("3");
  help->setEnabled(false);  // there is no help to show
  connect(buttons, &QDialogButtonBox::accepted, this, &HVLoginDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &HVLoginDialog::reject);
  bottom->addWidget(buttons);
  body->addLayout(bottom);
}

void HVLoginDialog::FillUsers() {
  if (singleSignOn_) {
    prompt_->setText(Text(IDS_SSO_PROMPT));
    userBox_->addItem(Text(initialName_));
    passwordEdit_->setEnabled(false);
    viewerLog.WriteLine(1, "strlen=%d\n", static_cast<int>(initialName_.size()));
    viewerLog.WriteLine(1, "length=%d\n", static_cast<int>(Text(initialName_).size()));
  }
  for (int i = 0; i < users_.NumItems(); ++i) {
    const std::string name = users_.GetItem(i);
    // The domain-logon name is usually also the most recent one; list it once.
    if (singleSignOn_ && name == initialName_) continue;
    userBox_->addItem(Text(name));
  }
  userBox_->setCurrentIndex(0);
  loginButton_->setEnabled(!userBox_->currentText().isEmpty());
}

void HVLoginDialog::FillClusters() {
  for (int i = 0; i < clusters_.NumItems(); ++i) {
    const std::string cluster = clusters_.GetItem(i);
    viewerLog.WriteLine(1, "cluster: %s\n", cluster.c_str());
    clusterBox_->addItem(Text(cluster));
  }
  clusterBox_->setCurrentIndex(0);
}

void HVLoginDialog::FillLanguages() {
  if (languages_.NumItems() == 0) languages_.AddItem("en_US English");
  for (int i = 0; i < languages_.NumItems(); ++i) {
    const std::string shown = DisplayPart(languages_.GetItem(i));
    viewerLog.WriteLine(1, "lang: %s\n", shown.c_str());
    languageBox_->addItem(Text(shown));
  }
  languageBox_->setCurrentIndex(0);
}

void HVLoginDialog::OnUserTextChanged(const QString& text) {
  // Only the name that came with the domain logon can log in without a password.
  const bool domainLogon =
      singleSignOn_ && !initialName_.empty() && text.toStdString() == initialName_;
  prompt_->setText(Text(domainLogon ? IDS_SSO_PROMPT : IDS_LOGIN_PROMPT));
  // A password typed for another name must not travel with the domain-logon name.
  if (domainLogon) passwordEdit_->clear();
  passwordEdit_->setEnabled(!domainLogon);
  loginButton_->setEnabled(!text.isEmpty());
}

void HVLoginDialog::OnSessionTypeChosen(bool newSession) {
  // Resumed and shared sessions always run full screen; only a new session leaves the choice.
  fullScreenBox_->setChecked(!newSession);
  fullScreenBox_->setEnabled(newSession);
}

void HVLoginDialog::SetInitialFocus() {
  if (userBox_->currentText().isEmpty())
    userBox_->setFocus();
  else if (passwordEdit_->isEnabled())
    passwordEdit_->setFocus();
  else
    loginButton_->setFocus();
}

bool HVLoginDialog::Run() { return exec() == QDialog::Accepted; }

void HVLoginDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!placed_) {
    placed_ = true;
    PlaceOnScreen();
  }
  raise();
  activateWindow();
}

void HVLoginDialog::PlaceOnScreen() {
  const std::optional<int> storedX = StoredCoordinate("x");
  const std::optional<int> storedY = StoredCoordinate("y");
  const QScreen* target = screen();
  if (storedX || storedY) {
    if (QScreen* s = QGuiApplication::screenAt(QPoint(storedX.value_or(0), storedY.value_or(0))))
      target = s;
  }
  if (!target) target = QGuiApplication::primaryScreen();
  if (!target) return;

  const QRect area = target->availableGeometry();
  const QSize frame = frameGeometry().size();
  const QSize size = frame.boundedTo(area.size());
  if (size != frame) resize(this->size() - (frame - size));
  QPoint corner = area.center() - QPoint(size.width() / 2, size.height() / 2);
  if (storedX || storedY) {
    corner.setX(ClampInto(storedX.value_or(corner.x()), area.x(), area.width(), size.width()));
    corner.setY(ClampInto(storedY.value_or(corner.y()), area.y(), area.height(), size.height()));
  }
  move(corner);
}

void HVLoginDialog::accept() {
  password_ = passwordEdit_->text().toStdString();
  sessionType_ = resume_->isChecked() ? 3 : collaborate_->isChecked() ? 2 : 1;
  fullScreen_ = fullScreenBox_->isChecked();

  user_ = userBox_->currentText().toStdString();
  users_.AddItem(user_);
  cluster_ = clusterBox_->currentText().toStdString();
  // An empty entry would be dropped from the list again at once; the caller keeps its default.
  if (!cluster_.empty()) clusters_.AddItem(cluster_);

  const std::string chosen = languageBox_->currentText().toStdString();
  for (int i = 0; i < languages_.NumItems(); ++i) {
    const std::string entry = languages_.GetItem(i);
    if (DisplayPart(entry) != chosen) continue;
    language_ = FirstWord(entry);
    languages_.AddItem(entry);
    break;
  }
  WriteRegistryText(kRootKey, "fullscreen", fullScreen_ ? "1" : "0");
  QDialog::accept();
}

void HVLoginDialog::done(int result) {
  if (placed_) {
    WriteRegistryText(kPositionKey, "x", std::to_string(pos().x()));
    WriteRegistryText(kPositionKey, "y", std::to_string(pos().y()));
  }
  QDialog::done(result);
}
