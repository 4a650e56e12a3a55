// The program's icons, drawn in code. Each is known by its resource name.
#ifndef STRATUS_APP_ICONS_H_
#define STRATUS_APP_ICONS_H_

#include <QIcon>
#include <QString>

namespace app {

// The icon of that name; a null icon for a name the program does not have.
QIcon ProgramIcon(const QString& name);

}  // namespace app

#endif  // STRATUS_APP_ICONS_H_
