#pragma once

#include <string>
#include <vector>

// Numbers of the user-interface texts. The English texts are built in; language files may
// replace them (see LoadString).
enum StringId : int {
  IDS_TRAY_TIP = 101,
  IDS_REUSE_TEXT = 102,
  IDS_REUSE_CAPTION = 103,
  IDS_ABOUT_DAEMON = 109,
  IDS_CERT_NO_CERTIFICATE = 21400,
  IDS_CERT_TRUSTED = 21401,
  IDS_CERT_REVOKED = 21402,
  IDS_CERT_EXPIRED = 21403,
  IDS_CERT_INVALID_CA = 21404,
  IDS_CERT_UNTRUSTED = 21405,
  IDS_CERT_UNKNOWN_ERROR = 21406,
  IDS_CERT_CONTINUE_QUESTION = 21407,
  IDS_CERT_HOST_MISMATCH = 21408,
  IDS_CERT_QUESTION_CAPTION = 21409,
  IDS_CERT_SELF_SIGNED = 21410,
  IDS_CERT_NOT_YET_VALID = 21411,
  IDS_CERT_UNKNOWN_CA = 21412,
  IDS_LOGIN_FAILED = 40048,
  IDS_INVALID_NODE = 40049,
  IDS_CONNECT_HOST_FAILED = 40050,
  IDS_NAME_LOOKUP_FAILED = 40051,
  IDS_INTERNAL_ERROR = 40052,
  IDS_CAPTION = 40053,
  IDS_SSO_PROMPT = 40056,
  IDS_TOO_MANY_LOGINS = 40057,
  IDS_NO_SOCKET = 40058,
  IDS_DEFAULT_LANGUAGE = 40059,
  IDS_VERSION_MISMATCH = 40060,
  IDS_LOW_COLOUR = 40061,
  IDS_LOGIN_SERVER_FAILED = 40062,
  IDS_CLUSTER_EXPLANATION = 40064,
  IDS_CLUSTER_FAILED = 40065,
  IDS_WAIT_CONNECTING = 40066,
  IDS_WAIT_VERIFYING = 40067,
  IDS_DONT_SHOW_AGAIN = 40068,
  IDS_LOGIN_PROMPT = 40069,
  IDS_UNKNOWN_USER = 40070,
  IDS_PASSWORD_EXPIRED = 40071,
  IDS_INCORRECT_PASSWORD = 40072,
  IDS_ACCOUNT_REVOKED = 40073,
  IDS_SERVER_TOO_OLD = 40074,
};

// The text with this number from the loaded language file, else from the built-in English
// table; an unknown number gives an empty text.
std::string LoadString(int id);

// The numbers of the built-in texts, in ascending order: what a language file can translate.
std::vector<int> BuiltInStringIds();

// Replaces the texts of the built-in table by those of a language file: UTF-8 text with one
// "number=text" per line (\n, \r, \t and \\ escapes; lines starting with # are comments).
// A translated text is taken only when it has the same printf conversions, in the same order,
// as the built-in English text; otherwise the English text stays and a log line says why.
// Returns false, with errno set, when the file cannot be read.
bool LoadLanguageFile(const std::string& path);
void UnloadLanguageFile();

// The printf conversions of a text in order, each as what decides its arguments (position,
// star widths, length modifier and conversion: "%-10.*ld" gives "*ld"); "%%" is none.
std::vector<std::string> PrintfConversions(const std::string& format);
