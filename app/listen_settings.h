#pragma once

// Where listening mode listens, from the registry store under "Software\\Halvora":
// "flasherport" and "daemonport" (0 asks for any free port, which the log then names) and
// "listenaddress" ("loopback" keeps both listeners to this machine; anything else, or nothing,
// means every address, since render nodes connect from other hosts).
struct ListenSettings {
  static constexpr int kFlasherPort = 5400;
  static constexpr int kDaemonPort = 5500;

  int flasherPort = kFlasherPort;
  int daemonPort = kDaemonPort;
  bool loopbackOnly = false;
};

// A port setting that is not a number from 0 to 65535 is logged and the default is kept.
ListenSettings ReadListenSettings();
