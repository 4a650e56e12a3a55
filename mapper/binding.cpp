// binding.cpp - binding ZeltXML to a group, queue, table or view, and counting its fields.
#include <string>

#include "mapper/zelt_xml.h"
#include "mapper/internal/zelt_xml_internal.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "platform/stop.h"
#include "runtime/table.h"
#include "runtime/view.h"

namespace zelt {

namespace {

// Binding records the source, marks its kind in one of four flags, then counts its fields and
// derives how many of them loading, saving, copying and adding may use. The flags decide which
// source later calls consult, so the source must be stored before the count runs. _Check reports a
// binding whose source is null and a record with too many fields.
constexpr std::string_view kInitMustBeCalled =
    " is NULL. Init must be called. (You either need to call Init or you are using an old "
    "version of Rodeva Dira and Need to open Zezevi Divuridazo, and then re-compile your "
    "application).";

}  // namespace

namespace internal {

// A view, or no binding at all, yields the shared empty group, so the reference is valid in every
// case.
const rt::Group& BoundRecord(const ZeltXML& xml) {
  static const rt::Group kNone;
  if (xml._UseGroup) return xml.G;
  if (xml._UseFile) return xml.R;
  if (xml._UseQueue && xml.Q != nullptr) return xml.Q->record();
  return kNone;
}

}  // namespace internal

void ZeltXML::Init(const rt::Group& p_Group, std::string_view p_FileName) {
  ZeltLock lock(*this);
  G = p_Group;
  BindAs(&ZeltXML::_UseGroup, p_FileName);
}

void ZeltXML::Init(rt::Queue& p_Queue, std::string_view p_FileName) {
  ZeltLock lock(*this);
  Q = &p_Queue;
  BindAs(&ZeltXML::_UseQueue, p_FileName);
}

// The nested Init locks the same object again, so ZeltLock has to allow re-entry on one thread.
void ZeltXML::Init(rt::Queue& p_Queue, std::string_view p_FileName, rt::Queue& p_TempQueue) {
  ZeltLock lock(*this);
  Init(p_Queue, p_FileName);
  TempQ = &p_TempQueue;
}

void ZeltXML::Init(rt::File& p_File, std::string_view p_FileName) {
  ZeltLock lock(*this);
  F = &p_File;
  R = p_File.record();
  BindAs(&ZeltXML::_UseFile, p_FileName);
}

void ZeltXML::Init(rt::View& p_View, std::string_view p_FileName) {
  ZeltLock lock(*this);
  V = &p_View;
  BindAs(&ZeltXML::_UseView, p_FileName);
}

// The kind is passed as a pointer to the flag member to set; clearing all four first keeps one
// kind active after a rebind.
void ZeltXML::BindAs(LONG ZeltXML::*kind, std::string_view p_FileName) {
  _EnsureConstructed();
  ZeltBinary::Init(p_FileName);
  _UseGroup = _UseQueue = _UseFile = _UseView = 0;
  this->*kind = 1;
  _InternalLoadFields = _InternalSaveFields = _InternalCopyFields = _InternalAddFields = 0;
  // _CountFields returns early on a nonzero count, so without this reset a rebind would keep the
  // previous source's numbers.
  _InternalFieldCount = 0;
  _CountFields();
}

void ZeltXML::_CountFields() {
  ZeltLock lock(*this);
  if (_InternalFieldCount != 0) return;
  LONG count = 0;
  if (_UseGroup) {
    while (!rt::WHAT(G, count + 1).IsNull()) ++count;
  } else if (_UseView && V != nullptr) {
    count = V->FieldCount();
  } else if (_UseFile && F != nullptr) {
    count = F->FieldCount();
  } else if (_UseQueue && Q != nullptr) {
    while (!rt::WHAT(*Q, count + 1).IsNull()) ++count;
  }
  _InternalFieldCount = count;
  // A positive "only" wins over "drop_last", and the result is clamped to 0..count. With 10
  // fields, dropping 3 gives 7, asking for 12 gives 10, and dropping 12 gives 0. The options are
  // read here, so changing them after a nonzero count has no effect on these limits until the next
  // binding.
  auto derive = [count](LONG only, LONG drop_last) {
    LONG n = only > 0 ? only : (drop_last > 0 ? count - drop_last : count);
    if (n < 0) n = 0;
    if (n > count) n = count;
    return n;
  };
  _InternalLoadFields = derive(LoadFields, DontLoadLastFields);
  _InternalSaveFields = derive(SaveFields, DontSaveLastFields);
  _InternalCopyFields = derive(CopyFields, DontCopyLastFields);
  _InternalAddFields = derive(AddFields, DontAddLastFields);
}

// Counts up to the first field with an empty name, independently of the bound source.
LONG ZeltXML::_CountFieldsInGroup(const rt::Group& p_Group) {
  LONG count = 0;
  while (!rt::WHO(p_Group, count + 1).empty()) ++count;
  return count;
}

void ZeltXML::_Check() {
  ZeltLock lock(*this);
  // The error is set first because the stop message is built from ErrorStr, followed by the file
  // name.
  auto fault = [this](std::string_view which) {
    std::string text = "self.";
    text.append(which).append(kInitMustBeCalled);
    _SetError(100, text);
    std::string message(TrimRight(ErrorStr));
    message.append(" : ").append(_cFileName);
    rt::STOP(message);
  };
  if (_UseGroup) {
    if (G.is_null()) fault("G");
  } else if (_UseFile) {
    if (F == nullptr) fault("F");
    if (R.is_null()) fault("R");
  } else if (_UseQueue) {
    if (Q == nullptr) fault("Q");
  }
  // An error already set is kept rather than overwritten by the field limit.
  if (Error == 0 && _InternalFieldCount > kMaxFields) {
    _SetError(kTooManyFieldsError,
              std::string(kTooManyFieldsText) + std::to_string(_InternalFieldCount));
    Log("_Check", ErrorStr);
  }
}

// Does nothing when no table has been bound.
void ZeltXML::SetFile() {
  if (F != nullptr) rt::SET(*F);
}

void ZeltXML::SetView() {
  if (V != nullptr) rt::SET(*V);
}

}  // namespace zelt
