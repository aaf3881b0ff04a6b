#pragma once

#include <string_view>

namespace tavrin {

// Whether text can name the app to the desktop: a D-Bus well-known name of two or more
// dot-separated elements of ASCII letters, digits, '_' and '-', no element starting with a digit,
// at most 255 bytes. The desktop file, the icon, the window's class and the bus name all carry it,
// so the shell and the packager hold every id to these same rules.
bool validApplicationId(std::string_view text);

// A character an element of an application id may hold.
bool applicationIdCharacter(char c);

}  // namespace tavrin
