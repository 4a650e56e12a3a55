// The "XML Example" window as data: its size and its 35 controls in order,
// with their geometry in dialog units.
#ifndef STRATUS_APP_WEATHER_EXAMPLE_FORM_H_
#define STRATUS_APP_WEATHER_EXAMPLE_FORM_H_

#include <span>

namespace app {

inline constexpr const char* kExampleTitle = "XML Example";
inline constexpr const char* kExampleFont = "Arial";
inline constexpr int kExampleFontPoints = 10;
inline constexpr int kExampleWidth = 412;
inline constexpr int kExampleHeight = 252;

// The buttons' icons, by resource name; the program draws them (icons.h).
inline constexpr const char* kWeatherIcon = "Weather10.ico";
inline constexpr const char* kCancelIcon = "Cancel2.ico";

// Control numbers the procedure uses.
inline constexpr int kNamePrompt = 2;
inline constexpr int kGetInfoButton = 34;
inline constexpr int kCloseButton = 35;

enum class ControlKind { GroupFrame, Prompt, Entry, Button };

struct ControlSpec {
  ControlKind kind;
  const char* label;  // the control's name, e.g. "?RESULT:NAME"
  const char* text;   // prompt or button text; nullptr for none
  int x, y, width, height;  // dialog units; 0 width/height: as large as needed
  int max_chars;      // an entry's number of characters
  int field;          // an entry's field in ResultGroup
  const char* icon;   // a button's icon; nullptr for none
};

// The controls in order: element i is control number i + 1.
std::span<const ControlSpec> ExampleControls();

}  // namespace app

#endif  // STRATUS_APP_WEATHER_EXAMPLE_FORM_H_
