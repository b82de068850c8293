#pragma once
// The file and message dialogs pages open through the script interface.
#include <gtk/gtk.h>

#include <functional>

#include "model/json.h"

namespace spindrel::gtk {

// {multiple, directory, filters:[{name, extensions}], defaultPath, title}:
// done(path | [paths] | null). With `save`, done(path | null).
void file_dialog(GtkWindow* parent, const Json& options, bool save, std::function<void(Json)> done);

// {message, title, kind, buttons: "ok" | "okCancel" | "yesNo" | "yesNoCancel",
// okLabel, noLabel, cancelLabel}: done(true) for OK or Yes, done(false)
// otherwise; with "yesNoCancel", done("Yes" | "No" | "Cancel"), closing the
// box being "Cancel".
void message_dialog(GtkWindow* parent, const Json& options, std::function<void(Json)> done);

}  // namespace spindrel::gtk
