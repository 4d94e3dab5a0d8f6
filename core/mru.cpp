#include "core/mru.h"

#include <algorithm>

#include "core/registry_text.h"
#include "platform/registry.h"

namespace {

constexpr const char* kIndexName = "index";

std::string LetterName(char letter) { return std::string(1, letter); }

}  // namespace

MRU::MRU(const std::string& key, int maxEntries)
    : key_(key),
      // Entries are named by the letters A to Z, so no list can hold more than 26.
      maxEntries_(static_cast<size_t>(std::clamp(maxEntries, 0, 26))) {
  ReadIndex();
  Tidy();
}

MRU::~MRU() { Tidy(); }

void MRU::ReadIndex() {
  std::string raw = platform::Registry::ReadString(key_, kIndexName).value_or("");
  if (raw.size() > kMaxIndexLength) raw.resize(kMaxIndexLength);
  index_ = raw;
}

void MRU::WriteIndex() { WriteRegistryText(key_, kIndexName, index_); }

std::string MRU::GetItem(int i) const {
  if (i < 0 || i >= NumItems()) return {};
  return ReadRegistryText(key_, LetterName(index_[static_cast<size_t>(i)]), kMaxEntryLength)
      .value_or("");
}

void MRU::AddItem(const std::string& text) {
  for (size_t i = 0; i < index_.size(); ++i) {
    const auto value = platform::Registry::ReadString(key_, LetterName(index_[i]));
    if (value && *value == text) {
      const char letter = index_[i];
      index_.erase(i, 1);
      index_.insert(index_.begin(), letter);
      WriteIndex();
      Tidy();
      return;
    }
  }
  char letter = 'A';
  while (letter <= 'Z' && index_.find(letter) != std::string::npos) ++letter;
  if (letter > 'Z') return;  // cannot happen after tidying: the index holds at most 26 letters
  WriteRegistryText(key_, LetterName(letter), text);
  index_.insert(index_.begin(), letter);
  WriteIndex();
  Tidy();
}

void MRU::Tidy() {
  // Only capital letters name entries; anything else in the index would name values that
  // the store cannot tell apart from keys (a slash, say).
  std::string letters;
  for (char c : index_) {
    if (c < 'A' || c > 'Z') continue;
    if (letters.find(c) != std::string::npos) continue;
    letters += c;
  }
  if (letters.size() > maxEntries_) letters.resize(maxEntries_);

  for (const std::string& name : platform::Registry::ValueNames(key_)) {
    const bool listed = name.size() == 1 && letters.find(name[0]) != std::string::npos;
    if (name != kIndexName && !listed) platform::Registry::DeleteValue(key_, name);
  }

  std::string readable;
  for (char c : letters)
    if (ReadRegistryText(key_, LetterName(c), kMaxEntryLength)) readable += c;
  index_ = readable;
  WriteIndex();
}
