// The program's login retries against the real test login server: a user who mistypes the
// password is asked again, three times per process, and the login dialog of each new attempt
// is answered the way a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "app/application.h"
#include "core/exceptions.h"
#include "core/mru.h"
#include "login/login_dialog.h"
#include "login/login_procedure.h"
#include "login/login_settings.h"
#include "platform/registry.h"
#include "server_process.h"
#include "session/session_start.h"

namespace {

class LoginRetryTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    InstallLoginProcedure();
    platform::Registry::WriteString(kLoginSettingsKey, kExtraCertificatesValue,
                                    login_test::TestCertificate().certFile);
  }
  void TearDown() override {
    SetSessionStartFactory(nullptr);
    AppTest::TearDown();
  }

  // Answers every login dialog that comes up with the next password of the list (the user
  // name is typed each time); a dialog beyond the list is cancelled.
  void AnswerDialogs(std::vector<std::string> passwords) {
    answerer_.setInterval(20);
    QObject::connect(&answerer_, &QTimer::timeout, [this, passwords] {
      auto* dialog = qobject_cast<HVLoginDialog*>(QApplication::activeModalWidget());
      if (!dialog || dialog->property("answered").toBool()) return;
      dialog->setProperty("answered", true);
      if (dialogs >= passwords.size()) {
        dialog->reject();
        return;
      }
      dialog->findChild<QComboBox*>("1041")->setEditText("bob");
      dialog->findChild<QLineEdit*>("1042")->setText(QString::fromStdString(passwords[dialogs++]));
      dialog->accept();
    });
    answerer_.start();
  }

  size_t dialogs = 0;

 private:
  QTimer answerer_;
};

TEST_F(LoginRetryTest, AWrongPasswordIsAskedAgainThreeTimesThenTheProgramGivesUp) {
  const std::string users = Write("users", "bob:builder\n");
  login_test::ServerProcess login({"--logins", "3", "--server-name", "localhost", "--tls",
                                   "required", "--cert", login_test::TestCertificate().certFile,
                                   "--key", login_test::TestCertificate().keyFile, "--users",
                                   users});
  ASSERT_GT(login.Port(), 0);
  MRU("Software\\Halvora\\CLUSTER", 16).AddItem("localhost:" + std::to_string(login.Port()));
  AnswerDialogs({"bulider", "buidler", "biulder", "builder"});

  QRDOptions options;
  VADovadedApp32 app(options);
  try {
    app.StartSession();
    FAIL() << "no attempt may succeed";
  } catch (const AuthException& e) {
    EXPECT_EQ(e.Text(), "Too many login attempts.");
  }
  EXPECT_EQ(dialogs, 3u) << "one dialog per attempt, none after the last";
  ASSERT_EQ(boxes.size(), 4u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(boxes[i].text.rfind("Login failed:", 0), 0u) << boxes[i].text;
  EXPECT_EQ(boxes[3].text, "Too many login attempts.");
  EXPECT_EQ(login.WaitForExit(), 0) << "each attempt was a login of its own\n" << login.Log();
  EXPECT_EQ(app.Count(), 0);
}

}  // namespace
