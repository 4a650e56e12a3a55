// STOP and MESSAGEBOX as dialogs of the running program. A STOP asks the user
// whether to end the program ("Abort") or go on ("Ignore").
#ifndef STRATUS_APP_MESSAGE_DIALOGS_H_
#define STRATUS_APP_MESSAGE_DIALOGS_H_

#include "platform/stop.h"

namespace app {

// Routes the run time's messages to modal dialogs; needs a QApplication for
// as long as it is installed. Returns the handler it replaces.
rt::MessageHandler InstallMessageDialogs();

}  // namespace app

#endif  // STRATUS_APP_MESSAGE_DIALOGS_H_
