// zelt_xml.cpp - construction, destruction and the hooks of ZeltXML.
#include <cstdlib>
#include <iterator>
#include <string>
#include <typeinfo>
#include <vector>

#include "mapper/zelt_xml.h"
#include "mapper/internal/zelt_xml_internal.h"

namespace zelt {

// The members carry their defaults as declared (CommitFileRecords 1000, IndentBy 2,
// _WriteBufferSize 1000000, _MaxRecordSizeXML 65535, SaveEncoding "ISO-8859-1", the CDATA
// and Free...BeforeLoad options, the SOAP names); ZeltBinary's construction has run first.
// Last comes Constructor(): ZeltXML's own here, the most derived one through Constructed<T>.
ZeltXML::ZeltXML() {
  Constructor();
  SnapshotOptions();
}

// An object not built through Constructed<> has declared nothing: only when its class is
// ZeltXML itself is it known to replace nothing.
ReplacedOperations ZeltXML::ReplacedByClass() const {
  if (operations_declared_) return declared_operations_;
  if (typeid(*this) == typeid(ZeltXML)) return kReplacedOperations<ZeltXML>;
  return ReplacedOperations{};
}

namespace {

// The options a caller sets, by name, so that a late Constructor() can be told from them.
struct LongOption {
  const char* name;
  LONG ZeltXML::*member;
};
struct TextOption {
  const char* name;
  std::string ZeltXML::*member;
};
#define ZELT_OPTION(name) {#name, &ZeltXML::name}
constexpr LongOption kLongOptions[] = {
    ZELT_OPTION(MaxNumberOfRecords), ZELT_OPTION(TruncateAtATime),
    ZELT_OPTION(InverseAddOrder), ZELT_OPTION(InverseTruncateOrder),
    ZELT_OPTION(DontSaveBlankStrings), ZELT_OPTION(DontLoadBlankStrings),
    ZELT_OPTION(DontReplaceColons), ZELT_OPTION(RemovePrefix), ZELT_OPTION(LoadFields),
    ZELT_OPTION(SaveFields), ZELT_OPTION(CopyFields), ZELT_OPTION(AddFields),
    ZELT_OPTION(DontLoadLastFields), ZELT_OPTION(DontSaveLastFields),
    ZELT_OPTION(DontCopyLastFields), ZELT_OPTION(DontAddLastFields), ZELT_OPTION(DontUseMemos),
    ZELT_OPTION(DontUseBlobs), ZELT_OPTION(SaveStringsAsCData), ZELT_OPTION(SaveMemosAsCData),
    ZELT_OPTION(SaveBlobsAsCData), ZELT_OPTION(FreeQueueBeforeLoad),
    ZELT_OPTION(FreeFileBeforeLoad), ZELT_OPTION(UpdateFileOnLoad),
    ZELT_OPTION(FreeGroupBeforeLoad), ZELT_OPTION(CommitFileRecords),
    ZELT_OPTION(ForceDecimalEncode128), ZELT_OPTION(SOAPEnvelope), ZELT_OPTION(TagCase),
    ZELT_OPTION(DontCloseTags), ZELT_OPTION(OmitXMLHeader), ZELT_OPTION(MatchByNumber),
    ZELT_OPTION(IgnoreComments), ZELT_OPTION(StoreWholeRecord), ZELT_OPTION(IndentBy),
    ZELT_OPTION(IgnoreGroupTags), ZELT_OPTION(StrictLoad), ZELT_OPTION(StrictValues),
    ZELT_OPTION(StreamLoad),
    ZELT_OPTION(StreamWindowLimit), ZELT_OPTION(KeepUTF8),
    ZELT_OPTION(_NoEncodeDecode), ZELT_OPTION(_DontUTF8Decode), ZELT_OPTION(_WriteBufferSize),
    ZELT_OPTION(_MaxRecordSizeXML),
};
constexpr TextOption kTextOptions[] = {
    ZELT_OPTION(CustomHeader), ZELT_OPTION(CustomSectionAfterFileBoundary),
    ZELT_OPTION(CustomFooter), ZELT_OPTION(SaveEncoding), ZELT_OPTION(RSSVersion),
    ZELT_OPTION(SOAPEnvelopeBoundary), ZELT_OPTION(SOAPEnvelopeBoundaryAttribute),
    ZELT_OPTION(SOAPBodyBoundary), ZELT_OPTION(RootBoundary), ZELT_OPTION(RootBoundaryAttribute),
    ZELT_OPTION(Standalone), ZELT_OPTION(Prefix), ZELT_OPTION(_pRecordBoundary),
    ZELT_OPTION(_pFileBoundary),
};
#undef ZELT_OPTION

}  // namespace

void ZeltXML::SnapshotOptions() {
  constructed_longs_.clear();
  constructed_texts_.clear();
  for (const LongOption& option : kLongOptions) constructed_longs_.push_back(this->*option.member);
  for (const TextOption& option : kTextOptions) constructed_texts_.push_back(this->*option.member);
}

ZeltXML::~ZeltXML() {
  // DirtyBit here means that the bound structure changed (RemoveDuplicatesAfterSort). It
  // is not written out now: the structure is referred to, not owned, and may be gone
  // already; and ZeltBinary's destruction must not write its empty buffer over the file.
  if (DirtyBit != 0) {
    Log("Destruct", "DirtyBit is set: the bound structure is not saved on destruction");
    DirtyBit = 0;
  }
  _SaveIfDirtyOnDestruct();
  OurFastTimer.reset();
  ReleaseValueWork();
  if (XmlData != nullptr && !LoadFromString) std::free(XmlData);
  XmlData = nullptr;
  XmlDataSize = 0;
  XmlDataLen = 0;
}

// A Constructor() that runs this late must not undo what the caller set since the object
// was made: an option the caller changed and Constructor() changes again keeps the caller's
// value, and the log says so.
void ZeltXML::_EnsureConstructed() {
  if (constructor_ran_) return;
  constructor_ran_ = true;
  std::vector<LONG> before_longs;
  std::vector<std::string> before_texts;
  for (const LongOption& option : kLongOptions) before_longs.push_back(this->*option.member);
  for (const TextOption& option : kTextOptions) before_texts.push_back(this->*option.member);
  Constructor();
  auto kept = [&](const char* name) {
    Log("Constructor", std::string("Constructor ran at the first binding; kept ") + name +
                           " as the caller set it");
  };
  for (size_t k = 0; k < std::size(kLongOptions) && k < constructed_longs_.size(); ++k) {
    LONG& value = this->*kLongOptions[k].member;
    if (before_longs[k] != constructed_longs_[k] && value != before_longs[k]) {
      value = before_longs[k];
      kept(kLongOptions[k].name);
    }
  }
  for (size_t k = 0; k < std::size(kTextOptions) && k < constructed_texts_.size(); ++k) {
    std::string& value = this->*kTextOptions[k].member;
    if (before_texts[k] != constructed_texts_[k] && value != before_texts[k]) {
      value = before_texts[k];
      kept(kTextOptions[k].name);
    }
  }
  constructed_longs_.clear();
  constructed_texts_.clear();
}

void ZeltXML::Constructor() {}
void ZeltXML::LoadTweakSettings() {}
void ZeltXML::SaveTweakSettings() {}
void ZeltXML::SaveTweakFieldSettings() {}
LONG ZeltXML::ValidateRecord() { return 0; }

}  // namespace zelt
