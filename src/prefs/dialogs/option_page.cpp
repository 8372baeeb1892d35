#include "prefs/dialogs/option_page.h"
