// The "XML Example" window, driven for real on the offscreen platform.
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QToolButton>

#include "app/framework/dialog_units.h"
#include "app/weather/example_form.h"
#include "app_test_support.h"

namespace app::testing {
namespace {

// Drives the example window through its real controls: RunWindow opens it and hands it to the
// test's callback, which types, presses buttons and reads entries. The table pairs each entry
// label with the text it must show after "Get Info", and both helpers walk that table. Results
// that depend on how the window ended are read from RunWindow's return value, after the callback
// is done. The layout test compares each control with its specification, converted to pixels
// through the window's font.
struct Shown {
  const char* label;
  const char* value;
};

// The sixteen entries after "Get Info", in window order.
constexpr Shown kAfterGetInfo[] = {
    {"?RESULT:NAME", "Wiarton Airport"},
    {"?RESULT:CITY", "Wiarton"},
    {"?RESULT:STATE", "Canada"},
    {"?RESULT:CITYCODE", "CYVV"},
    {"?RESULT:LATITUDE", "44.75"},
    {"?RESULT:LONGITUDE", "-81.0999984741211"},
    {"?RESULT:CURRENTCONDITION", "Cloudy"},
    {"?RESULT:TEMPUNITS:2", "deg;C"},
    {"?RESULT:TEMP", "15.0"},
    {"?RESULT:RAINUNITS", "mm"},
    {"?RESULT:RAINTODAY", "0.00"},
    {"?RESULT:WINDSPEEDUNITS", "km/h"},
    {"?RESULT:WINDSPEED", "13"},
    {"?RESULT:GUSTSPEEDUNITS", "km/h"},
    {"?RESULT:GUSTSPEED", "14"},
    {"?RESULT:GUSTDIRECTION", "SE"},
};

// Copies the texts in table order, so that two snapshots can be compared with a plain ==. Each
// label in the table must belong to an existing entry.
std::vector<std::string> EntryTexts(Window& window) {
  std::vector<std::string> texts;
  for (const Shown& shown : kAfterGetInfo)
    texts.push_back(Entry(window, shown.label)->text().toStdString());
  return texts;
}

void ExpectReportShown(Window& window) {
  for (const Shown& shown : kAfterGetInfo) {
    QLineEdit* entry = Entry(window, shown.label);
    // A fatal failure returns from this helper only; the calling test carries on after it.
    ASSERT_NE(entry, nullptr) << shown.label;
    EXPECT_EQ(entry->text().toStdString(), shown.value) << shown.label;
  }
}

using WindowTest = TempFolderTest;

TEST_F(WindowTest, GetInfoShowsTheSixteenFieldsOfTheReport) {
  // If the callback never ran, its checks would never run either and the test would pass; this
  // flag rules that out.
  bool ran = false;
  RunWindow([&](WindowManager&, Window& window) {
    // A null QString compares equal to an empty one, so this asks for blank entries before the
    // press.
    for (const Shown& shown : kAfterGetInfo)
      EXPECT_EQ(Entry(window, shown.label)->text(), QString()) << shown.label;
    Press(window, kGetInfoButton);
    ExpectReportShown(window);
    ran = true;
  });
  EXPECT_TRUE(ran);
}

TEST_F(WindowTest, TextTypedBeforeGetInfoIsReplaced) {
  RunWindow([](WindowManager&, Window& window) {
    QLineEdit* name = Entry(window, "?RESULT:NAME");
    QLineEdit* state = Entry(window, "?RESULT:STATE");
    name->setFocus();
    QTest::keyClicks(name, "typed by hand");
    state->setFocus();  // leaves the name entry, which stores its text
    // This entry is not left explicitly before the press, so the test covers text still being
    // edited as well as text already stored.
    QTest::keyClicks(state, "Ontario");
    Press(window, kGetInfoButton);
    ExpectReportShown(window);
  });
}

TEST_F(WindowTest, GetInfoTwiceShowsTheSame) {
  RunWindow([](WindowManager&, Window& window) {
    Press(window, kGetInfoButton);
    // The strings are copies, so the second press cannot alter the first snapshot.
    std::vector<std::string> first = EntryTexts(window);
    Press(window, kGetInfoButton);
    EXPECT_EQ(EntryTexts(window), first);
    ExpectReportShown(window);
  });
}

TEST_F(WindowTest, CloseEndsTheProcedureAsCompleted) {
  RunResult result = RunWindow([](WindowManager& manager, Window& window) {
    Press(window, kCloseButton);
    EXPECT_TRUE(manager.IsClosing());
  });
  EXPECT_EQ(result.response, kRequestCompleted);
  EXPECT_EQ(result.exit_code, 0);
}

TEST_F(WindowTest, ClosingTheWindowItselfCancels) {
  RunResult result = RunWindow([](WindowManager& manager, Window& window) {
    // Closes the window without its Close button. The manager must still start closing, but the
    // response is cancelled instead of completed, with exit code 0 in both cases.
    window.close();
    EXPECT_TRUE(manager.IsClosing());
  });
  EXPECT_EQ(result.response, kRequestCancelled);
  EXPECT_EQ(result.exit_code, 0);
}

TEST_F(WindowTest, ControlsStandInOrderAtTheirPlaces) {
  RunWindow([](WindowManager&, Window& window) {
    EXPECT_EQ(window.windowTitle(), "XML Example");
    EXPECT_FALSE(window.windowIcon().isNull());
    // QFontInfo reports the font really in use, which can differ from the one requested, hence the
    // two accepted families.
    EXPECT_EQ(QFontInfo(window.font()).pointSize(), 10);
    const QString family = QFontInfo(window.font()).family();
    EXPECT_TRUE(family == "Liberation Sans" || family == "Arial")
        << family.toStdString();

    // Dialog units scale with the font, so the expected pixels must come from the window's own
    // font.
    const DialogUnits units(window.font());
    EXPECT_EQ(window.size(), units.Size(kExampleWidth, kExampleHeight));
    auto controls = ExampleControls();
    // Both counts are fatal checks because the loop below indexes both lists up to 35.
    ASSERT_EQ(window.ControlCount(), 35);
    ASSERT_EQ(controls.size(), 35u);
    for (int n = 1; n <= 35; ++n) {
      // Controls are numbered from 1 and the specifications from 0: control 35 is compared with
      // controls[34].
      const ControlSpec& expected = controls[static_cast<size_t>(n - 1)];
      QWidget* control = window.Control(n);
      SCOPED_TRACE(expected.label);
      EXPECT_EQ(control->objectName().toStdString(), expected.label);
      EXPECT_EQ(control->pos(), QPoint(units.X(expected.x), units.Y(expected.y)));
      switch (expected.kind) {
        case ControlKind::GroupFrame:
          EXPECT_NE(dynamic_cast<QGroupBox*>(control), nullptr);
          EXPECT_EQ(control->geometry(),
                    units.Rect(expected.x, expected.y, expected.width, expected.height));
          break;
        case ControlKind::Prompt: {
          auto* prompt = dynamic_cast<QLabel*>(control);
          ASSERT_NE(prompt, nullptr);
          EXPECT_EQ(prompt->text().toStdString(), expected.text);
          // A prompt's width is not compared with the specification; it only has to be wide enough
          // for its text in the current font.
          EXPECT_GE(prompt->width(), prompt->sizeHint().width());
          break;
        }
        case ControlKind::Entry: {
          auto* entry = dynamic_cast<QLineEdit*>(control);
          ASSERT_NE(entry, nullptr);
          EXPECT_EQ(entry->maxLength(), expected.max_chars);
          EXPECT_FALSE(entry->isReadOnly());
          EXPECT_EQ(control->geometry(),
                    units.Rect(expected.x, expected.y, expected.width, expected.height));
          break;
        }
        case ControlKind::Button: {
          auto* button = dynamic_cast<QToolButton*>(control);
          ASSERT_NE(button, nullptr);
          EXPECT_EQ(button->text().toStdString(), expected.text);
          EXPECT_FALSE(button->icon().isNull());
          EXPECT_EQ(control->geometry(),
                    units.Rect(expected.x, expected.y, expected.width, expected.height));
          break;
        }
      }
    }
    // The focus starts in the name entry.
    EXPECT_EQ(window.focusWidget(), Entry(window, "?RESULT:NAME"));
  });
}

TEST_F(WindowTest, TheProcedureNameIsSetWhileTheWindowRuns) {
  std::string during;
  // Starts with a value that cannot be mistaken for the expected empty name, so the final check
  // also proves that the assignment ran.
  std::string after = "unset";
  RunProgram(CommandLine({"stratus"}),
             [&](ProgramObjects& program, ThreadObjects& thread) {
               Main(program, thread, [&](WindowManager& manager) {
                 // Read while the window is open, before the press that ends it and lets Main
                 // return.
                 during = program.GlobalErrors.ProcedureName();
                 Press(*manager.OpenedWindow(), kCloseButton);
               });
               after = program.GlobalErrors.ProcedureName();
             });
  EXPECT_EQ(during, "Main");
  EXPECT_EQ(after, "");
}

}  // namespace
}  // namespace app::testing
