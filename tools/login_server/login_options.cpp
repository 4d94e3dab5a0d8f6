/*
 * Turns the command line into LoginOptions. Switches() is a table that pairs each switch name with
 * whether it takes a value and a function that stores and checks that value. ParseLoginOptions
 * reads the arguments from left to right, accepts both "--name=value" and "--name value", runs the
 * matching entry, and checks how the switches fit together only after all of them are applied. The
 * kSteps table serves both ParseStep and StepName. Token and LineText limit values that end up in
 * reply lines, so that such a value can never end a line or add one.
 */
#include "login_options.h"

#include <openssl/ssl.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace login_server {

namespace {

// Ties a Step to its command-line name; kSteps is looked up by name in ParseStep and by value in
// StepName.
struct StepEntry {
  Step step;
  const char* name;
};

constexpr StepEntry kSteps[] = {
    {Step::kGreeting, "greeting"},
    {Step::kStartTls, "starttls"},
    {Step::kTlsHandshake, "tls"},
    {Step::kAuth, "auth"},
    {Step::kSasl, "sasl"},
    {Step::kTermparms, "termparms"},
    {Step::kTermparms6, "termparms6"},
    {Step::kParam, "param"},
    {Step::kScreen, "screen"},
    {Step::kEnd, "end"},
};

// The match is exact and case-sensitive; when nothing matches, *step is left as it was.
bool ParseStep(const std::string& text, Step* step) {
  for (const StepEntry& e : kSteps)
    if (text == e.name) {
      *step = e.step;
      return true;
    }
  return false;
}

// Accepts a decimal number in [min, max] that fills the whole text: "12abc" fails because end
// stops at 'a', and "70000" fails for port's 0..65535. strtol skips leading blanks, so " 5" passes
// while "5 " does not.
bool Integer(const std::string& text, long min, long max, int* out) {
  // Without this, strtol would read "" as 0 with *end already at the terminator, and an empty
  // value would pass as zero.
  if (text.empty()) return false;
  // strtol sets errno only on failure, such as ERANGE for a value too large for long, so it must
  // be cleared first.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno || *end || v < min || v > max) return false;
  *out = static_cast<int>(v);
  return true;
}

// A value that goes into a reply line as one token.
bool Token(const std::string& text) {
  if (text.empty() || text.size() > 1024) return false;
  // Comparing as unsigned char makes bytes above 127 count as high rather than negative, so UTF-8
  // bytes pass while space, tab, control bytes and DEL fail.
  for (const char c : text)
    if (static_cast<unsigned char>(c) <= ' ' || c == 127) return false;
  return true;
}

// A value that goes into a reply line as free text.
bool LineText(const std::string& text) {
  // An empty value passes, so for example --mechs "" offers no mechanism; CR and LF are refused so
  // the value cannot end the reply line.
  return text.size() <= 4096 && text.find_first_of("\r\n") == std::string::npos;
}

// Maps "1.0" through "1.3" to OpenSSL's version constants, which rise with the version; that is
// why the tlsMin > tlsMax check in ParseLoginOptions can compare them as numbers.
bool TlsVersion(const std::string& text, int* version) {
  static const struct {
    const char* name;
    int version;
  } kVersions[] = {{"1.0", TLS1_VERSION},
                   {"1.1", TLS1_1_VERSION},
                   {"1.2", TLS1_2_VERSION},
                   {"1.3", TLS1_3_VERSION}};
  for (const auto& v : kVersions)
    if (text == v.name) {
      *version = v.version;
      return true;
    }
  return false;
}

// Parses STEP:CODE[:TEXT]. For "auth:535:Bad: login" the step is kAuth, the code is 535 and the
// text is "Bad: login", because everything after the second colon is text. "sasl:500" gets
// "Request refused". The step tls is refused here.
bool Failing(const std::string& text, LoginOptions& o) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  Failure failure;
  if (!ParseStep(text.substr(0, colon), &failure.step) || failure.step == Step::kTlsHandshake)
    return false;
  const size_t second = text.find(':', colon + 1);
  // Without a second colon the length is npos, so substr takes the rest of the string.
  const std::string code =
      text.substr(colon + 1, second == std::string::npos ? second : second - colon - 1);
  // Exactly three characters and 100..999: "0535" fails on its length, and "+53" fails on the
  // range.
  if (code.size() != 3 || !Integer(code, 100, 999, &failure.code)) return false;
  failure.text = second == std::string::npos ? "Request refused" : text.substr(second + 1);
  if (!LineText(failure.text)) return false;
  // Only one failure per step is allowed, so FailureAt finds at most one entry.
  for (const Failure& f : o.failures)
    if (f.step == failure.step) return false;
  o.failures.push_back(failure);
  return true;
}

