// tarnik-gui: the desktop manager. It reads no arguments of its own.
#include "tarnik-gui/app.h"

int main() { return gui::Main(); }
