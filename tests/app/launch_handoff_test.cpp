#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "app/entry.h"
#include "program_runs.h"

// A later start with a message file hands its command line to the instance already running,
// which reuses its session or replaces it. Two (or three) real processes, the render server as
// the session's peer.

namespace {

using namespace programtest;

constexpr const char* kConnected = "Connected to 127.0.0.1";

class HandOffTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Up()) << server.Output(); }

  std::string Message(const std::string& name, const std::string& cluster, const std::string& user,
                      const std::string& body) {
    return box.Write(name, MessageXml(cluster, user, RenderServer::kPassword, body));
  }

  // The first instance, logging to first.log; returns once its first session sent the message.
  std::unique_ptr<Running> StartFirst(const std::vector<std::string>& more,
                                      const Environment& env = {}) {
    std::vector<std::string> arguments = {
        "-renderdisplay", server.Display(), "-loglevel", "6", "-logfile", Log()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return std::make_unique<Running>(box, arguments, box.Env(env), "first");
  }

  // A later start; it hands over and ends.
  Finished HandOver(const std::string& message, const std::vector<std::string>& more = {},
                    const std::string& name = "later") {
    std::vector<std::string> arguments = {"-renderdisplay", server.Display(), "-console"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.push_back(message);
    return RunToEnd(box, arguments, box.Env(), name);
  }

  std::string Log() const { return box.Path("first.log"); }
  std::string LogText() const { return e2e::Slurp(Log()); }

  Sandbox box;
  RenderServer server{box};
};

TEST_F(HandOffTest, SameClusterReusesTheSessionAndTheSecondStartEnds) {
  const std::string first = Message("a.xml", "cluster-a", "", "first body");
  const std::string again = Message("again.xml", "cluster-a", "", "again");
  auto program = StartFirst({first});
  ASSERT_TRUE(WaitForText(Log(), "Sent 10 bytes of application msg")) << LogText();

  const Finished later = HandOver(again, {"-password", "never-logged"});
  EXPECT_EQ(later.status, 0) << later.out << later.err;
  EXPECT_NE(later.out.find("Not the first - bailing out"), std::string::npos) << later.out;
  EXPECT_EQ(later.out.find(kConnected), std::string::npos) << "the later start made no session";

  ASSERT_TRUE(WaitForText(Log(), "Sent 5 bytes of application msg")) << LogText();
  const std::string log = LogText();
  EXPECT_NE(log.find("Received launch command line: -renderdisplay " + server.Display() +
                     " -console -password ******** " + again),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("never-logged"), std::string::npos);
  EXPECT_EQ(Count(log, kConnected), 1u) << "the session was reused, not replaced";
  EXPECT_EQ(Count(log, "Deregistered connection"), 0u);
  EXPECT_EQ(::kill(program->Pid(), 0), 0) << "the first instance still runs";
  EXPECT_EQ(program->Output().find("Cannot Reuse Connection"), std::string::npos);
}

TEST_F(HandOffTest, OtherUserReplacesTheSessionAfterOkAndTheLastSessionEndsTheProgram) {
  auto program = StartFirst({Message("a.xml", "cluster-a", "", "first body")});
  ASSERT_TRUE(WaitForText(Log(), "Sent 10 bytes of application msg")) << LogText();

  // The new session ends after its first update; with it the program ends by itself.
  const Finished later =
      HandOver(Message("bob.xml", "cluster-a", "bob", "for bob"), {"-updates", "1"});
  EXPECT_EQ(later.status, 0) << later.out << later.err;
  EXPECT_EQ(program->Wait(), 0) << program->Output() << LogText();

  const std::string log = LogText();
  EXPECT_TRUE(InOrder(log, {"Received launch command line: ", "Deregistered connection from app",
                            "Registered connection with app", "Sent 7 bytes of application msg",
                            "Update limit of 1 reached", "QRD viewer closing down", "Exiting"}))
      << log;
  EXPECT_EQ(Count(log, kConnected), 2u) << log;
  EXPECT_NE(program->Output().find("Cannot Reuse Connection: The current connection is not "
                                   "compatible with the hvmessage."),
            std::string::npos)
      << program->Output();
}

TEST_F(HandOffTest, CancelKeepsTheSessionAsItWas) {
  auto program = StartFirst({Message("a.xml", "cluster-a", "", "first body")},
                            {{"HALVORA_HEADLESS_ANSWER", "cancel"}});
  ASSERT_TRUE(WaitForText(Log(), "Sent 10 bytes of application msg")) << LogText();

  EXPECT_EQ(HandOver(Message("b.xml", "cluster-b", "", "other cluster")).status, 0);
  ASSERT_TRUE(WaitForText(box.Path("first.out"), "Cannot Reuse Connection")) << program->Output();
  // The kept session still carries messages: a reusable hand-off reaches it.
  EXPECT_EQ(HandOver(Message("a2.xml", "cluster-a", "", "still here"), {}, "third").status, 0);
  ASSERT_TRUE(WaitForText(Log(), "Sent 10 bytes of application msg", 2)) << LogText();
  const std::string log = LogText();
  EXPECT_EQ(Count(log, "Received launch command line: "), 2u);
  EXPECT_EQ(Count(log, kConnected), 1u) << log;
  EXPECT_EQ(Count(log, "Deregistered connection"), 0u) << log;
  EXPECT_EQ(::kill(program->Pid(), 0), 0);
}

// A listening program has no session of its own; a hand-off starts one without a question, and
// the end of that session does not end the program.
TEST_F(HandOffTest, WithoutASessionTheHandOffStartsOneAndListeningKeepsTheProgram) {
  box.ListenOnFreeLoopbackPorts();
  auto program = StartFirst({"-listen", Message("a.xml", "cluster-a", "", "unused")});
  ASSERT_TRUE(WaitForText(Log(), "Started")) << LogText();
  EXPECT_EQ(Count(LogText(), kConnected), 0u);

  EXPECT_EQ(HandOver(Message("b.xml", "cluster-b", "bob", "body b"), {"-updates", "1"}).status, 0);
  ASSERT_TRUE(WaitForText(Log(), "Deregistered connection from app")) << LogText();
  EXPECT_NE(LogText().find("Sent 6 bytes of application msg"), std::string::npos);

  // Still there: the next hand-off is taken and starts the next session.
  EXPECT_EQ(
      HandOver(Message("c.xml", "cluster-c", "", "body c"), {"-updates", "1"}, "third").status, 0);
  ASSERT_TRUE(WaitForText(Log(), "Deregistered connection from app", 2)) << LogText();
  EXPECT_EQ(Count(LogText(), kConnected), 2u);
  EXPECT_EQ(program->Output().find("Cannot Reuse Connection"), std::string::npos);
  EXPECT_EQ(::kill(program->Pid(), 0), 0);
}

// A first instance that was killed leaves its socket behind; the next start finds nobody
// listening, takes the name over and serves later starts itself.
TEST_F(HandOffTest, StaleSocketOfAKilledInstanceIsReplaced) {
  const std::string message = Message("a.xml", "cluster-a", "", "first body");
  auto killed = StartFirst({message});
  ASSERT_TRUE(WaitForText(Log(), "Sent 10 bytes of application msg")) << LogText();
  killed->Kill(SIGKILL);
  const std::string socket = box.Run() + "/" + kLaunchChannelName;
  ASSERT_TRUE(std::filesystem::exists(socket)) << "the killed instance left its socket";

  Running next(box,
               {"-renderdisplay", server.Display(), "-loglevel", "6", "-logfile",
                box.Path("next.log"), message},
               box.Env(), "next");
  ASSERT_TRUE(WaitForText(box.Path("next.log"), "Sent 10 bytes of application msg"))
      << e2e::Slurp(box.Path("next.log")) << next.Output();
  EXPECT_EQ(e2e::Slurp(box.Path("next.log")).find("Not the first"), std::string::npos);

  const Finished later = HandOver(Message("again.xml", "cluster-a", "", "again"));
  EXPECT_EQ(later.status, 0);
  EXPECT_NE(later.out.find("Not the first - bailing out"), std::string::npos) << later.out;
  EXPECT_TRUE(WaitForText(box.Path("next.log"), "Sent 5 bytes of application msg"))
      << e2e::Slurp(box.Path("next.log"));
}

}  // namespace
