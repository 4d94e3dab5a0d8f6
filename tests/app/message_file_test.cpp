/*
 * Checks the message-file reader against hand-written files. A table of whole files, each paired
 * with either the record it must yield or its exact error text, drives one parameterised test.
 * Separate tests probe the limits on attribute length, error length, file size, nesting depth and
 * entities. Each test writes a file, calls ReadMessageFile once and compares the returned
 * MessageFile fields, and some also search the fixture's debugger text for what was logged.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "app/message_file.h"
#include "app_fixture.h"

namespace {

// The declaration prefix is exactly 22 characters, so callers can drop it with substr(22) and put
// a DOCTYPE first. root is the whole opening tag, which is how a version attribute is added. The
// closing tag is fixed, which is why a file with another root is written out by hand.
std::string Message(const std::string& header, const std::string& body,
                    const std::string& root = "<halvora-msg>") {
  return "<?xml version=\"1.0\"?>\n" + root + "<header>" + header + "</header>" + body +
         "</halvora-msg>";
}

const std::string kServer = "<server hostname=\"cluster.example\"/>";

// An empty error means the file must read as valid. app and id hold what a file without a
// destination element must yield.
struct FileCase {
  const char* name;
  std::string content;
  std::string error{};  // empty: the file is valid
  std::string body{};
  std::string app = "vav";
  std::string id = "HV_MESSAGE";
};

// Case names become test names, so each must be unique and usable as an identifier. A "%s" in an
// expected error stands for the file's path. The xml body comes back with a declaration of its
// own, with surrounding whitespace dropped and attributes re-quoted in double quotes. Worked case:
// the version "1.0.0.0.0.0" has 11 characters, and the error shows "1.0.0.0.0", its first nine.
const FileCase kFiles[] = {
    {"TextBody", Message(kServer, "<body type=\"text\">a &amp; b<![CDATA[<c>]]></body>"), "",
     "a & b<c>"},
    {"XmlBodyIsDeclarationAndTheChild",
     Message(kServer + "<destination app=\"viewer\" msg-id=\"OPEN\"/>",
             "<body>\n  <study id=\"7\" note='a\"b'>x &lt; y<!--c--></study>\n</body>"),
     "",
     "<?xml version='1.0' encoding='utf-8'?><study id=\"7\" note=\"a&quot;b\">x &lt; "
     "y<!--c--></study>",
     "viewer", "OPEN"},
    {"XmlBodyKeepsNamespacesAsWritten",
     Message(kServer, "<body type=\"xml\"><p:a xmlns:p=\"urn:x\"><p:b/></p:a></body>"), "",
     "<?xml version='1.0' encoding='utf-8'?><p:a xmlns:p=\"urn:x\"><p:b/></p:a>"},
    {"XmlBodyWithTwoChildren", Message(kServer, "<body><a/><b/></body>"),
     "Body element has 2 child nodes - only 1 allow for data type xml"},
    {"XmlBodyEmpty", Message(kServer, "<body/>"),
     "Body element has 0 child nodes - only 1 allow for data type xml"},
    {"Base64Body", Message(kServer, "<body type=\"base64\">aGVs\n bG8=</body>"), "", "hello"},
    {"Base64Empty", Message(kServer, "<body type=\"base64\"></body>"), "", ""},
    {"Base64Broken", Message(kServer, "<body type=\"base64\">a$b=</body>"),
     "Error - failed to get typed value of body element"},
    {"TypeIsCaseSensitive", Message(kServer, "<body type=\"TEXT\">x</body>"),
     "Unknown body data type: TEXT"},
    {"VersionOneZero",
     Message(kServer, "<body type=\"text\">x</body>", "<halvora-msg version=\"1.0\">"), "", "x"},
    {"VersionOneOne",
     Message(kServer, "<body type=\"text\">x</body>", "<halvora-msg version=\"1.1\">"),
     "halvora-msg message is version 1.1 - only 1.0 is supported"},
    {"VersionIsReadUpToNineCharacters",
     Message(kServer, "<body/>", "<halvora-msg version=\"1.0.0.0.0.0\">"),
     "halvora-msg message is version 1.0.0.0.0 - only 1.0 is supported"},
    {"NoServer", Message("", "<body type=\"text\">x</body>"),
     "Error reading hostname attrib of /halvora-msg/header/server from message"},
    {"ServerWithoutHostname", Message("<server name=\"x\"/>", "<body type=\"text\">x</body>"),
     "Error reading hostname attrib of /halvora-msg/header/server from message"},
    {"OtherRoot", "<message><header>" + kServer + "</header></message>",
     "Error reading hostname attrib of /halvora-msg/header/server from message"},
    {"NoBody", Message(kServer, ""), "Error - no body node in message"},
    {"ServerInALaterHeader",
     "<halvora-msg><header/><header>" + kServer +
         "</header><body type=\"text\">x</body></halvora-msg>",
     "", "x"},
    {"NotXml", "hostname=cluster.example\n", "Failed to load xml from file %s"},
    {"UnclosedElement", "<halvora-msg><header>", "Failed to load xml from file %s"},
    {"InternalEntitiesAreRefused",
     "<!DOCTYPE halvora-msg [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>" +
         Message(kServer, "<body type=\"text\">&b;</body>", "<halvora-msg>").substr(22),
     "Failed to load xml from file %s"},
};

// Joins the AppTest fixture, which supplies Write and the other helpers, with the table row as the
// parameter.
class MessageFileTest : public AppTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(MessageFileTest, ReadsTheRecordOrGivesTheErrorText) {
  const FileCase& c = GetParam();
  const std::string path = Write("launch.hvmsg", c.content);
  const MessageFile m = ReadMessageFile(path);
  std::string error = c.error;
  // The path is substituted so that the expected text matches the one the reader reports for the
  // written file.
  if (const size_t at = error.find("%s"); at != std::string::npos) error.replace(at, 2, path);
  EXPECT_EQ(m.error, error);
  // valid must be exactly the absence of an error text, in both directions.
  EXPECT_EQ(m.valid, error.empty());
  if (!m.valid) {
    // A failed read leaves no server host behind, even when the file named one, as in the
    // two-children case.
    EXPECT_EQ(m.serverHost, "");
    return;
  }
  // Every valid row shares kServer. The destination falls back to "vav" and "HV_MESSAGE" unless
  // the file names one.
  EXPECT_EQ(m.serverHost, "cluster.example");
  EXPECT_EQ(m.body, c.body);
  EXPECT_EQ(m.destinationApp, c.app);
  EXPECT_EQ(m.messageId, c.id);
}

// The lambda makes each row's name the test's suffix, so a failure shows up as, for example,
// Files/MessageFileTest.ReadsTheRecordOrGivesTheErrorText/Base64Broken.
INSTANTIATE_TEST_SUITE_P(Files, MessageFileTest, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

using MessageFileLimitsTest = AppTest;

TEST_F(MessageFileLimitsTest, UserAttributesAreCutTo255BytesOnCharacterBoundaries) {
  std::string accented;
  for (int i = 0; i < 150; ++i) accented += "\xC3\xA9";  // 300 bytes of two-byte letters
  const MessageFile m =
      ReadMessageFile(Write("m.xml", Message(kServer + "<user name=\"" + std::string(300, 'u') +
                                                 "\" password=\"" + accented + "\"/>",
                                             "<body type=\"text\">x</body>")));
  ASSERT_TRUE(m.valid) << m.error;
  EXPECT_EQ(m.userName, std::string(255, 'u'));
  // 300 one-byte letters are cut to 255. 150 two-byte letters make 300 bytes, and a cut at 255
  // would split the 128th letter, so only 254 bytes (127 letters) remain.
  EXPECT_EQ(m.password, accented.substr(0, 254));
}

TEST_F(MessageFileLimitsTest, ErrorTextIsCutTo511Bytes) {
  // Three 200-character folder names make the path longer than 600 bytes, so "Failed to load xml
  // from file " plus the path exceeds 511 and has to be cut.
  const std::filesystem::path sub =
      dir / std::string(200, 'd') / std::string(200, 'e') / std::string(200, 'f');
  std::filesystem::create_directories(sub);
  const std::string path = (sub / "x.xml").string();
  std::ofstream(path) << "not xml";
  const MessageFile m = ReadMessageFile(path);
  EXPECT_FALSE(m.valid);
  EXPECT_EQ(m.error.size(), 511u);
  // rfind with position 0 matches only at the start, so this checks that the cut text still begins
  // with the message and the path.
  EXPECT_EQ(m.error.rfind("Failed to load xml from file " + dir.string(), 0), 0u);
}

TEST_F(MessageFileLimitsTest, MissingFileHugeFileAndDeepNestingDoNotLoad) {
  const std::string missing = (dir / "missing.xml").string();
  EXPECT_EQ(ReadMessageFile(missing).error, "Cannot open message file '" + missing + "'");
  // A folder cannot be read as a file, so it gets the same text as a missing path.
  EXPECT_EQ(ReadMessageFile(dir.string()).error, "Cannot open message file '" + dir.string() + "'");

  std::string huge = Message(kServer, "<body type=\"text\">");
  // The body alone reaches kMaxMessageFileBytes, so the wrapper pushes the whole file over the
  // limit.
  huge += std::string(static_cast<size_t>(kMaxMessageFileBytes), 'x') + "</body></halvora-msg>";
  const std::string hugePath = Write("huge.xml", huge);
  EXPECT_EQ(ReadMessageFile(hugePath).error, "Failed to load xml from file " + hugePath);

  const auto nested = [&](int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += "<n>";
      close += "</n>";
    }
    return Message(kServer, "<body>" + open + close + "</body>");
  };
  // The root and the body take two levels.
  const MessageFile deepest = ReadMessageFile(Write("ok.xml", nested(kMaxMessageFileDepth - 2)));
  // kMaxMessageFileDepth - 2 nested elements, plus the root and the body, land exactly on the
  // limit, and that still loads.
  EXPECT_TRUE(deepest.valid) << deepest.error;
  const std::string tooDeep = Write("deep.xml", nested(kMaxMessageFileDepth - 1));
  // One level more is refused with the load error.
  EXPECT_EQ(ReadMessageFile(tooDeep).error, "Failed to load xml from file " + tooDeep);
  const std::string veryDeep = Write("verydeep.xml", nested(200000));
  // A document 200000 levels deep fails the same way.
  EXPECT_EQ(ReadMessageFile(veryDeep).error, "Failed to load xml from file " + veryDeep);
}

TEST_F(MessageFileLimitsTest, ExternalEntitiesAreNeverFetched) {
  // A listening socket on loopback stands for the network; a file with a marker for the disk.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The zeroed address leaves the port at 0, so bind picks a free one, which getsockname then
  // reads back for the URL.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
  const std::string secret = Write("secret.txt", "MARKER-7731");

  // Each document drops the 22-character declaration so the DOCTYPE can come first. They name a
  // local file, a network entity and an external DTD, and the last uses an entity with no
  // declaration at all.
  const std::string documents[] = {
      "<!DOCTYPE halvora-msg [<!ENTITY f SYSTEM \"file://" + secret + "\">]>" +
          Message(kServer, "<body type=\"text\">&f;</body>").substr(22),
      "<!DOCTYPE halvora-msg [<!ENTITY n SYSTEM \"" + url + "\">]>" +
          Message(kServer, "<body type=\"text\">&n;</body>").substr(22),
      "<!DOCTYPE halvora-msg SYSTEM \"" + url + "\">" +
          Message(kServer, "<body type=\"text\">x</body>").substr(22),
      Message(kServer, "<body type=\"text\">&f;</body>"),  // no declaration at all
  };
  for (const std::string& document : documents) {
    const std::string path = Write("entity.xml", document);
    const MessageFile m = ReadMessageFile(path);
    // Each document must fail to load as a whole, not just load with the entity left out.
    EXPECT_FALSE(m.valid) << document;
    EXPECT_EQ(m.error, "Failed to load xml from file " + path);
    EXPECT_EQ(m.body.find("MARKER"), std::string::npos);
  }
  pollfd pending{listener, POLLIN, 0};
  // poll returning 0 after 100 ms means no connection is waiting on the listener, so neither an
  // entity nor the DTD was fetched over the network.
  EXPECT_EQ(::poll(&pending, 1, 100), 0) << "the reader connected to the network";
  ::close(listener);
}

TEST_F(MessageFileLimitsTest, FileNameIsLoggedAndPasswordNever) {
  const std::string path =
      Write("m.xml", Message(kServer + "<user name=\"bob\" password=\"Pw-991\"/>",
                             "<body type=\"text\">x</body>"));
  const MessageFile m = ReadMessageFile(path);
  ASSERT_TRUE(m.valid) << m.error;
  EXPECT_EQ(m.userName, "bob");
  EXPECT_EQ(m.password, "Pw-991");
  EXPECT_NE(debugger.find("hvmessage filename: " + path), std::string::npos);
  // The path must appear in the log, while the password text must appear nowhere in it.
  EXPECT_EQ(debugger.find("Pw-991"), std::string::npos);
}

}  // namespace
