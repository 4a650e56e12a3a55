// The program's data dictionary. It declares no tables, so opening and
// closing it do nothing; the hooks exist for a dictionary that does.
#ifndef STRATUS_APP_FRAMEWORK_DICTIONARY_H_
#define STRATUS_APP_FRAMEWORK_DICTIONARY_H_

namespace app {

// Opens the dictionary (its open hook, then FilesInit).
void DctInit();
// Closes the dictionary (its close hook).
void DctKill();
// Prepares the dictionary's tables. There are none.
void FilesInit();

// Opens and closes the dictionary for one thread. Thread 1 opens it from the
// main routine instead, so construction does nothing there.
class Dictionary {
 public:
  explicit Dictionary(int thread);
  ~Dictionary();
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;
};

}  // namespace app

#endif  // STRATUS_APP_FRAMEWORK_DICTIONARY_H_
