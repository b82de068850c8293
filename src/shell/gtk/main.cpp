// The program's entry point.
#include "shell/gtk/start.h"

int main() { spindrel::gtk::start_app(); }
