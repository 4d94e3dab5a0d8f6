#pragma once

#include <cstdint>
#include <string>

// Limits of the text fields, in bytes without the terminator. Parsers cut longer values to
// these lengths.
constexpr size_t kMaxPathLength = 259;
constexpr size_t kMaxUserNameLength = 255;
constexpr size_t kMaxPasswordLength = 255;
constexpr size_t kMaxMessageFileLength = 511;
constexpr size_t kMaxHostNameLength = 1026;
constexpr int kEncodingSlots = 11;

// Every setting that is copied between the global options and each session's copy.
struct QRDOptionsFields {
  bool listen = false;
  bool optionsFileRead = false;
  std::string optionsFilePath;
  bool restricted = false;
  std::string renderDisplay;
  std::string localHostName;       // up to 1026 bytes
  std::string localHostNameShort;  // the second copy, up to 255 bytes
  std::string userName;
  std::string password;
  std::string messageFile;
  bool messageFileGiven = false;
  uint16_t language = 0;
  int32_t sessionMode = 1;   // 1 NEWSESSION, 3 ROAMSESSION
  int32_t terminalType = 3;  // 2 THINCLIENT, 3 WINDOWS
  bool tlsForRfb = false;
  bool viewOnly = false;
  bool fullScreen = false;
  bool eightBit = false;
  int32_t preferredEncoding = 7;  // Tight
  bool swapMouse = false;
  bool emulate3 = false;
  int32_t emulate3Timeout = 100;  // ms
  int32_t emulate3Fuzz = 4;       // pixels
  bool shared = false;
  bool bellDeiconify = false;
  bool disableClipboard = false;
  // Tint the parts of the screen that arrived through a lossy path (the window marks lossy
  // content with a badge whatever this says).
  bool showLossy = true;
  int32_t localCursor = 0;  // 0 none, 1 dot, 2 normal
  bool scaling = false;
  int32_t scaleNum = 1;
  int32_t scaleDen = 1;
  bool useCompressLevel = false;
  int32_t compressLevel = 6;
  bool useQuality = false;
  int32_t qualityLevel = 6;
  bool cursorShape = true;
  bool noRemoteCursor = false;
  bool userGiven = false;
  bool noKerberos = false;
  bool noSso = false;
  bool noSsoAsk = false;
  bool useEncoding[kEncodingSlots] = {true, true, true, false, true, true,
                                      true, true, true, true,  true};
  struct Geometry {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
  } geometry;
  int32_t logLevel = 0;
  bool logToFile = false;
  bool console = false;
  std::string logFileName = "halvora.log";
  int32_t delay = 0;  // ms, a pause used by painting
  // Headless capture for users and scripts: the PNG written when the session ends, and the
  // number of completed updates after which the session closes (0 = no limit).
  std::string snapshotFile;
  int32_t updateLimit = 0;
  // Measure this machine's codec speed again instead of using the figures kept from an
  // earlier start (they are kept per program version and processor model).
  bool measureCodecSpeed = false;
};

// The options record. The cluster name belongs to the session that a message file started
// and is never copied: assigning one record to another keeps the target's cluster name.
class QRDOptions : public QRDOptionsFields {
 public:
  QRDOptions();
  QRDOptions(const QRDOptions& other) : QRDOptionsFields(other) {}
  QRDOptions& operator=(const QRDOptions& other) {
    static_cast<QRDOptionsFields&>(*this) = other;
    return *this;
  }

  std::string clusterName;
};
