/*
 * Shows exceptions to the user: the base, error and version classes in an error box, warning and
 * login failures in a warning box.
 */
#include "core/exceptions.h"

#include "core/strings.h"
#include "platform/message_box.h"

namespace {

void ShowBox(platform::MessageKind kind, const std::string& text) {
  // The caption goes through LoadString, so a language file can translate it.
  platform::ShowMessageBox(kind, LoadString(IDS_CAPTION), text);
}

}  // namespace

void Exception::Show() const { ShowBox(platform::MessageKind::Error, Text()); }
void WarningException::Show() const { ShowBox(platform::MessageKind::Warning, Text()); }
void AuthException::Show() const { ShowBox(platform::MessageKind::Warning, Text()); }
void ErrorException::Show() const { ShowBox(platform::MessageKind::Error, Text()); }
void VersionException::Show() const { ShowBox(platform::MessageKind::Error, Text()); }
