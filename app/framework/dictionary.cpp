/*
 * Ties the dictionary to an object's lifetime: thread 1 skips the opening, while destruction
 * closes on each thread.
 */
#include "app/framework/dictionary.h"

namespace app {
namespace {

void OpenHook() {}
void CloseHook() {}

}  // namespace

void DctInit() {
  OpenHook();
  FilesInit();
}

void DctKill() { CloseHook(); }

void FilesInit() {}

Dictionary::Dictionary(int thread) {
  if (thread != 1) DctInit();
}

Dictionary::~Dictionary() { DctKill(); }

}  // namespace app
