/*
 * Builds the window from the control table and runs it around one result record. MakeExampleWindow
 * links each entry to a field of that record; Main creates the record, window, driver and mapper
 * and connects them before Run(). Pressing "Get Info" reaches TakeAccepted, which loads the record
 * through the mapper and has the window display it again. Init and Kill bracket the run, fetching
 * and saving the window's settings.
 */
#include "app/main_window.h"

#include <QFont>

#include "app/icons.h"
#include "app/weather/example_form.h"
#include "app/weather/result_group.h"
#include "app/weather/weather_info.h"
#include "app/weather/weather_report.h"
#include "runtime/record_services.h"

namespace app {
namespace {

// The window may be enlarged (and maximised); it keeps its size between runs.
constexpr bool kResizable = true;

constexpr const char* kProcedureName = "Main";
constexpr const char* kIniSection = "Main";

// The lambdas hold their own Group and field number, so the link does not refer to this call's
// parameters; for "?RESULT:NAME" the field is 7.
FieldLink LinkField(const rt::Group& result, int field) {
  return {[result, field] { return FieldText(result, field); },
          [result, field](const std::string& text) {
            rt::WHAT(result, field).Assign(text);
          }};
}

}  // namespace

std::unique_ptr<Window> MakeExampleWindow(const rt::Group& result) {
  QFont font(QString::fromLatin1(kExampleFont), kExampleFontPoints);
  font.setStyleHint(QFont::SansSerif);
  auto window = std::make_unique<Window>(QString::fromLatin1(kExampleTitle),
                                         font, kExampleWidth, kExampleHeight,
                                         kResizable);
  window->setWindowIcon(ProgramIcon(QString::fromLatin1(kWeatherIcon)));
  // Table order matters, because control numbers are positions in the table: kGetInfoButton, 34,
  // is element 33.
  for (const ControlSpec& c : ExampleControls()) {
    const QString label = QString::fromLatin1(c.label);
    const QString text = QString::fromLatin1(c.text ? c.text : "");
    switch (c.kind) {
      case ControlKind::GroupFrame:
        window->AddGroupFrame(label, c.x, c.y, c.width, c.height);
        break;
      case ControlKind::Prompt:
        window->AddPrompt(label, text, c.x, c.y);
        break;
      case ControlKind::Entry:
        window->AddEntry(label, c.max_chars, c.x, c.y, c.width, c.height,
                         LinkField(result, c.field));
        break;
      case ControlKind::Button:
        window->AddButton(label, text,
                          ProgramIcon(QString::fromLatin1(c.icon)), c.x, c.y,
                          c.width, c.height);
        break;
    }
  }
  return window;
}

ThisWindowClass::ThisWindowClass(ProgramObjects& program,
                                 ThreadObjects& thread, Window& window,
                                 std::string& post_string,
                                 const rt::Group& result)
    : program_(program),
      thread_(thread),
      window_(window),
      post_string_(post_string),
      result_(result) {}

int ThisWindowClass::Init() {
  program_.GlobalErrors.SetProcedureName(kProcedureName);
  // The request is read here, before GlobalRequest is cleared below.
  Request = thread_.GlobalRequest;
  if (int level = WindowManager::Init(); level != kLevelBenign) return level;
  FirstField = kNamePrompt;
  VCRRequest = &thread_.VCRRequest;
  Errors = &program_.GlobalErrors;
  AddItem(*Toolbar);
  thread_.GlobalRequest = 0;
  thread_.GlobalResponse = 0;
  AddItem(kCloseButton,
          Request == kSelectRecord ? kRequestCancelled : kRequestCompleted);
  // The stored settings are applied to a window that is already open.
  Open(window_);
  program_.INIMgr.Fetch(kIniSection, window_);
  SetAlerts();
  return kLevelBenign;
}

int ThisWindowClass::Kill() {
  if (int level = WindowManager::Kill(); level != kLevelBenign) return level;
  // A window that never opened has nothing to save, so the stored settings are left as they are.
  if (IsOpened()) program_.INIMgr.Update(kIniSection, window_);
  program_.GlobalErrors.SetProcedureName();
  return kLevelBenign;
}

int ThisWindowClass::TakeAccepted() {
  int level = WindowManager::TakeAccepted();
  // The base class handles the event first; its level is returned unchanged whichever button was
  // pressed.
  if (Accepted() == kGetInfoButton) {
    Update();
    GetInfo(post_string_, result_, *XML);
    window_.Display();
  }
  return level;
}

void Main(ProgramObjects& program, ThreadObjects& thread,
          const std::function<void(WindowManager&)>& on_opened) {
  std::string PostString(kPostStringSize, ' ');
  // Declared before the window and the driver that work on it, so it is destroyed after them.
  rt::Record ResultGroup(ResultLayout());
  rt::CLEAR(ResultGroup);
  std::unique_ptr<Window> window = MakeExampleWindow(ResultGroup);
  ThisWindowClass ThisWindow(program, thread, *window, PostString,
                             ResultGroup);
  ToolbarClass Toolbar;
  // Init dereferences Toolbar and TakeAccepted dereferences XML, so both are set before Run().
  ThisWindow.Toolbar = &Toolbar;
  auto XML = std::make_unique<zelt::Constructed<ExampleXML>>();
  ThisWindow.XML = XML.get();
  ThisWindow.on_opened = on_opened;

  thread.GlobalResponse = static_cast<std::uint8_t>(ThisWindow.Run());

  XML.reset();
  window->AllowClose();
  window->close();
}

}  // namespace app
