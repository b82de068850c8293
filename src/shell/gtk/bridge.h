#pragma once
// The host side of the page's script interface: every message a page posts
// (a command call, a window operation, an event, a dialog) and its reply.
#include <webkit2/webkit2.h>

#include <string>

namespace spindrel::gtk {

class Shell;

// Takes one message from the window labelled `sender`; the reply is given
// later on the main thread. Replies are JSON text, which the page parses;
// failures are the plain error text.
void handle_page_message(Shell& shell, const std::string& sender, JSCValue* message, WebKitScriptMessageReply* reply);

}  // namespace spindrel::gtk