// The name has no leading dashes. apply stores the value into the options and returns whether it
// is valid; a false result makes the whole parse fail.
struct Switch {
  const char* name;
  bool takesValue;
  std::function<bool(LoginOptions&, const std::string&)> apply;
};

// A switch that stores a file name.
Switch FileSwitch(const char* name, std::string LoginOptions::*field) {
  // A pointer to a member lets one lambda fill any string field of LoginOptions; an empty file
  // name is refused.
  return {name, true, [field](LoginOptions& o, const std::string& v) {
            o.*field = v;
            return !v.empty();
          }};
}

// The table is built once, on the first call, as a function-local static. Flag switches such as
// once or shared return the value they assign, which is nonzero and so counts as true.
const std::vector<Switch>& Switches() {
  static const std::vector<Switch> switches = {
      {"listen", true,
       [](LoginOptions& o, const std::string& v) {
         o.address = v;
         return !v.empty();
       }},
      {"port", true,
       [](LoginOptions& o, const std::string& v) { return Integer(v, 0, 65535, &o.port); }},
      FileSwitch("port-file", &LoginOptions::portFile),
      FileSwitch("stats-file", &LoginOptions::statsFile),
      {"once", false, [](LoginOptions& o, const std::string&) { return o.logins = 1; }},
      {"logins", true,
       [](LoginOptions& o, const std::string& v) { return Integer(v, 1, 1000000000, &o.logins); }},
      {"timeout", true,
       [](LoginOptions& o, const std::string& v) {
         return Integer(v, 1, 86400, &o.timeoutSeconds);
       }},
      {"server-name", true,
       [](LoginOptions& o, const std::string& v) {
         o.serverName = v;
         // Besides the Token rules, braces are refused in the server name, as they are in the
         // mechanism list.
         return Token(v) && v.find_first_of("{}") == std::string::npos;
       }},
      {"service", true,
       [](LoginOptions& o, const std::string& v) {
         o.service = v;
         return Token(v);
       }},
      {"mechs", true,
       [](LoginOptions& o, const std::string& v) {
         o.mechanisms = v;
         return LineText(v) && v.find_first_of("{}") == std::string::npos;
       }},
      {"tls", true,
       [](LoginOptions& o, const std::string& v) {
         // Only these four words set a policy; any other word leaves o.tls as it was.
         if (v == "required") o.tls = TlsPolicy::kRequired;
         if (v == "optional") o.tls = TlsPolicy::kOptional;
         if (v == "disabled") o.tls = TlsPolicy::kDisabled;
         if (v == "none") o.tls = TlsPolicy::kNone;
         return o.tls.has_value();
       }},
      FileSwitch("cert", &LoginOptions::certFile),
      FileSwitch("key", &LoginOptions::keyFile),
      {"tls-min", true,
       [](LoginOptions& o, const std::string& v) { return TlsVersion(v, &o.tlsMin); }},
      {"tls-max", true,
       [](LoginOptions& o, const std::string& v) { return TlsVersion(v, &o.tlsMax); }},
      FileSwitch("greeting-file", &LoginOptions::greetingFile),
      FileSwitch("users", &LoginOptions::usersFile),
      {"user", true,
       [](LoginOptions& o, const std::string& v) {
         o.user = v;
         // A user name must not be empty and must not hold ':', CR or LF.
         return !v.empty() && v.find_first_of(":\r\n") == std::string::npos;
       }},
      FileSwitch("sasldb", &LoginOptions::sasldbFile),
      FileSwitch("keytab", &LoginOptions::keytabFile),
      {"max-ssf", true,
       [](LoginOptions& o, const std::string& v) { return Integer(v, 0, 65535, &o.maxSsf); }},
      {"session-id", true,
       [](LoginOptions& o, const std::string& v) {
         o.sessionId = v;
         return Token(v);
       }},
      {"render-node", true,
       [](LoginOptions& o, const std::string& v) {
         o.renderNode = v;
         return Token(v);
       }},
      FileSwitch("rfb-password-file", &LoginOptions::rfbPasswordFile),
      {"shared", false, [](LoginOptions& o, const std::string&) { return o.shared = true; }},
      {"render-tls", false, [](LoginOptions& o, const std::string&) { return o.renderTls = true; }},
      {"omit-render-tls", false,
       [](LoginOptions& o, const std::string&) { return o.omitRenderTls = true; }},
      {"reply-251", true,
       [](LoginOptions& o, const std::string& v) {
         o.reply251 = v;
         return LineText(v);
       }},
      {"fail-at", true, [](LoginOptions& o, const std::string& v) { return Failing(v, o); }},
      {"stall-at", true,
       [](LoginOptions& o, const std::string& v) {
         // Any step is allowed here, tls included; if the switch is given more than once, the last
         // one holds.
         Step step;
         if (!ParseStep(v, &step)) return false;
         o.stallAt = step;
         return true;
       }},
      {"verbose", false, [](LoginOptions& o, const std::string&) { return o.verbose = true; }},
  };
  return switches;
}

}  // namespace

