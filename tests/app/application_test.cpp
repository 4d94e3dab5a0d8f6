/*
 * Tests the application object through a replaceable session runner. They cover a login budget of
 * three failed attempts, the fact that non-login failures are not retried, session list order and
 * overflow, quit codes, listening mode outliving its sessions, and a hand-off deferred until a
 * start ends.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "app/application.h"
#include "app_fixture.h"
#include "core/exceptions.h"
#include "platform/registry.h"
#include "session/client_connection.h"

// The application object: its session list, the end of the program, and the login retries,
// driven through the session runner (what the session's login raises is what the runner
// raises here).

namespace {

class ApplicationTest : public AppTest {
 protected:
  // What each attempt did: the user name its options carried, as the login would see it.
  std::vector<std::string> attempts;

  // A runner that fails the login for the first `failures` attempts; each attempt leaves a
  // trace in the session's options, as a login dialog would, to show what the next one gets.
  VADovadedApp32::SessionRunner FailingLogins(int failures) {
    return [this, failures](ClientConnection& session) {
      // The name is recorded before it is overwritten, so the next attempt's record shows whether
      // options carried over: attempt 1 records "" and writes "typed-1", attempt 2 records
      // "typed-1".
      attempts.push_back(session.Options().userName);
      session.Options().userName = "typed-" + std::to_string(attempts.size());
      // Attempts 1 to `failures` raise; with failures 1, the second attempt succeeds.
      if (static_cast<int>(attempts.size()) <= failures)
        throw AuthException("Login failed: Incorrect password", true);
    };
  }

  static std::vector<std::string> Texts(const std::vector<ShownBox>& shown,
                                        platform::MessageKind kind) {
    std::vector<std::string> texts;
    for (const ShownBox& b : shown)
      if (b.kind == kind) texts.push_back(b.text);
    return texts;
  }
};

TEST_F(ApplicationTest, ThreeFailedLoginsAreShownAndTheFourthAttemptFindsNoneLeft) {
  QRDOptions options;
  VADovadedApp32 app(options);
  // With 100 failures, three attempts run and each shows its warning; the fourth finds the budget
  // at 0 and raises "Too many login attempts.", shown as a warning too.
  app.SetSessionRunner(FailingLogins(100));
  try {
    app.StartSession();
    FAIL() << "the start must fail";
  } catch (const AuthException& e) {
    EXPECT_EQ(e.Text(), "Too many login attempts.");
    EXPECT_TRUE(e.CloseFlag());
  }
  EXPECT_EQ(attempts, (std::vector<std::string>{"", "typed-1", "typed-2"}))
      << "each new attempt starts from the failed one's options";
  EXPECT_EQ(Texts(boxes, platform::MessageKind::Warning),
            (std::vector<std::string>{
                "Login failed: Incorrect password", "Login failed: Incorrect password",
                "Login failed: Incorrect password", "Too many login attempts."}));
  EXPECT_EQ(app.LoginAttemptsLeft(), 0);
  EXPECT_EQ(app.Count(), 0) << "every session of the call is gone";
  EXPECT_TRUE(app.QuitRequested()) << "the last session out ends the program";
  EXPECT_EQ(app.QuitCode(), 0);

  // The budget belongs to the process: a later start gets no attempt at all.
  attempts.clear();
  // The runner is never called: the budget is already 0.
  EXPECT_THROW(app.StartSession("render.example", 5901), AuthException);
  EXPECT_TRUE(attempts.empty());
}

TEST_F(ApplicationTest, LoginThatSucceedsOnTheSecondAttemptKeepsOneSessionAndTheRestOfTheBudget) {
  QRDOptions options;
  VADovadedApp32 app(options);
  app.SetSessionRunner(FailingLogins(1));
  app.StartSession();
  EXPECT_EQ(attempts.size(), 2u);
  EXPECT_EQ(app.Count(), 1);
  ASSERT_NE(app.First(), nullptr);
  EXPECT_EQ(app.First()->Options().userName, "typed-2");
  // Only failed attempts spend the budget: 3 minus one failure leaves 2.
  EXPECT_EQ(app.LoginAttemptsLeft(), 2);
  EXPECT_FALSE(app.QuitRequested()) << "the list never ran empty between the attempts";
  EXPECT_EQ(Texts(boxes, platform::MessageKind::Warning),
            std::vector<std::string>{"Login failed: Incorrect password"});
  ClientConnection::Destroy(app.First());
  EXPECT_TRUE(app.QuitRequested());
}

TEST_F(ApplicationTest, UserFromTheCommandLineGetsNoRetry) {
  QRDOptions options;
  options.userName = "alice";
  // A user name given on the command line allows one attempt and spends nothing from the budget.
  options.userGiven = true;
  VADovadedApp32 app(options);
  app.SetSessionRunner(FailingLogins(100));
  EXPECT_THROW(app.StartSession(), AuthException);
  EXPECT_EQ(attempts.size(), 1u);
  EXPECT_EQ(app.LoginAttemptsLeft(), 3);
  EXPECT_EQ(Texts(boxes, platform::MessageKind::Warning),
            std::vector<std::string>{"Login failed: Incorrect password"});
  EXPECT_EQ(app.Count(), 0);
}

TEST_F(ApplicationTest, OtherFailuresEndTheStartShownAsTheirClassShowsItself) {
  const struct {
    std::function<void()> raise;
    platform::MessageKind kind;
    size_t shown;
  } cases[] = {
      {[] { throw ErrorException("Connection to host failed."); }, platform::MessageKind::Error, 1},
      {[] { throw WarningException("Could not create socket"); }, platform::MessageKind::Warning,
       1},
      {[] { throw VersionException("Server version too old"); }, platform::MessageKind::Error, 1},
      {[] { throw QuietException("user cancelled"); }, platform::MessageKind::Error, 0},
  };
  for (const auto& c : cases) {
    boxes.clear();
    QRDOptions options;
    VADovadedApp32 app(options);
    int runs = 0;
    app.SetSessionRunner([&](ClientConnection&) {
      ++runs;
      // Only AuthException earns a retry. A QuietException shows no box, and the others show one
      // of their own kind.
      c.raise();
    });
    EXPECT_THROW(app.StartSession(), Exception);
    EXPECT_EQ(runs, 1) << "no retry";
    ASSERT_EQ(boxes.size(), c.shown);
    if (c.shown) {
      EXPECT_EQ(boxes[0].kind, c.kind);
    }
    EXPECT_EQ(app.LoginAttemptsLeft(), 3);
    EXPECT_EQ(app.Count(), 0);
  }
}

TEST_F(ApplicationTest, ListKeepsRegistrationOrderAndTheLastOneOutEndsTheProgram) {
  QRDOptions options;
  VADovadedApp32 app(options);
  // A session registers itself with the application on construction and deregisters on Destroy.
  auto* a = new ClientConnection(&app);
  auto* b = new ClientConnection(&app);
  auto* c = new ClientConnection(&app);
  EXPECT_EQ(app.Count(), 3);
  ClientConnection::Destroy(a);
  EXPECT_EQ(app.First(), b);
  ClientConnection::Destroy(b);
  EXPECT_EQ(app.First(), c);
  EXPECT_FALSE(app.QuitRequested());
  ClientConnection::Destroy(c);
  EXPECT_EQ(app.First(), nullptr);
  EXPECT_TRUE(app.QuitRequested());
  EXPECT_EQ(app.QuitCode(), 0);
  // Run returns the quit code at once when the quit was asked for before the loop started.
  EXPECT_EQ(app.Run(), 0) << "a quit asked for before the loop runs ends it at once";
}

TEST_F(ApplicationTest, ListeningProgramOutlivesItsLastSession) {
  // Its listeners take free ports of this machine only.
  for (const char* port : {"flasherport", "daemonport"})
    platform::Registry::WriteString("Software\\Halvora", port, "0");
  // Ports of 0 and a loopback address let the listeners bind without clashing with anything on the
  // machine.
  platform::Registry::WriteString("Software\\Halvora", "listenaddress", "loopback");
  QRDOptions options;
  options.listen = true;
  VADovadedApp32 app(options);
  ClientConnection::Destroy(new ClientConnection(&app));
  EXPECT_EQ(app.Count(), 0);
  EXPECT_FALSE(app.QuitRequested());
}

TEST_F(ApplicationTest, FullListAndUnknownSessionEndTheProgramWithOne) {
  QRDOptions options;
  VADovadedApp32 app(options);
  std::vector<ClientConnection*> sessions;
  for (int i = 0; i < SessionList::kSlots; ++i) sessions.push_back(new ClientConnection(&app));
  EXPECT_TRUE(boxes.empty());
  // One session beyond kSlots shows the overflow box, logs it with CRLF and asks to quit with 1,
  // while the count stays at kSlots.
  auto* extra = new ClientConnection(&app);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "QRD error");
  EXPECT_EQ(boxes[0].text, "Client list overflow!");
  EXPECT_NE(debugger.find("Client list overflow!\r\n"), std::string::npos);
  EXPECT_TRUE(app.QuitRequested());
  EXPECT_EQ(app.QuitCode(), 1);
  EXPECT_EQ(app.Count(), SessionList::kSlots);
  ClientConnection::Destroy(extra);  // never registered: it deregisters nothing
  EXPECT_EQ(app.Count(), SessionList::kSlots);

  // Unknown to the list: the end is asked for with 1, and no later 0 masks it.
  auto* stranger = new ClientConnection(nullptr);
  // Removing an unregistered session logs it and sets quit code 1; the later destroys of the
  // listed sessions leave that code at 1.
  app.RemoveSession(stranger);
  ClientConnection::Destroy(stranger);
  EXPECT_NE(debugger.find("Client not found for deregistering!\r\n"), std::string::npos);
  for (ClientConnection* s : sessions) ClientConnection::Destroy(s);
  EXPECT_EQ(app.Count(), 0);
  EXPECT_EQ(app.QuitCode(), 1);
  EXPECT_EQ(app.Run(), 1);
}

TEST_F(ApplicationTest, QuitAskedForWhileTheLoopRunsEndsIt) {
  QRDOptions options;
  VADovadedApp32 app(options);
  auto* session = new ClientConnection(&app);
  // The timer fires once Run's event loop is going, and destroying the last session ends that loop
  // with 0.
  QTimer::singleShot(0, [session] { ClientConnection::Destroy(session); });
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(app.Count(), 0);
}

}  // namespace

namespace {

// A hand-off can arrive while a session starts (a login dialog runs an event loop of its own);
// it waits until the start is over.
TEST_F(ApplicationTest, HandOffDuringAStartWaitsForItsEnd) {
  QRDOptions options;
  VADovadedApp32 app(options);
  const std::string missing = (dir / "missing.xml").string();
  size_t boxesDuringStart = 99;
  app.SetSessionRunner([&](ClientConnection&) {
    // The hand-off is queued but not handled inside the start, even when events are processed
    // there, so no box appears yet.
    app.HandOff({missing});
    QCoreApplication::processEvents();
    boxesDuringStart = boxes.size();
  });
  app.StartSession();
  EXPECT_EQ(boxesDuringStart, 0u);
  EXPECT_TRUE(boxes.empty());
  // Only after StartSession returns does processing events deliver the hand-off, whose missing
  // file yields the one box.
  QCoreApplication::processEvents();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Cannot open message file '" + missing + "'"});
  EXPECT_NE(debugger.find("Received launch command line: " + missing), std::string::npos);
  EXPECT_EQ(app.Count(), 1) << "an invalid message changes nothing";
  ClientConnection::Destroy(app.First());
}

}  // namespace
