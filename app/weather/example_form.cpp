/*
 * Holds the window's layout as one constant table, which ExampleControls hands out as a view. The
 * two helpers fill in what prompts and entries have in common, so a row states only what differs.
 * Prompts alternate with their entries, with the group frame in front and the two buttons at the
 * end.
 */
#include "app/weather/example_form.h"

#include <array>

namespace app {
namespace {

using K = ControlKind;

constexpr ControlSpec Prompt(const char* label, const char* text, int x,
                             int y) {
  return {K::Prompt, label, text, x, y, 0, 0, 0, 0, nullptr};
}

// Entries share a height of 10 and have no text of their own, since their content comes from
// `field`.
constexpr ControlSpec Entry(const char* label, int chars, int field, int x,
                            int y, int width) {
  return {K::Entry, label, nullptr, x, y, width, 10, chars, field, nullptr};
}

// A row's position fixes its control number, so inserting or moving one can mean adapting
// kNamePrompt, kGetInfoButton and kCloseButton: index 33, "Get Info", is control 34. With a row
// too few the array still compiles, ending in a zeroed element that reads as a GroupFrame with a
// null label.
constexpr std::array<ControlSpec, 35> kControls = {{
    {K::GroupFrame, "?STUDENTGROUP", nullptr, 16, 8, 388, 182, 0, 0, nullptr},
    Prompt("?NAME:PROMPT", "name:", 29, 18),
    Entry("?RESULT:NAME", 100, 7, 97, 18, 109),
    Prompt("?CITY:PROMPT", "city:", 224, 18),
    Entry("?RESULT:CITY", 100, 8, 276, 18, 109),
    Prompt("?STATE:PROMPT", "state:", 29, 38),
    Entry("?RESULT:STATE", 100, 9, 97, 38, 60),
    Prompt("?CITYCODE:PROMPT", "citycode:", 224, 38),
    Entry("?RESULT:CITYCODE", 30, 10, 276, 38, 60),
    Prompt("?LATITUDE:PROMPT", "latitude:", 29, 58),
    Entry("?RESULT:LATITUDE", 30, 11, 97, 58, 60),
    Prompt("?LONGITUDE:PROMPT", "longitude:", 224, 58),
    Entry("?RESULT:LONGITUDE", 30, 12, 276, 58, 60),
    Prompt("?CURRENTCONDITION:PROMPT", "current Condition:", 29, 78),
    Entry("?RESULT:CURRENTCONDITION", 30, 13, 97, 78, 109),
    Prompt("?RESULT:TEMPUNITS:PROMPT:2", "tempunits:", 29, 96),
    Entry("?RESULT:TEMPUNITS:2", 10, 14, 97, 96, 60),
    Prompt("?RESULT:TEMP:PROMPT", "temperatur:", 224, 96),
    Entry("?RESULT:TEMP", 10, 15, 276, 96, 60),
    Prompt("?RAINUNITS:PROMPT", "rainunits:", 28, 112),
    Entry("?RESULT:RAINUNITS", 20, 16, 96, 112, 60),
    Prompt("?RAINTODAY:PROMPT", "raintoday:", 224, 112),
    Entry("?RESULT:RAINTODAY", 20, 17, 276, 112, 60),
    Prompt("?RESULT:WINDSPEEDUNITS:PROMPT", "windspeedunits:", 29, 128),
    Entry("?RESULT:WINDSPEEDUNITS", 20, 18, 97, 128, 60),
    Prompt("?RESULT:WINDSPEED:PROMPT", "windspeed:", 224, 128),
    Entry("?RESULT:WINDSPEED", 20, 19, 276, 128, 60),
    Prompt("?GUSTSPEEDUNITS:PROMPT", "gustspeedunits:", 29, 144),
    Entry("?RESULT:GUSTSPEEDUNITS", 20, 20, 97, 144, 60),
    Prompt("?GUSTSPEED:PROMPT", "gustspeed:", 224, 144),
    Entry("?RESULT:GUSTSPEED", 20, 21, 276, 144, 60),
    Prompt("?GUSTDIRECTION:PROMPT", "gustdirection:", 224, 160),
    Entry("?RESULT:GUSTDIRECTION", 20, 22, 276, 160, 60),
    {K::Button, "?GETINFO", "Get Info", 140, 196, 62, 43, 0, 0, kWeatherIcon},
    {K::Button, "?CLOSE", "Close", 212, 196, 62, 43, 0, 0, kCancelIcon},
}};

}  // namespace

// The span refers to static data and stays valid for the whole run.
std::span<const ControlSpec> ExampleControls() { return kControls; }

}  // namespace app
