/*
 * Calls GetInfo once on local buffers and prints the labelled fields of the resulting record. The
 * procedure name is pushed at the start and popped at the end, and the response becomes completed
 * only after the output is flushed.
 */
#include "app/headless.h"

#include <memory>
#include <string>

#include "app/framework/window_manager.h"
#include "app/weather/example_xml.h"
#include "app/weather/result_group.h"
#include "app/weather/weather_info.h"
#include "app/weather/weather_report.h"

namespace app {
namespace {

// Field text is Latin-1; the terminal gets UTF-8.
std::string Latin1ToUtf8(const std::string& text) {
  std::string utf8;
  for (unsigned char c : text) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      // Two bytes carry the eight bits: 0xE9 gives 0xC3 from its top two bits, then 0xA9 from the
      // low six.
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

}  // namespace

void HeadlessMain(ProgramObjects& program, ThreadObjects& thread,
                  std::ostream& out) {
  program.GlobalErrors.SetProcedureName("Main");
  thread.GlobalRequest = 0;
  thread.GlobalResponse = 0;
  std::string PostString(kPostStringSize, ' ');
  rt::Record ResultGroup(ResultLayout());
  auto XML = std::make_unique<zelt::Constructed<ExampleXML>>();

  GetInfo(PostString, ResultGroup, *XML);
  for (const auto& [label, value] : ShownFields(ResultGroup))
    out << label << ' ' << Latin1ToUtf8(value) << '\n';
  out.flush();

  thread.GlobalResponse = kRequestCompleted;
  program.GlobalErrors.SetProcedureName();
}

}  // namespace app
