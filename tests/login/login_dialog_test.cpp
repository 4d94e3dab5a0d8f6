/*
 * Drives the login dialog through Qt's test tools and checks what it shows, what it returns and
 * what it leaves in the registry store. Small lookups find each control by its object name, and
 * `Seed` and `Stored` write and read the recently-used lists that the dialog loads at open and
 * rewrites when the user logs in. Each test seeds the lists or values it needs before it builds a
 * dialog, because the dialog reads them in its constructor or when it is shown. Tests that must
 * press keys while the dialog runs modally go through `RunWith`; the others show the dialog
 * without a modal loop and click its buttons directly.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>

#include "app/app_fixture.h"
#include "core/log.h"
#include "core/mru.h"
#include "core/strings.h"
#include "login/login_dialog.h"
#include "login/login_dialog_banner.h"
#include "platform/registry.h"

namespace {

// Registry keys the dialog reads and writes; the three list keys hold recently-used lists, and
// `kPosition` holds the dialog's last `x` and `y` as text.
const std::string kRoot = "Software\\Halvora";
const std::string kUsers = "Software\\Halvora\\USER";
const std::string kClusters = "Software\\Halvora\\CLUSTER";
const std::string kLanguages = "Software\\Halvora\\LANG";
const std::string kPosition = "Software\\Halvora\\loginpos";

template <typename T>
T* Control(QWidget& dialog, const char* id) {
  // Controls are found by object name; a missing one is recorded as a non-fatal failure, so the
  // rest of the test still runs and reports what else went wrong.
  T* control = dialog.findChild<T*>(id);
  EXPECT_NE(control, nullptr) << "control " << id;
  return control;
}

QString Prompt(QWidget& d) { return Control<QLabel>(d, "1056")->text(); }
QComboBox* UserBox(QWidget& d) { return Control<QComboBox>(d, "1041"); }
QLineEdit* PasswordEdit(QWidget& d) { return Control<QLineEdit>(d, "1042"); }
QComboBox* ClusterBox(QWidget& d) { return Control<QComboBox>(d, "1061"); }
QComboBox* LanguageBox(QWidget& d) { return Control<QComboBox>(d, "1071"); }
QCheckBox* FullScreenBox(QWidget& d) { return Control<QCheckBox>(d, "1028"); }
QPushButton* LoginButton(QWidget& d) { return Control<QPushButton>(d, "1"); }

// Radio buttons and check boxes react on their indicator at the left edge.
void Click(QWidget& dialog, const char* id) {
  QAbstractButton* button = Control<QAbstractButton>(dialog, id);
  // The click lands 6 pixels in from the left and halfway down, so it hits the indicator whatever
  // the label width is.
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// Replaces the text of the editable part of a combo box the way a user would.
void TypeInto(QComboBox* box, const char* text) {
  // Selecting all and pressing Backspace empties the field through the key path, so the dialog's
  // text-change handling runs as it would for a user; with `text` empty the field is just left
  // blank.
  box->lineEdit()->selectAll();
  QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
  QTest::keyClicks(box->lineEdit(), text);
}

std::vector<std::string> Items(const QComboBox* box) {
  std::vector<std::string> items;
  for (int i = 0; i < box->count(); ++i) items.push_back(box->itemText(i).toStdString());
  return items;
}

// Most recent first, as the registry store keeps them.
void Seed(const std::string& key, std::initializer_list<std::string> items) {
  MRU list(key, 16);
  // Each added item becomes the most recent, so adding the given list back to front makes it read
  // back in the given order.
  for (auto it = std::rbegin(items); it != std::rend(items); ++it) list.AddItem(*it);
}

std::vector<std::string> Stored(const std::string& key) {
  MRU list(key, 16);
  std::vector<std::string> items;
  for (int i = 0; i < list.NumItems(); ++i) items.push_back(list.GetItem(i));
  return items;
}

std::string StoredText(const std::string& key, const std::string& name) {
  // A sentinel for an absent value lets a test compare "not written" with a plain string equality.
  return platform::Registry::ReadString(key, name).value_or("<missing>");
}

std::string Str(const QString& s) { return s.toStdString(); }

class LoginDialogTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // High verbosity makes the dialog's log lines reach `debugger`, which several tests search for
    // exact lines such as "lang: Deutsch".
    viewerLog.SetVerbosity(10);
    // Every test starts with the same two clusters, one a full URL and one a bare name; the
    // expectations on the cluster list below rely on this order.
    Seed(kClusters, {"hvlogin://cluster-a:6666", "cluster-b"});
  }
  void TearDown() override {
    // Verbosity is reset before the base teardown so that later fixtures start quiet.
    viewerLog.SetVerbosity(0);
    AppTest::TearDown();
  }

  // Runs the dialog modally, doing `act` once it is up; a dialog that the keys do not close
  // is closed by the guard and fails the test instead of hanging it.
  bool RunWith(HVLoginDialog& dialog, const std::function<void()>& act) {
    bool guarded = false;
    // A zero-delay single shot runs `act` only once `Run` has entered its event loop, so the
    // dialog is up and has its focus when the keys arrive.
    QTimer::singleShot(0, &dialog, act);
    QTimer guard;
    guard.setSingleShot(true);
    // If `act` never closes the dialog, the guard rejects it after 20 s; `Run` then returns false
    // and `guarded` turns the hang into a failure.
    QObject::connect(&guard, &QTimer::timeout, &dialog, [&] {
      guarded = true;
      dialog.done(QDialog::Rejected);
    });
    guard.start(20000);
    const bool result = dialog.Run();
    EXPECT_FALSE(guarded) << "the dialog did not close by itself";
    return result;
  }
};

TEST_F(LoginDialogTest, SingleSignOnOpensWithTheDomainNameAndAsksForAPasswordForAnyOther) {
  Seed(kUsers, {"bob", "alice@EXAMPLE.ORG"});
  HVLoginDialog dialog("alice", "EXAMPLE.ORG", true);
  dialog.show();

  // In single sign-on mode the command-line name is joined with the domain and shown as the
  // current user.
  EXPECT_EQ(Str(UserBox(dialog)->currentText()), "alice@EXAMPLE.ORG");
  // The seeded order put "bob" first, yet the domain name leads the list, so the dialog moves that
  // name to the front.
  EXPECT_EQ(Items(UserBox(dialog)), (std::vector<std::string>{"alice@EXAMPLE.ORG", "bob"}));
  EXPECT_EQ(Str(Prompt(dialog)), LoadString(IDS_SSO_PROMPT));
  EXPECT_FALSE(PasswordEdit(dialog)->isEnabled());
  EXPECT_TRUE(LoginButton(dialog)->isEnabled());
  EXPECT_EQ(dialog.focusWidget(), LoginButton(dialog)) << "nothing to type: Enter logs in";
  EXPECT_NE(debugger.find("strlen=17\r\n"), std::string::npos) << debugger;
  EXPECT_NE(debugger.find("length=17\r\n"), std::string::npos) << debugger;

  // Another name needs its password.
  UserBox(dialog)->setCurrentIndex(1);
  EXPECT_EQ(Str(Prompt(dialog)), LoadString(IDS_LOGIN_PROMPT));
  EXPECT_TRUE(PasswordEdit(dialog)->isEnabled());
  QTest::keyClicks(PasswordEdit(dialog), "bobs secret");

  // Back to the domain name, typed with the wrong case first: letter case counts.
  TypeInto(UserBox(dialog), "ALICE@EXAMPLE.ORG");
  EXPECT_TRUE(PasswordEdit(dialog)->isEnabled());
  EXPECT_EQ(Str(Prompt(dialog)), LoadString(IDS_LOGIN_PROMPT));
  TypeInto(UserBox(dialog), "alice@EXAMPLE.ORG");
  EXPECT_FALSE(PasswordEdit(dialog)->isEnabled());
  EXPECT_EQ(Str(Prompt(dialog)), LoadString(IDS_SSO_PROMPT));
  // Switching back to the domain name clears the password that was typed for another user.
  EXPECT_TRUE(PasswordEdit(dialog)->text().isEmpty()) << "bob's password stays behind";

  TypeInto(UserBox(dialog), "");
  // An empty user name disables the login button; a single typed character is enough to enable it
  // again.
  EXPECT_FALSE(LoginButton(dialog)->isEnabled());
  QTest::keyClicks(UserBox(dialog)->lineEdit(), "c");
  EXPECT_TRUE(LoginButton(dialog)->isEnabled());
}

TEST_F(LoginDialogTest, NormalModeKeepsThePasswordFieldForEveryName) {
  Seed(kUsers, {"bob", "carol"});
  // The command line named carol but single sign-on is off: she logs in with a password.
  HVLoginDialog dialog("carol", "", false);
  dialog.show();
  // The prompt is compared with literal text here, so the string resource is checked as well as
  // its use.
  EXPECT_EQ(Str(Prompt(dialog)), "Please type username and password");
  EXPECT_EQ(Items(UserBox(dialog)), (std::vector<std::string>{"bob", "carol"}));
  EXPECT_TRUE(PasswordEdit(dialog)->isEnabled());
  // With a name already filled in, the first field left to type in is the password.
  EXPECT_EQ(dialog.focusWidget(), PasswordEdit(dialog)) << "the name is known";

  UserBox(dialog)->setCurrentIndex(1);
  EXPECT_TRUE(PasswordEdit(dialog)->isEnabled());
  EXPECT_EQ(Str(Prompt(dialog)), LoadString(IDS_LOGIN_PROMPT));
  // The Help button stays disabled.
  EXPECT_FALSE(Control<QPushButton>(dialog, "3")->isEnabled()) << "Help";
  EXPECT_EQ(Str(Control<QLabel>(dialog, "1074")->text()), "Version 2.8.2");
}

TEST_F(LoginDialogTest, WithoutKnownNamesFocusStartsInTheUserFieldAndEnterDoesNothing) {
  HVLoginDialog dialog("", "", false);
  bool stillOpen = false;
  const bool loggedIn = RunWith(dialog, [&] {
    // With no stored names the user field has focus and the login button is disabled at open.
    EXPECT_EQ(dialog.focusWidget(), UserBox(dialog));
    EXPECT_FALSE(LoginButton(dialog)->isEnabled());
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
    // Read right after Return, while still inside the modal loop; a dialog that accepted would
    // already be hidden.
    stillOpen = dialog.isVisible();
    QTest::keyClicks(dialog.focusWidget(), "dave");
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(dialog.focusWidget(), "pw");
    // Tab moves from the user name to the password field, so `pw` lands there before the keypad
    // Enter.
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Enter);  // the keypad key logs in as well
  });
  EXPECT_TRUE(stillOpen) << "Enter with no name must not log in";
  EXPECT_TRUE(loggedIn);
  EXPECT_EQ(dialog.User(), "dave");
  EXPECT_EQ(dialog.Password(), "pw");
}

TEST_F(LoginDialogTest, EnterLogsInFromAnyFieldAndEscapeCancels) {
  struct Case {
    const char* name;
    const char* field;  // where the key is pressed
    Qt::Key key;
    bool loggedIn;
  };
  // Each row presses one key in one field; Return should log in from any of the fields and Escape
  // should cancel from any of them.
  const Case cases[] = {
      {"Enter in password", "1042", Qt::Key_Return, true},
      {"Enter in user name", "1041", Qt::Key_Return, true},
      {"Enter in cluster", "1061", Qt::Key_Return, true},
      {"Escape in password", "1042", Qt::Key_Escape, false},
      {"Escape in user name", "1041", Qt::Key_Escape, false},
      {"Escape in language", "1071", Qt::Key_Escape, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row seeds one stored name, which puts the initial focus in the password field.
    Seed(kUsers, {"erin"});
    HVLoginDialog dialog("", "", false);
    const bool loggedIn = RunWith(dialog, [&] {
      EXPECT_EQ(dialog.focusWidget(), PasswordEdit(dialog));
      QTest::keyClicks(PasswordEdit(dialog), "pw");
      QWidget* field = Control<QWidget>(dialog, c.field);
      // An editable combo box takes keys in its line edit, so the key goes there, where a user's
      // key press would go.
      if (auto* box = qobject_cast<QComboBox*>(field); box && box->isEditable())
        field = box->lineEdit();
      field->setFocus();
      QTest::keyClick(field, c.key);
    });
    EXPECT_EQ(loggedIn, c.loggedIn);
    // Enter in an editable list must not add what is shown to that list.
    EXPECT_EQ(UserBox(dialog)->count(), 1);
    EXPECT_EQ(ClusterBox(dialog)->count(), 2);
    EXPECT_EQ(Stored(kUsers), (std::vector<std::string>{"erin"}));
    if (c.loggedIn) {
      EXPECT_EQ(dialog.User(), "erin");
      EXPECT_EQ(dialog.Password(), "pw");
    }
  }
}

TEST_F(LoginDialogTest, SessionTypeRulesTheFullScreenBox) {
  struct Case {
    const char* fullscreen;    // stored value, nullptr for none
    const char* allowSharing;  // stored value, nullptr for none
    bool checkedAtOpen;
    bool collaborateEnabled;
  };
  // Only the exact text "1" counts as on: "11" and "yes" behave like a missing value, both for the
  // full-screen box and for enabling the Collaborate button.
  const Case cases[] = {
      {"1", "1", true, true},
      {"0", "0", false, false},
      {nullptr, nullptr, false, false},
      {"11", "yes", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("fullscreen=") + (c.fullscreen ? c.fullscreen : "none") +
                 " allowsharing=" + (c.allowSharing ? c.allowSharing : "none"));
    // Both values are removed first so that a row without a value is not affected by the row
    // before it.
    platform::Registry::DeleteValue(kRoot, "fullscreen");
    platform::Registry::DeleteValue(kRoot, "allowsharing");
    if (c.fullscreen) platform::Registry::WriteString(kRoot, "fullscreen", c.fullscreen);
    if (c.allowSharing) platform::Registry::WriteString(kRoot, "allowsharing", c.allowSharing);
    Seed(kUsers, {"frank"});

    HVLoginDialog dialog("", "", false);
    dialog.show();
    // New session is always chosen at open, whatever was stored.
    EXPECT_TRUE(Control<QRadioButton>(dialog, "1051")->isChecked());
    EXPECT_EQ(FullScreenBox(dialog)->isChecked(), c.checkedAtOpen);
    EXPECT_TRUE(FullScreenBox(dialog)->isEnabled());
    EXPECT_EQ(Control<QRadioButton>(dialog, "1062")->isEnabled(), c.collaborateEnabled);

    Click(dialog, "1052");  // Resume
    // Resume forces full screen on and locks the box; going back to New session clears it and
    // unlocks it.
    EXPECT_TRUE(FullScreenBox(dialog)->isChecked());
    EXPECT_FALSE(FullScreenBox(dialog)->isEnabled());
    Click(dialog, "1051");  // New session
    EXPECT_FALSE(FullScreenBox(dialog)->isChecked());
    EXPECT_TRUE(FullScreenBox(dialog)->isEnabled());
    Click(dialog, "1028");
    EXPECT_TRUE(FullScreenBox(dialog)->isChecked()) << "free to choose in a new session";

    // Session type 1 is New session and 2 is Collaborate; Resume gives 3 in the next test.
    int expectedType = 1;
    if (c.collaborateEnabled) {
      Click(dialog, "1051");
      Click(dialog, "1028");  // off again, so that Collaborate has to turn it on
      Click(dialog, "1062");
      EXPECT_TRUE(FullScreenBox(dialog)->isChecked());
      EXPECT_FALSE(FullScreenBox(dialog)->isEnabled());
      expectedType = 2;
    } else {
      // A click on a disabled radio button leaves New session selected.
      Click(dialog, "1062");  // disabled: nothing happens
      EXPECT_TRUE(Control<QRadioButton>(dialog, "1051")->isChecked());
    }
    Click(dialog, "1");
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.SessionType(), expectedType);
    // Every path leaves the box ticked at login, so the stored value is "1", while `allowsharing`
    // keeps whatever was there.
    EXPECT_TRUE(dialog.FullScreen());
    EXPECT_EQ(StoredText(kRoot, "fullscreen"), "1");
    EXPECT_EQ(StoredText(kRoot, "allowsharing"), c.allowSharing ? c.allowSharing : "<missing>")
        << "read only";
  }
}

TEST_F(LoginDialogTest, ResumeIsSessionTypeThreeAndNewSessionStoresFullScreenOff) {
  platform::Registry::WriteString(kRoot, "fullscreen", "1");
  Seed(kUsers, {"gina"});
  {
    HVLoginDialog dialog("", "", false);
    dialog.show();
    Click(dialog, "1052");
    Click(dialog, "1");
    // The inner scope destroys this dialog before the second one is built, so the second one reads
    // what this login stored.
    EXPECT_EQ(dialog.SessionType(), 3);
    EXPECT_TRUE(dialog.FullScreen());
  }
  HVLoginDialog dialog("", "", false);
  dialog.show();
  // The box starts ticked, from the stored "1"; unticking it and logging in writes "0".
  EXPECT_TRUE(FullScreenBox(dialog)->isChecked());
  Click(dialog, "1028");
  Click(dialog, "1");
  EXPECT_EQ(dialog.SessionType(), 1);
  EXPECT_FALSE(dialog.FullScreen());
  EXPECT_EQ(StoredText(kRoot, "fullscreen"), "0");
}

TEST_F(LoginDialogTest, StoredPositionIsPulledBackOntoTheWorkArea) {
  Seed(kUsers, {"hank"});
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QSize size;
  QPoint centred;
  {
    HVLoginDialog probe("", "", false);
    probe.show();
    // A dialog with no stored position shows where it would be placed by default; its frame size
    // and position become the reference for the rows below.
    size = probe.frameGeometry().size();
    centred = probe.pos();
    probe.reject();
  }
  ASSERT_LT(size.width(), area.width());
  ASSERT_LT(size.height(), area.height());
  // The default position centres the frame in the work area, using half its width and height.
  EXPECT_EQ(centred, area.center() - QPoint(size.width() / 2, size.height() / 2));

  // The largest position that keeps the whole frame inside the work area: with the work area at
  // (0, 0, 1920, 1040) and a 400 by 300 frame, maxX is 0 + 1920 − 400 − 1 = 1519.
  const int maxX = area.x() + area.width() - size.width() - 1;
  const int maxY = area.y() + area.height() - size.height() - 1;
  struct Case {
    const char* x;  // stored text, nullptr for none
    const char* y;
    QPoint expected;
  };
  // Rows, in order: a position inside the area is kept; one too far right and down is clamped to
  // the maximum; a negative one is clamped to the top-left; a missing coordinate is centred on its
  // own axis only; text that is not a number is treated as missing.
  const Case cases[] = {
      {"30", "40", QPoint(30, 40)},
      {"5000", "7000", QPoint(maxX, maxY)},
      {"-300", "-20", area.topLeft()},
      {"5000", nullptr, QPoint(maxX, centred.y())},
      {nullptr, "-1", QPoint(centred.x(), area.y())},
      {"left", "top", centred},
      {nullptr, nullptr, centred},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.x ? c.x : "none") + "," + (c.y ? c.y : "none"));
    // Deleting the key removes both values, so each row starts with only what it writes.
    platform::Registry::DeleteKey(kPosition);
    if (c.x) platform::Registry::WriteString(kPosition, "x", c.x);
    if (c.y) platform::Registry::WriteString(kPosition, "y", c.y);
    HVLoginDialog dialog("", "", false);
    dialog.show();
    EXPECT_EQ(dialog.pos(), c.expected);
    EXPECT_TRUE(area.contains(dialog.frameGeometry()));
    // Moving the dialog by (3, 4) before Cancel shows that the stored position is where the dialog
    // is when it closes, not where it opened.
    dialog.move(dialog.pos() + QPoint(3, 4));
    Click(dialog, "2");
    // Cancel also remembers where the dialog was.
    EXPECT_EQ(StoredText(kPosition, "x"), std::to_string(c.expected.x() + 3));
    EXPECT_EQ(StoredText(kPosition, "y"), std::to_string(c.expected.y() + 4));
  }
}

TEST_F(LoginDialogTest, EmptyLanguageListOffersEnglish) {
  Seed(kUsers, {"ida"});
  HVLoginDialog dialog("", "", false);
  dialog.show();
  // With no stored languages the dialog stores one English entry and shows only the part after the
  // blank.
  EXPECT_EQ(Items(LanguageBox(dialog)), (std::vector<std::string>{"English"}));
  EXPECT_EQ(Stored(kLanguages), (std::vector<std::string>{"en_US English"}));
  Click(dialog, "1");
  // The returned id is the part of the entry before the blank.
  EXPECT_EQ(dialog.LanguageId(), "en_US");
}

TEST_F(LoginDialogTest, LanguageEntriesShowTheirNameAndGiveTheirId) {
  Seed(kUsers, {"jack"});
  // An entry without a name after the blank shows whole, and its id is its first word.
  Seed(kLanguages, {"en_US English", "de_DE Deutsch", "nb_NO", "fr_FR "});
  struct Case {
    int index;
    const char* shown;
    const char* id;
  };
  const Case cases[] = {
      {1, "Deutsch", "de_DE"},
      {2, "nb_NO", "nb_NO"},
      {3, "fr_FR ", "fr_FR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::vector<std::string> before = Stored(kLanguages);
    HVLoginDialog dialog("", "", false);
    dialog.show();
    LanguageBox(dialog)->setCurrentIndex(c.index);
    // An entry without a name is shown whole, trailing blank included, while its id drops the
    // blank.
    EXPECT_EQ(Str(LanguageBox(dialog)->currentText()), c.shown);
    Click(dialog, "1");
    EXPECT_EQ(dialog.LanguageId(), c.id);
    // Logging in moves the chosen entry to the front of the stored list: picking index 1 turns
    // {en_US, de_DE, nb_NO, fr_FR} into {de_DE, en_US, nb_NO, fr_FR}.
    std::vector<std::string> expected = before;
    const std::string entry = expected[static_cast<size_t>(c.index)];
    expected.erase(expected.begin() + c.index);
    expected.insert(expected.begin(), entry);
    EXPECT_EQ(Stored(kLanguages), expected);
    // Put the list back in its seeded order for the next row.
    platform::Registry::DeleteKey(kLanguages);
    Seed(kLanguages, {"en_US English", "de_DE Deutsch", "nb_NO", "fr_FR "});
  }
  // The log line comes from the row that chose Deutsch; it records the displayed name, not the id.
  EXPECT_NE(debugger.find("lang: Deutsch\r\n"), std::string::npos) << debugger;
}

TEST_F(LoginDialogTest, LoginStoresTheChoicesAndNeverThePassword) {
  Seed(kUsers, {"kim", "lee"});
  HVLoginDialog dialog("", "", false);
  dialog.show();
  EXPECT_EQ(Items(ClusterBox(dialog)),
            (std::vector<std::string>{"hvlogin://cluster-a:6666", "cluster-b"}));
  TypeInto(UserBox(dialog), "lee");
  // A distinctive password makes it easy to search the log and the store file for it below.
  QTest::keyClicks(PasswordEdit(dialog), "Tr0ub4dor&3");
  TypeInto(ClusterBox(dialog), "hvlogin://cluster-c:7000");
  Click(dialog, "1");
  ASSERT_EQ(dialog.result(), QDialog::Accepted);

  EXPECT_EQ(dialog.User(), "lee");
  EXPECT_EQ(dialog.Password(), "Tr0ub4dor&3");
  EXPECT_EQ(dialog.Cluster(), "hvlogin://cluster-c:7000");
  EXPECT_EQ(dialog.SessionType(), 1);
  EXPECT_FALSE(dialog.FullScreen());
  // The chosen user and the newly typed cluster both move to the front of their stored lists; the
  // cluster list grows by one because the URL was not in it.
  EXPECT_EQ(Stored(kUsers), (std::vector<std::string>{"lee", "kim"}));
  EXPECT_EQ(Stored(kClusters), (std::vector<std::string>{"hvlogin://cluster-c:7000",
                                                         "hvlogin://cluster-a:6666", "cluster-b"}));
  // No full-screen value was stored and New session was left unticked, so logging in writes "0".
  EXPECT_EQ(StoredText(kRoot, "fullscreen"), "0");

  // The log shows stored cluster names, but the password never reaches the log.
  EXPECT_NE(debugger.find("cluster: cluster-b\r\n"), std::string::npos) << debugger;
  EXPECT_EQ(debugger.find("Tr0ub4dor"), std::string::npos) << debugger;
  std::ifstream store(platform::Registry::StorePath());
  std::stringstream content;
  content << store.rdbuf();
  // Finding the new cluster proves that this is the file the registry writes to, so the absence of
  // the password on the next check is meaningful.
  EXPECT_NE(content.str().find("cluster-c"), std::string::npos) << "looked at the right file";
  EXPECT_EQ(content.str().find("Tr0ub4dor"), std::string::npos);
}

TEST_F(LoginDialogTest, CancelStoresNoChoices) {
  Seed(kUsers, {"kim"});
  HVLoginDialog dialog("", "", false);
  const bool loggedIn = RunWith(dialog, [&] {
    // A new name, a new cluster and Resume are all chosen before Cancel, and none of them may
    // reach the store.
    TypeInto(UserBox(dialog), "mallory");
    TypeInto(ClusterBox(dialog), "elsewhere");
    Click(dialog, "1052");
    Click(dialog, "2");
  });
  EXPECT_FALSE(loggedIn);
  EXPECT_EQ(Stored(kUsers), (std::vector<std::string>{"kim"}));
  EXPECT_EQ(Stored(kClusters), (std::vector<std::string>{"hvlogin://cluster-a:6666", "cluster-b"}));
  // Cancel does not write the full-screen value, even with Resume selected.
  EXPECT_EQ(StoredText(kRoot, "fullscreen"), "<missing>");
}

TEST_F(LoginDialogTest, BannerKeepsItsProportions) {
  HVLoginDialog dialog("", "", false);
  dialog.show();
  auto* banner = dialog.findChild<LoginBanner*>();
  ASSERT_NE(banner, nullptr);
  // The banner's natural size is the aspect ratio that rendering must keep.
  const QSize natural = banner->NaturalSize();
  ASSERT_TRUE(natural.isValid() && !natural.isEmpty()) << "the banner image could not be read";
  // Widening by 160 checks that the banner scales with the dialog; 0 checks its width as first
  // laid out.
  for (int extra : {0, 160}) {
    SCOPED_TRACE(extra);
    dialog.resize(dialog.width() + extra, dialog.height());
    // Grabbing forces a paint, which fills `Rendered()` for the checks below.
    dialog.grab();  // paints the banner
    const QImage& image = banner->Rendered();
    ASSERT_FALSE(image.isNull());
    // The image's width in logical pixels must cover the banner's width to within one pixel, so
    // the banner fills its width rather than being letterboxed.
    EXPECT_GE(image.width() / image.devicePixelRatio(), banner->width() - 1);
    const double shown = double(image.width()) / image.height();
    const double drawn = double(natural.width()) / natural.height();
    // The rendered ratio must stay within 0.02 of the natural one.
    EXPECT_NEAR(shown, drawn, 0.02);
  }
}

// Not a check: makes the picture of the dialog for the README. Run on a real X server, e.g.
//   HALVORA_SCREENSHOT=docs/login-dialog.png QT_QPA_PLATFORM=xcb xvfb-run -a
//     build/release/tests/login_tests --gtest_also_run_disabled_tests --gtest_filter=*Screenshot*
TEST_F(LoginDialogTest, DISABLED_ScreenshotForReadme) {
  const char* path = std::getenv("HALVORA_SCREENSHOT");
  // Skipped unless a path is given and the X11 platform is active, since the screen grab needs a
  // real window system.
  if (!path || QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
  Seed(kUsers, {"alice", "bob"});
  Seed(kLanguages, {"en_US English", "de_DE Deutsch"});
  // Sharing is allowed so that the picture shows the Collaborate option enabled.
  platform::Registry::WriteString(kRoot, "allowsharing", "1");
  HVLoginDialog dialog("", "", false);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::keyClicks(PasswordEdit(dialog), "password");
  // The short wait lets the window manager and the pending paints settle before the grab.
  QTest::qWait(300);
  const QRect frame = dialog.frameGeometry();
  // Window id 0 grabs from the whole screen, so the window frame and title bar are included in the
  // picture.
  const QPixmap shot =
      dialog.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  ASSERT_FALSE(shot.isNull());
  ASSERT_TRUE(shot.save(QString::fromLocal8Bit(path), "PNG"));
}

}  // namespace
