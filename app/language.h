#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Language files hold the user-interface texts of one language ("lang_<id>.lng", see
// LoadLanguageFile). They are looked up in the program's data folders only, never in the
// current folder, so that a file left in whatever folder the program starts in cannot put
// words into its dialogs.

// The folders searched, in order: "halvora" in each of the user's and the system's data
// folders (the installed share folder among them), the share folder of the prefix the program
// is installed in, and the folder of the program itself.
std::vector<std::string> LanguageFolders();

// The file name for a language identifier.
std::string LanguageFileName(uint16_t languageId);

// Loads the texts for the language: the file for the identifier, else the one for its primary
// language (identifier AND 0x3FF: 1031 falls back to 7). Logs every attempt and the outcome at
// level 0. Returns false, leaving the built-in English texts, when neither loads.
bool LoadLanguageResources(uint16_t languageId, const std::vector<std::string>& folders);