const char* StepName(Step step) {
  for (const StepEntry& e : kSteps)
    if (e.step == step) return e.name;
  // A Step value missing from kSteps is named "?".
  return "?";
}

// The pointer points into failures and stays valid only as long as that vector is not changed.
const Failure* LoginOptions::FailureAt(Step step) const {
  for (const Failure& f : failures)
    if (f.step == step) return &f;
  return nullptr;
}

const char* LoginUsage() {
  return "usage: halvora-login-server [switches]\n"
         "Serves the cluster login protocol on loopback for the viewer's tests and demo.\n"
         "Connections are served one after the other.\n"
         "\n"
         "Listening:\n"
         "  --listen ADDR            IPv4 address to listen on (default 127.0.0.1)\n"
         "  --port P                 TCP port (default 6666; 0: any free port)\n"
         "  --port-file FILE         write the bound port to FILE\n"
         "  --stats-file FILE        write accepted_unix_ms=T, the time each client came, to FILE\n"
         "  --once                   serve one connection, then end (same as --logins 1)\n"
         "  --logins N               serve N connections, then end (default: until killed)\n"
         "  --timeout SECONDS        longest wait for a request, a send or the TLS handshake;\n"
         "                           also how long a stall lasts at most (default 30)\n"
         "\n"
         "Greeting and TLS:\n"
         "  --server-name NAME       host name in the greeting and for SASL (default: this\n"
         "                           host's name); GSSAPI clients ask for SERVICE/NAME\n"
         "  --mechs \"LIST\"           SASL mechanisms offered (default \"PLAIN\"; may be empty)\n"
         "  --tls required|optional|disabled|none\n"
         "                           TLS flag of the greeting; none leaves it out (default:\n"
         "                           optional with --cert, none without); STARTTLS is\n"
         "                           accepted with required and optional only\n"
         "  --cert FILE              PEM certificate (chain) for STARTTLS\n"
         "  --key FILE               PEM private key, unencrypted (default: the --cert file)\n"
         "  --tls-min V, --tls-max V lowest / highest TLS version: 1.0, 1.1, 1.2 or 1.3; below\n"
         "                           1.2 the library's security level is lowered to 0\n"
         "  --greeting-file FILE     send FILE's bytes as they are instead of the greeting (no\n"
         "                           line end is added), then go on as usual\n"
         "\n"
         "Authentication (Cyrus SASL with this server's own settings, never the system's):\n"
         "  --users FILE             PLAIN users, one \"name:password\" a line; # comments\n"
         "  --user NAME              one more PLAIN user, password from HALVORA_LOGIN_PASSWORD\n"
         "  --sasldb FILE            a sasldb of its own (saslpasswd2 -f FILE -u SERVER-NAME)\n"
         "  --keytab FILE            keytab for GSSAPI (else KRB5_KTNAME; else none at all)\n"
         "  --service NAME           SASL service name (default HOST)\n"
         "  --max-ssf N              strongest SASL security layer allowed (default 256;\n"
         "                           0: none)\n"
         "\n"
         "Answer to END:\n"
         "  --session-id ID          session id (default session<N>, N the connection number)\n"
         "  --render-node HOST:N     render node (default 127.0.0.1:5900)\n"
         "  --rfb-password-file FILE RFB password, first line of FILE (else the environment's\n"
         "                           HALVORA_RENDER_PASSWORD; else \"-\")\n"
         "  --shared                 shared flag 1 (default 0)\n"
         "  --render-tls             render TLS flag 1 (default 0)\n"
         "  --omit-render-tls        leave the render TLS flag out (five-token reply)\n"
         "  --reply-251 \"TEXT\"       answer \"251 TEXT\" instead of the 250 reply\n"
         "\n"
         "Faults on purpose (STEP: greeting, starttls, tls, auth, sasl, termparms,\n"
         "termparms6 (six-argument form only), param, screen, end):\n"
         "  --fail-at STEP:CODE[:TEXT]\n"
         "                           answer the request of STEP (each time) with \"CODE TEXT\"\n"
         "                           (default text \"Request refused\"); the login does not\n"
         "                           advance; not for tls; may be given once per step\n"
         "  --stall-at STEP          at STEP stop answering until the client closes or the\n"
         "                           time-out passes (tls: after the 220 to STARTTLS)\n"
         "\n"
         "  --verbose                also log the SASL library's debug messages\n"
         "  --help                   this text\n"
         "\n"
         "The log on standard output shows every request and reply; AUTH and SASL data, 334\n"
         "challenges and the RFB password are never shown.\n";
}

