#pragma once

#include <string>

// A recently-used list kept in a registry key: entries are values named by single capital
// letters, and the value "index" lists the letters, most recent first. Values that are not
// part of the list are removed whenever the list is tidied, so the key holds nothing else.
class MRU {
 public:
  MRU(const std::string& key, int maxEntries);
  ~MRU();
  MRU(const MRU&) = delete;
  MRU& operator=(const MRU&) = delete;

  // Puts the text at the front; a text already listed moves there instead of being repeated.
  void AddItem(const std::string& text);
  int NumItems() const { return static_cast<int>(index_.size()); }
  // Entry i counted from the most recent; empty when i is out of range or the value has gone.
  std::string GetItem(int i) const;

  static constexpr size_t kMaxIndexLength = 28;
  static constexpr size_t kMaxEntryLength = 255;

 private:
  void ReadIndex();
  void WriteIndex();
  void Tidy();

  std::string key_;
  size_t maxEntries_;
  std::string index_;
};