// Options are written in place as they are parsed, so for plain fields a later switch overrides an
// earlier one. --help or -h returns at once, without looking at the rest of the arguments;
// switches before it have already been checked.
bool ParseLoginOptions(const std::vector<std::string>& args, LoginOptions* options, bool* help,
                       std::string* error) {
  *help = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (arg == "--help" || arg == "-h") {
      *help = true;
      return true;
    }
    // Anything not starting with "--" is refused, including single-dash switches and values that
    // stand alone.
    if (arg.rfind("--", 0) != 0) {
      *error = "unexpected argument " + arg;
      return false;
    }
    arg = arg.substr(2);
    std::string value;
    bool inlineValue = false;
    // The split is at the first '=', so the value may itself contain '='. "--port=" gives an empty
    // inline value, which counts as given and then fails Integer.
    if (const size_t eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    const Switch* found = nullptr;
    // The names are unique, so at most one entry matches.
    for (const Switch& s : Switches())
      if (arg == s.name) found = &s;
    if (!found) {
      *error = "unknown switch --" + arg;
      return false;
    }
    if (found->takesValue && !inlineValue) {
      if (i + 1 >= args.size()) {
        *error = "--" + arg + " needs a value";
        return false;
      }
      // The next argument is taken even if it starts with "--": "--server-name --port" makes
      // "--port" the server name.
      value = args[++i];
    }
    if (!found->takesValue && inlineValue) {
      *error = "--" + arg + " takes no value";
      return false;
    }
    if (!found->apply(*options, value)) {
      *error = "invalid value for --" + arg + ": " + value;
      return false;
    }
  }
  // These checks run after every switch is applied, so the order of the switches does not matter.
  // With tls unset and no certificate the policy is kNone, which passes; an explicit required or
  // optional without --cert fails.
  const TlsPolicy tls = options->EffectiveTls();
  if ((tls == TlsPolicy::kRequired || tls == TlsPolicy::kOptional) && options->certFile.empty()) {
    *error = "--tls required and optional need --cert";
    return false;
  }
  if (!options->keyFile.empty() && options->certFile.empty()) {
    *error = "--key needs --cert";
    return false;
  }
  // Zero means unset, so the two are compared only when both are given: "--tls-min 1.3 --tls-max
  // 1.2" is refused.
  if (options->tlsMin && options->tlsMax && options->tlsMin > options->tlsMax) {
    *error = "--tls-min is above --tls-max";
    return false;
  }
  return true;
}

}  // namespace login_server
